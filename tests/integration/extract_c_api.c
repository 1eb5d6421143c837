/* A synchronous extraction as a C application uses it, with the public headers only: an archive of
 * three signed and encrypted files for a recipient whose certificate and key are in the program's
 * own KVARCHIV_STORE folder is counted, extracted and verified, and every result record is read. */

#include "c_test_support.h"

#include "kvarchiv/kvarchiv.h"

/* The sender's thumbprint, found by the listing callback. */
static BYTE sender_thumbprint[20];
/* Stays 0 when no listed entry matches, which tells a real thumbprint from the zeros the static
   array starts with. */
static int sender_found;

/* The context carries the sender's certificate. CertCompareCertificate matches on issuer and
   serial number, so another entry gives TRUE and the sender's own gives FALSE once its thumbprint
   is kept. */
static BOOL WINAPI find_sender(const KVSTORE_ENTRY* entry, void* context) {
  PCCERT_CONTEXT sender = (PCCERT_CONTEXT)context;
  if (!CertCompareCertificate(X509_ASN_ENCODING, entry->certificate->pCertInfo, sender->pCertInfo)) return TRUE;
  /* The deletion after the listing needs the thumbprint, so its bytes are copied out of the entry
     here. */
  memcpy(sender_thumbprint, entry->thumbprint, sizeof sender_thumbprint);
  sender_found = 1;
  return FALSE;
}

int main(void) {
  char root[2048];
  char path[3][4096], written[4096 + KVARCHIVE_RESULT_NAME_LENGTH];
  char archive[4096], out[4096];
  PCCERT_CONTEXT sender = NULL, recipient = NULL, originator = NULL, signer = NULL;
  PCERT_INFO recipients[1];
  SignAndEncryptParameters keys;
  EncoderSettings settings = {0, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 1};
  DecryptParameters params;
  FileResult results[3];
  HCERTSTORE my;
  HANDLE engine;
  DWORD count;
  int i;

  if (!make_test_root("kvextractcXXXXXX", root, sizeof root)) return 1;
  snprintf(archive, sizeof archive, "%s/three.kva", root);
  snprintf(out, sizeof out, "%s/out", root);

  /* The sender signs and is the originator; the archive is for the recipient. */
  check(KvStoreCreateSelfSigned("sender", 1024, 2, AT_KEYEXCHANGE, NULL, &sender), "sender", GetLastError());
  check(KvStoreCreateSelfSigned("recipient", 2048, 2, AT_KEYEXCHANGE, NULL, &recipient), "recipient", GetLastError());
  /* The next lines read recipient->pCertInfo and hand sender to the packing, so neither may be
     NULL. */
  if (sender == NULL || recipient == NULL) return 1;
  /* This points into the recipient's context, which therefore has to outlive the packing; it is
     freed at the end of main. */
  recipients[0] = recipient->pCertInfo;
  memset(&keys, 0, sizeof keys);
  keys.signer.signerCertificate = sender;
  keys.encryption.algorithm = CALG_AES_256;
  keys.encryption.keyBits = 256;
  keys.encryption.originatorCertificate = sender;
  keys.encryption.recipientCount = 1;
  keys.encryption.recipients = recipients;
  /* Signing needs the sender's private key, so the packing comes before that entry is deleted. The
     paths in path are kept to compare the extracted files with their sources. */
  pack_three_files(&settings, &keys, root, 7, 30000, path, archive);

  /* From here on the store holds the recipient's certificate and key only. */
  KvStoreListEntries(find_sender, (void*)sender);
  check(sender_found, "the sender is in the store", 0);
  /* With this entry gone, only the recipient's key is left to decrypt with. The sender context
     stays usable for the certificate comparisons below. */
  check(KvStoreDeleteEntry(sender_thumbprint, sizeof sender_thumbprint), "the sender's entry is deleted",
        GetLastError());
  /* Opened after the deletion, so the store handed to the engine no longer offers the sender's
     entry. */
  my = CertOpenSystemStoreA(0, "MY");
  check(my != NULL, "the store opens", GetLastError());

  engine = KVArchiveCreate();
  check(engine != NULL, "engine created", 0);
  memset(&params, 0, sizeof params);
  params.size = sizeof params;
  params.encodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  params.storeCount = 1;
  params.stores = &my;
  count = 0;
  /* Without a result array the call only counts the files. The count it leaves, 3, is passed on to
     the extracting call as the number of records in results. */
  check(KVArchiveDecryptAndVerify(engine, archive, &params, NULL, NULL, NULL, &count, NULL, NULL), "counted",
        GetLastError());
  check(count == 3, "three files counted", count);

  check(KVArchiveSetOutputFolder(engine, out), "output folder set", GetLastError());
  memset(results, 0, sizeof results);
  /* Each record states its own size before the call that fills it. */
  for (i = 0; i < 3; ++i) results[i].size = KVARCHIVE_FILE_RESULT_SIZE;
  check(KVArchiveDecryptAndVerify(engine, archive, &params, NULL, NULL, results, &count, &originator, &signer),
        "extracted and verified", GetLastError());
  for (i = 0; i < 3; ++i) {
    char name[32];
    snprintf(name, sizeof name, "file%d.txt", i);
    check(strcmp(results[i].name, name) == 0, "record name", (unsigned long)i);
    check(results[i].decryptStatus == 0, "decrypted", results[i].decryptStatus);
    check(results[i].verifyStatus == 0, "verified", results[i].verifyStatus);
    /* This status keeps its not-processed value even though the file was both decrypted and
       verified. */
    check(results[i].reservedStatus == KVARCHIVE_S_NOT_PROCESSED, "reserved status", results[i].reservedStatus);
    check(results[i].cipherAlgId == CALG_AES_256, "cipher", results[i].cipherAlgId);
    check(results[i].keyBits == 256, "key bits", results[i].keyBits);
    check(results[i].signatureAlgId == CALG_RSA_SIGN, "signature algorithm", results[i].signatureAlgId);
    check(results[i].hashAlgId == CALG_SHA1, "hash algorithm", results[i].hashAlgId);
    /* A FILETIME counts 100-nanosecond steps from 1601, and its low half wraps after about 429
       seconds, so any real file date has a nonzero high half. */
    check(results[i].fileTime.dwHighDateTime != 0, "file time", results[i].fileTime.dwHighDateTime);
    snprintf(written, sizeof written, "%s/%s", out, results[i].name);
    check(same_file(written, path[i]), "same content", (unsigned long)i);
  }
  /* The NULL test comes first, so an extraction that returned no certificate is reported as a
     failed check instead of being dereferenced. */
  check(originator != NULL && CertCompareCertificate(X509_ASN_ENCODING, originator->pCertInfo, sender->pCertInfo),
        "originator certificate", 0);
  check(signer != NULL && CertCompareCertificate(X509_ASN_ENCODING, signer->pCertInfo, sender->pCertInfo),
        "signer certificate", 0);
  /* The returned contexts belong to the caller and are freed separately from sender, even though
     they describe the same certificate. */
  if (originator != NULL) CertFreeCertificateContext(originator);
  if (signer != NULL) CertFreeCertificateContext(signer);
  check(KVArchiveRelease(engine), "engine released", 0);

  CertCloseStore(my, 0);
  CertFreeCertificateContext(sender);
  CertFreeCertificateContext(recipient);
  /* FTW_DEPTH visits a folder's contents before the folder, which must be empty to be removed;
     FTW_PHYS keeps the walk from following symbolic links. */
  nftw(root, remove_entry, 8, FTW_DEPTH | FTW_PHYS);
  printf("%s\n", failed ? "failures" : "all checks passed");
  return failed ? 1 : 0;
}
