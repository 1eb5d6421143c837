// A certificate context (PCCERT_CONTEXT): shared parsed data, its own properties, a reference
// count and, while it belongs to one, its store. Contexts are known by address in a registry, so
// a pointer that is not a live context is refused instead of followed.
//
// Every member function and the registry run under CertLock(), which the exported functions take.
#ifndef KVPLATFORM_CERTSTORE_CERTIFICATE_H_
#define KVPLATFORM_CERTSTORE_CERTIFICATE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "certstore/certificate_data.h"
#include "certstore/key_prov_info.h"

namespace kvplatform::certstore {

class Store;

// The one lock of certificates and stores. Re-entrant, as freeing a context may free its store.
std::recursive_mutex& CertLock();

struct CertificateProperties {
  std::optional<KeyProvInfo> key_prov_info;
  std::map<DWORD, std::vector<uint8_t>> blobs;  // every other property, as set
};

class Certificate {
 public:
  // A new context with one reference and no store, registered.
  static Certificate* New(std::shared_ptr<const CertificateData> data, DWORD encoding);
  // The live context behind a pointer, or null.
  static Certificate* Find(PCCERT_CONTEXT context);

  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  PCCERT_CONTEXT context() const { return &context_; }
  const CertificateData& data() const { return *data_; }
  const std::shared_ptr<const CertificateData>& shared_data() const { return data_; }
  DWORD encoding() const { return context_.dwCertEncodingType; }

  void AddRef() { ++references_; }
  // Drops a reference; the last one unregisters and deletes the context.
  void Release();
  int references() const { return references_; }

  CertificateProperties properties;
  bool archived() const { return properties.blobs.count(CERT_ARCHIVED_PROP_ID) != 0; }

  // Membership, kept by Store: the store (also after removal, for hCertStore), whether the
  // context is still in it, its position in the store's order, and the file that holds it.
  void JoinStore(std::shared_ptr<Store> store, uint64_t sequence);
  void LeaveStore() { in_store_ = false; }
  const std::shared_ptr<Store>& store() const { return store_; }
  bool in_store() const { return in_store_; }
  uint64_t sequence() const { return sequence_; }
  std::string file;

 private:
  Certificate(std::shared_ptr<const CertificateData> data, DWORD encoding);
  ~Certificate() = default;

  CERT_CONTEXT context_{};
  std::shared_ptr<const CertificateData> data_;
  int references_ = 1;
  std::shared_ptr<Store> store_;
  bool in_store_ = false;
  uint64_t sequence_ = 0;
};

}  // namespace kvplatform::certstore

#endif  // KVPLATFORM_CERTSTORE_CERTIFICATE_H_
