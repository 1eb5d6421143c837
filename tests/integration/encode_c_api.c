/* An encoder as a C application uses it, with the public headers only: three files packed in the
 * signed-and-encrypted mode for two recipients, the status polled until the archive is done, the
 * encoder released. Certificates are made with the store helpers in a store of the program's own. */

#include "c_test_support.h"

#include "kvarchiv/kvarchiv.h"

/* The archive's bytes, zero-terminated; null when it cannot be read. */
static char* read_file(const char* path, long* size) {
  /* A file that cannot be opened leaves *size as the caller set it. Otherwise the caller owns the
     returned buffer and frees it. */
  FILE* file = fopen(path, "rb");
  char* bytes;
  if (file == NULL) return NULL;
  fseek(file, 0, SEEK_END);
  *size = ftell(file);
  fseek(file, 0, SEEK_SET);
  /* The extra byte holds the terminator that lets the string functions in main search the archive
     as text. It is not counted in *size. */
  bytes = malloc((size_t)*size + 1);
  /* A short read is treated like an unreadable file: the buffer is released and null returned, so
     main never searches half an archive. */
  if (bytes != NULL && fread(bytes, 1, (size_t)*size, file) != (size_t)*size) {
    free(bytes);
    bytes = NULL;
  }
  if (bytes != NULL) bytes[*size] = '\0';
  fclose(file);
  return bytes;
}

/* Matches do not overlap, because the search resumes after the whole pattern: "aa" occurs twice in
   "aaaa". The pattern must not be empty, or the position would never advance. */
static int count_of(const char* text, const char* pattern) {
  int n = 0;
  const char* p = text;
  while ((p = strstr(p, pattern)) != NULL) {
    ++n;
    p += strlen(pattern);
  }
  return n;
}

int main(void) {
  char root[2048];
  char path[3][4096];
  char archive[4096];
  PCCERT_CONTEXT originator = NULL, first = NULL, second = NULL;
  PCERT_INFO recipients[2];
  SignAndEncryptParameters keys;
  EncoderSettings settings = {0, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 1};
  HANDLE encoder;
  DWORD state;
  WORD current = 0, index = 0, total = 0;
  int i, polls = 0;
  long size = 0;
  char* bytes;

  /* This must come before the first store call, since it points the library's store into the new
     folder; the certificates below would otherwise land elsewhere. */
  if (!make_test_root("kvencodecXXXXXX", root, sizeof root)) return 1;
  snprintf(archive, sizeof archive, "%s/three.kva", root);

  check(KvStoreCreateSelfSigned("originator", 1024, 2, AT_KEYEXCHANGE, NULL, &originator), "originator",
        GetLastError());
  check(KvStoreCreateSelfSigned("first recipient", 1024, 2, AT_KEYEXCHANGE, NULL, &first), "recipient 1",
        GetLastError());
  check(KvStoreCreateSelfSigned("second recipient", 1024, 2, AT_KEYEXCHANGE, NULL, &second), "recipient 2",
        GetLastError());
  /* The next lines read through these pointers, so a failed creation ends the program here instead
     of being merely counted. */
  if (originator == NULL || first == NULL || second == NULL) return 1;
  /* These point into the certificate contexts, which is why the contexts are freed only at the
     end, after the encoder is released. */
  recipients[0] = first->pCertInfo;
  recipients[1] = second->pCertInfo;

  memset(&keys, 0, sizeof keys);
  /* One certificate serves twice: it signs the files and also stands as the originator of the
     encryption. */
  keys.signer.signerCertificate = originator;
  keys.encryption.algorithm = CALG_AES_256;
  keys.encryption.keyBits = 256;
  keys.encryption.originatorCertificate = originator;
  keys.encryption.recipientCount = 2;
  keys.encryption.recipients = recipients;

  encoder = KVArchiveEncoderCreate(&settings, &keys);
  check(encoder != NULL, "encoder created", 0);
  for (i = 0; i < 3; ++i) {
    snprintf(path[i], sizeof path[i], "%s/file%d.txt", root, i);
    /* The sizes are 1, 40001 and 80001 bytes, so a tiny file and larger ones share one archive. */
    write_file(path[i], (size_t)(i * 40000 + 1), (unsigned)i);
    check(KVArchiveAddFileToEncoder(encoder, path[i]), "file added", GetLastError());
  }
  check(KVArchiveEncodeToFile(encoder, archive), "encoding starts", GetLastError());
  /* Each status call waits up to 200 ms for the worker, so this loop does not spin. */
  do {
    state = KVArchiveGetEncodeStatus(encoder, 0, &current, &index, &total);
    ++polls;
  } while (state == KVARCHIVE_ENCODER_RUNNING);
  check(state == KVARCHIVE_ENCODER_DONE, "the encoding is done", state);
  check(current == 100 && total == 100, "done reports 100 and 100", total);
  /* The index counts from 0, so 2 is the third file. */
  check(index == 2, "the last file's index", index);
  check(KVArchiveEncoderRelease(encoder), "encoder released", 0);

  bytes = read_file(archive, &size);
  check(bytes != NULL, "archive read", 0);
  if (bytes != NULL) {
    /* The marker is 23 characters and its line end 2, which makes 25. */
    check(strncmp(bytes, "[KORVALD ARCHIVE START]\r\n", 25) == 0, "archive start marker", 0);
    /* The end marker with its line end is 23 bytes. The size test comes first so that the pointer
       cannot fall before the buffer, and strcmp reaches the terminator, so nothing may follow the
       marker. */
    check(size > 23 && strcmp(bytes + size - 23, "[KORVALD ARCHIVE END]\r\n") == 0, "archive end marker", 0);
    check(count_of(bytes, "[KORVALD FILE START]\r\n") == 3, "three sections", 0);
    check(count_of(bytes, "Proc-Type: 4,ENCRYPTED\r\n") == 3, "three encrypted headers", 0);
    check(count_of(bytes, "MIC-Info: SHA1, RSA,\r\n") == 3, "three signatures", 0);
    /* Two recipients in each of three files make 6. */
    check(count_of(bytes, "Recipient-ID-Asymmetric:\r\n") == 6, "two recipients per file", 0);
    free(bytes);
  }

  CertFreeCertificateContext(originator);
  CertFreeCertificateContext(first);
  CertFreeCertificateContext(second);
  /* FTW_DEPTH visits a folder after its contents, so each one is empty when it is removed.
     FTW_PHYS keeps the walk from following links out of the work folder. */
  nftw(root, remove_entry, 8, FTW_DEPTH | FTW_PHYS);
  printf("%d polls, %s\n", polls, failed ? "failures" : "all checks passed");
  return failed ? 1 : 0;
}
