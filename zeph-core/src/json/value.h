// A parsed JSON value of any shape: command arguments and ad-hoc objects.
//
// Objects keep their members in insertion order with unique keys (setting a key again
// replaces its value in place; parsing keeps the last of repeated keys). Numbers keep the
// form they were read in: non-negative integers as u64, negative ones as i64, everything
// else (fractions, exponents, integers too large for 64 bits, "-0") as f64.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/writer.h"

namespace zeph_core::json {

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : data_(v) {}
  Value(int v) { set_signed(v); }
  Value(long v) { set_signed(v); }
  Value(long long v) { set_signed(v); }
  Value(unsigned v) : data_(static_cast<std::uint64_t>(v)) {}
  Value(unsigned long v) : data_(static_cast<std::uint64_t>(v)) {}
  Value(unsigned long long v) : data_(static_cast<std::uint64_t>(v)) {}
  Value(double v) : data_(v) {}
  Value(float v) : data_(static_cast<double>(v)) {}
  Value(std::string v) : data_(std::move(v)) {}
  Value(std::string_view v) : data_(std::string(v)) {}
  Value(const char* v) : data_(std::string(v)) {}
  Value(Array v) : data_(std::move(v)) {}
  Value(Object v) : data_(std::move(v)) {}

  static Value object() { return Value(Object{}); }
  static Value array() { return Value(Array{}); }

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_object() const noexcept { return kind() == Kind::Object; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_number() const noexcept {
    return kind() == Kind::U64 || kind() == Kind::I64 || kind() == Kind::F64;
  }

  // Typed views; nullptr when the value has another kind.
  const bool* as_bool() const noexcept { return std::get_if<bool>(&data_); }
  const std::uint64_t* as_u64() const noexcept { return std::get_if<std::uint64_t>(&data_); }
  const std::int64_t* as_i64() const noexcept { return std::get_if<std::int64_t>(&data_); }
  const double* as_f64() const noexcept { return std::get_if<double>(&data_); }
  const std::string* as_string() const noexcept { return std::get_if<std::string>(&data_); }
  const Array* as_array() const noexcept { return std::get_if<Array>(&data_); }
  Array* as_array() noexcept { return std::get_if<Array>(&data_); }
  const Object* as_object() const noexcept { return std::get_if<Object>(&data_); }
  Object* as_object() noexcept { return std::get_if<Object>(&data_); }

  // Object member by key; nullptr when absent or when this is not an object.
  const Value* find(std::string_view key) const noexcept;
  // Sets an object member (turning a null value into an empty object first) and returns
  // *this for chaining.
  Value& set(std::string key, Value v);
  // Appends an array element (turning a null value into an empty array first).
  Value& push(Value v);

  friend bool operator==(const Value& a, const Value& b) = default;

 private:
  template <typename I>
  void set_signed(I v) {
    if (v >= 0) {
      data_ = static_cast<std::uint64_t>(v);
    } else {
      data_ = static_cast<std::int64_t>(v);
    }
  }

  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      data_;
};

class TextReader;

void write_value(Writer& w, const Value& v);
// Reads one value at the reader's position (see text_reader.h).
bool read_value(TextReader& r, Value& out);
// The value as JSON text; sort_keys writes every object's members in ascending key order.
std::string to_json_text(const Value& v, Form form = Form::Compact, bool sort_keys = false);
// Parses one JSON value followed by nothing but whitespace. Errors carry the position
// (" at line L column C").
std::expected<Value, std::string> parse_value(std::string_view text);

}  // namespace zeph_core::json
