// A certificate store (HCERTSTORE): certificates in the order they were added, a count of handle
// references, and for the current user's "MY" store the folder that keeps it. Handles are known
// in a registry, so a handle that is not open is refused instead of followed.
//
// Every function runs under CertLock().
#ifndef KVPLATFORM_CERTSTORE_STORE_H_
#define KVPLATFORM_CERTSTORE_STORE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "certstore/certificate.h"

namespace kvplatform::certstore {

class Store : public std::enable_shared_from_this<Store> {
 public:
  enum class Kind { kMemory, kMy };

  // Opens a store with one handle reference; "MY" reads its folder's certificates.
  static DWORD Open(Kind kind, DWORD flags, HCERTSTORE* handle);
  // The store of an open handle, or null.
  static std::shared_ptr<Store> Find(HCERTSTORE handle);
  // CertDuplicateStore. 0 or E_INVALIDARG.
  static DWORD AddHandleReference(HCERTSTORE handle);
  // CertCloseStore: the last handle reference releases the store's references to its
  // certificates; those still held elsewhere stay in it (and may still be deleted from it) until
  // they are freed, as on Windows. 0, E_INVALIDARG, or CRYPT_E_PENDING_CLOSE under
  // CERT_CLOSE_STORE_CHECK_FLAG when certificates were still held (the store is closed all the same).
  static DWORD Close(HCERTSTORE handle, DWORD flags);

  explicit Store(Kind kind, DWORD flags, std::string folder) : kind_(kind), flags_(flags), folder_(std::move(folder)) {}
  // Certificates hold their store, so a store goes only after the last of them.
  ~Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Adds a copy of source (bytes and properties) by a CERT_STORE_ADD_* disposition; *added, if
  // given, receives the store's context with a reference for the caller.
  DWORD Add(const Certificate& source, DWORD disposition, Certificate** added);

  // The first certificate after previous (null: from the start) that match accepts, passing over
  // archived ones unless the store enumerates them; *found is null when there is none. A previous
  // certificate of another store: E_INVALIDARG.
  DWORD Next(const Certificate* previous, const std::function<bool(const Certificate&)>& match,
             Certificate** found) const;

  // Takes the certificate out of the store (and its files off the disk) and drops the store's
  // reference to it.
  DWORD Remove(Certificate* certificate);

  // Keeps a changed key-provider property of one of the store's certificates.
  DWORD KeyProvInfoChanged(const Certificate& certificate);

  // Called by a certificate of a closed store when its last reference goes.
  void Forget(Certificate* certificate);

 private:
  bool read_only() const { return (flags_ & CERT_STORE_READONLY_FLAG) != 0; }
  Certificate* FindSame(const CertificateData& data) const;
  Certificate* Append(std::shared_ptr<const CertificateData> data, DWORD encoding, CertificateProperties properties);
  void Drop(Certificate* element);

  const Kind kind_;
  const DWORD flags_;
  const std::string folder_;  // "MY" only
  int handle_references_ = 1;
  bool open_ = true;  // while open, the store holds one reference to each certificate
  std::vector<Certificate*> elements_;
  uint64_t next_sequence_ = 1;
};

}  // namespace kvplatform::certstore

#endif  // KVPLATFORM_CERTSTORE_STORE_H_
