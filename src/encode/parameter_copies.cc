/*
 * Copies signing and encryption parameters so that a copy keeps its own certificate data, and
 * frees such copies. Byte blocks and texts are allocated anew, while certificate contexts and the
 * signer's provider handle gain a reference. Each public copy function has a matching free
 * function, which accepts null and must be given only copies made here. The encryption copy relies
 * on this to undo itself when memory runs out half way.
 */
#include "encode/parameter_copies.h"

#include "base/log_messages.h"

#include <cstring>
#include <new>

namespace kv {
namespace {

// Called by the two parameter copiers only; CopyCertInfo just returns null, so one shortage is
// logged once.
void ReportNoMemory() {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
}

// Copies count bytes into a new block; an empty source gives null with success.
bool CopyBytes(const BYTE* source, DWORD count, BYTE*& out) {
  // Set before anything can fail, so the caller can pass out to delete[] whatever the result.
  out = nullptr;
  if (count == 0 || source == nullptr) return true;
  out = new (std::nothrow) BYTE[count];
  if (out == nullptr) return false;
  std::memcpy(out, source, count);
  return true;
}

bool CopyBlob(const CRYPT_INTEGER_BLOB& source, CRYPT_INTEGER_BLOB& out) {
  out.cbData = 0;
  if (!CopyBytes(source.pbData, source.cbData, out.pbData)) return false;
  // The length is set only when a block exists. A source with cbData 5 and a null pbData therefore
  // becomes an empty blob, not a length without bytes.
  if (out.pbData != nullptr) out.cbData = source.cbData;
  return true;
}

bool CopyBitBlob(const CRYPT_BIT_BLOB& source, CRYPT_BIT_BLOB& out) {
  out.cbData = 0;
  out.cUnusedBits = 0;
  if (!CopyBytes(source.pbData, source.cbData, out.pbData)) return false;
  if (out.pbData != nullptr) {
    out.cbData = source.cbData;
    out.cUnusedBits = source.cUnusedBits;
  }
  return true;
}

bool CopyText(const char* source, LPSTR& out) {
  out = nullptr;
  if (source == nullptr) return true;
  // The terminator is counted: "1.2.3" takes 6 bytes. An empty text still gets a block of one
  // byte, whereas a null text stays null.
  const size_t n = std::strlen(source) + 1;
  out = new (std::nothrow) char[n];
  if (out == nullptr) return false;
  std::memcpy(out, source, n);
  return true;
}

bool CopyAlgorithm(const CRYPT_ALGORITHM_IDENTIFIER& source, CRYPT_ALGORITHM_IDENTIFIER& out) {
  // Cleared first because a failed text copy skips CopyBlob, and FreeAlgorithm would then delete
  // an unset pointer.
  out.Parameters.cbData = 0;
  out.Parameters.pbData = nullptr;
  return CopyText(source.pszObjId, out.pszObjId) && CopyBlob(source.Parameters, out.Parameters);
}

// Frees only what the structure points to; the structure itself lies inside a CERT_INFO.
void FreeAlgorithm(CRYPT_ALGORITHM_IDENTIFIER& algorithm) {
  delete[] algorithm.pszObjId;
  delete[] algorithm.Parameters.pbData;
}

}  // namespace

PCERT_INFO CopyCertInfo(const CERT_INFO& source) {
  PCERT_INFO copy = new (std::nothrow) CERT_INFO;
  if (copy == nullptr) return nullptr;
  // Everything starts empty, so that a copy abandoned half way frees only what it holds.
  std::memset(copy, 0, sizeof *copy);
  // The validity times and the extensions are not carried over; they stay zero in the copy.
  copy->dwVersion = source.dwVersion;
  // The chain stops at the first failure, and the members after it are still null, which
  // FreeCertInfo can delete.
  const bool ok = CopyBlob(source.SerialNumber, copy->SerialNumber) &&
                  CopyAlgorithm(source.SignatureAlgorithm, copy->SignatureAlgorithm) &&
                  CopyBlob(source.Issuer, copy->Issuer) && CopyBlob(source.Subject, copy->Subject) &&
                  CopyAlgorithm(source.SubjectPublicKeyInfo.Algorithm, copy->SubjectPublicKeyInfo.Algorithm) &&
                  CopyBitBlob(source.SubjectPublicKeyInfo.PublicKey, copy->SubjectPublicKeyInfo.PublicKey) &&
                  CopyBitBlob(source.IssuerUniqueId, copy->IssuerUniqueId) &&
                  CopyBitBlob(source.SubjectUniqueId, copy->SubjectUniqueId);
  if (!ok) {
    FreeCertInfo(copy);
    return nullptr;
  }
  return copy;
}

void FreeCertInfo(PCERT_INFO copy) {
  if (copy == nullptr) return;
  delete[] copy->SerialNumber.pbData;
  FreeAlgorithm(copy->SignatureAlgorithm);
  delete[] copy->Issuer.pbData;
  delete[] copy->Subject.pbData;
  FreeAlgorithm(copy->SubjectPublicKeyInfo.Algorithm);
  delete[] copy->SubjectPublicKeyInfo.PublicKey.pbData;
  delete[] copy->IssuerUniqueId.pbData;
  delete[] copy->SubjectUniqueId.pbData;
  delete copy;
}

SignerParameters* CopySignerParameters(const SignerParameters& source) {
  // This copies handles and pointers as they are; the certificate and the context then get
  // references of their own below.
  SignerParameters* copy = new (std::nothrow) SignerParameters(source);
  if (copy == nullptr) {
    ReportNoMemory();
    return nullptr;
  }
  copy->signerCertificate = CertDuplicateCertificateContext(source.signerCertificate);
  // Without a reference of its own the copy must not keep the handle, or FreeSignerParameters
  // would release the caller's. The copy is still returned, with context 0.
  if (copy->context != 0 && !CryptContextAddRef(copy->context, nullptr, 0)) copy->context = 0;
  return copy;
}

void FreeSignerParameters(SignerParameters* copy) {
  if (copy == nullptr) return;
  if (copy->signerCertificate != nullptr) CertFreeCertificateContext(copy->signerCertificate);
  if (copy->context != 0) CryptReleaseContext(copy->context, 0);
  delete copy;
}

EncryptionParameters* CopyEncryptionParameters(const EncryptionParameters& source) {
  EncryptionParameters* copy = new (std::nothrow) EncryptionParameters(source);
  if (copy == nullptr) {
    ReportNoMemory();
    return nullptr;
  }
  // The copied structure still points at the caller's certificate and recipients. They are dropped
  // before any step that can fail, or FreeEncryptionParameters would free them.
  copy->originatorCertificate = nullptr;
  copy->recipientCount = 0;
  copy->recipients = nullptr;
  if (source.recipientCount > 0 && source.recipients != nullptr) {
    // The parentheses set every entry to null, so an array filled only in part can be freed.
    copy->recipients = new (std::nothrow) PCERT_INFO[source.recipientCount]();
    if (copy->recipients == nullptr) {
      // Freed before reporting, so that the clean-up cannot change the last error ReportNoMemory
      // sets.
      FreeEncryptionParameters(copy);
      ReportNoMemory();
      return nullptr;
    }
    copy->recipientCount = source.recipientCount;
    for (DWORD i = 0; i < source.recipientCount; ++i) {
      // Null entries keep their place: for A, null, B the copy has count 3 with B still at index
      // 2.
      if (source.recipients[i] == nullptr) continue;
      copy->recipients[i] = CopyCertInfo(*source.recipients[i]);
      if (copy->recipients[i] == nullptr) {
        FreeEncryptionParameters(copy);
        ReportNoMemory();
        return nullptr;
      }
    }
  }
  copy->originatorCertificate = CertDuplicateCertificateContext(source.originatorCertificate);
  return copy;
}

void FreeEncryptionParameters(EncryptionParameters* copy) {
  if (copy == nullptr) return;
  if (copy->originatorCertificate != nullptr) CertFreeCertificateContext(copy->originatorCertificate);
  if (copy->recipients != nullptr) {
    for (DWORD i = 0; i < copy->recipientCount; ++i) FreeCertInfo(copy->recipients[i]);
    delete[] copy->recipients;
  }
  // The session context is the caller's: borrowed, never released here.
  delete copy;
}

}  // namespace kv
