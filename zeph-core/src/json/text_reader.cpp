/*
 * Reads JSON by moving one position forward through the text, with a single byte of lookahead from
 * peek() choosing which reader runs. Callers peek first, then call the reader for that byte,
 * because the readers take their first byte without checking it. Containers are walked with
 * enter(), a loop over next_key or next_element, and close(), which share one depth counter.
 * Failures return false up the call chain while the first message and its position stay stored for
 * error().
 */
#include "json/text_reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "json/utf8.h"
#include "json/writer.h"

namespace zeph_core::json {

namespace {

// Marks the bytes that end a plain run in scan_string: control characters, the quote, the
// backslash and everything from 0x80 up, which needs a UTF-8 check. Other bytes are passed over
// with one table lookup each.
constexpr std::array<bool, 256> make_string_special() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = t['\\'] = true;
  return t;
}
constexpr auto kStringSpecial = make_string_special();

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point as one to four bytes. Surrogate values are not rejected here; read_escape
// has already combined or refused them.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // For U+00E9 the upper bits give 0xC0 | 3 = 0xC3 and the lower six give 0x80 | 0x29 = 0xA9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::U64:
      return fmt::format("integer `{}`", n.u);
    case Number::Kind::I64:
      return fmt::format("integer `{}`", n.i);
    case Number::Kind::F64:
      break;
  }
  std::string text;
  append_f64(text, n.f);
  return fmt::format("floating point `{}`", text);
}

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (char ch : s)
    if (!append_quoted_escape(out, static_cast<unsigned char>(ch))) out += ch;
  out += '"';
  return out;
}

// An empty message_ means no error yet, so only the first failure is kept and later ones on the
// way out cannot replace it. A message passed in must therefore not be empty.
bool TextReader::fail(std::string message) {
  if (message_.empty()) {
    message_ = std::move(message);
    error_pos_ = pos_;
  }
  return false;
}

bool TextReader::fail_at_peek(std::string message) {
  if (message_.empty()) {
    message_ = std::move(message);
    // Counts the offending byte as read, so the column lands on it, and stops at the text size
    // when the input has ended.
    error_pos_ = pos_ + 1 < text_.size() ? pos_ + 1 : text_.size();
  }
  return false;
}

std::string TextReader::error() const {
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < error_pos_; ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format("{} at line {} column {}", message_, line, column);
}

bool TextReader::enter() {
  // The counter starts at 128, so 127 open levels pass and the 128th brings it to 0. This also
  // bounds the recursion of skip_value.
  if (--remaining_depth_ == 0) return fail_at_peek("recursion limit exceeded");
  return true;
}

bool TextReader::read_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    // The mismatching byte is consumed before the comparison, so the reported position includes
    // it.
    if (text_[pos_++] != expected) return fail("expected ident");
  }
  return true;
}

bool TextReader::read_bool(bool& v) {
  char c = text_[pos_++];
  v = c == 't';
  return read_ident(v ? "rue" : "alse");
}

bool TextReader::read_null() {
  ++pos_;
  return read_ident("ull");
}

// Checks the JSON grammar by hand while building the integer magnitude, and converts to double
// only when the text has a fraction or exponent or the integer does not fit.
bool TextReader::read_number(Number& n) {
  const std::size_t size = text_.size();
  const std::size_t start = pos_;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= size) return fail("invalid number");
  char c = text_[pos_++];
  std::uint64_t mag = 0;
  bool overflow = false;
  if (c == '0') {
    // A leading zero must stand alone: "01" fails at the 1, while "0", "0.5" and "0e1" go on.
    if (pos_ < size && is_digit(text_[pos_])) return fail_at_peek("invalid number");
  } else if (c >= '1' && c <= '9') {
    mag = static_cast<std::uint64_t>(c - '0');
    while (pos_ < size && is_digit(text_[pos_])) {
      auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tests before multiplying, since the unsigned product would wrap silently. With mag
      // 1844674407370955161, a next digit of 5 still fits and a 6 sets overflow. The remaining
      // digits are still consumed so that pos_ reaches the end of the number.
      if (!overflow && mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      if (!overflow) mag = mag * 10 + d;
      ++pos_;
    }
  } else {
    return fail("invalid number");
  }
  bool is_float = overflow;
  if (pos_ < size && text_[pos_] == '.') {
    ++pos_;
    is_float = true;
    if (pos_ >= size) return fail_at_peek("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return fail_at_peek("invalid number");
    while (pos_ < size && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < size && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    is_float = true;
    if (pos_ < size && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= size) return fail("invalid number");
    if (!is_digit(text_[pos_++])) return fail("invalid number");
    while (pos_ < size && is_digit(text_[pos_])) ++pos_;
  }
  if (!is_float) {
    // The magnitude of the smallest int64, one more than that of the largest.
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (!negative) {
      n.kind = Number::Kind::U64;
      n.u = mag;
    } else if (mag == 0) {
      n.kind = Number::Kind::F64;  // "-0" has no integer form
      n.f = -0.0;
    } else if (mag <= kMinMagnitude) {
      n.kind = Number::Kind::I64;
      // Negating in unsigned arithmetic avoids signed overflow when mag is exactly 2^63, which
      // becomes the smallest int64.
      n.i = static_cast<std::int64_t>(0 - mag);
    } else {
      // The magnitude fits 64 bits but the negative value is below the int64 range, so it becomes
      // a double and may lose low digits.
      n.kind = Number::Kind::F64;
      n.f = -static_cast<double>(mag);
    }
    return true;
  }
  n.kind = Number::Kind::F64;
  // Converts from the start of the number, sign included, because mag holds neither fraction nor
  // exponent.
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  auto res = std::from_chars(first, last, n.f);
  if (res.ec == std::errc::result_out_of_range) {
    // strtod tells overflow (infinite) from underflow (towards zero).
    std::string copy(first, last);
    // strtod needs a zero-terminated string, which a view into the text does not provide.
    n.f = std::strtod(copy.c_str(), nullptr);
    // 1e400 becomes infinite and is refused; 1e-400 comes back as zero and is accepted.
    if (std::isinf(n.f)) return fail("number out of range");
  } else if (res.ec != std::errc{}) {
    return fail("invalid number");
  }
  return true;
}

bool TextReader::read_hex4(unsigned& v) {
  // With fewer than four bytes left the position jumps to the end, so the error is reported there
  // even if a quote stands among them.
  if (pos_ + 4 > text_.size()) {
    pos_ = text_.size();
    return fail("EOF while parsing a string");
  }
  v = 0;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(text_[pos_++]);
    if (h < 0) return fail("invalid escape");
    v = (v << 4) | static_cast<unsigned>(h);
  }
  return true;
}

// Runs just after the backslash was consumed. A null out still checks the escape but stores
// nothing.
bool TextReader::read_escape(std::string* out) {
  if (pos_ >= text_.size()) return fail("EOF while parsing a string");
  char ch = text_[pos_++];
  char plain = 0;
  switch (ch) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      unsigned n1 = 0;
      if (!read_hex4(n1)) return false;
      std::uint32_t cp = n1;
      // A low surrogate may only come second, so one found first has no partner.
      if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail("lone leading surrogate in hex escape");
      if (n1 >= 0xD800 && n1 <= 0xDBFF) {
        if (pos_ >= text_.size()) return fail("EOF while parsing a string");
        if (text_[pos_] != '\\') return fail("unexpected end of hex escape");
        ++pos_;
        if (pos_ >= text_.size()) return fail("EOF while parsing a string");
        if (text_[pos_] != 'u') return fail("unexpected end of hex escape");
        ++pos_;
        unsigned n2 = 0;
        if (!read_hex4(n2)) return false;
        if (n2 < 0xDC00 || n2 > 0xDFFF) return fail("lone leading surrogate in hex escape");
        // Each half carries ten bits: D83D and DE00 give (0x3D << 10 | 0x200) + 0x10000 = 0x1F600.
        cp = (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
      }
      if (out) append_utf8(*out, cp);
      return true;
    }
    default:
      return fail("invalid escape");
  }
  if (out) *out += plain;
  return true;
}

// Reads a string at its opening quote. With `out`, the decoded text is stored there; with
// `view`, it is a view into the text (or into scratch_ when it held escapes); with neither
// it is only checked.
bool TextReader::scan_string(std::string* out, std::string_view* view) {
  const std::size_t size = text_.size();
  ++pos_;
  // Start of the bytes not yet copied. Plain bytes and valid multi-byte sequences extend the run,
  // and it is appended in one go at an escape or the closing quote.
  std::size_t run = pos_;
  std::string* target = out;
  if (out) out->clear();
  for (;;) {
    while (pos_ < size && !kStringSpecial[static_cast<unsigned char>(text_[pos_])]) ++pos_;
    if (pos_ >= size) return fail("EOF while parsing a string");
    auto b = static_cast<unsigned char>(text_[pos_]);
    if (b == '"') {
      if (target) {
        target->append(text_.data() + run, pos_ - run);
        if (view) *view = *target;
      } else if (view) {
        *view = text_.substr(run, pos_ - run);
      }
      ++pos_;
      return true;
    }
    if (b == '\\') {
      // The first escape in a view read means the text can no longer be returned as it stands, so
      // decoding moves to scratch_, starting with the run read so far. Without escapes nothing is
      // copied.
      if (!target && view) {
        scratch_.clear();
        target = &scratch_;
      }
      if (target) target->append(text_.data() + run, pos_ - run);
      ++pos_;
      if (!read_escape(target)) return false;
      run = pos_;
      continue;
    }
    if (b < 0x20) {
      ++pos_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // A length of 0 marks an invalid sequence; otherwise the whole sequence is stepped over and
    // stays in the run.
    std::size_t len = utf8_sequence_length(text_, pos_);
    if (len == 0) return fail_at_peek("invalid unicode code point");
    pos_ += len;
  }
}

bool TextReader::read_string(std::string& out) {
  return scan_string(&out, nullptr);
}

// A key with escapes lives in scratch_, which the next such key overwrites, so it must be copied
// if it is needed longer. read_members does this before reading the value.
bool TextReader::read_key(std::string_view& key) {
  return scan_string(nullptr, &key);
}

// Scalars are read in full to be quoted in the message, which also puts the error position after
// them. Brackets are left unread, so the position stays before them.
bool TextReader::invalid_type(std::string_view expected) {
  int c = peek();
  std::string found;
  switch (c) {
    case -1:
      return fail_at_peek("EOF while parsing a value");
    case 'n':
      if (!read_null()) return false;
      found = "null";
      break;
    case 't':
    case 'f': {
      bool v = false;
      if (!read_bool(v)) return false;
      found = v ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '"': {
      std::string s;
      if (!read_string(s)) return false;
      found = describe_string(s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!read_number(n)) return false;
        found = describe_number(n);
        break;
      }
      return fail_at_peek("expected value");
  }
  return fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

// Success with has false means the closing brace was reached and is still unread. The caller keeps
// first between calls, starting at true; it is cleared at the first member, after which a comma is
// required.
bool TextReader::next_key(bool& first, std::string_view& key, bool& has) {
  int c = peek();
  has = false;
  if (c == '}') return true;
  if (c == ',' && !first) {
    advance();
    c = peek();
  } else if (c == -1) {
    return fail_at_peek("EOF while parsing an object");
  } else if (first) {
    first = false;
  } else {
    return fail_at_peek("expected `,` or `}`");
  }
  if (c == '"') {
    if (!read_key(key)) return false;
    has = true;
    return true;
  }
  // Reached only after a comma, because a brace without one already returned above.
  if (c == '}') return fail_at_peek("trailing comma");
  if (c == -1) return fail_at_peek("EOF while parsing a value");
  return fail_at_peek("key must be a string");
}

bool TextReader::expect_colon() {
  int c = peek();
  if (c == ':') {
    advance();
    return true;
  }
  if (c == -1) return fail_at_peek("EOF while parsing an object");
  return fail_at_peek("expected `:`");
}

// Works like next_key, but has only says that something other than the closing bracket follows.
// For "[,1]" it is true at the comma, and the value reader has to reject it.
bool TextReader::next_element(bool& first, bool& has) {
  int c = peek();
  has = false;
  if (c == ']') return true;
  if (c == ',' && !first) {
    advance();
    c = peek();
  } else if (c == -1) {
    return fail_at_peek("EOF while parsing a list");
  } else if (first) {
    first = false;
  } else {
    return fail_at_peek("expected `,` or `]`");
  }
  if (c == ']') return fail_at_peek("trailing comma");
  if (c == -1) return fail_at_peek("EOF while parsing a value");
  has = true;
  return true;
}

bool TextReader::end_array() {
  int c = peek();
  if (c == ']') {
    close();
    return true;
  }
  if (c == ',') {
    // The comma is consumed to tell "[1,]", a trailing comma, from "[1,2]", which has more
    // elements than wanted.
    advance();
    if (peek() == ']') return fail_at_peek("trailing comma");
    return fail_at_peek("trailing characters");
  }
  if (c == -1) return fail_at_peek("EOF while parsing a list");
  return fail_at_peek("trailing characters");
}

// Validates as strictly as a real read: numbers are converted, so a skipped 1e400 still fails, and
// strings are checked without being stored.
bool TextReader::skip_value() {
  int c = peek();
  switch (c) {
    case -1:
      return fail_at_peek("EOF while parsing a value");
    case 'n':
      return read_null();
    case 't':
    case 'f': {
      bool v = false;
      return read_bool(v);
    }
    case '"':
      return scan_string(nullptr, nullptr);
    case '[': {
      // Entering before the bracket is consumed makes a depth error point at that bracket.
      if (!enter()) return false;
      advance();
      bool first = true;
      for (;;) {
        bool has = false;
        if (!next_element(first, has)) return false;
        if (!has) break;
        if (!skip_value()) return false;
      }
      close();
      return true;
    }
    case '{': {
      if (!enter()) return false;
      advance();
      bool first = true;
      for (;;) {
        bool has = false;
        std::string_view key;
        if (!next_key(first, key, has)) return false;
        if (!has) break;
        if (!expect_colon() || !skip_value()) return false;
      }
      // Gives back the level taken by enter(), so sibling containers do not add up towards the
      // limit.
      close();
      return true;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        return read_number(n);
      }
      return fail_at_peek("expected value");
  }
}

bool TextReader::finish() {
  if (peek() != -1) return fail_at_peek("trailing characters");
  return true;
}

}  // namespace zeph_core::json
