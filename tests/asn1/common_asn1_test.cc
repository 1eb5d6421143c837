/*
 * Exercises the codecs of a single Extension and of an Extensions list, with records built by hand
 * from TLV pieces. The helpers wrap the encoder and decoder so that a test compares whole octet
 * strings or a status. Encoders return a positive length on success and an error status otherwise;
 * decoders return kAsn1Ok and hand over an object that the caller must free. The limits tested are
 * the same in both directions: at most 128 arcs in an identifier and no empty list.
 */
#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <string>

#include "asn1/asn1_status.h"
#include "asn1/asn1_value.h"
#include "asn1/kv_common_asn1.h"
#include "asn1_test_bytes.h"

namespace kv {
namespace {

using test::Bytes;
using test::Cat;
using test::Tlv;

// 1.2.3.4.9999: 2A (1.2), 03, 04, CE 0F.
const Bytes kTimestampOid = {0x06, 0x05, 0x2A, 0x03, 0x04, 0xCE, 0x0F};
const Bytes kValue = {0x04, 0x01, 0x01};

Extension* NewExtension(const char* id, const Bytes& value, ASN1_BOOLEAN critical) {
  Extension* extension = Extension_new();
  if (extension == nullptr) return nullptr;
  // The id set by Extension_new is released before its pointer is overwritten, or it could leak.
  ASN1_OBJECT_free(extension->id);
  // The 1 makes OBJ_txt2obj accept the dotted form only, not registered names.
  extension->id = OBJ_txt2obj(id, 1);
  extension->critical = critical;
  ASN1_STRING_set(extension->value, value.data(), static_cast<int>(value.size()));
  return extension;
}

// Any failure becomes an empty result, which equals no valid encoding.
Bytes EncodeOne(const Extension* extension) {
  BinaryData out;
  return EncodeExtension(extension, out) > 0 ? test::Content(out) : Bytes{};
}

// The decoded object goes to the smart pointer whatever the status, so the malformed cases can
// check that a failure leaves nothing behind.
int DecodeOne(const Bytes& octets, Asn1Ptr<Extension>& extension) {
  Extension* decoded = nullptr;
  const int status = DecodeExtension(octets.data(), static_cast<uint32_t>(octets.size()), &decoded);
  extension.reset(decoded);
  return status;
}

// An identifier of the given number of arcs: 1.2 followed by arcs of 1.
Bytes OidOfArcs(int arcs) { return Tlv(0x06, Cat({{0x2A}, Bytes(arcs - 2, 0x01)})); }

TEST(CommonAsn1Test, CriticalIsLeftOutWhenFalseAndWrittenAsFFWhenTrue) {
  Asn1Ptr<Extension> extension(NewExtension("1.2.3.4.9999", {0x01}, kAsn1False));
  ASSERT_TRUE(extension);
  EXPECT_EQ(EncodeOne(extension.get()), Tlv(0x30, Cat({kTimestampOid, kValue})));
  extension->critical = 1;  // any non-zero value means TRUE
  EXPECT_EQ(EncodeOne(extension.get()), Tlv(0x30, Cat({kTimestampOid, {0x01, 0x01, 0xFF}, kValue})));
}

// An absent BOOLEAN means false. Any non-zero octet reads as true, so 0x01 is accepted although
// the encoder writes 0xFF.
TEST(CommonAsn1Test, CriticalDecodesFromItsOctetOrItsAbsence) {
  const struct {
    Bytes critical;
    ASN1_BOOLEAN expected;
  } cases[] = {
      {{}, kAsn1False},
      {{0x01, 0x01, 0xFF}, kAsn1True},
      {{0x01, 0x01, 0x01}, kAsn1True},
      {{0x01, 0x01, 0x00}, kAsn1False},
  };
  for (const auto& c : cases) {
    Asn1Ptr<Extension> extension;
    ASSERT_EQ(DecodeOne(Tlv(0x30, Cat({kTimestampOid, c.critical, kValue})), extension), kAsn1Ok);
    EXPECT_EQ(extension->critical, c.expected);
    EXPECT_EQ(Bytes(ASN1_STRING_get0_data(extension->value), ASN1_STRING_get0_data(extension->value) + 1), Bytes{0x01});
  }
}

TEST(CommonAsn1Test, MalformedExtensionsAreRefused) {
  const struct {
    const char* what;
    Bytes octets;
    int status;
  } cases[] = {
      {"BOOLEAN of two octets", Tlv(0x30, Cat({kTimestampOid, {0x01, 0x02, 0x00, 0xFF}, kValue})), kAsn1RunTimeRefused},
      {"BOOLEAN of no octet", Tlv(0x30, Cat({kTimestampOid, {0x01, 0x00}, kValue})), kAsn1RunTimeRefused},
      {"value missing", Tlv(0x30, kTimestampOid), kAsn1RunTimeRefused},
      {"element after value", Tlv(0x30, Cat({kTimestampOid, kValue, kValue})), kAsn1RunTimeRefused},
      {"identifier of 129 arcs", Tlv(0x30, Cat({OidOfArcs(129), kValue})), kAsn1BadObjectId},
  };
  // The arc limit has a status of its own, while faults of structure share kAsn1RunTimeRefused.
  for (const auto& c : cases) {
    Asn1Ptr<Extension> extension;
    EXPECT_EQ(DecodeOne(c.octets, extension), c.status) << c.what;
    EXPECT_FALSE(extension) << c.what;
  }
}

// 128 arcs take 127 content octets, since the first octet 0x2A stands for both 1 and 2.
TEST(CommonAsn1Test, IdentifierOf128ArcsIsTheLongestAccepted) {
  Asn1Ptr<Extension> extension;
  ASSERT_EQ(DecodeOne(Tlv(0x30, Cat({OidOfArcs(128), kValue})), extension), kAsn1Ok);
  EXPECT_EQ(EncodeOne(extension.get()), Tlv(0x30, Cat({OidOfArcs(128), kValue})));

  std::string longest = "1.2";
  // The text starts with two arcs and the loop adds 127 more, which makes 129, one above the
  // limit.
  for (int i = 2; i < 129; ++i) longest += ".1";
  Asn1Ptr<Extension> tooLong(NewExtension(longest.c_str(), {0x01}, kAsn1False));
  ASSERT_TRUE(tooLong && tooLong->id);
  BinaryData out;
  EXPECT_EQ(EncodeExtension(tooLong.get(), out), kAsn1BadObjectId);
}

TEST(CommonAsn1Test, EmptyExtensionsAreRefusedBothWays) {
  Asn1Ptr<Extensions> empty(sk_Extension_new_null());
  ASSERT_TRUE(empty);
  BinaryData out;
  EXPECT_EQ(EncodeExtensions(empty.get(), out), kAsn1EmptyExtensions);
  const Bytes octets = {0x30, 0x00};
  Extensions* decoded = nullptr;
  // The decoder refuses a well-formed SEQUENCE of length zero, so the status is about the missing
  // element and not about the encoding.
  EXPECT_EQ(DecodeExtensions(octets.data(), 2, &decoded), kAsn1EmptyExtensions);
  EXPECT_EQ(decoded, nullptr);
}

TEST(CommonAsn1Test, ExtensionsKeepTheirOrderAndTheFirstMatchIsFound) {
  Asn1Ptr<Extensions> list(sk_Extension_new_null());
  ASSERT_TRUE(list);
  // sk_Extension_push returns the new number of elements, or 0 on failure. On success the list
  // holds the pointer itself, not a copy.
  ASSERT_GT(sk_Extension_push(list.get(), NewExtension("1.2.3.4.5", {0x0A}, kAsn1False)), 0);
  ASSERT_GT(sk_Extension_push(list.get(), NewExtension("1.2.3.4.9999", {0x0B}, kAsn1True)), 0);
  ASSERT_GT(sk_Extension_push(list.get(), NewExtension("1.2.3.4.9999", {0x0C}, kAsn1False)), 0);
  BinaryData out;
  ASSERT_GT(EncodeExtensions(list.get(), out), 0);

  Extensions* decoded = nullptr;
  ASSERT_EQ(DecodeExtensions(out.Data(), out.Length(), &decoded), kAsn1Ok);
  Asn1Ptr<Extensions> owner(decoded);
  ASSERT_EQ(sk_Extension_num(decoded), 3);
  const Extension* found = FindExtension(decoded, "1.2.3.4.9999");
  ASSERT_NE(found, nullptr);
  // Two elements share the identifier; the one at index 1 with value 0x0B must win over the later
  // one with 0x0C.
  EXPECT_EQ(found, sk_Extension_value(decoded, 1));
  EXPECT_EQ(ASN1_STRING_get0_data(found->value)[0], 0x0B);
  // An identifier that is only a prefix of those in the list does not match.
  EXPECT_EQ(FindExtension(decoded, "1.2.3.4"), nullptr);
}

}  // namespace
}  // namespace kv
