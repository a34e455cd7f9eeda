// Streaming JSON writer: compact or pretty text appended to one byte buffer.
//
// Floats are written as the shortest text that reads back to the same value at their own
// width (a float from its 32-bit value), in plain notation for magnitudes from 1e-5 up to
// below 1e16 (1e13 for 32-bit values) with whole values keeping ".0", otherwise with an
// exponent ("1e-7", "1.5e20"). NaN and the infinities are written as null.
//
// Pretty form: two spaces per level, one member or element per line, ": " after keys,
// empty containers as {} and [], no line break after the last closing bracket.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zeph_core::json {

enum class Form : std::uint8_t { Compact, Pretty };

class Writer {
 public:
  // sort_keys: records and Value objects write their members in ascending byte order of
  // their keys instead of their declared (or inserted) order.
  explicit Writer(std::string& out, Form form = Form::Compact, bool sort_keys = false)
      : out_(out), pretty_(form == Form::Pretty), sort_keys_(sort_keys) {}

  bool pretty() const noexcept { return pretty_; }
  bool sort_keys() const noexcept { return sort_keys_; }
  std::string& buffer() noexcept { return out_; }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // The member name; the next value written is the member's value.
  void key(std::string_view k);
  // A member name known to need no escaping (a record's field name): written as it stands.
  void plain_key(std::string_view k);

  void null();
  void boolean(bool v);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f32(float v);
  void f64(double v);
  void string(std::string_view v);

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline_indent(int depth);

  std::string& out_;
  bool pretty_;
  bool sort_keys_;
  bool need_comma_ = false;  // a value was written at the current level
  bool after_key_ = false;
  int depth_ = 0;
};

// The float layout on its own (no null for non-finite values: those write "null" too).
void append_f32(std::string& out, float v);
void append_f64(std::string& out, double v);
// A JSON string literal with the escapes of the writer.
void append_quoted(std::string& out, std::string_view v);

}  // namespace zeph_core::json
