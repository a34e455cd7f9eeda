/*
 * Turns scalars, strings and nested containers into JSON text appended to the caller's buffer.
 * Each value method first calls before_value, which writes the separator due, then its own text,
 * then sets need_comma_ for whatever follows. A key writes the separator itself and sets
 * after_key_, so that its value adds none. The float and string layouts are free functions, usable
 * without a Writer. Calls must be balanced and each key followed by one value, as the writer does
 * not check this.
 */
#include "json/writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace zeph_core::json {

namespace {

// 0: copy as is; 1: two-character escape; 2: \u00XX.
constexpr std::array<std::uint8_t, 256> make_escape_table() {
  // Entries start at 0, so 0x7F and the bytes from 0x80 up are copied as they are and UTF-8 text
  // passes through unchanged.
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 2;
  // Must follow the loop, as it overrides the 2 given to these five control characters.
  t['\b'] = t['\t'] = t['\n'] = t['\f'] = t['\r'] = 1;
  t['"'] = t['\\'] = 1;
  return t;
}
constexpr auto kEscape = make_escape_table();

char short_escape(unsigned char c) {
  switch (c) {
    case '\b':
      return 'b';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    default:
      return static_cast<char>(c);  // '"' and '\\'
  }
}

// Lays out the shortest digits of a finite value. `plain_limit` is the first decimal
// exponent written with an exponent (16 for 64-bit values, 13 for 32-bit ones).
template <typename F>
void append_float(std::string& out, F v, int plain_limit) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // Scientific shortest form: [-]d[.ddd]e(+|-)XX
  char sci[48];
  // Without a precision, to_chars gives the fewest digits that read back to the same F, which is
  // why float and double need their own instantiations.
  auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const char* p = sci;
  const char* end = res.ptr;
  char digits[32];
  int n = 0;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  // Gathers the digits without the point: 1.5e+20 gives "15", n = 2 and, below, exp = 20.
  while (p < end && *p != 'e') {
    if (*p != '.') digits[n++] = *p;
    ++p;
  }
  int exp = 0;
  ++p;  // 'e'
  bool exp_negative = *p == '-';
  // The exponent's sign is skipped unconditionally because to_chars writes it for positive
  // exponents too.
  ++p;
  for (; p < end; ++p) exp = exp * 10 + (*p - '0');
  if (exp_negative) exp = -exp;

  char buf[64];
  char* o = buf;
  if (negative) *o++ = '-';
  if (exp >= -5 && exp < plain_limit) {
    if (exp >= 0) {
      // For 123456.5 the digits are 1234565 and exp is 5, so six go before the point and one
      // after. For 1e12 the single digit is padded with twelve zeros and ".0" is added.
      int int_digits = exp + 1;
      for (int i = 0; i < int_digits; ++i) *o++ = i < n ? digits[i] : '0';
      *o++ = '.';
      if (n > int_digits) {
        for (int i = int_digits; i < n; ++i) *o++ = digits[i];
      } else {
        *o++ = '0';
      }
    } else {
      *o++ = '0';
      *o++ = '.';
      // 1.5e-5 has exp -5, so four zeros precede 15, giving 0.000015.
      for (int i = 0; i < -exp - 1; ++i) *o++ = '0';
      for (int i = 0; i < n; ++i) *o++ = digits[i];
    }
  } else {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      for (int i = 1; i < n; ++i) *o++ = digits[i];
    }
    *o++ = 'e';
    // Converting exp as an integer drops the plus sign and the leading zero: e+20 becomes e20 and
    // e-07 becomes e-7.
    o = std::to_chars(o, buf + sizeof buf, exp).ptr;
  }
  out.append(buf, static_cast<std::size_t>(o - buf));
}

}  // namespace

void append_f32(std::string& out, float v) {
  append_float(out, v, 13);
}
void append_f64(std::string& out, double v) {
  append_float(out, v, 16);
}

void append_quoted(std::string& out, std::string_view v) {
  out += '"';
  const char* p = v.data();
  const char* end = p + v.size();
  // Marks the first byte not yet copied. Bytes that need no escape are appended as one stretch
  // when an escape or the end is reached.
  const char* run = p;
  for (; p < end; ++p) {
    auto c = static_cast<unsigned char>(*p);
    std::uint8_t kind = kEscape[c];
    if (kind == 0) continue;
    out.append(run, static_cast<std::size_t>(p - run));
    if (kind == 1) {
      char esc[2] = {'\\', short_escape(c)};
      out.append(esc, 2);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(esc, 6);
    }
    run = p + 1;
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out += '"';
}

void Writer::newline_indent(int depth) {
  out_ += '\n';
  out_.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// At depth 0 no line break is written, so pretty text starts directly with its first value.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (need_comma_) out_ += ',';
  if (pretty_ && depth_ > 0) newline_indent(depth_);
}

void Writer::key(std::string_view k) {
  if (need_comma_) out_ += ',';
  if (pretty_) newline_indent(depth_);
  append_quoted(out_, k);
  if (pretty_) {
    out_.append(": ", 2);
  } else {
    out_ += ':';
  }
  after_key_ = true;
}

// Skips the escape table, so a quote, backslash or control character in k would break the JSON.
void Writer::plain_key(std::string_view k) {
  if (need_comma_) out_ += ',';
  if (pretty_) newline_indent(depth_);
  out_ += '"';
  out_.append(k);
  if (pretty_) {
    out_.append("\": ", 3);
  } else {
    out_.append("\":", 2);
  }
  after_key_ = true;
}

void Writer::open(char bracket) {
  // Must come before the depth changes, because the bracket is laid out as a value of the
  // enclosing level.
  before_value();
  out_ += bracket;
  ++depth_;
  need_comma_ = false;
}

void Writer::close(char bracket) {
  // Lowered first so that the closing bracket lines up with the line that opened the container.
  --depth_;
  // need_comma_ is set exactly when the container holds something.
  if (pretty_ && need_comma_) newline_indent(depth_);
  out_ += bracket;
  // The closed container is itself a value of the outer level. That is why one flag is enough and
  // no stack is needed.
  need_comma_ = true;
}

void Writer::null() {
  before_value();
  out_.append("null", 4);
  need_comma_ = true;
}

void Writer::boolean(bool v) {
  before_value();
  if (v) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
  need_comma_ = true;
}

void Writer::u64(std::uint64_t v) {
  before_value();
  // The longest 64-bit integers take 20 characters, sign included.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<std::size_t>(res.ptr - buf));
  need_comma_ = true;
}

void Writer::i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<std::size_t>(res.ptr - buf));
  need_comma_ = true;
}

void Writer::f32(float v) {
  before_value();
  append_f32(out_, v);
  need_comma_ = true;
}

void Writer::f64(double v) {
  before_value();
  append_f64(out_, v);
  need_comma_ = true;
}

void Writer::string(std::string_view v) {
  before_value();
  append_quoted(out_, v);
  need_comma_ = true;
}

}  // namespace zeph_core::json
