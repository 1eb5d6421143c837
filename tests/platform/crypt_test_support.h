// Helpers of the CryptoAPI tests: scoped handles, hex, temporary folders, the openssl tool, and
// CryptoAPI blobs built independently of the stand-in with OpenSSL.
#ifndef KVARCHIV_TESTS_PLATFORM_CRYPT_TEST_SUPPORT_H_
#define KVARCHIV_TESTS_PLATFORM_CRYPT_TEST_SUPPORT_H_

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "kvarchiv/platform.h"
#include "kvarchiv/platform_testing.h"

namespace crypt_test {

using Bytes = std::vector<uint8_t>;

// Gives the tests owned CryptoAPI handles, throwaway files, and key blobs assembled byte by byte
// with OpenSSL, so that results can be compared with data the API did not produce. ScopedContext
// and ScopedHandle keep 0 as the empty value, release what they hold on destruction and cannot be
// copied, so a handle is not released twice. ImportClearKey builds on ClearSimpleBlob, and the two
// piecewise functions feed one message through several calls on one key. Most helpers report
// failure through their return value and leave GetLastError for the caller.
class ScopedContext {
 public:
  ScopedContext() = default;
  ~ScopedContext() { Reset(); }
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;
  // Releases the held context first, so one object can be opened repeatedly. By default the
  // context has no container and stores no keys; tests of named containers pass their own flags.
  bool Open(const wchar_t* provider, DWORD type, DWORD flags = CRYPT_VERIFYCONTEXT,
            const wchar_t* container = nullptr) {
    Reset();
    return CryptAcquireContextW(&handle_, container, provider, type, flags) != FALSE;
  }
  void Reset() {
    if (handle_ != 0) CryptReleaseContext(handle_, 0);
    handle_ = 0;
  }
  HCRYPTPROV get() const { return handle_; }
  HCRYPTPROV* out() { return &handle_; }

 private:
  HCRYPTPROV handle_ = 0;
};

// A key or hash handle, destroyed with its scope.
template <typename Handle, BOOL (*Destroy)(Handle)>
class ScopedHandle {
 public:
  ScopedHandle() = default;
  ~ScopedHandle() { Reset(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  void Reset() {
    if (handle_ != 0) Destroy(handle_);
    handle_ = 0;
  }
  Handle get() const { return handle_; }
  // Where a call puts a new handle; the one held before is destroyed.
  Handle* out() {
    // This runs while the arguments are evaluated, before the called function starts. The old
    // handle is therefore gone even if that call fails, and must not be an input to the same call.
    Reset();
    return &handle_;
  }

 private:
  Handle handle_ = 0;
};

using ScopedKey = ScopedHandle<HCRYPTKEY, CryptDestroyKey>;
using ScopedHash = ScopedHandle<HCRYPTHASH, CryptDestroyHash>;

inline std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

inline Bytes FromHex(std::string_view text) {
  Bytes bytes;
  // Takes digits in pairs and drops an odd last one: "abc" gives the single byte 0xab. std::stoi
  // throws for a pair such as "zz".
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return bytes;
}

inline Bytes RandomBytes(size_t length) {
  Bytes bytes(length);
  if (length != 0) RAND_bytes(bytes.data(), static_cast<int>(length));
  return bytes;
}

inline Bytes Reversed(Bytes bytes) { return Bytes(bytes.rbegin(), bytes.rend()); }

inline DWORD KeyParam(HCRYPTKEY key, DWORD param) {
  DWORD value = 0;
  DWORD size = sizeof value;
  // Fits parameters that are a single DWORD. Failure gives 0xFFFFFFFF instead of 0, since 0 can be
  // a real value.
  if (!CryptGetKeyParam(key, param, reinterpret_cast<BYTE*>(&value), &size, 0)) return 0xFFFFFFFFu;
  return value;
}

// A folder of its own in the temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "kvcrypt-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string. On failure path_
    // stays empty, which tests can check through path().
    if (!error && mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // The empty check skips a folder that was never made, and the error_code overload keeps a
    // failed removal from throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command; its exit status, with what it wrote to stdout and stderr in *output.
inline int RunCommand(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  // Reached only after reading to the end of the output, so the child cannot block on a full pipe
  // while pclose waits for it.
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A SIMPLEBLOB that carries a key in the clear, as the symmetric provider takes it.
inline Bytes ClearSimpleBlob(ALG_ID algorithm, const Bytes& key) {
  // An 8-byte header with the algorithm in little-endian order, then four bytes for the wrapping
  // algorithm, zero because nothing wraps the key. An AES-128 blob is 12 + 16 = 28 bytes long.
  Bytes blob = {SIMPLEBLOB,
                CUR_BLOB_VERSION,
                0,
                0,
                static_cast<uint8_t>(algorithm),
                static_cast<uint8_t>(algorithm >> 8),
                0,
                0,
                0,
                0,
                0,
                0};
  blob.insert(blob.end(), key.begin(), key.end());
  return blob;
}

// Imports raw key bytes as a session key of the symmetric provider's context.
inline bool ImportClearKey(HCRYPTPROV symmetric, ALG_ID algorithm, const Bytes& key, ScopedKey* out,
                           DWORD flags = CRYPT_EXPORTABLE) {
  const Bytes blob = ClearSimpleBlob(algorithm, key);
  return CryptImportKey(symmetric, blob.data(), static_cast<DWORD>(blob.size()), 0, flags, out->out()) != FALSE;
}

// Encrypts data whole in pieces: each entry of `pieces` is a count of blocks (cycled), the final
// call takes what is left.
inline bool EncryptInPieces(HCRYPTKEY key, const Bytes& plain, const std::vector<size_t>& pieces, size_t block,
                            Bytes* cipher) {
  cipher->clear();
  size_t at = 0;
  for (size_t i = 0;; ++i) {
    size_t take = pieces[i % pieces.size()] * block;
    // With >= a message that ends on a piece boundary is closed by its last full piece, not by an
    // extra empty call. For 40 bytes, pieces {1, 2} and 16-byte blocks, the first call takes 16
    // and the second, offered 32, takes the remaining 24 as final. Empty input makes one final
    // call of 0 bytes. pieces must not be empty and needs a nonzero entry, or the loop would not
    // advance.
    const bool final = at + take >= plain.size();
    if (final) take = plain.size() - at;
    Bytes buffer(plain.begin() + at, plain.begin() + at + take);
    // Encryption happens in place and the final call may add up to one block of padding, so the
    // buffer is one block longer than its data.
    buffer.resize(take + block);
    DWORD length = static_cast<DWORD>(take);
    if (!CryptEncrypt(key, 0, final, 0, buffer.data(), &length, static_cast<DWORD>(buffer.size()))) return false;
    cipher->insert(cipher->end(), buffer.begin(), buffer.begin() + length);
    at += take;
    if (final) return true;
  }
}

inline bool DecryptInPieces(HCRYPTKEY key, const Bytes& cipher, const std::vector<size_t>& pieces, size_t block,
                            Bytes* plain) {
  plain->clear();
  size_t at = 0;
  for (size_t i = 0;; ++i) {
    size_t take = pieces[i % pieces.size()] * block;
    const bool final = at + take >= cipher.size();
    if (final) take = cipher.size() - at;
    Bytes buffer(cipher.begin() + at, cipher.begin() + at + take);
    DWORD length = static_cast<DWORD>(take);
    // No spare room is needed here: the output is not longer than the input, and the final call
    // shortens length by the padding it removes.
    if (!CryptDecrypt(key, 0, final, 0, buffer.data(), &length)) return false;
    plain->insert(plain->end(), buffer.begin(), buffer.begin() + length);
    at += take;
    if (final) return true;
  }
}

inline void AppendLe(Bytes* out, const BIGNUM* number, size_t length) {
  const size_t at = out->size();
  out->resize(at + length);
  BN_bn2lebinpad(number, out->data() + at, static_cast<int>(length));
}

inline void AppendDword(Bytes* out, DWORD value) {
  // Least significant byte first: 0x32415352 is written as 52 53 41 32.
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The PRIVATEKEYBLOB of an OpenSSL RSA key, laid out as CryptoAPI documents it.
inline Bytes PrivateKeyBlob(EVP_PKEY* key, ALG_ID algorithm) {
  // The order is that of the blob, and the indices below depend on it: 0 and 7 are full length, 2
  // to 6 half length, and 1 goes into the header as a DWORD.
  const char* names[] = {OSSL_PKEY_PARAM_RSA_N,
                         OSSL_PKEY_PARAM_RSA_E,
                         OSSL_PKEY_PARAM_RSA_FACTOR1,
                         OSSL_PKEY_PARAM_RSA_FACTOR2,
                         OSSL_PKEY_PARAM_RSA_EXPONENT1,
                         OSSL_PKEY_PARAM_RSA_EXPONENT2,
                         OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
                         OSSL_PKEY_PARAM_RSA_D};
  BIGNUM* numbers[8] = {};
  for (int i = 0; i < 8; ++i) EVP_PKEY_get_bn_param(key, names[i], &numbers[i]);
  const DWORD bits = static_cast<DWORD>(EVP_PKEY_get_bits(key));
  Bytes blob = {PRIVATEKEYBLOB, CUR_BLOB_VERSION, 0, 0};
  AppendDword(&blob, algorithm);
  AppendDword(&blob, 0x32415352);  // "RSA2"
  AppendDword(&blob, bits);
  AppendDword(&blob, static_cast<DWORD>(BN_get_word(numbers[1])));
  // For 1024 bits this adds 128 bytes of modulus, five numbers of 64 and a private exponent of 128
  // to the 20 bytes already written, 596 in total.
  AppendLe(&blob, numbers[0], bits / 8);
  for (int i = 2; i < 7; ++i) AppendLe(&blob, numbers[i], bits / 16);
  AppendLe(&blob, numbers[7], bits / 8);
  for (BIGNUM* number : numbers) BN_clear_free(number);
  return blob;
}

inline EVP_PKEY* ReadPrivateKeyPem(const std::string& path) {
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  fclose(file);
  return key;
}

// A certificate's SubjectPublicKeyInfo as CERT_PUBLIC_KEY_INFO, with the storage it points into.
struct PublicKeyInfo {
  std::string oid;
  Bytes parameters;
  Bytes key;
  // Points into the three members above, so they must not change after it is filled, and a copy of
  // the struct would still point at the original's storage.
  CERT_PUBLIC_KEY_INFO info{};
};

inline bool ReadCertificatePublicKey(const std::string& pem_path, PublicKeyInfo* out) {
  FILE* file = fopen(pem_path.c_str(), "r");
  if (file == nullptr) return false;
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  fclose(file);
  if (certificate == nullptr) return false;
  ASN1_OBJECT* object = nullptr;
  const unsigned char* key = nullptr;
  int key_length = 0;
  X509_ALGOR* algorithm = nullptr;
  // The pointers obtained here belong to the certificate, so the data is copied out before
  // X509_free.
  X509_PUBKEY_get0_param(&object, &key, &key_length, &algorithm, X509_get_X509_PUBKEY(certificate));
  char oid[128];
  // The last argument asks for the dotted numeric form, which pszObjId expects.
  OBJ_obj2txt(oid, sizeof oid, object, 1);
  out->oid = oid;
  out->key.assign(key, key + key_length);
  out->parameters = {0x05, 0x00};
  X509_free(certificate);
  out->info.Algorithm.pszObjId = out->oid.data();
  out->info.Algorithm.Parameters = {static_cast<DWORD>(out->parameters.size()), out->parameters.data()};
  out->info.PublicKey = {static_cast<DWORD>(out->key.size()), out->key.data(), 0};
  return true;
}

}  // namespace crypt_test

#endif  // KVARCHIV_TESTS_PLATFORM_CRYPT_TEST_SUPPORT_H_
