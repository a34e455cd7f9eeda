/*
 * Words parsed values for type errors and records the resulting message in the reader.
 */
#include "json/value_reader.h"

#include <fmt/format.h>

#include "json/text_reader.h"

namespace zeph_core::json {

std::string describe_value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return *v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::U64:
      return fmt::format("integer `{}`", *v.as_u64());
    case Value::Kind::I64:
      return fmt::format("integer `{}`", *v.as_i64());
    // Goes through a Number so that describe_number does the wording of floats.
    case Value::Kind::F64: {
      Number n;
      n.kind = Number::Kind::F64;
      n.f = *v.as_f64();
      return describe_number(n);
    }
    case Value::Kind::String:
      return describe_string(*v.as_string());
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  // Reached for no named kind; it gives every path a return value.
  return "null";
}

// Returns the false that fail gives, so a caller can return this call directly. An error recorded
// earlier is kept.
bool ValueReader::invalid_type(const Value& found, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", describe_value(found), expected));
}

}  // namespace zeph_core::json
