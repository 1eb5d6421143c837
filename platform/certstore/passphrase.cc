// KvStoreSetPassphraseCallback and the calls of the callback.
#include "certstore/passphrase.h"

#include <openssl/crypto.h>

#include <cstring>
#include <mutex>

#include "kvarchiv/platform/kvstore.h"
#include "kvarchiv/platform/wincrypt.h"

namespace kvplatform::certstore {
namespace {

struct Registration {
  KVSTORE_PASSPHRASE_CALLBACK callback = nullptr;
  void* context = nullptr;
};

std::mutex& RegistrationLock() {
  static auto* lock = new std::mutex;  // used until exit
  return *lock;
}

Registration& Registered() {
  static Registration registration;
  return registration;
}

}  // namespace

DWORD AskPassphrase(const std::wstring& container, DWORD attempt, crypto::SecureBytes* passphrase) {
  Registration registration;
  {
    std::lock_guard<std::mutex> lock(RegistrationLock());
    registration = Registered();
  }
  if (registration.callback == nullptr) return NTE_SILENT_CONTEXT;
  char buffer[KVSTORE_PASSPHRASE_SIZE] = {};
  const BOOL given = registration.callback(registration.context, container.c_str(), attempt, buffer, sizeof buffer);
  DWORD error = ERROR_CANCELLED;
  if (given) {
    passphrase->Assign(reinterpret_cast<const uint8_t*>(buffer), strnlen(buffer, sizeof buffer - 1));
    error = 0;
  }
  OPENSSL_cleanse(buffer, sizeof buffer);
  return error;
}

}  // namespace kvplatform::certstore

extern "C" {

void WINAPI KvStoreSetPassphraseCallback(KVSTORE_PASSPHRASE_CALLBACK callback, void* context) {
  using namespace kvplatform::certstore;
  std::lock_guard<std::mutex> lock(RegistrationLock());
  Registered() = Registration{callback, context};
}

}  // extern "C"
