// Key-provider information as a record and as text.
#include "certstore/key_prov_info.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "certstore/store_files.h"
#include "kvarchiv/platform/winbase.h"
#include "win32/utf8.h"

namespace kvplatform::certstore {
namespace {

// ToRecord places several structures in one buffer, and each must start on a multiple of this.
constexpr size_t kAlign = alignof(CRYPT_KEY_PROV_INFO);

// Rounds up to the next multiple: with an alignment of 8, 20 becomes 24, while 24 and 0 stay as
// they are.
size_t Aligned(size_t size) { return (size + kAlign - 1) / kAlign * kAlign; }

// A name that cannot be converted to UTF-8 is written as an empty value; its line still appears,
// so it reads back as present.
std::string TextOf(const std::wstring& wide) {
  std::string text;
  if (!ToUtf8(wide, &text)) text.clear();
  return EscapeName(text);
}

bool WideOf(const std::string& escaped, std::wstring* wide) {
  std::string text;
  if (!UnescapeName(escaped, &text)) return false;
  *wide = ToWide(text);
  return true;
}

bool Number(const std::string& text, DWORD* value) {
  // strtoul would turn empty text into 0 and report no trouble, so it is refused first.
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long number = strtoul(text.c_str(), &end, 10);
  // The end pointer must have reached the null, so "12x" fails. Where unsigned long is wider than
  // 32 bits, 4294967295 is accepted and 4294967296 is not.
  if (*end != '\0' || number > 0xFFFFFFFFul) return false;
  *value = static_cast<DWORD>(number);
  return true;
}

}  // namespace

// Takes copies of the texts and parameter bytes, so the result does not depend on the caller's
// record afterwards. The has_ flags keep a null name apart from an empty one.
KeyProvInfo KeyProvInfo::FromRecord(const CRYPT_KEY_PROV_INFO& record) {
  KeyProvInfo info;
  info.has_container = record.pwszContainerName != nullptr;
  if (info.has_container) info.container = record.pwszContainerName;
  info.has_provider = record.pwszProvName != nullptr;
  if (info.has_provider) info.provider = record.pwszProvName;
  info.provider_type = record.dwProvType;
  info.flags = record.dwFlags;
  info.key_spec = record.dwKeySpec;
  // A count without an array yields no parameters, and a parameter with null pbData is kept with
  // empty data whatever its cbData says.
  for (DWORD i = 0; record.rgProvParam != nullptr && i < record.cProvParam; ++i) {
    const CRYPT_KEY_PROV_PARAM& parameter = record.rgProvParam[i];
    Parameter copy{parameter.dwParam, parameter.dwFlags, {}};
    if (parameter.pbData != nullptr) copy.data.assign(parameter.pbData, parameter.pbData + parameter.cbData);
    info.parameters.push_back(std::move(copy));
  }
  return info;
}

// The size is added up first and the buffer is then filled in the same layout. A change to one
// half must be made in the other, or the writes run past the size that was checked.
DWORD KeyProvInfo::ToRecord(void* data, DWORD* size) const {
  if (size == nullptr) return E_INVALIDARG;
  // The record, the parameter records, their bytes, then the two texts.
  size_t needed = Aligned(sizeof(CRYPT_KEY_PROV_INFO)) + Aligned(parameters.size() * sizeof(CRYPT_KEY_PROV_PARAM));
  // Each parameter's bytes are padded, so 5 bytes take 8 with an alignment of 8. This keeps the
  // texts after them aligned for wchar_t.
  for (const Parameter& parameter : parameters) needed += Aligned(parameter.data.size());
  if (has_container) needed += (container.size() + 1) * sizeof(wchar_t);
  if (has_provider) needed += (provider.size() + 1) * sizeof(wchar_t);
  if (needed > 0xFFFFFFFFu) return E_INVALIDARG;
  if (data == nullptr) {
    *size = static_cast<DWORD>(needed);
    return 0;
  }
  // A buffer that is too small is left untouched and the caller learns the size to come back with.
  if (*size < needed) {
    *size = static_cast<DWORD>(needed);
    return ERROR_MORE_DATA;
  }
  auto* base = static_cast<uint8_t*>(data);
  // Clearing leaves pbData null for parameters without data and puts no stray bytes in the
  // padding.
  std::memset(base, 0, needed);
  auto* record = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(base);
  size_t at = Aligned(sizeof(CRYPT_KEY_PROV_INFO));
  auto* records = reinterpret_cast<CRYPT_KEY_PROV_PARAM*>(base + at);
  at += Aligned(parameters.size() * sizeof(CRYPT_KEY_PROV_PARAM));
  for (size_t i = 0; i < parameters.size(); ++i) {
    records[i].dwParam = parameters[i].id;
    records[i].dwFlags = parameters[i].flags;
    records[i].cbData = static_cast<DWORD>(parameters[i].data.size());
    if (!parameters[i].data.empty()) {
      // The record's pointers lead into this same buffer, so it stays valid only while the buffer
      // lives and cannot be copied elsewhere as plain bytes.
      records[i].pbData = base + at;
      std::memcpy(base + at, parameters[i].data.data(), parameters[i].data.size());
    }
    at += Aligned(parameters[i].data.size());
  }
  // Copies the text with its null at the current offset, moves the offset past it and returns
  // where the text now starts.
  auto put_text = [&](const std::wstring& text) {
    auto* target = reinterpret_cast<wchar_t*>(base + at);
    std::memcpy(target, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    at += (text.size() + 1) * sizeof(wchar_t);
    return target;
  };
  record->pwszContainerName = has_container ? put_text(container) : nullptr;
  record->pwszProvName = has_provider ? put_text(provider) : nullptr;
  record->dwProvType = provider_type;
  record->dwFlags = flags;
  record->cProvParam = static_cast<DWORD>(parameters.size());
  record->rgProvParam = parameters.empty() ? nullptr : records;
  record->dwKeySpec = key_spec;
  *size = static_cast<DWORD>(needed);
  return 0;
}

// A null name gets no line at all, which is how FromText tells it from an empty one. A parameter
// with id 7, flags 0 and bytes 01 20 becomes "parameter=7,0,0120".
std::string KeyProvInfo::ToText() const {
  std::ostringstream text;
  if (has_container) text << "container=" << TextOf(container) << '\n';
  if (has_provider) text << "provider=" << TextOf(provider) << '\n';
  text << "type=" << provider_type << '\n' << "flags=" << flags << '\n' << "keyspec=" << key_spec << '\n';
  for (const Parameter& parameter : parameters) {
    text << "parameter=" << parameter.id << ',' << parameter.flags << ','
         << HexOf(parameter.data.data(), parameter.data.size()) << '\n';
  }
  return text.str();
}

bool KeyProvInfo::FromText(const std::string& text, KeyProvInfo* info) {
  // Everything is gathered here and moved out at the end, so *info is unchanged when the text is
  // refused.
  KeyProvInfo read;
  bool has_type = false;
  bool has_spec = false;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    // Only the first equals sign divides the line, so a value may contain more of them.
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return false;
    const std::string name = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (name == "container") {
      read.has_container = WideOf(value, &read.container);
      if (!read.has_container) return false;
    } else if (name == "provider") {
      read.has_provider = WideOf(value, &read.provider);
      if (!read.has_provider) return false;
    } else if (name == "type") {
      // The assignment inside the test records that the line was seen. If a line of this kind is
      // repeated the last one counts, whereas parameter lines add up.
      if (!(has_type = Number(value, &read.provider_type))) return false;
    } else if (name == "flags") {
      if (!Number(value, &read.flags)) return false;
    } else if (name == "keyspec") {
      if (!(has_spec = Number(value, &read.key_spec))) return false;
    } else if (name == "parameter") {
      const size_t first = value.find(',');
      // For "7,0,0120" the commas are at 1 and 3, so the id is "7", the flags "0" and the hex
      // starts at 4. A missing first comma is passed on as npos and refused below.
      const size_t second = first == std::string::npos ? first : value.find(',', first + 1);
      if (second == std::string::npos) return false;
      Parameter parameter{};
      if (!Number(value.substr(0, first), &parameter.id) ||
          !Number(value.substr(first + 1, second - first - 1), &parameter.flags)) {
        return false;
      }
      const std::string hex = value.substr(second + 1);
      // Two digits make one byte, so an odd count cannot be whole. No digits at all is allowed and
      // gives an empty parameter.
      if (hex.size() % 2 != 0) return false;
      for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const unsigned long byte = strtoul(pair.c_str(), &end, 16);
        if (*end != '\0') return false;
        parameter.data.push_back(static_cast<uint8_t>(byte));
      }
      read.parameters.push_back(std::move(parameter));
    }
    // Lines of other names are left for later versions of the store.
  }
  // The type and key spec must be present; flags may be missing and then stay 0, and missing names
  // stay null.
  if (!has_type || !has_spec) return false;
  *info = std::move(read);
  return true;
}

}  // namespace kvplatform::certstore
