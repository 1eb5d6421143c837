// Statuses of the record encoders and decoders. Encoders return the number of octets written or a
// negative status, decoders 0 or a negative status. Readers only tell success from failure.
#ifndef KVARCHIV_ASN1_ASN1_STATUS_H_
#define KVARCHIV_ASN1_ASN1_STATUS_H_

namespace kv {

constexpr int kAsn1Ok = 0;
// The template run time refused the octets (malformed, truncated, a missing or extra field, a
// BOOLEAN that is not one octet, ...) or could not encode the value.
constexpr int kAsn1RunTimeRefused = -1;
// An object identifier without its two first arcs or with more than kMaxObjectIdArcs arcs.
constexpr int kAsn1BadObjectId = -4;
// A nameKind outside the enumeration's values 0, 1 and 2.
constexpr int kAsn1BadNameKind = -6;
// No memory for the encoded octets.
constexpr int kAsn1NoMemory = -12;
// An options bit string of more than one content octet.
constexpr int kAsn1OptionsTooLong = -17;
// A required value, text or list element that is missing.
constexpr int kAsn1NullValue = -18;
// An Extensions list without elements ("Extensions.count" 0).
constexpr int kAsn1EmptyExtensions = -23;

// The most arcs an object identifier of a record may have.
constexpr int kMaxObjectIdArcs = 128;

// BOOLEAN values as the records hold them: TRUE is written as the single octet 0xFF.
constexpr int kAsn1False = 0;
constexpr int kAsn1True = 0xFF;

}  // namespace kv

#endif  // KVARCHIV_ASN1_ASN1_STATUS_H_
