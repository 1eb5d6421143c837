#include "crypto/recipient_id.h"

#include <initializer_list>
#include <utility>

#include "asn1/big_integer.h"
#include "crypto/split_at_first.h"

namespace kv {

BOOL MakeRecipientId(LocalString& out, const CRYPT_INTEGER_BLOB& serial, const CERT_NAME_BLOB& issuer) {
  LocalString text("");
  if (issuer.cbData != 0 && !text.SetBase64Of(issuer.pbData, issuer.cbData)) {
    out.Release();
    return FALSE;
  }
  text.Append(",");
  if (text.Get() == nullptr) {
    out.Release();
    return FALSE;
  }
  // A zero byte after the least significant-first serial becomes, reversed, a leading zero:
  // the big-endian number is never negative.
  BinaryData number(serial.pbData, serial.cbData);
  BinaryData digits;
  if (number.AppendByte(0).Length() == serial.cbData + 1) {
    number.Reverse();
    if (OctetsToDecimal(number.Data(), number.Length(), digits)) text.Append(digits.CStr());
  }
  out = std::move(text);
  return TRUE;
}

void ParseRecipientId(const char* text, BinaryData& issuer, BinaryData& serial) {
  issuer.SetLength(0);
  serial.SetLength(0);
  LocalString issuerText;
  LocalString serialText;
  if (!SplitAtFirst(text, issuerText, serialText, ',')) return;
  if (!issuerText.IsEmpty() && !issuer.FromBase64(issuerText.Get())) issuer.SetLength(0);
  for (char blank : {' ', '\r', '\n', '\t'}) serialText.RemoveChar(blank);
  // The identifier's number is unsigned: a sign is not part of it.
  if (serialText.IsEmpty() || serialText.Get()[0] == '-') return;
  BinaryData octets;
  if (!DecimalToOctets(serialText.Get(), octets)) return;
  octets.Reverse();
  // The sign byte of the big-endian form is the last one in CryptoAPI order.
  if (octets.Length() > 1 && octets.Data()[octets.Length() - 1] == 0) octets.SetLength(octets.Length() - 1);
  serial.Assign(octets.Data(), octets.Length());
}

}  // namespace kv
