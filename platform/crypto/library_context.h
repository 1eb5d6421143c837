// The OpenSSL library context of the stand-in: OpenSSL's "default" and "legacy" providers loaded
// into a private OSSL_LIB_CTX, so that an application's own OpenSSL state is left as it is.
#ifndef KVPLATFORM_CRYPTO_LIBRARY_CONTEXT_H_
#define KVPLATFORM_CRYPTO_LIBRARY_CONTEXT_H_

#include <openssl/evp.h>

namespace kvplatform::crypto {

// The context, made on first use; null only when OpenSSL cannot make one. Code that decodes keys
// for this library (the key containers) should decode them into this context.
OSSL_LIB_CTX* LibraryContext();

// A cipher or digest by OpenSSL name, fetched once for the process; null when the context does
// not offer it (for example when the legacy provider is missing).
const EVP_CIPHER* FetchCipher(const char* name);
const EVP_MD* FetchDigest(const char* name);

}  // namespace kvplatform::crypto

#endif  // KVPLATFORM_CRYPTO_LIBRARY_CONTEXT_H_
