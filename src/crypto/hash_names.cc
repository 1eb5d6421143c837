/*
 * Looks names up in two separate tables, which differ in their entries, their case rule and their
 * value for an unknown name, so one function cannot stand in for the other.
 */
#include "crypto/hash_names.h"

#include <cstring>

namespace kv {
namespace {

struct NamedAlgorithm {
  const char* name;
  ALG_ID algId;
};

// "SHA256" is not listed and comes back as 255.
constexpr NamedAlgorithm kReportedNames[] = {
    {"SHA", CALG_SHA1}, {"SHA1", CALG_SHA1}, {"MD2", CALG_MD2},
    {"MD4", CALG_MD4},  {"MD5", CALG_MD5},   {"RSA", CALG_RSA_SIGN},
};

// "SHA" and "MD4" give kUnknownMicHash here, though kReportedNames has both.
constexpr NamedAlgorithm kMicNames[] = {
    {"MD2", CALG_MD2}, {"MD5", CALG_MD5}, {"SHA1", CALG_SHA1}, {"SHA256", CALG_SHA_256}};

}  // namespace

ALG_ID HashAlgorithmFromName(const char* name) {
  if (name == nullptr) return kUnknownHashAlgorithm;
  for (const NamedAlgorithm& entry : kReportedNames) {
    if (std::strcmp(entry.name, name) == 0) return entry.algId;
  }
  return kUnknownHashAlgorithm;
}

ALG_ID MicHashFromName(const char* name) {
  if (name == nullptr) return kUnknownMicHash;
  for (const NamedAlgorithm& entry : kMicNames) {
    if (_stricmp(entry.name, name) == 0) return entry.algId;
  }
  return kUnknownMicHash;
}

}  // namespace kv
