/*
 * Writes records to standard output as one JSON object per line. Both PrintJson overloads build an
 * object and pass it to PrintLine, which serializes it and adds the newline. They treat unset
 * fields differently: a file record writes null, while a certificate record leaves the field out.
 */
#include "json_report.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "messages.h"

namespace kvtool {
namespace {

using nlohmann::json;

template <typename T>
json OrNull(const std::optional<T>& value) {
  // Parentheses matter: with braces the JSON library may build a one-element array instead.
  return value ? json(*value) : json(nullptr);
}

// Names come from archives and need not be UTF-8: invalid bytes become U+FFFD instead of failing.
void PrintLine(const json& object) {
  // An indent of -1 keeps the object on one line; newlines inside strings are escaped.
  const std::string text = object.dump(-1, ' ', false, json::error_handler_t::replace);
  std::fprintf(stdout, "%s\n", text.c_str());
}

}  // namespace

std::string CodeName(uint32_t code) {
  for (const CodeMessage& message : CodeMessages()) {
    if (message.code == code) return message.name;
  }
  return std::string();
}

void PrintJson(const FileRecord& r) {
  // error_name is null for code 0, but an empty string for a code that CodeName does not find.
  json object = {
      {"index", r.index},
      {"name", r.name},
      {"path", OrNull(r.path)},
      {"size", OrNull(r.size)},
      {"mode", r.mode},
      {"compressed", OrNull(r.compressed)},
      {"armoured", OrNull(r.armoured)},
      {"decrypted", OrNull(r.decrypted)},
      {"verified", OrNull(r.verified)},
      {"signer", OrNull(r.signer)},
      {"fingerprint", OrNull(r.fingerprint)},
      {"sha256", OrNull(r.sha256)},
      {"signer_trusted", OrNull(r.signer_trusted)},
      {"trust_reason", OrNull(r.trust_reason)},
      {"cipher", OrNull(r.cipher)},
      {"key_bits", OrNull(r.key_bits)},
      {"status", r.status},
      {"stage", OrNull(r.stage)},
      {"error_code", r.error_code},
      {"error_name", r.error_code == 0 ? json(nullptr) : json(CodeName(r.error_code))},
      {"reason", OrNull(r.reason)},
  };
  PrintLine(object);
}

void PrintJson(const CertificateRecord& r) {
  json object = json::object();
  object["name"] = r.name;
  object["subject"] = r.subject;
  object["issuer"] = r.issuer;
  object["serial"] = r.serial;
  object["fingerprint"] = r.fingerprint;
  object["key"] = r.has_key;
  object["key_protected"] = r.key_protected;
  if (r.not_before) object["not_before"] = *r.not_before;
  if (r.not_after) object["not_after"] = *r.not_after;
  if (r.sha256) object["sha256"] = *r.sha256;
  if (r.ca) object["ca"] = *r.ca;
  PrintLine(object);
}

}  // namespace kvtool
