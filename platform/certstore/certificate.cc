// Certificate contexts and their registry.
#include "certstore/certificate.h"

#include <unordered_map>

#include "certstore/store.h"

namespace kvplatform::certstore {
namespace {

std::unordered_map<const CERT_CONTEXT*, Certificate*>& Registry() {
  static auto* registry = new std::unordered_map<const CERT_CONTEXT*, Certificate*>;  // used until exit
  return *registry;
}

}  // namespace

std::recursive_mutex& CertLock() {
  static auto* lock = new std::recursive_mutex;  // used until exit
  return *lock;
}

Certificate::Certificate(std::shared_ptr<const CertificateData> data, DWORD encoding) : data_(std::move(data)) {
  context_.dwCertEncodingType = encoding;
  // The API hands out non-const pointers to data that callers must not change.
  context_.pbCertEncoded = const_cast<BYTE*>(data_->encoded().data());
  // Both pointers lead into the shared data, which data_ keeps alive for as long as the context
  // exists.
  context_.cbCertEncoded = static_cast<DWORD>(data_->encoded().size());
  context_.pCertInfo = const_cast<CERT_INFO*>(&data_->info());
  context_.hCertStore = nullptr;
}

Certificate* Certificate::New(std::shared_ptr<const CertificateData> data, DWORD encoding) {
  auto* certificate = new Certificate(std::move(data), encoding);
  try {
    // Until this succeeds nobody else can know the context, so a failure deletes it directly
    // instead of going through Release.
    Registry().emplace(certificate->context(), certificate);
  } catch (...) {
    delete certificate;
    throw;
  }
  return certificate;
}

Certificate* Certificate::Find(PCCERT_CONTEXT context) {
  // The address is only looked up, not dereferenced, so a pointer to a context already freed gives
  // null while that address is not in use again.
  if (context == nullptr) return nullptr;
  auto found = Registry().find(context);
  return found != Registry().end() ? found->second : nullptr;
}

void Certificate::Release() {
  if (--references_ > 0) return;
  // The store must drop its entry while the object still exists. store_ itself goes with the
  // delete below, which may free the store if this was its last owner.
  if (in_store_) store_->Forget(this);
  Registry().erase(context());
  delete this;
}

void Certificate::JoinStore(std::shared_ptr<Store> store, uint64_t sequence) {
  // Taken before the move on the next line empties the parameter.
  context_.hCertStore = store.get();
  store_ = std::move(store);
  in_store_ = true;
  sequence_ = sequence;
}

}  // namespace kvplatform::certstore
