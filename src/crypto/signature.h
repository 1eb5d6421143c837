// The originator's signature (MIC) over a file's SHA-1 digest: signed with the signer
// certificate's private key, stored big-endian, in the signed-and-encrypted mode encrypted with
// the file's session key; and its check by the readers.
#ifndef KVARCHIV_CRYPTO_SIGNATURE_H_
#define KVARCHIV_CRYPTO_SIGNATURE_H_

#include "base/binary_data.h"
#include "base/win.h"

namespace kv {

// The encoder's signing key: the signer certificate's key container, opened at the first
// signature and kept, with the key spec its key-provider information names, for every later file.
// Files are signed on several threads at once: the container is opened once, under a lock, and
// each signature makes its own hash object in the shared context (a provider context may be used
// by several threads; a hash object by one at a time). The key itself is no object of ours: the
// provider signs with the container's key by its spec.
class SigningContext {
 public:
  // Keeps a reference to the signer certificate (null: every signature fails).
  explicit SigningContext(PCCERT_CONTEXT signer);
  // Releases the container's context if it was opened, and the certificate.
  ~SigningContext();
  SigningContext(const SigningContext&) = delete;
  SigningContext& operator=(const SigningContext&) = delete;

  // The open context, 0 before the first signature.
  HCRYPTPROV context() const { return context_; }
  // The key spec the certificate's private key is used under.
  DWORD keySpec() const { return keySpec_; }

 private:
  friend DWORD SignDigest(SigningContext& signer, BinaryData digest, BinaryData& signature);
  friend DWORD MicLength(SigningContext& signer, HCRYPTKEY sessionKey, DWORD& length);
  // Opens the container once; a failure is kept and given to every later caller, so that the
  // key's passphrase is not asked for again by each thread. 0 or the platform's error (message 78).
  DWORD Open();
  // Opens the container and makes a SHA-1 hash holding value (length bytes), and asks the key for
  // the size of its signature. On success hash is the caller's to sign with and destroy; on a
  // failure (logged) no hash is left.
  DWORD HashToSign(const uint8_t* value, uint32_t length, HCRYPTHASH& hash, DWORD& size);

  PCCERT_CONTEXT certificate_;
  CRITICAL_SECTION lock_;
  HCRYPTPROV context_;
  DWORD keySpec_;
  DWORD openError_;
  bool opened_;
};

// Signs a copy of a 20-byte SHA-1 digest (RSASSA-PKCS1-v1_5) into signature, big-endian. 0, or
// the platform's error (message 78 opening the container, 58 the hash, 80 setting its value, 79
// signing; NTE_BAD_LEN for a digest that is not 20 bytes), 0xC0ED0077 for an empty signature,
// 8 without memory. The copy is wiped.
DWORD SignDigest(SigningContext& signer, BinaryData digest, BinaryData& signature);

// The length of the MIC a digest gets from this signer: SignDigest's signature, and with a session
// key (nonzero) that signature as EncryptSignature gives it; asked of the key without signing, so
// that room for the MIC can be left before the digest is known. 0, or the platform's error (message
// 78 opening the container, 58 the hash, 79 the size), 0xC0ED0077 for an empty signature,
// 0xC0ED0076 when the encrypted size cannot be had.
DWORD MicLength(SigningContext& signer, HCRYPTKEY sessionKey, DWORD& length);

// Encrypts a signature with the session key as one complete CBC message with PKCS #5 padding into
// out. 0, 0xC0ED0076 when the size cannot be had, 8 without memory (message 55), or the
// platform's error (message 77).
DWORD EncryptSignature(const BinaryData& signature, HCRYPTKEY sessionKey, BinaryData& out);

// Checks a MIC (its decoded bytes, big-endian; encrypted when a session key is given) against a
// completed digest hash with the signer's public key. 0 when it verifies, else the platform's
// error; nothing is logged. The MIC is not changed.
DWORD VerifyMic(HCRYPTHASH digestHash, HCRYPTKEY publicKey, const BinaryData& mic, HCRYPTKEY sessionKey);

}  // namespace kv

#endif  // KVARCHIV_CRYPTO_SIGNATURE_H_
