// The line layout is fixed in kvlog64.h. Formatting uses only the caller's buffer, so a call that
// reports exhausted memory is still written.
#include "log_line.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "log_system.h"
#include "message_table.h"

namespace kvlog {
namespace {

// Appends to a fixed buffer; a piece that does not fit is dropped whole.
class LineBuilder {
 public:
  LineBuilder(char* out, std::size_t capacity) : out_(out), capacity_(capacity) {}

  std::size_t size() const { return size_; }

  bool Append(const char* data, std::size_t n) {
    if (n > capacity_ - size_) return false;
    std::memcpy(out_ + size_, data, n);
    size_ += n;
    return true;
  }
  bool Append(const char* text) { return Append(text, std::strlen(text)); }

  // Like snprintf into the rest of the buffer.
  __attribute__((format(printf, 2, 3))) void Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(out_ + size_, capacity_ - size_, format, args);
    va_end(args);
    if (n > 0 && static_cast<std::size_t>(n) < capacity_ - size_) size_ += n;
  }

 private:
  char* out_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

// Builds the quoted, escaped form of one argument text within kMaxTextBytes.
class QuotedText {
 public:
  explicit QuotedText(LineBuilder& line) : line_(line) { line_.Append("\"", 1); }

  // False once the text has reached its limit; nothing more is taken after that.
  bool full() const { return full_; }

  // One code point; utf8 holds its UTF-8 bytes when it may be copied as it stands.
  void CodePoint(std::uint32_t cp, const char* utf8, std::size_t n) {
    char escape[16];
    switch (cp) {
      case '"':
        return Put("\\\"", 2);
      case '\\':
        return Put("\\\\", 2);
      case '\r':
        return Put("\\r", 2);
      case '\n':
        return Put("\\n", 2);
      case '\t':
        return Put("\\t", 2);
    }
    // C0 and C1 controls, DEL and the Unicode line and paragraph separators could end a line
    // in a reader's eyes, or steer a terminal.
    if (cp < 0x20 || cp == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(cp));
      return Put(escape, 4);
    }
    if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || utf8 == nullptr) {
      int len = std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(cp));
      return Put(escape, static_cast<std::size_t>(len));
    }
    Put(utf8, n);
  }

  // A byte that is not part of valid UTF-8.
  void InvalidByte(unsigned char b) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", b);
    Put(escape, 4);
  }

  void Close() { line_.Append(full_ ? "\"..." : "\"", full_ ? 4 : 1); }

 private:
  void Put(const char* data, std::size_t n) {
    if (full_) return;
    if (n > kMaxTextBytes - used_) {
      full_ = true;
      return;
    }
    line_.Append(data, n);
    used_ += n;
  }

  LineBuilder& line_;
  std::size_t used_ = 0;
  bool full_ = false;
};

// Length of the valid UTF-8 sequence at s (with its code point in *cp), or 0 when s does not
// start one. Overlong forms, surrogates and values beyond U+10FFFF are not valid.
std::size_t DecodeUtf8(const unsigned char* s, std::uint32_t* cp) {
  unsigned char b = s[0];
  std::size_t n;
  std::uint32_t value;
  std::uint32_t min;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, value = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, value = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, value = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < n; ++i) {  // stops at the terminating zero, which is no continuation
    if ((s[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (s[i] & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return n;
}

void AppendNarrow(LineBuilder& line, const char* text) {
  QuotedText quoted(line);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  while (*s != 0 && !quoted.full()) {
    if (*s < 0x80) {
      quoted.CodePoint(*s, reinterpret_cast<const char*>(s), 1);
      ++s;
      continue;
    }
    std::uint32_t cp = 0;
    std::size_t n = DecodeUtf8(s, &cp);
    if (n == 0) {
      quoted.InvalidByte(*s);
      ++s;
    } else {
      quoted.CodePoint(cp, reinterpret_cast<const char*>(s), n);
      s += n;
    }
  }
  quoted.Close();
}

void AppendWide(LineBuilder& line, const wchar_t* text) {
  QuotedText quoted(line);
  for (; *text != 0 && !quoted.full(); ++text) {
    std::uint32_t cp = static_cast<std::uint32_t>(*text);
    if constexpr (sizeof(wchar_t) == 2) {
      // UTF-16 (Windows): a high surrogate followed by a low one is one code point.
      const std::uint32_t next = static_cast<std::uint32_t>(text[1]);
      if (cp >= 0xD800 && cp <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
        ++text;
      }
    }
    char utf8[4];
    std::size_t n = 0;
    if (cp < 0x80) {
      utf8[n++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
      utf8[n++] = static_cast<char>(0xC0 | (cp >> 6));
      utf8[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      utf8[n++] = static_cast<char>(0xE0 | (cp >> 12));
      utf8[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      utf8[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp <= 0x10FFFF) {
      utf8[n++] = static_cast<char>(0xF0 | (cp >> 18));
      utf8[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      utf8[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      utf8[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    // Surrogates and values beyond Unicode have no UTF-8 form and are shown by value.
    bool encodable = n > 0 && !(cp >= 0xD800 && cp <= 0xDFFF);
    quoted.CodePoint(cp, encodable ? utf8 : nullptr, n);
  }
  quoted.Close();
}

void AppendSeverity(LineBuilder& line, unsigned severity) {
  switch (severity) {
    case KVLOG_ERROR:
      line.Append(" error");
      return;
    case KVLOG_WARNING:
      line.Append(" warning");
      return;
    case KVLOG_INFO:
      line.Append(" info");
      return;
  }
  line.Printf(" severity-%u", severity);
}

void AppendTime(LineBuilder& line) {
  LogTime now = CurrentLogTime();
  line.Printf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", now.year, now.month, now.day, now.hour, now.minute, now.second,
              now.millisecond);
}

}  // namespace

std::size_t FormatLine(const KVLogRecord& record, char* out) {
  // One byte stays free for the line end, which is always written.
  LineBuilder line(out, kLineCapacity - 1);
  AppendTime(line);
  line.Printf(" thread=%lu", CurrentLogThread());
  AppendSeverity(line, record.severity);
  line.Printf(" module=%u message=%u \"%s\"", record.module, record.message, MessageText(record.message));

  bool hasText = record.args == KVLOG_ARGS_TEXT || record.args == KVLOG_ARGS_TEXT_NUMBER;
  bool hasNumber = record.args == KVLOG_ARGS_NUMBER || record.args == KVLOG_ARGS_TEXT_NUMBER;
  if (hasText) {
    line.Append(" text=");
    if (record.text == nullptr) {
      line.Append("(null)");
    } else {
      AppendNarrow(line, record.text);
    }
  }
  if (record.args == KVLOG_ARGS_WIDE_TEXT) {
    line.Append(" wide=");
    if (record.wideText == nullptr) {
      line.Append("(null)");
    } else {
      AppendWide(line, record.wideText);
    }
  }
  if (hasNumber) line.Printf(" number=%u (0x%08X)", record.number, record.number);

  std::size_t n = line.size();
  out[n++] = '\n';
  return n;
}

}  // namespace kvlog
