// The provider contexts opened for a purpose where the choice is one provider, or a fixed pair, all
// without a key container (CRYPT_VERIFYCONTEXT). Digests and session keys have their own files
// (create_digest_context.h, choose_session_key_provider.h); contexts with a certificate's private
// key come from AcquireCertificateContext or the ContextCache.
#ifndef KVARCHIV_CRYPTO_PROVIDER_CHOICE_H_
#define KVARCHIV_CRYPTO_PROVIDER_CHOICE_H_

#include "base/win.h"

namespace kv {

// The machine's default PROV_RSA_FULL provider, opened by the name it is registered under: where a
// recipient's public key goes when the session key's own provider has no RSA. FALSE with the
// platform's error when the name cannot be read or the provider does not open.
BOOL OpenMachineDefaultRsaContext(HCRYPTPROV* context);

// One of the maker's providers by name and type or, where it does not open, "Microsoft Enhanced RSA
// and AES Cryptographic Provider" in its place (*substitute, if given, says which). FALSE with the
// maker's provider's error when neither opens.
BOOL OpenMakerProviderContext(const wchar_t* name, DWORD type, HCRYPTPROV* context, bool* substitute = nullptr);

// "Korvald Symmetric Cryptographic Provider": the home of a session key whose bytes were decrypted
// outside the recipient's provider.
BOOL OpenSymmetricImportContext(HCRYPTPROV* context);

// The synchronous reader's context for checking a signature: "Microsoft Enhanced Cryptographic
// Provider v1.0" for signed-and-encrypted files, the default PROV_RSA_FULL provider for signed-only.
BOOL OpenSignatureCheckContext(BOOL signed_and_encrypted, HCRYPTPROV* context);

}  // namespace kv

#endif  // KVARCHIV_CRYPTO_PROVIDER_CHOICE_H_
