/*
 * Turns arbitrary bytes into text the log can hold, trim or compare. The loops share one pattern:
 * json::utf8_sequence_length gives the length of the character at an index, decode turns it into a
 * code point, and the index moves on by that length. A length of 0 marks an ill-formed byte, which
 * each function handles in its own way: copied, kept as non-white, or escaped. decode must not be
 * called for such a byte. The trimming functions return views into their argument, so its bytes
 * must outlive the result.
 */
#include "log/text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "json/utf8.h"

namespace zeph_core::log {
namespace {

// Decodes one code point of well-formed input at s[i]; len is its byte length.
char32_t decode(std::string_view s, std::size_t i, std::size_t len) noexcept {
  const auto b = [&](std::size_t k) {
    // The step through unsigned char matters: where char is signed, 0xC3 would otherwise widen to
    // a huge value.
    return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]));
  };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      // For é, the bytes C3 A9, this is (0x03 << 6) | 0x29 = 0xE9.
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// The reverse of decode. The length follows from the code point and not from the source character,
// as a case mapping may need more or fewer bytes.
void encode(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The range ends at U+200A, so the zero width space U+200B is not white and is kept.
bool is_white(char32_t cp) noexcept {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The C.UTF-8 locale carries the Unicode case tables; without it only ASCII is mapped.
locale_t utf8_locale() noexcept {
  // Created once and kept for the life of the process. The process-wide locale is not touched; on
  // failure newlocale gives 0, which the callers test for.
  static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

template <typename Map>
std::string map_case(std::string_view text, Map map) {
  std::string out;
  // A first guess at the size; mapped characters may differ in length.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out.push_back(static_cast<char>(map(static_cast<char32_t>(text[i]))));
      ++i;
      continue;
    }
    const std::size_t len = json::utf8_sequence_length(text, i);
    if (len == 0) {
      // Copies a single ill-formed byte and tries again at the next one, so the letters around it
      // are still mapped.
      out.push_back(text[i++]);
      continue;
    }
    encode(out, map(decode(text, i, len)));
    i += len;
  }
  return out;
}

}  // namespace

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  // Well-formed input, checked first, is appended without building a repaired copy.
  if (json::is_valid_utf8(bytes))
    out.append(bytes);
  else
    out += json::to_valid_utf8(bytes);
}

std::string_view trim_white_start(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t len = json::utf8_sequence_length(text, i);
    // An ill-formed byte is not white space, so trimming stops in front of it.
    if (len == 0 || !is_white(decode(text, i, len))) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view trim_white(std::string_view text) noexcept {
  text = trim_white_start(text);
  // Walk forward remembering where the last non-white character ended.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = json::utf8_sequence_length(text, i);
    if (len == 0) {
      // An ill-formed byte counts as text to keep, so end moves just past it.
      end = ++i;
      continue;
    }
    if (!is_white(decode(text, i, len))) end = i + len;
    i += len;
  }
  // For "  Scan \n" the start is trimmed first, then end stays at 4 and "Scan" remains. If nothing
  // but white space came in, end is 0 and the result is empty.
  return text.substr(0, end);
}

std::string to_lower_text(std::string_view text) {
  const locale_t loc = utf8_locale();
  return map_case(text, [loc](char32_t cp) -> char32_t {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    // Without the locale, characters beyond ASCII stay as they are.
    if (loc == static_cast<locale_t>(0)) return cp;
    return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), loc));
  });
}

std::string to_upper_text(std::string_view text) {
  const locale_t loc = utf8_locale();
  return map_case(text, [loc](char32_t cp) -> char32_t {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    if (loc == static_cast<locale_t>(0)) return cp;
    return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(cp), loc));
  });
}

std::string quoted_path(const std::filesystem::path& path) {
  std::string out = "\"";
  // Quoted mode escapes a quote inside the path, so it cannot be taken for the closing one.
  append_log_safe(out, path.native(), true);
  out += '"';
  return out;
}

namespace {

// What a log line never holds raw: the controls (NEL among them) and the line and paragraph
// separators U+2028 and U+2029, which end a line for a reader that splits at Unicode breaks.
bool must_escape(char32_t cp) noexcept {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

}  // namespace

void append_log_safe(std::string& out, std::string_view bytes, bool quoted, std::size_t cap) {
  // The cap counts input bytes; escapes can make the appended text longer than that.
  const std::size_t end = bytes.size() < cap ? bytes.size() : cap;
  std::size_t i = 0;
  while (i < end) {
    const std::size_t len = json::utf8_sequence_length(bytes, i);
    if (len == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(bytes[i]));
      ++i;
      continue;
    }
    // With a cap of 4, "相片" (3 + 3 bytes) stops at i = 3 and gives "相…".
    if (i + len > end) break;  // the cap falls inside this character
    const char32_t cp = decode(bytes, i, len);
    if (quoted || must_escape(cp)) {
      if (json::append_quoted_escape(out, cp)) {
        i += len;
        continue;
      }
      if (must_escape(cp)) {
        out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        i += len;
        continue;
      }
    }
    out.append(bytes, i, len);
    i += len;
  }
  // The index stops short of the size just when the cap cut something off.
  if (i < bytes.size()) out += "…";
}

bool is_log_safe(std::string_view bytes) noexcept {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    const std::size_t len = json::utf8_sequence_length(bytes, i);
    // Length 0 is an ill-formed byte. Length 1 here can be nothing but a control character or DEL,
    // since printable ASCII was passed over above.
    if (len < 2 || must_escape(decode(bytes, i, len))) return false;
    i += len;
  }
  return true;
}

std::string error_text(int errnum) {
  char buf[256];
  // GNU strerror_r may return a static text instead of filling buf.
  const char* text = ::strerror_r(errnum, buf, sizeof buf);
  // Copies the text while buf is still alive.
  return text != nullptr ? std::string(text) : fmt::format("error {}", errnum);
}

}  // namespace zeph_core::log
