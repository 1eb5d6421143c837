/*
 * Finds a cryptographic provider able to generate a session key and hands back both context and
 * key. A context supplied by the caller is the sole candidate; otherwise a table of providers is
 * walked in order, TryProvider opening and testing each one. The loop stops at the first kept
 * context and otherwise remembers which error to report.
 */
#include "crypto/choose_session_key_provider.h"

#include "base/local_string.h"
#include "base/log_messages.h"
#include "crypto/get_default_rsa_provider_name.h"
#include "crypto/provider_choice.h"
#include "crypto/provider_names.h"
#include "kvarchiv/kvarchiv_codes.h"

namespace kv {
namespace {

// Tells the search how far a provider got, because only a failed generation leaves an error worth
// returning.
enum class Outcome { kNotOpened, kKept, kGenerationFailed, kNotKept };

// Opens a provider, generates the key in it and keeps the context on success.
Outcome TryProvider(const wchar_t* name, DWORD type, bool maker, ALG_ID algorithm, DWORD key_bits,
                    SessionKeyGenerator generate, HCRYPTPROV* context, HCRYPTKEY* key, DWORD* generation_error) {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_INFO, kMsgTryProvider, name);
  HCRYPTPROV opened = 0;
  // CRYPT_VERIFYCONTEXT opens the provider without a persistent key container, which is enough for
  // a session key.
  const BOOL opens = maker ? OpenMakerProviderContext(name, type, &opened)
                           : CryptAcquireContextW(&opened, nullptr, name, type, CRYPT_VERIFYCONTEXT);
  if (!opens) return Outcome::kNotOpened;
  HCRYPTKEY made = 0;
  Outcome outcome;
  *generation_error = generate(opened, algorithm, key_bits, &made);
  if (*generation_error != 0) {
    outcome = Outcome::kGenerationFailed;
  } else if (CryptContextAddRef(opened, nullptr, 0)) {
    *context = opened;
    *key = made;
    outcome = Outcome::kKept;
  } else {
    // The key belongs to the context about to be released, so it is destroyed first. The caller's
    // context and key are not written on this path.
    CryptDestroyKey(made);
    outcome = Outcome::kNotKept;
  }
  CryptReleaseContext(opened, 0);  // the first reference; a kept context holds the second
  return outcome;
}

}  // namespace

DWORD ChooseSessionKeyProvider(ALG_ID algorithm, DWORD key_bits, SessionKeyGenerator generate, HCRYPTPROV* context,
                               HCRYPTKEY* key) {
  *key = 0;
  if (*context != 0) {
    const DWORD error = generate(*context, algorithm, key_bits, key);
    if (error != 0) KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgKeyContext);
    return error;
  }

  // Must outlive the table below, which holds a pointer into it rather than its own text.
  LocalWideString default_name;
  const bool has_default = GetDefaultRsaProviderName(default_name) != FALSE;
  const struct {
    const wchar_t* name;
    DWORD type;
    bool maker;  // where it is absent, the AES provider takes its place
  } choices[] = {
      {has_default ? default_name.Get() : nullptr, PROV_RSA_FULL, false},
      {kKorvaldEnhancedProviderName, PROV_RSA_FULL, true},
      {kKorvaldSymmetricProviderName, kKorvaldSymmetricProviderType, true},
  };

  DWORD last_generation_error = 0;
  for (const auto& choice : choices) {
    if (choice.name == nullptr) continue;  // the default provider's name could not be read
    DWORD generation_error = 0;
    const Outcome outcome = TryProvider(choice.name, choice.type, choice.maker, algorithm, key_bits, generate, context,
                                        key, &generation_error);
    if (outcome == Outcome::kKept) return 0;
    if (outcome == Outcome::kGenerationFailed) last_generation_error = generation_error;
    // Forgets an earlier error, so the result describes the last provider that got as far as
    // generating. If the first fails to generate with error E and the others do not open, E is
    // returned; if the second generates but is not kept and the third does not open, the general
    // code is returned.
    if (outcome == Outcome::kNotKept) last_generation_error = 0;
  }
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoProvider);
  return last_generation_error != 0 ? last_generation_error : KVARCHIVE_E_NO_SESSION_PROVIDER;
}

}  // namespace kv
