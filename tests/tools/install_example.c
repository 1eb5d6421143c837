/* Extracts an archive with the archive engine and prints each file's outcome: the C example of
 * README.md, compiled against an installed copy by install_test.cc. */
#include <stdio.h>
#include <stdlib.h>

#include <kvarchiv/kvarchiv.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s ARCHIVE FOLDER\n", argv[0]);
    return 2;
  }
  HCERTSTORE store = CertOpenSystemStoreA(0, "MY"); /* the kvarchiv store: keys that may open files */
  HANDLE engine = KVArchiveCreate();
  if (store == NULL || engine == NULL) return 1;
  DecryptParameters parameters = {sizeof parameters, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 1, &store};
  DWORD count = 0;
  KVArchiveSetOutputFolder(engine, argv[2]);
  /* First call counts the files, the second extracts them into one record each. */
  if (!KVArchiveDecryptAndVerify(engine, argv[1], &parameters, NULL, NULL, NULL, &count, NULL, NULL)) return 1;
  FileResult* results = calloc(count, sizeof *results);
  if (results == NULL) return 1;
  for (DWORD i = 0; i < count; ++i) results[i].size = KVARCHIVE_FILE_RESULT_SIZE;
  BOOL ok = KVArchiveDecryptAndVerify(engine, argv[1], &parameters, NULL, NULL, results, &count, NULL, NULL);
  for (DWORD i = 0; i < count; ++i) {
    printf("%s: decrypt 0x%08X, verify 0x%08X\n", results[i].name, (unsigned)results[i].decryptStatus,
           (unsigned)results[i].verifyStatus);
  }
  free(results);
  KVArchiveRelease(engine);
  CertCloseStore(store, 0);
  return ok ? 0 : 1;
}
