#include "encode/source_checks.h"

#include <cstring>

#include "kvarchiv/kvarchiv_codes.h"

namespace kv {
namespace {

bool IsRsa(const CERT_PUBLIC_KEY_INFO& key) {
  return key.Algorithm.pszObjId != nullptr && std::strcmp(key.Algorithm.pszObjId, szOID_RSA_RSA) == 0;
}

bool IsRsa(PCCERT_CONTEXT certificate) {
  return certificate != nullptr && certificate->pCertInfo != nullptr &&
         IsRsa(certificate->pCertInfo->SubjectPublicKeyInfo);
}

}  // namespace

DWORD CheckSourceFile(const char* path) {
  struct _stat64 status;
  if (_stat64(path, &status) != 0) return ERROR_FILE_NOT_FOUND;
  // A FIFO would wait for a writer for ever, a device never ends: only regular files are packed.
  if ((status.st_mode & _S_IFMT) != _S_IFREG) return KVARCHIVE_E_NOT_REGULAR_FILE;
  if (status.st_size < 0 || static_cast<uint64_t>(status.st_size) > kLargestSource) return KVARCHIVE_E_TOO_LARGE;
  return 0;
}

bool IdentifyFile(const char* path, FileIdentity& identity) {
  // No access asked: the handle only describes the item, so no FIFO or device is opened for real.
  HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information;
  const BOOL known = GetFileInformationByHandle(file, &information);
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!known) {
    SetLastError(error);
    return false;
  }
  identity.volume = information.dwVolumeSerialNumber;
  identity.indexHigh = information.nFileIndexHigh;
  identity.indexLow = information.nFileIndexLow;
  return true;
}

DWORD CheckRsaKeys(const SignerParameters* signer, const EncryptionParameters* encryption) {
  // Keys are wrapped and signatures made with RSA only: any other key would fail half-way through
  // the first header.
  if (signer != nullptr && !IsRsa(signer->signerCertificate)) return KVARCHIVE_E_KEY_NOT_RSA;
  if (encryption == nullptr) return 0;
  if (!IsRsa(encryption->originatorCertificate)) return KVARCHIVE_E_KEY_NOT_RSA;
  for (DWORD i = 0; i < encryption->recipientCount; ++i) {
    const CERT_INFO* recipient = encryption->recipients[i];
    if (recipient != nullptr && !IsRsa(recipient->SubjectPublicKeyInfo)) return KVARCHIVE_E_KEY_NOT_RSA;
  }
  return 0;
}

}  // namespace kv
