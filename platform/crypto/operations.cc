// Function names of the CryptoAPI operations.
#include "crypto/operations.h"

#include <array>

namespace kvplatform::crypto {
namespace {

// Translates exported function names into Operation values by a linear search of a constant table.
// The table holds names without a character suffix, and the lookup accepts a trailing A or W only
// for the functions that have both forms.
struct Named {
  std::string_view name;
  Operation operation;
};

// The size comes from kCount, so an extra row does not compile, but a missing one does: it would
// leave an empty name paired with the first operation. Add a row with each new enumerator.
constexpr std::array<Named, static_cast<size_t>(Operation::kCount)> kNames{{
    {"CryptAcquireContext", Operation::kAcquireContext},
    {"CryptContextAddRef", Operation::kContextAddRef},
    {"CryptReleaseContext", Operation::kReleaseContext},
    {"CryptGetDefaultProvider", Operation::kGetDefaultProvider},
    {"CryptGetProvParam", Operation::kGetProvParam},
    {"CryptGenRandom", Operation::kGenRandom},
    {"CryptGenKey", Operation::kGenKey},
    {"CryptDestroyKey", Operation::kDestroyKey},
    {"CryptGetKeyParam", Operation::kGetKeyParam},
    {"CryptSetKeyParam", Operation::kSetKeyParam},
    {"CryptGetUserKey", Operation::kGetUserKey},
    {"CryptExportKey", Operation::kExportKey},
    {"CryptImportKey", Operation::kImportKey},
    {"CryptImportPublicKeyInfo", Operation::kImportPublicKeyInfo},
    {"CryptEncrypt", Operation::kEncrypt},
    {"CryptDecrypt", Operation::kDecrypt},
    {"CryptCreateHash", Operation::kCreateHash},
    {"CryptHashData", Operation::kHashData},
    {"CryptGetHashParam", Operation::kGetHashParam},
    {"CryptSetHashParam", Operation::kSetHashParam},
    {"CryptDestroyHash", Operation::kDestroyHash},
    {"CryptSignHash", Operation::kSignHash},
    {"CryptVerifySignature", Operation::kVerifySignature},
}};

// The functions that come in an A and a W form.
bool HasCharacterForms(Operation operation) {
  return operation == Operation::kAcquireContext || operation == Operation::kGetDefaultProvider ||
         operation == Operation::kSignHash || operation == Operation::kVerifySignature;
}

}  // namespace

bool OperationFromName(std::string_view name, Operation* operation) {
  for (const Named& entry : kNames) {
    if (name == entry.name) {
      *operation = entry.operation;
      return true;
    }
    // The length test demands exactly one extra character: CryptSignHashW has 14 against 13 and
    // matches, while CryptEncryptW is refused because that function has one form.
    if (HasCharacterForms(entry.operation) && name.size() == entry.name.size() + 1 &&
        name.substr(0, entry.name.size()) == entry.name && (name.back() == 'A' || name.back() == 'W')) {
      *operation = entry.operation;
      return true;
    }
  }
  // *operation is left as it was, so callers must test the result before using it.
  return false;
}

}  // namespace kvplatform::crypto
