// The private OpenSSL library context and the algorithms fetched from it.
#include "crypto/library_context.h"

#include <openssl/provider.h>

#include <map>
#include <mutex>
#include <string>

namespace kvplatform::crypto {
namespace {

struct Library {
  OSSL_LIB_CTX* context = nullptr;
  std::mutex mutex;
  std::map<std::string, EVP_CIPHER*> ciphers;
  std::map<std::string, EVP_MD*> digests;
};

// Lives as long as the process: keys and contexts of other static objects may use it until exit.
Library& TheLibrary() {
  static Library* library = [] {
    auto* made = new Library;
    made->context = OSSL_LIB_CTX_new();
    if (made->context != nullptr) {
      // Without "legacy" the algorithms it carries (single DES, RC2, CAST5, MD4) are just not offered.
      OSSL_PROVIDER_load(made->context, "default");
      OSSL_PROVIDER_load(made->context, "legacy");
    }
    return made;
  }();
  return *library;
}

// An algorithm fetched on first use and kept; a name the context does not offer is remembered too.
template <typename Algorithm, typename Fetch>
const Algorithm* FetchOnce(Library& library, std::map<std::string, Algorithm*>& cache, const char* name, Fetch fetch) {
  if (library.context == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(library.mutex);
  auto found = cache.find(name);
  if (found != cache.end()) return found->second;
  Algorithm* fetched = fetch(library.context, name, nullptr);
  cache.emplace(name, fetched);
  return fetched;
}

}  // namespace

OSSL_LIB_CTX* LibraryContext() { return TheLibrary().context; }

const EVP_CIPHER* FetchCipher(const char* name) {
  Library& library = TheLibrary();
  return FetchOnce(library, library.ciphers, name, EVP_CIPHER_fetch);
}

const EVP_MD* FetchDigest(const char* name) {
  Library& library = TheLibrary();
  return FetchOnce(library, library.digests, name, EVP_MD_fetch);
}

}  // namespace kvplatform::crypto
