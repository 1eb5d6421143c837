/*
 * Pins down two lookups from hash name to ALG_ID: one matches exactly and answers 255 otherwise,
 * the other ignores case and answers kUnknownMicHash.
 */
#include "crypto/hash_names.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(HashNames, ReportedNamesAreExact) {
  const struct {
    const char* name;
    ALG_ID id;
  } rows[] = {{"", 255},         {"SHA", CALG_SHA1}, {"SHA1", CALG_SHA1},    {"MD2", CALG_MD2},
              {"MD4", CALG_MD4}, {"MD5", CALG_MD5},  {"RSA", CALG_RSA_SIGN}, {"sha1", 255},
              {"SHA256", 255},   {"Md5", 255},       {"RSA ", 255},          {nullptr, 255}};
  for (const auto& row : rows) EXPECT_EQ(HashAlgorithmFromName(row.name), row.id) << (row.name ? row.name : "null");
}

TEST(HashNames, MicNamesIgnoreCase) {
  // The two lookups know different names: SHA and MD4 are unknown here, while SHA256 is known here
  // and not to the exact lookup.
  const struct {
    const char* name;
    ALG_ID id;
  } rows[] = {{"MD2", CALG_MD2},        {"md5", CALG_MD5},        {"SHA1", CALG_SHA1},
              {"Sha1", CALG_SHA1},      {"sha256", CALG_SHA_256}, {"SHA", kUnknownMicHash},
              {"MD4", kUnknownMicHash}, {"", kUnknownMicHash},    {nullptr, kUnknownMicHash}};
  for (const auto& row : rows) EXPECT_EQ(MicHashFromName(row.name), row.id) << (row.name ? row.name : "null");
}

}  // namespace
}  // namespace kv
