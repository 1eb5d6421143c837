/*
 * Translates between a cipher key's parameters and the header line that carries them.
 * FormatDekInfo queries the key through the platform and appends one finished line; ParseDekInfo
 * takes such a line apart into algorithm, IV and sizes. Both look the cipher up in the same table,
 * whose params value decides which fields follow the name, so a new layout needs a case in both
 * switches.
 */
#include "crypto/dek_info.h"

#include <cstdio>
#include <cstdlib>

#include "base/header_field_names.h"
#include "base/local_string.h"
#include "format/cipher_table.h"
#include "asn1/rc2_parameters.h"
#include "crypto/split_at_first.h"

namespace kv {
namespace {

BOOL GetKeyDword(HCRYPTKEY key, DWORD param, DWORD& value) {
  DWORD size = sizeof value;
  return CryptGetKeyParam(key, param, reinterpret_cast<BYTE*>(&value), &size, 0);
}

// The key's IV; a key without one (NTE_BAD_TYPE) has an empty IV.
BOOL GetKeyIv(HCRYPTKEY key, BinaryData& iv) {
  // The first call, with a null buffer, only asks for the size; the second fetches the bytes, and
  // the length is then set to what was actually delivered.
  DWORD size = 0;
  iv.SetLength(0);
  if (!CryptGetKeyParam(key, KP_IV, nullptr, &size, 0)) return GetLastError() == static_cast<DWORD>(NTE_BAD_TYPE);
  if (size == 0) return TRUE;
  if (!iv.SetLength(size) || !CryptGetKeyParam(key, KP_IV, iv.Data(), &size, 0)) return FALSE;
  iv.SetLength(size);
  return TRUE;
}

// The Base64 text of the key's DER RC2 parameters. An effective length that cannot be read
// leaves the key bits as the version, untranslated.
BOOL FormatRc2Parameters(HCRYPTKEY key, DWORD keyBits, const BinaryData& iv, LocalString& text) {
  DWORD effectiveBits = 0;
  const int32_t version = GetKeyDword(key, KP_EFFECTIVE_KEYLEN, effectiveBits) ? Rc2VersionFor(effectiveBits, keyBits)
                                                                               : static_cast<int32_t>(keyBits);
  BinaryData der;
  if (EncodeRc2Parameters(version, iv.Data(), iv.Length(), der) != 0) return FALSE;
  return text.SetBase64Of(der.Data(), der.Length()) ? TRUE : FALSE;
}

// Splits text at its first comma; without one the whole text is the first part and the second
// is empty, so a missing value reads as 0.
void SplitParameter(const char* text, LocalString& first, LocalString& rest) {
  // For "A1,128" the parts are "A1" and "128"; for "A1" alone they are "A1" and "".
  if (SplitAtFirst(text, first, rest, ',')) return;
  first.Assign(text != nullptr ? text : "");
  first.Trim();
  rest.Assign("");
}

// Text without leading digits gives 0, and reading stops at the first character that is not a
// digit, so "128x" gives 128.
DWORD DecimalOf(const LocalString& text) {
  return text.Get() != nullptr ? static_cast<DWORD>(std::atol(text.Get())) : 0;
}

}  // namespace

// Appends to out only after the whole line has been built, so any earlier failure leaves it
// unchanged.
BOOL FormatDekInfo(HCRYPTKEY key, BinaryData& out) {
  DWORD mode = 0;
  DWORD algId = 0;
  DWORD keyBits = 0;
  if (!GetKeyDword(key, KP_MODE, mode) || mode != CRYPT_MODE_CBC) return FALSE;
  if (!GetKeyDword(key, KP_ALGID, algId) || !GetKeyDword(key, KP_KEYLEN, keyBits)) return FALSE;
  BinaryData iv;
  if (!GetKeyIv(key, iv)) return FALSE;
  const CipherEntry* cipher = FindCipherById(algId);
  if (cipher == nullptr) return FALSE;

  LocalString ivText("");
  if (iv.Length() != 0 && !ivText.SetHexOf(iv.Data(), iv.Length())) return FALSE;
  char line[kMaxDekInfoLine];
  // Stays -1 if no case matches, which the check after the switch turns into a failure.
  int length = -1;
  switch (cipher->params) {
    case DekParams::kIv:
      length = std::snprintf(line, sizeof line, KV_FIELD_DEK_INFO ": %s,%s\r\n", cipher->dekName, ivText.Get());
      break;
    case DekParams::kIvKeyBits:
      length = std::snprintf(line, sizeof line, KV_FIELD_DEK_INFO ": %s,%s,%u\r\n", cipher->dekName, ivText.Get(),
                             static_cast<unsigned>(keyBits));
      break;
    case DekParams::kIvKeyAndBlockBits: {
      DWORD blockBits = 0;
      if (!GetKeyDword(key, KP_BLOCKLEN, blockBits)) return FALSE;
      length = std::snprintf(line, sizeof line, KV_FIELD_DEK_INFO ": %s,%s,%u,%u\r\n", cipher->dekName, ivText.Get(),
                             static_cast<unsigned>(keyBits), static_cast<unsigned>(blockBits));
      break;
    }
    case DekParams::kRc2Parameters: {
      LocalString parameters;
      // The IV travels inside the encoded parameters here, so ivText is not printed.
      if (!FormatRc2Parameters(key, keyBits, iv, parameters)) return FALSE;
      length = std::snprintf(line, sizeof line, KV_FIELD_DEK_INFO ": %s,%s\r\n", cipher->dekName, parameters.Get());
      break;
    }
  }
  // snprintf returns the length the full text needs, so a value equal to the buffer size already
  // means that the last character was cut to fit the terminating zero.
  if (length < 0 || static_cast<unsigned>(length) >= sizeof line) return FALSE;
  // Append of a text leaves the buffer as it was when memory runs out.
  const uint32_t before = out.Length();
  out.Append(line);
  // Success is judged by growth: with 100 bytes before and a line of 40, the length must now be
  // 140.
  return out.Length() == before + static_cast<uint32_t>(length) ? TRUE : FALSE;
}

// The outputs other than iv are written only on success; iv may already be changed when FALSE is
// returned. A size the layout does not carry is given as 0.
BOOL ParseDekInfo(const char* line, ALG_ID* algId, BinaryData& iv, DWORD* keyBits, DWORD* blockBits) {
  LocalString field;
  LocalString value;
  LocalString name;
  LocalString parameters;
  // The field name is split off but not compared, so the caller must pass the right header line. A
  // comma after the cipher name is required even if nothing follows it.
  if (!SplitAtFirst(line, field, value, ':') || !SplitAtFirst(value.Get(), name, parameters, ',')) return FALSE;
  const CipherEntry* cipher = FindCipherByName(name.Get());
  if (cipher == nullptr) return FALSE;

  LocalString ivText;
  DWORD bits = 0;
  DWORD block = 0;
  switch (cipher->params) {
    case DekParams::kIv:
      ivText = parameters;
      break;
    case DekParams::kIvKeyBits: {
      LocalString rest;
      SplitParameter(parameters.Get(), ivText, rest);
      bits = DecimalOf(rest);
      break;
    }
    case DekParams::kIvKeyAndBlockBits: {
      LocalString rest;
      LocalString keyText;
      LocalString blockText;
      // Given "A1,256,128", the first split leaves "256,128" in rest and this one yields 256 and
      // 128. With only "A1", both numbers become 0.
      SplitParameter(parameters.Get(), ivText, rest);
      SplitParameter(rest.Get(), keyText, blockText);
      bits = DecimalOf(keyText);
      block = DecimalOf(blockText);
      break;
    }
    case DekParams::kRc2Parameters: {
      BinaryData der;
      uint32_t effectiveBits = 0;
      // Fills iv directly from the decoded structure, along with the effective key length.
      if (!der.FromBase64(parameters.Get()) || ParseRc2Parameters(der.Data(), der.Length(), iv, effectiveBits) != 0) {
        return FALSE;
      }
      bits = effectiveBits;
      break;
    }
  }
  // RC2 is left out because its IV is already in place and clearing it here would lose it.
  if (cipher->params != DekParams::kRc2Parameters) {
    iv.SetLength(0);
    if (ivText.Get() != nullptr && !iv.FromHex(ivText.Get())) return FALSE;
  }
  // Only AES carries key and block bits; its identifier follows the key length.
  *algId = cipher->params == DekParams::kIvKeyAndBlockBits ? AesAlgorithmForKeyBits(bits) : cipher->algId;
  *keyBits = bits;
  *blockBits = block;
  return TRUE;
}

}  // namespace kv
