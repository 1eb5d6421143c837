/*
 * Wraps session keys for RSA recipients and unwraps them again, checking the result by encrypting
 * the same text with both keys. Each test stores a recipient certificate, makes a key in some
 * provider, turns the wrapped value lines back into bytes and passes them to UnwrapSessionKey with
 * the DEK parameters. Providers can be withdrawn and calls made to fail, which steers the code
 * onto its fallback paths and through its error reports. These controls are shared by the whole
 * process, so they are armed after the setup they must not disturb and reset between rows.
 */
#include "crypto/key_transport.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/acquire_certificate_context.h"
#include "crypto/choose_session_key_provider.h"
#include "crypto/context_cache.h"
#include "format/header_value.h"
#include "crypto/session_key.h"
#include "keys_test_support.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "kvlog64_capture.h"

namespace kv {
namespace {

using test::Bytes;
using test::BytesOf;
using test::ScopedCertificate;
using test::ScopedContext;
using test::ScopedKey;

constexpr DWORD kSymmetricType = PROV_KORVALD_SYMMETRIC;

// Strips the value lines back to their Base64 text, checking their form on the way: one space,
// at most 64 characters and CR LF each, only the last one shorter.
std::string ValueText(const std::string& lines, std::vector<size_t>* lengths) {
  std::string text;
  size_t at = 0;
  while (at < lines.size()) {
    const size_t end = lines.find("\r\n", at);
    // A line without its leading space or its CR LF spoils the whole value, and the marker text
    // comes back in place of Base64.
    if (lines[at] != ' ' || end == std::string::npos) return "(bad line)";
    // The length leaves out the leading space: for " ABCD" with the line end at 5 it is 5 - 0 - 1
    // = 4. The lengths go to the caller, which can compare them with the expected wrapping.
    lengths->push_back(end - at - 1);
    text += lines.substr(at + 1, end - at - 1);
    at = end + 2;
  }
  return text;
}

// The recipients' certificates and keys, made by the openssl tool in a store of this test's own.
class KeyTransportTest : public test::StoreTest {
 protected:
  // A recipient of the key size, in the store with its private key (protected when a passphrase
  // is given).
  void MakeRecipient(const std::string& name, unsigned bits, ScopedCertificate& stored,
                     test::ToolCertificate* made = nullptr, const char* passphrase = nullptr) {
    // The serial number is made from the key size, 0x204801 for 2048 bits. Two recipients of the
    // same size in one test would share it.
    StoreCertificate(name, bits, "0x" + std::to_string(bits) + "01", AT_KEYEXCHANGE, stored, made, passphrase);
  }

  // Wraps the key for the certificate; the wrapped key in CryptoAPI order and the line lengths.
  void Wrap(PCCERT_CONTEXT recipient, HCRYPTPROV context, HCRYPTKEY key, BinaryData& wrapped,
            std::vector<size_t>* lengths = nullptr) {
    LocalString lines;
    ASSERT_EQ(WrapSessionKey(lines, &recipient->pCertInfo->SubjectPublicKeyInfo, context, key), 0u);
    std::vector<size_t> local;
    const std::string text = ValueText(lines.Get(), lengths != nullptr ? lengths : &local);
    ASSERT_TRUE(wrapped.FromBase64(text.c_str())) << text;
    // The text carries the most significant byte first, as the openssl tool expects it, while
    // CryptoAPI and UnwrapSessionKey take the least significant byte first.
    wrapped.Reverse();
  }
};

// Same plain text, same cipher text: the unwrapped key is the session key.
void ExpectSameKey(HCRYPTKEY original, HCRYPTKEY unwrapped) {
  // The cipher text also depends on the IV and, for RC2, on the effective length, so equality
  // covers these settings as well as the key bytes.
  const std::string plain = "content of a protected file, more than one block long";
  auto encrypt = [&](HCRYPTKEY key) {
    Bytes data(plain.begin(), plain.end());
    // The buffer leaves room for padding: the 53 characters grow to 56 with 8-byte blocks and to
    // 64 with 16-byte ones, both within 85.
    data.resize(plain.size() + 32);
    DWORD length = static_cast<DWORD>(plain.size());
    // The final flag adds the padding and resets the chaining, so the key can encrypt from its IV
    // again afterwards.
    EXPECT_TRUE(CryptEncrypt(key, 0, TRUE, 0, data.data(), &length, static_cast<DWORD>(data.size())));
    data.resize(length);
    return data;
  };
  EXPECT_EQ(encrypt(original), encrypt(unwrapped));
}

std::string ProviderName(HCRYPTPROV context) {
  // PP_NAME gives a narrow, zero-terminated string even where the context was opened through the
  // wide call.
  char name[128] = {};
  DWORD size = sizeof name;
  if (!CryptGetProvParam(context, PP_NAME, reinterpret_cast<BYTE*>(name), &size, 0)) return "(none)";
  return name;
}

TEST_F(KeyTransportTest, RoundTripsForEachRecipientSizeOnBothPaths) {
  // The wrapped key is as long as the modulus, and its Base64 text is cut every 64 characters.
  // 1024 bits are 128 bytes or 172 characters, so 64 + 64 + 44; 2048 bits give 344, five full
  // lines and 24; 4096 bits give 684, ten full lines and 44.
  const struct {
    unsigned bits;
    std::vector<size_t> lines;
  } sizes[] = {
      {1024, {64, 64, 44}}, {2048, {64, 64, 64, 64, 64, 24}}, {4096, {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 44}}};
  // The session key in a provider with RSA; in the maker's symmetric one, which has none; and
  // where the encoder's provider choice puts it when the maker's RSA provider stops offering
  // AES-256. The recipient's provider (the Enhanced one) has no AES, as on Windows, so the key
  // comes out of the symmetric provider on every path.
  enum class Path { kRsaProvider, kSymmetricProvider, kChosenWithoutAes };
  const struct {
    Path path;
    const char* unwrappedIn;
  } paths[] = {{Path::kRsaProvider, "Korvald Symmetric Cryptographic Provider"},
               {Path::kSymmetricProvider, "Korvald Symmetric Cryptographic Provider"},
               {Path::kChosenWithoutAes, "Korvald Symmetric Cryptographic Provider"}};
  for (const auto& size : sizes) {
    ScopedCertificate recipient;
    MakeRecipient("recipient" + std::to_string(size.bits), size.bits, recipient);
    // A fatal failure inside a helper ends just that helper, so the test has to look here and stop
    // before it uses a recipient that was not set up.
    if (HasFatalFailure()) return;
    for (const auto& path : paths) {
      // The last path withdraws AES-256 from a provider. Without the reset that would still hold
      // when the next recipient starts with the first path.
      KvTestResetControls();
      // The context is declared before the key so that the key is destroyed first; a key handle
      // must not outlive the context it belongs to.
      ScopedContext context;
      ScopedKey key;
      BinaryData iv;
      if (path.path == Path::kChosenWithoutAes) {
        ASSERT_TRUE(KvTestWithdrawAlgorithm(KORVALD_ENHANCED_PROV_W, CALG_AES_256, TRUE));
        HCRYPTPROV chosen = 0;
        // The choice uses the generator it is given and returns both the context and the key made
        // in it. The test then owns the two, and the context goes to its holder in the next step.
        ASSERT_EQ(ChooseSessionKeyProvider(CALG_AES_256, 256, &GenerateSessionKey, &chosen, key.out()), 0u);
        context.Reset(chosen);
        EXPECT_EQ(ProviderName(chosen), "Korvald Symmetric Cryptographic Provider");
      } else {
        const bool rsa = path.path == Path::kRsaProvider;
        ASSERT_TRUE(context.Open(rsa ? kvtest::kAesProviderName : KORVALD_SYMMETRIC_PROV_W,
                                 rsa ? kvtest::kAesProviderType : kSymmetricType));
        ASSERT_EQ(GenerateSessionKey(context.get(), CALG_AES_256, 256, key.out()), 0u);
      }
      HCRYPTKEY handle = key.get();
      ASSERT_EQ(GenerateSessionIv(context.get(), &handle, iv), 0u);
      BinaryData wrapped;
      std::vector<size_t> lengths;
      Wrap(recipient.get(), context.get(), key.get(), wrapped, &lengths);
      EXPECT_EQ(lengths, size.lines) << size.bits;
      EXPECT_EQ(wrapped.Length(), size.bits / 8);

      HCRYPTPROV keyContext = 0;
      ScopedKey unwrapped;
      // The parameters point into the IV's own buffer, so it has to stay alive and unchanged until
      // the unwrap is done. The last field is the RC2 effective length, 0 when there is none to
      // set.
      const DekParameters dek{CALG_AES_256, iv.Data(), iv.Length(), 0};
      ASSERT_EQ(UnwrapSessionKey(recipient.get(), TRUE, wrapped, dek, nullptr, &keyContext, unwrapped.out()), 0u)
          << size.bits;
      EXPECT_EQ(test::KeyIv(unwrapped.get()), BytesOf(iv));
      ExpectSameKey(key.get(), unwrapped.get());
      EXPECT_EQ(ProviderName(keyContext), path.unwrappedIn) << size.bits;
      // The caller owns both results. The key is destroyed by hand here, because its holder would
      // otherwise do so after the context is already released.
      unwrapped.Reset();
      CryptReleaseContext(keyContext, 0);
    }
  }
}

TEST_F(KeyTransportTest, TheOpensslToolOpensTheKeyInfoValue) {
  test::ToolCertificate tool;
  ScopedCertificate recipient;
  MakeRecipient("tool", 2048, recipient, &tool);
  if (HasFatalFailure()) return;
  ScopedContext context(KORVALD_SYMMETRIC_PROV_W, kSymmetricType);
  ScopedKey key;
  ASSERT_TRUE(test::MakeKey(context.get(), CALG_AES_128, 128, test::Sequence(0, 16), key));
  LocalString lines;
  ASSERT_EQ(WrapSessionKey(lines, &recipient.get()->pCertInfo->SubjectPublicKeyInfo, context.get(), key.get()), 0u);
  std::vector<size_t> lengths;
  std::string text = ValueText(lines.Get(), &lengths);
  test::WriteFile(folder_.File("key-info.b64"), BytesOf(text));
  std::string log;
  // ValueText has joined the lines into one without a line break, and -A makes the tool accept
  // Base64 in that form.
  ASSERT_EQ(test::RunCommand("openssl base64 -d -A -in '" + folder_.File("key-info.b64") + "' -out '" +
                                 folder_.File("key-info.bin") + "'",
                             &log),
            0)
      << log;
  // The bytes go to the tool in the order of the text, without the reversal that Wrap does. This
  // proves the byte order and the PKCS #1 padding of the value independently of the library's own
  // unwrap.
  ASSERT_EQ(
      test::RunCommand("openssl pkeyutl -decrypt -inkey '" + tool.key + "' -pkeyopt rsa_padding_mode:pkcs1 -in '" +
                           folder_.File("key-info.bin") + "' -out '" + folder_.File("session.key") + "'",
                       &log),
      0)
      << log;
  EXPECT_EQ(test::ReadFile(folder_.File("session.key")), test::ClearKeyBytes(key.get()));
}

TEST_F(KeyTransportTest, AKeyTheRecipientsProviderRefusesGoesThroughTheSymmetricProvider) {
  ScopedCertificate recipient;
  MakeRecipient("refusing", 2048, recipient);
  if (HasFatalFailure()) return;
  // CAST5 only the maker's providers offer; AES the recipient's provider (the Enhanced one) has
  // not, as on Windows. Where the maker's symmetric provider is missing (stock Windows), the AES
  // provider takes the key in its place.
  const struct {
    const wchar_t* provider;
    DWORD type;
    ALG_ID algorithm;
    DWORD bits;
    size_t block;
    bool withoutSymmetric;
    const char* unwrappedIn;
  } rows[] = {
      {KORVALD_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_CAST5, 128, 8, false, "Korvald Symmetric Cryptographic Provider"},
      {kvtest::kAesProviderName, kvtest::kAesProviderType, CALG_AES_192, 192, 16, false,
       "Korvald Symmetric Cryptographic Provider"},
      {kvtest::kAesProviderName, kvtest::kAesProviderType, CALG_AES_192, 192, 16, true,
       "Microsoft Enhanced RSA and AES Cryptographic Provider"},
  };
  for (const auto& row : rows) {
    ScopedContext context(row.provider, row.type);
    ScopedKey key;
    // The IV must be one cipher block long: 8 bytes for CAST5, 16 for AES.
    const Bytes iv = test::Sequence(9, row.block);
    ASSERT_TRUE(test::MakeKey(context.get(), row.algorithm, row.bits, iv, key));
    BinaryData wrapped;
    Wrap(recipient.get(), context.get(), key.get(), wrapped);
    if (row.withoutSymmetric) {
      // The provider is withdrawn after the wrap, so its absence affects the unwrap alone.
      ASSERT_TRUE(KvTestWithdrawProvider(KORVALD_SYMMETRIC_PROV_W, TRUE));
    }
    const BinaryData before(wrapped);
    HCRYPTPROV keyContext = 0;
    ScopedKey unwrapped;
    const DekParameters dek{row.algorithm, iv.data(), static_cast<uint32_t>(iv.size()), 0};
    ASSERT_EQ(UnwrapSessionKey(recipient.get(), FALSE, wrapped, dek, nullptr, &keyContext, unwrapped.out()), 0u);
    EXPECT_EQ(ProviderName(keyContext), row.unwrappedIn);
    ExpectSameKey(key.get(), unwrapped.get());
    EXPECT_EQ(BytesOf(wrapped), BytesOf(before));  // the caller's bytes serve the next pass
    unwrapped.Reset();
    CryptReleaseContext(keyContext, 0);
    // The next row opens its context before anything else, so the controls must be back to normal
    // by then.
    KvTestResetControls();
  }
}

TEST_F(KeyTransportTest, TheIvAndTheRc2EffectiveLengthAreApplied) {
  ScopedCertificate recipient;
  MakeRecipient("rc2", 1024, recipient);
  if (HasFatalFailure()) return;
  ScopedContext context(MS_ENHANCED_PROV_W);
  ScopedKey key;
  const Bytes iv = test::Sequence(0x70, 8);
  ASSERT_TRUE(test::MakeKey(context.get(), CALG_RC2, 128, iv, key));
  // The key keeps its 128 bits and is weakened to 40 by the parameter. An unwrap that ignored the
  // last DEK field would leave another effective length and produce different cipher text.
  const DWORD effective = 40;
  ASSERT_TRUE(CryptSetKeyParam(key.get(), KP_EFFECTIVE_KEYLEN, reinterpret_cast<const BYTE*>(&effective), 0));
  ASSERT_TRUE(CryptSetKeyParam(key.get(), KP_IV, iv.data(), 0));
  BinaryData wrapped;
  Wrap(recipient.get(), context.get(), key.get(), wrapped);
  HCRYPTPROV keyContext = 0;
  ScopedKey unwrapped;
  const DekParameters dek{CALG_RC2, iv.data(), 8, effective};
  ASSERT_EQ(UnwrapSessionKey(recipient.get(), TRUE, wrapped, dek, nullptr, &keyContext, unwrapped.out()), 0u);
  EXPECT_EQ(test::KeyParam(unwrapped.get(), KP_EFFECTIVE_KEYLEN), 40u);
  ExpectSameKey(key.get(), unwrapped.get());
  unwrapped.Reset();
  CryptReleaseContext(keyContext, 0);
}

TEST_F(KeyTransportTest, TheCacheOpensAContainerOnceForEveryFile) {
  ScopedCertificate recipient;
  MakeRecipient("cached", 1024, recipient);
  if (HasFatalFailure()) return;
  // 3DES, which the recipient's provider takes itself: an AES key would go on to the symmetric
  // provider, opened for each file.
  ScopedContext context(MS_ENHANCED_PROV_W);
  ContextCache cache;
  HCRYPTPROV first = 0;
  for (int file = 0; file < 3; ++file) {
    ScopedKey key;
    // The context was opened before any failure is armed, so keys can still be made and wrapped in
    // it while opening a container fails.
    ASSERT_TRUE(test::MakeKey(context.get(), CALG_3DES, 0, test::Sequence(file, 8), key));
    BinaryData wrapped;
    Wrap(recipient.get(), context.get(), key.get(), wrapped);
    // From the second file on no container may be opened.
    if (file == 1) {
      ASSERT_TRUE(KvTestFailNextCalls("CryptAcquireContext", 100, NTE_KEYSET_NOT_DEF));
    }
    HCRYPTPROV keyContext = 0;
    ScopedKey unwrapped;
    const Bytes iv = test::Sequence(file, 8);
    const DekParameters dek{CALG_3DES, iv.data(), 8, 0};
    // The first file fills the cache. The later ones can succeed only through it, since opening a
    // container is refused from then on.
    ASSERT_EQ(UnwrapSessionKey(recipient.get(), TRUE, wrapped, dek, &cache, &keyContext, unwrapped.out()), 0u) << file;
    if (file == 0) first = keyContext;
    // 3DES stays in the recipient's own provider, so the context returned with the key is the
    // cached one, and the handle must be the same for every file.
    EXPECT_EQ(keyContext, first);
    ExpectSameKey(key.get(), unwrapped.get());
    unwrapped.Reset();
    // Each unwrap hands out a reference that the caller releases. The cache has to hold one of its
    // own, or the second file would get a dead handle.
    CryptReleaseContext(keyContext, 0);
  }
}

BOOL WINAPI Passphrase(void*, LPCWSTR, DWORD, LPSTR passphrase, DWORD size) {
  // The text has to match the passphrase given to MakeRecipient below, or the second pass would
  // fail as well.
  return snprintf(passphrase, size, "open sesame") > 0;
}

TEST_F(KeyTransportTest, AProtectedKeyOpensOnlyOnTheSecondPass) {
  ScopedCertificate recipient;
  MakeRecipient("protected", 1024, recipient, nullptr, "open sesame");
  if (HasFatalFailure()) return;
  // The callback is in place before the first pass, so that pass fails because it is silent and
  // not for want of a passphrase.
  KvStoreSetPassphraseCallback(&Passphrase, nullptr);
  ScopedContext context(kvtest::kAesProviderName, kvtest::kAesProviderType);
  ScopedKey key;
  const Bytes iv = test::Sequence(3, 16);
  ASSERT_TRUE(test::MakeKey(context.get(), CALG_AES_128, 128, iv, key));
  BinaryData wrapped;
  Wrap(recipient.get(), context.get(), key.get(), wrapped);
  const DekParameters dek{CALG_AES_128, iv.data(), 16, 0};
  HCRYPTPROV keyContext = 0;
  ScopedKey unwrapped;
  // A silent unwrap may not ask for the passphrase. It has to fail and leave no context behind, so
  // that the caller can try again with the flag off.
  EXPECT_NE(UnwrapSessionKey(recipient.get(), TRUE, wrapped, dek, nullptr, &keyContext, unwrapped.out()), 0u);
  EXPECT_EQ(keyContext, 0u);
  ASSERT_EQ(UnwrapSessionKey(recipient.get(), FALSE, wrapped, dek, nullptr, &keyContext, unwrapped.out()), 0u);
  ExpectSameKey(key.get(), unwrapped.get());
  unwrapped.Reset();
  CryptReleaseContext(keyContext, 0);
}

TEST_F(KeyTransportTest, AFailedWrapGivesTheErrorOfItsStep) {
  ScopedCertificate recipient;
  MakeRecipient("unwrappable", 1024, recipient);
  if (HasFatalFailure()) return;
  // A key in an RSA provider is exported directly under the recipient's public key. The symmetric
  // provider refuses that public key, so the wrap turns to the default provider: it exports the
  // key in the clear and encrypts it there. The same refused export therefore appears twice, once
  // for each path, and the encryption can fail just on the second.
  const struct {
    const char* what;
    bool symmetric;  // the session key lives where RSA is not offered
    // Lambdas without captures convert to plain function pointers, so a row can carry its own
    // setup, which takes effect when the loop calls it.
    void (*arm)();
    DWORD error;
    unsigned message;  // 0: none
  } rows[] = {
      {"export refused", false, [] { KvTestFailNextCalls("CryptExportKey", 1, NTE_BAD_KEY_STATE); }, NTE_BAD_KEY_STATE,
       75},
      // Without the default provider the first import's refusal is the answer.
      {"no default provider", true, [] { KvTestWithdrawProvider(MS_ENHANCED_PROV_W, TRUE); }, NTE_BAD_ALGID, 0},
      {"default provider refuses the public key", true,
       [] { KvTestWithdrawAlgorithm(MS_ENHANCED_PROV_W, CALG_RSA_KEYX, TRUE); }, NTE_BAD_ALGID, 74},
      {"clear export refused", true, [] { KvTestFailNextCalls("CryptExportKey", 1, NTE_BAD_KEY_STATE); },
       NTE_BAD_KEY_STATE, 75},
      {"encryption fails", true, [] { KvTestFailNextCalls("CryptEncrypt", 1, NTE_FAIL); }, NTE_FAIL, 85},
  };
  for (const auto& row : rows) {
    KvTestResetControls();
    ScopedContext context(row.symmetric ? KORVALD_SYMMETRIC_PROV_W : kvtest::kAesProviderName,
                          row.symmetric ? kSymmetricType : kvtest::kAesProviderType);
    ScopedKey key;
    ASSERT_TRUE(test::MakeKey(context.get(), CALG_AES_128, 128, test::Sequence(0, 16), key));
    // Arming comes after the context and key are made, so that a failure meant for one call is
    // left for the wrap to meet.
    row.arm();
    KVLogCapture log;
    // A failed wrap must leave the caller's lines as they were.
    LocalString lines("kept");
    EXPECT_EQ(WrapSessionKey(lines, &recipient.get()->pCertInfo->SubjectPublicKeyInfo, context.get(), key.get()),
              row.error)
        << row.what;
    EXPECT_STREQ(lines.Get(), "kept") << row.what;
    // All three messages are counted in every row, so one logged for the wrong step fails the test
    // too. A row with message 0 expects none of them.
    for (unsigned message : {74u, 75u, 85u}) {
      EXPECT_EQ(log.Count(message, KVLOG_ERROR), message == row.message ? 1u : 0u) << row.what << " " << message;
    }
  }
}

// What each reader answers when a step of the unwrap fails.
struct Outcome {
  DWORD code;        // 0: the error the failing call left
  unsigned message;  // 0: none of the unwrap's messages
};

TEST_F(KeyTransportTest, EachFailingStepGivesTheCodeAndMessageOfItsReader) {
  ScopedCertificate recipient;
  MakeRecipient("failing", 1024, recipient);
  if (HasFatalFailure()) return;
  ScopedContext context(kvtest::kAesProviderName, kvtest::kAesProviderType);
  ScopedKey aes;
  ScopedKey rc2;
  const Bytes iv = test::Sequence(5, 16);
  ASSERT_TRUE(test::MakeKey(context.get(), CALG_AES_128, 128, iv, aes));
  ASSERT_TRUE(test::MakeKey(context.get(), CALG_RC2, 128, test::Sequence(5, 8), rc2));
  BinaryData aesWrapped;
  BinaryData rc2Wrapped;
  Wrap(recipient.get(), context.get(), aes.get(), aesWrapped);
  Wrap(recipient.get(), context.get(), rc2.get(), rc2Wrapped);
  // 128 bytes are the right size for the 1024-bit key, so this value gets as far as the decryption
  // and fails there.
  const BinaryData garbage(Bytes(128, 0x01).data(), 128);
  const BinaryData empty;
  HCRYPTPROV privateContext = 0;
  DWORD keySpec = 0;
  // The synchronous reader takes a private-key context that is already open. It is acquired once
  // here, before any row is armed, and belongs to the test until the release at the end.
  ASSERT_TRUE(AcquireCertificateContext(recipient.get(), 0, &privateContext, &keySpec));

  // The two parameter sets decide which CryptSetKeyParam call comes first. The AES set has an IV
  // and no effective length, the RC2 set the reverse, so the same armed failure hits the IV in one
  // row and the effective length in the other.
  const DekParameters aesDek{CALG_AES_128, iv.data(), 16, 0};
  const DekParameters rc2Dek{CALG_RC2, nullptr, 0, 64};
  const struct {
    const char* what;
    void (*arm)();
    const BinaryData& wrapped;
    const DekParameters& dek;
    DWORD error;  // the platform's error of the step
    Outcome streaming;
    Outcome synchronous;
  } rows[] = {
      {"no exchange key",
       [] { KvTestFailNextCalls("CryptGetUserKey", 1, NTE_NO_KEY); },
       aesWrapped,
       aesDek,
       NTE_NO_KEY,
       {0, 92},
       {KVARCHIVE_E_UNWRAP_KEY, 0}},
      {"no SIMPLEBLOB", [] {}, empty, aesDek, 0, {ERROR_NOT_ENOUGH_MEMORY, 91}, {KVARCHIVE_E_UNWRAP_KEY, 0}},
      {"wrapped key does not decrypt", [] {}, garbage, aesDek, NTE_BAD_DATA, {0, 83}, {0, 57}},
      // The recipient's provider has no AES: its key goes to the symmetric provider, else to the
      // AES provider in its place.
      {"no symmetric provider",
       [] {
         KvTestWithdrawProvider(KORVALD_SYMMETRIC_PROV_W, TRUE);
         KvTestWithdrawProvider(MS_ENH_RSA_AES_PROV_W, TRUE);
       },
       aesWrapped,
       aesDek,
       NTE_KEYSET_NOT_DEF,
       {0, 66},
       {0, 66}},
      {"symmetric provider refuses the key",
       [] { KvTestWithdrawAlgorithm(KORVALD_SYMMETRIC_PROV_W, CALG_AES_128, TRUE); },
       aesWrapped,
       aesDek,
       NTE_BAD_ALGID,
       {0, 90},
       {0, 64}},
      {"IV refused",
       [] { KvTestFailNextCalls("CryptSetKeyParam", 1, NTE_BAD_DATA); },
       aesWrapped,
       aesDek,
       NTE_BAD_DATA,
       {0, 70},
       {0, 60}},
      {"effective length refused",
       [] { KvTestFailNextCalls("CryptSetKeyParam", 1, NTE_BAD_DATA); },
       rc2Wrapped,
       rc2Dek,
       NTE_BAD_DATA,
       {0, 60},
       {0, 60}},
  };
  for (const auto& row : rows) {
    for (bool streaming : {true, false}) {
      // Both readers start from fresh controls. A failure armed for one call would be used up by
      // the first reader and not reach the second.
      KvTestResetControls();
      row.arm();
      KVLogCapture log;
      // 77 marks handles left over from earlier use; a failing unwrap has to set both to 0, so the
      // caller cannot release something it does not own.
      HCRYPTPROV keyContext = 77;
      HCRYPTKEY key = 77;
      // The overloads differ in their first argument: the streaming reader starts from the
      // certificate and finds the context itself, the synchronous one is given the context.
      const DWORD result =
          streaming ? UnwrapSessionKey(recipient.get(), TRUE, row.wrapped, row.dek, nullptr, &keyContext, &key)
                    : UnwrapSessionKey(privateContext, row.wrapped, row.dek, &keyContext, &key);
      const Outcome& expected = streaming ? row.streaming : row.synchronous;
      const std::string what = std::string(row.what) + (streaming ? " (streaming)" : " (synchronous)");
      // A row without a fixed code expects the platform's error to come through unchanged, such as
      // NTE_BAD_DATA for a value that does not decrypt.
      EXPECT_EQ(result, expected.code != 0 ? expected.code : row.error) << what;
      EXPECT_EQ(keyContext, 0u) << what;
      EXPECT_EQ(key, 0u) << what;
      // The list joins the messages of both readers, so one reader logging the other's message is
      // caught.
      for (unsigned message : {56u, 57u, 60u, 64u, 66u, 70u, 83u, 89u, 90u, 91u, 92u}) {
        EXPECT_EQ(log.Count(message, KVLOG_ERROR), message == expected.message ? 1u : 0u) << what << " " << message;
      }
      // The streaming reader's messages carry the error where its column says so.
      if (streaming && expected.code == 0 &&
          (expected.message == 92 || expected.message == 83 || expected.message == 90 || expected.message == 70)) {
        for (const auto& entry : log.Entries()) {
          if (entry.message == expected.message) {
            EXPECT_EQ(entry.number, row.error) << what;
          }
        }
      }
    }
  }
  // The last row leaves its controls armed, and the cleanup should run without them.
  KvTestResetControls();
  CryptReleaseContext(privateContext, 0);
}

TEST_F(KeyTransportTest, TheStreamingReaderReadsTheExchangeAlgorithm) {
  ScopedCertificate recipient;
  MakeRecipient("algid", 1024, recipient);
  if (HasFatalFailure()) return;
  ScopedContext context(kvtest::kAesProviderName, kvtest::kAesProviderType);
  ScopedKey key;
  ASSERT_TRUE(test::MakeKey(context.get(), CALG_AES_128, 128, {}, key));
  BinaryData wrapped;
  Wrap(recipient.get(), context.get(), key.get(), wrapped);
  // With no IV and no effective length in the parameters, the unwrap has nothing to set on the
  // key.
  const DekParameters dek{CALG_AES_128, nullptr, 0, 0};
  // The failure is armed after the wrap, so it is the unwrap's own query of the exchange key that
  // meets it.
  ASSERT_TRUE(KvTestFailNextCalls("CryptGetKeyParam", 1, NTE_BAD_KEY));
  KVLogCapture log;
  HCRYPTPROV keyContext = 0;
  HCRYPTKEY unwrapped = 0;
  EXPECT_EQ(UnwrapSessionKey(recipient.get(), TRUE, wrapped, dek, nullptr, &keyContext, &unwrapped), NTE_BAD_KEY);
  EXPECT_EQ(log.Count(89, KVLOG_ERROR), 1u);
}

TEST_F(KeyTransportTest, ACertificateWithoutAKeyHasNoContext) {
  test::ToolCertificate tool;
  // The certificate is made by the tool and loaded from its DER file without going through
  // StoreCertificate, so no private key is stored for it.
  ASSERT_TRUE(test::MakeToolCertificate(folder_, "keyless", 1024, "7", tool));
  ScopedCertificate keyless(tool.der);
  ASSERT_NE(keyless.get(), nullptr);
  const BinaryData wrapped(Bytes(128, 1).data(), 128);
  const DekParameters dek{CALG_AES_128, nullptr, 0, 0};
  // The flag changes the report and not the result: both passes return the same code, but the
  // silent one logs nothing, as a pass that may ask for a passphrase can still follow it.
  for (BOOL silent : {TRUE, FALSE}) {
    KVLogCapture log;
    HCRYPTPROV keyContext = 0;
    HCRYPTKEY key = 0;
    EXPECT_EQ(UnwrapSessionKey(keyless.get(), silent, wrapped, dek, nullptr, &keyContext, &key),
              KVARCHIVE_E_UNWRAP_KEY);
    EXPECT_EQ(log.Count(56, KVLOG_ERROR), silent ? 0u : 1u);
  }
}

}  // namespace
}  // namespace kv
