/* A streaming decoder as a C application uses it, with the public headers only: an archive of
 * three signed-and-encrypted files is made with the encoder, then a decoder reads the file count
 * and the first file's signer details, skips one file, decodes with the wait flag and reads every
 * file's name and status record. */
#include "c_test_support.h"

#include <wchar.h>

#include "kvarchiv/kvarchiv.h"

/* A path that cannot be opened for reading, for whatever reason, counts as not there. */
static int exists(const char* path) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return 0;
  fclose(file);
  return 1;
}

int main(void) {
  char root[2048];
  char path[3][4096];
  char archive[4096], out[4096], expected[4200];
  wchar_t wideOut[4096];
  PCCERT_CONTEXT originator = NULL;
  SignAndEncryptParameters keys;
  EncoderSettings settings = {0, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 1};
  SignerParameters signer;
  FileStatus status;
  HANDLE decoder;
  DWORD state, count = 0, size;
  WORD current = 0, index = 0, total = 0;
  const int skip = 1;
  int i;

  if (!make_test_root("kvstreamcXXXXXX", root, sizeof root)) return 1;
  snprintf(archive, sizeof archive, "%s/three.kva", root);
  /* The limit of 4000 leaves room in expected for what the last loop appends: 3999 characters, 10
     for "/file2.txt" and the terminator make 4010 of its 4200. */
  snprintf(out, 4000, "%s/out", root);
  check(KvStoreCreateSelfSigned("originator", 1024, 2, AT_KEYEXCHANGE, NULL, &originator), "originator",
        GetLastError());
  if (originator == NULL) return 1;

  memset(&keys, 0, sizeof keys);
  /* One certificate both signs and serves as the encryption's originator, so the signer read back
     later can be compared with originator. */
  keys.signer.signerCertificate = originator;
  keys.encryption.algorithm = CALG_AES_128;
  keys.encryption.keyBits = 128;
  keys.encryption.originatorCertificate = originator;
  pack_three_files(&settings, &keys, root, 1, 40000, path, archive);

  decoder = KVArchiveDecoderCreate(archive, 0);
  check(decoder != NULL, "decoder created", 0);
  /* Queries take size by address, so it is set to the buffer's capacity again before each one. */
  size = sizeof count;
  check(KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_COUNT_PARAM, 0, &count, &size), "file count", GetLastError());
  check(count == 3, "three files", count);

  /* With the record zeroed, a query that writes nothing leaves a null certificate, which the
     checks below and the release can test for. */
  memset(&signer, 0, sizeof signer);
  size = sizeof signer;
  check(KVArchiveGetDecodeParam(decoder, KVARCHIVE_SIGNER_INFO_PARAM, 0, &signer, &size), "signer details",
        GetLastError());
  check(signer.reserved2 == CALG_SHA1, "the MIC's digest", signer.reserved2);
  /* The contexts are compared by their encoded bytes, not by pointer; the length test comes first
     so that memcmp stays inside both encodings. */
  check(signer.signerCertificate != NULL && signer.signerCertificate->cbCertEncoded == originator->cbCertEncoded &&
            memcmp(signer.signerCertificate->pbCertEncoded, originator->pbCertEncoded, originator->cbCertEncoded) == 0,
        "the signer's certificate", 0);
  if (signer.signerCertificate != NULL) CertFreeCertificateContext(signer.signerCertificate);
  state = KVArchiveGetDecodeStatus(decoder, 0, &current, &index, &total);
  check(state == KVARCHIVE_DECODER_INFO_LOADED, "the first file's details are loaded", state);

  check(KVArchiveSetDecodeParam(decoder, KVARCHIVE_SKIP_FILE_PARAM, 1, &skip, sizeof skip), "file 1 skipped",
        GetLastError());
  /* swprintf takes its limit in wide characters, not bytes, hence the division; %s in a wide
     format converts a narrow string. */
  swprintf(wideOut, sizeof wideOut / sizeof wideOut[0], L"%s", out);
  check(KVArchiveSetDecodeParam(decoder, KVARCHIVE_OUTPUT_FOLDER_PARAM, 0, wideOut, (DWORD)strlen(out)),
        "output folder", GetLastError());
  /* The wait flag is what lets the state be read right after this call, with no polling. */
  check(KVArchiveDoDecryptVerify(decoder, 1), "decoding", GetLastError());
  state = KVArchiveGetDecodeStatus(decoder, 0, &current, &index, &total);
  check(state == KVARCHIVE_DECODER_FINISHED, "the decoding is finished", state);
  check(current == 100 && total == 100, "finished reports 100 and 100", total);

  for (i = 0; i < 3; ++i) {
    char name[4096];
    size = sizeof name;
    check(KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_NAME_PARAM, (DWORD)i, name, &size), "name", GetLastError());
    if (i == 1) {
      snprintf(expected, sizeof expected, "file1.txt");
    } else {
      snprintf(expected, sizeof expected, "%s/file%d.txt", out, i);
    }
    check(strcmp(name, expected) == 0, "the written path, or the stored name of the skipped file", (unsigned long)i);
    /* The fill makes a field that the query leaves unwritten show up as nonzero, so the zeros
       checked below must have come from the decoder. */
    memset(&status, 0xA5, sizeof status);
    size = sizeof status;
    check(KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_STATUS_PARAM, (DWORD)i, &status, &size), "status",
          GetLastError());
    check(status.lastError == 0 && status.decryptError == 0 && status.verifyError == 0 && status.outputError == 0,
          "a clean outcome", status.decryptError | status.verifyError);
    check(i == 1 ? !exists(expected) && !exists(name) : same_file(name, path[i]), "the file's content",
          (unsigned long)i);
  }
  check(KVArchiveDecoderRelease(decoder), "decoder released", 0);

  CertFreeCertificateContext(originator);
  /* FTW_DEPTH visits a folder's entries before the folder itself, which must be empty to be
     removed; FTW_PHYS keeps the walk from following symbolic links out of the root. */
  nftw(root, remove_entry, 8, FTW_DEPTH | FTW_PHYS);
  printf("%s\n", failed ? "failures" : "all checks passed");
  return failed ? 1 : 0;
}
