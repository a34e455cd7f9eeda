// Records as JSON: one field table per record drives the writer, the text reader and the
// value reader, in object and in positional (array) form, so key order and reading rules
// can never differ between them.
//
// Declaring a record: beside the struct, in its namespace, a constexpr function
// `json_record(json::Tag<T>)` returns the table (found by argument-dependent lookup):
//
//   struct GeoPoint {
//     double lat = 0;
//     double lon = 0;
//     std::optional<double> alt_m;
//   };
//   constexpr auto json_record(json::Tag<GeoPoint>) {
//     return json::record<GeoPoint>("GeoPoint", /*min_elements=*/3,
//                                   json::required("lat", &GeoPoint::lat),
//                                   json::required("lon", &GeoPoint::lon),
//                                   json::optional("alt_m", &GeoPoint::alt_m));
//   }
//
//   std::string text = json::to_json(point);                    // {"lat":1.0,"lon":2.0,...}
//   auto p = json::from_json<GeoPoint>(text);                   // expected<GeoPoint, string>
//   auto q = json::from_value<GeoPoint>(value);                 // from a parsed Value
//
// Members, in declared order (which is the written key order):
//   required(key, &T::m)   must be present ("missing field `key`"); null is refused.
//   optional(key, &T::m)   a std::optional member: absent or null both mean no value;
//                          written as null when empty.
//   omittable(key, &T::m)  read as optional; not written at all when empty (a key a reply
//                          carries only now and then).
//   defaulted(key, &T::m)  takes the record's initial value when absent; null is refused.
// The initial record is T{} (so member initialisers give the defaults), or the result of
// `.with_initial(fn)` on the table when absent keys must differ from T{}.
//
// Positional form: an array of member values in declared order; the first `min_elements`
// must be present ("invalid length n, expected struct T with N elements"), the rest take
// their initial values; more values than members fail ("trailing characters" in text,
// "invalid length n, expected fewer elements in array" from a Value).
//
// Member types: bool, unsigned and signed integers (u8..u64, i8..i64; "invalid value:
// integer `5000000000`, expected u32"), float ("f32", written at 32-bit width), double,
// std::string, std::optional<X>, std::vector<X> ("a sequence"), std::pair<A, B> (a
// two-element array, "a tuple of size 2"), std::map / std::unordered_map with string keys
// (an object in the map's order; a repeated key keeps the last value), Value, nested
// records, and any other type X with, in its own namespace,
//   void json_write(json::Writer&, const X&);
//   bool json_read(json::TextReader&, X&);                          (only if read from text)
//   bool json_read(json::ValueReader&, const json::Value&, X&);     (only if read from Value)
// e.g. an enumeration written as its variant name. Readers report errors through
// r.fail(...) / r.invalid_type(...) and return false.
//
// Writing by hand (events, tagged choices, ad-hoc replies): Writer's begin_object / key /
// end_object and json::write(w, member) for typed members, e.g.
//   w.begin_object(); w.key("kind"); w.string("scan_done");
//   w.key("payload"); json::write(w, payload); w.end_object();
// append_json(buffer, record) appends to an existing buffer (lists written element by
// element); a json::Value written with sort_keys gives sorted-key objects (manifests).
//
// Text reading refuses a key given twice in one object ("duplicate field `key`") and
// appends " at line L column C" to every error; undeclared keys are skipped at any depth.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "json/text_reader.h"
#include "json/value.h"
#include "json/value_reader.h"
#include "json/writer.h"

namespace zeph_core::json {

template <typename T>
struct Tag {};

// Specialise for a type that is not a record (see the header comment). Members:
//   static void write(Writer&, const T&);
//   static bool read(TextReader&, T&);                     (optional)
//   static bool read(ValueReader&, const Value&, T&);      (optional)
template <typename T, typename = void>
struct Codec;

template <typename T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}
template <typename T>
bool read(TextReader& r, T& out) {
  return Codec<T>::read(r, out);
}
template <typename T>
bool read(ValueReader& r, const Value& v, T& out) {
  return Codec<T>::read(r, v, out);
}

// ---- field tables -------------------------------------------------------------------------

enum class Presence : std::uint8_t { Required, Optional, Defaulted, Omittable };

template <typename T, typename M>
struct Field {
  using Record = T;
  using Member = M;
  std::string_view key;
  M T::*member;
  Presence presence;
};

template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <typename T, typename M>
constexpr Field<T, M> required(std::string_view key, M T::*member) {
  return {key, member, Presence::Required};
}
template <typename T, typename M>
constexpr Field<T, M> optional(std::string_view key, M T::*member) {
  static_assert(kIsOptional<M>, "optional members are std::optional");
  return {key, member, Presence::Optional};
}
template <typename T, typename M>
constexpr Field<T, M> omittable(std::string_view key, M T::*member) {
  static_assert(kIsOptional<M>, "omittable members are std::optional");
  return {key, member, Presence::Omittable};
}
template <typename T, typename M>
constexpr Field<T, M> defaulted(std::string_view key, M T::*member) {
  return {key, member, Presence::Defaulted};
}

template <typename T, typename... Fs>
struct RecordDef {
  std::string_view name;  // "PhotoFile": texts "struct PhotoFile", "... with 17 elements"
  std::size_t min_elements;
  std::tuple<Fs...> fields;
  T (*initial)() = nullptr;
  bool has_initial = false;

  constexpr RecordDef with_initial(T (*fn)()) const {
    RecordDef copy = *this;
    copy.initial = fn;
    copy.has_initial = true;
    return copy;
  }
};

template <typename T, typename... Fs>
constexpr RecordDef<T, Fs...> record(std::string_view name, std::size_t min_elements,
                                     Fs... fields) {
  static_assert((std::is_same_v<typename Fs::Record, T> && ...), "fields of another record");
  return RecordDef<T, Fs...>{name, min_elements, std::tuple<Fs...>(fields...), nullptr, false};
}

template <typename T>
concept Record = requires {
  json_record(Tag<T>{});
};

template <typename T>
concept OwnCodec = requires(Writer& w, const T& v) {
  json_write(w, v);
};

// ---- top-level entry points ---------------------------------------------------------------

template <typename T>
void append_json(std::string& out, const T& v, Form form = Form::Compact, bool sort_keys = false) {
  Writer w(out, form, sort_keys);
  write(w, v);
}

template <typename T>
std::string to_json(const T& v, Form form = Form::Compact, bool sort_keys = false) {
  std::string out;
  append_json(out, v, form, sort_keys);
  return out;
}

// One value followed by nothing but whitespace; errors carry their position.
template <typename T>
std::expected<T, std::string> from_json(std::string_view text) {
  TextReader r(text);
  T out{};
  if (!read(r, out) || !r.finish()) return std::unexpected(r.error());
  return out;
}

// From an already parsed value; errors carry no position.
template <typename T>
std::expected<T, std::string> from_value(const Value& v) {
  ValueReader r;
  T out{};
  if (!read(r, v, out)) return std::unexpected(r.error());
  return out;
}

// ---- scalar codecs ------------------------------------------------------------------------

namespace detail {

inline Number number_of(const Value& v) {
  Number n;
  if (const auto* u = v.as_u64()) {
    n.kind = Number::Kind::U64;
    n.u = *u;
  } else if (const auto* i = v.as_i64()) {
    n.kind = Number::Kind::I64;
    n.i = *i;
  } else {
    n.kind = Number::Kind::F64;
    n.f = *v.as_f64();
  }
  return n;
}

template <typename I>
constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<I>;
  if constexpr (sizeof(I) == 1) return s ? "i8" : "u8";
  if constexpr (sizeof(I) == 2) return s ? "i16" : "u16";
  if constexpr (sizeof(I) == 4) return s ? "i32" : "u32";
  return s ? "i64" : "u64";
}

// Empty on success, else the error text.
template <typename I>
std::string integer_from(const Number& n, I& out) {
  constexpr auto name = int_name<I>();
  switch (n.kind) {
    case Number::Kind::U64:
      if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        out = static_cast<I>(n.u);
        return {};
      }
      return fmt::format("invalid value: integer `{}`, expected {}", n.u, name);
    case Number::Kind::I64:
      if constexpr (std::is_signed_v<I>) {
        if (n.i >= static_cast<std::int64_t>(std::numeric_limits<I>::min()) &&
            n.i <= static_cast<std::int64_t>(std::numeric_limits<I>::max())) {
          out = static_cast<I>(n.i);
          return {};
        }
      }
      return fmt::format("invalid value: integer `{}`, expected {}", n.i, name);
    case Number::Kind::F64:
      break;
  }
  return fmt::format("invalid type: {}, expected {}", describe_number(n), name);
}

template <typename F>
F float_from(const Number& n) {
  switch (n.kind) {
    case Number::Kind::U64:
      return static_cast<F>(n.u);
    case Number::Kind::I64:
      return static_cast<F>(n.i);
    case Number::Kind::F64:
      break;
  }
  return static_cast<F>(n.f);
}

inline bool starts_number(int c) {
  return c == '-' || (c >= '0' && c <= '9');
}

}  // namespace detail

template <>
struct Codec<bool> {
  static void write(Writer& w, bool v) { w.boolean(v); }
  static bool read(TextReader& r, bool& out) {
    int c = r.peek();
    if (c == 't' || c == 'f') return r.read_bool(out);
    return r.invalid_type("a boolean");
  }
  static bool read(ValueReader& r, const Value& v, bool& out) {
    if (const bool* b = v.as_bool()) {
      out = *b;
      return true;
    }
    return r.invalid_type(v, "a boolean");
  }
};

template <typename I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                 !std::is_same_v<I, char>>> {
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.i64(static_cast<std::int64_t>(v));
    } else {
      w.u64(static_cast<std::uint64_t>(v));
    }
  }
  static bool read(TextReader& r, I& out) {
    if (!detail::starts_number(r.peek())) return r.invalid_type(detail::int_name<I>());
    Number n;
    if (!r.read_number(n)) return false;
    std::string err = detail::integer_from(n, out);
    return err.empty() || r.fail(std::move(err));
  }
  static bool read(ValueReader& r, const Value& v, I& out) {
    if (!v.is_number()) return r.invalid_type(v, detail::int_name<I>());
    std::string err = detail::integer_from(detail::number_of(v), out);
    return err.empty() || r.fail(std::move(err));
  }
};

template <typename F>
struct Codec<F, std::enable_if_t<std::is_same_v<F, float> || std::is_same_v<F, double>>> {
  static constexpr std::string_view kName = std::is_same_v<F, float> ? "f32" : "f64";
  static void write(Writer& w, F v) {
    if constexpr (std::is_same_v<F, float>) {
      w.f32(v);
    } else {
      w.f64(v);
    }
  }
  static bool read(TextReader& r, F& out) {
    if (!detail::starts_number(r.peek())) return r.invalid_type(kName);
    Number n;
    if (!r.read_number(n)) return false;
    out = detail::float_from<F>(n);
    return true;
  }
  static bool read(ValueReader& r, const Value& v, F& out) {
    if (!v.is_number()) return r.invalid_type(v, kName);
    out = detail::float_from<F>(detail::number_of(v));
    return true;
  }
};

template <>
struct Codec<std::string> {
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static bool read(TextReader& r, std::string& out) {
    if (r.peek() == '"') return r.read_string(out);
    return r.invalid_type("a string");
  }
  static bool read(ValueReader& r, const Value& v, std::string& out) {
    if (const std::string* s = v.as_string()) {
      out = *s;
      return true;
    }
    return r.invalid_type(v, "a string");
  }
};

template <>
struct Codec<Value> {
  static void write(Writer& w, const Value& v) { write_value(w, v); }
  static bool read(TextReader& r, Value& out) { return read_value(r, out); }
  static bool read(ValueReader&, const Value& v, Value& out) {
    out = v;
    return true;
  }
};

template <typename X>
struct Codec<std::optional<X>> {
  static void write(Writer& w, const std::optional<X>& v) {
    if (v) {
      json::write(w, *v);
    } else {
      w.null();
    }
  }
  static bool read(TextReader& r, std::optional<X>& out) {
    if (r.peek() == 'n') {
      out.reset();
      return r.read_null();
    }
    out.emplace();
    return json::read(r, *out);
  }
  static bool read(ValueReader& r, const Value& v, std::optional<X>& out) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    out.emplace();
    return json::read(r, v, *out);
  }
};

template <typename X>
struct Codec<std::vector<X>> {
  static void write(Writer& w, const std::vector<X>& v) {
    w.begin_array();
    for (const X& e : v) json::write(w, e);
    w.end_array();
  }
  static bool read(TextReader& r, std::vector<X>& out) {
    if (r.peek() != '[') return r.invalid_type("a sequence");
    if (!r.enter()) return false;
    r.advance();
    out.clear();
    bool first = true;
    for (;;) {
      bool has = false;
      if (!r.next_element(first, has)) return false;
      if (!has) break;
      out.emplace_back();
      if (!json::read(r, out.back())) return false;
    }
    r.close();
    return true;
  }
  static bool read(ValueReader& r, const Value& v, std::vector<X>& out) {
    const Value::Array* arr = v.as_array();
    if (!arr) return r.invalid_type(v, "a sequence");
    out.clear();
    out.reserve(arr->size());
    for (const Value& e : *arr) {
      out.emplace_back();
      if (!json::read(r, e, out.back())) return false;
    }
    return true;
  }
};

template <typename A, typename B>
struct Codec<std::pair<A, B>> {
  static constexpr std::string_view kExpected = "a tuple of size 2";
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    json::write(w, v.first);
    json::write(w, v.second);
    w.end_array();
  }
  static bool read(TextReader& r, std::pair<A, B>& out) {
    if (r.peek() != '[') return r.invalid_type(kExpected);
    if (!r.enter()) return false;
    r.advance();
    bool first = true;
    bool has = false;
    if (!r.next_element(first, has)) return false;
    if (!has) return short_tuple(r, 0);
    if (!json::read(r, out.first)) return false;
    if (!r.next_element(first, has)) return false;
    if (!has) return short_tuple(r, 1);
    if (!json::read(r, out.second)) return false;
    return r.end_array();
  }
  static bool read(ValueReader& r, const Value& v, std::pair<A, B>& out) {
    const Value::Array* arr = v.as_array();
    if (!arr) return r.invalid_type(v, kExpected);
    if (!arr->empty() && !json::read(r, (*arr)[0], out.first)) return false;
    if (arr->size() > 1 && !json::read(r, (*arr)[1], out.second)) return false;
    if (arr->size() < 2)
      return r.fail(fmt::format("invalid length {}, expected {}", arr->size(), kExpected));
    if (arr->size() > 2)
      return r.fail(
          fmt::format("invalid length {}, expected fewer elements in array", arr->size()));
    return true;
  }

 private:
  static bool short_tuple(TextReader& r, std::size_t n) {
    r.close();
    return r.fail(fmt::format("invalid length {}, expected {}", n, kExpected));
  }
};

template <typename M>
struct MapCodec {
  using V = typename M::mapped_type;
  static void write(Writer& w, const M& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
      w.key(k);
      json::write(w, v);
    }
    w.end_object();
  }
  static bool read(TextReader& r, M& out) {
    if (r.peek() != '{') return r.invalid_type("a map");
    out.clear();
    return r.read_members([&](std::string key) {
      V v{};
      if (!json::read(r, v)) return false;
      out.insert_or_assign(std::move(key), std::move(v));
      return true;
    });
  }
  static bool read(ValueReader& r, const Value& v, M& out) {
    const Value::Object* obj = v.as_object();
    if (!obj) return r.invalid_type(v, "a map");
    out.clear();
    for (const auto& [k, e] : *obj) {
      V val{};
      if (!json::read(r, e, val)) return false;
      out.insert_or_assign(k, std::move(val));
    }
    return true;
  }
};

template <typename V, typename C, typename A>
struct Codec<std::map<std::string, V, C, A>> : MapCodec<std::map<std::string, V, C, A>> {};
template <typename V, typename H, typename E, typename A>
struct Codec<std::unordered_map<std::string, V, H, E, A>>
    : MapCodec<std::unordered_map<std::string, V, H, E, A>> {};

template <typename T>
struct Codec<T, std::enable_if_t<OwnCodec<T> && !Record<T>>> {
  static void write(Writer& w, const T& v) { json_write(w, v); }
  static bool read(TextReader& r, T& out) { return json_read(r, out); }
  static bool read(ValueReader& r, const Value& v, T& out) { return json_read(r, v, out); }
};

// ---- record codec -------------------------------------------------------------------------

template <typename T>
struct Codec<T, std::enable_if_t<Record<T>>> {
  static constexpr auto kDef = json_record(Tag<T>{});
  static constexpr std::size_t N = std::tuple_size_v<decltype(kDef.fields)>;
  static_assert(N >= 1 && N <= 64, "records have 1 to 64 members");
  static_assert(kDef.min_elements <= N);

  static constexpr std::array<std::string_view, N> kKeys = [] {
    std::array<std::string_view, N> keys{};
    std::apply(
        [&](const auto&... f) {
          std::size_t i = 0;
          ((keys[i++] = f.key), ...);
        },
        kDef.fields);
    return keys;
  }();

  static constexpr std::uint64_t kRequired = [] {
    std::uint64_t mask = 0;
    std::apply(
        [&](const auto&... f) {
          std::size_t i = 0;
          ((mask |= (f.presence == Presence::Required ? std::uint64_t{1} << i : 0), ++i), ...);
        },
        kDef.fields);
    return mask;
  }();

  // Member indices in ascending key order, for sorted-key output.
  static constexpr std::array<std::size_t, N> kSorted = [] {
    std::array<std::size_t, N> order{};
    for (std::size_t i = 0; i < N; ++i) order[i] = i;
    for (std::size_t i = 1; i < N; ++i)
      for (std::size_t j = i; j > 0 && kKeys[order[j]] < kKeys[order[j - 1]]; --j)
        std::swap(order[j], order[j - 1]);
    return order;
  }();

  static T initial() {
    if constexpr (kDef.has_initial) {
      return kDef.initial();
    } else {
      return T{};
    }
  }

  static std::string expected() { return fmt::format("struct {}", kDef.name); }

  static int find(std::string_view key, std::size_t hint) {
    // Records we wrote list their keys in declared order: try the next one first.
    if (hint < N && kKeys[hint] == key) return static_cast<int>(hint);
    for (std::size_t i = 0; i < N; ++i)
      if (kKeys[i] == key) return static_cast<int>(i);
    return -1;
  }

  template <typename Fn>
  static void with_field(std::size_t i, Fn&& fn) {
    [&]<std::size_t... Is>(std::index_sequence<Is...>) {
      (void)((i == Is ? (fn(std::get<Is>(kDef.fields)), true) : false) || ...);
    }
    (std::make_index_sequence<N>{});
  }

  // Field names are written without the escaping pass, so none may need escaping.
  static constexpr bool kPlainKeys = [] {
    for (std::string_view k : kKeys)
      for (char c : k)
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
  }();
  static_assert(kPlainKeys, "record field names need no escaping");

  template <typename F>
  static void write_member(Writer& w, const F& f, const T& v) {
    if constexpr (kIsOptional<typename F::Member>)
      if (f.presence == Presence::Omittable && !(v.*(f.member))) return;
    w.plain_key(f.key);
    json::write(w, v.*(f.member));
  }

  static void write(Writer& w, const T& v) {
    w.begin_object();
    if (w.sort_keys()) {
      for (std::size_t i : kSorted) with_field(i, [&](const auto& f) { write_member(w, f, v); });
    } else {
      std::apply([&](const auto&... f) { (write_member(w, f, v), ...); }, kDef.fields);
    }
    w.end_object();
  }

  static bool read(TextReader& r, T& out) {
    int c = r.peek();
    if (c == '{') return read_object(r, out);
    if (c == '[') return read_positional(r, out);
    return r.invalid_type(expected());
  }

  static bool read(ValueReader& r, const Value& v, T& out) {
    if (const Value::Object* obj = v.as_object()) return read_object(r, *obj, out);
    if (const Value::Array* arr = v.as_array()) return read_positional(r, *arr, out);
    return r.invalid_type(v, expected());
  }

 private:
  static bool missing(std::uint64_t seen, std::string& err) {
    std::uint64_t absent = kRequired & ~seen;
    if (absent == 0) return false;
    err = fmt::format("missing field `{}`",
                      kKeys[static_cast<std::size_t>(std::countr_zero(absent))]);
    return true;
  }

  static std::string short_text(std::size_t n) {
    return fmt::format("invalid length {}, expected struct {} with {} elements", n, kDef.name, N);
  }

  static bool read_object(TextReader& r, T& out) {
    if (!r.enter()) return false;
    r.advance();
    out = initial();
    std::uint64_t seen = 0;
    std::size_t hint = 0;
    bool first = true;
    for (;;) {
      bool has = false;
      std::string_view key;
      if (!r.next_key(first, key, has)) return false;
      if (!has) break;
      int i = find(key, hint);
      if (i < 0) {
        if (!r.expect_colon() || !r.skip_value()) return false;
        continue;
      }
      std::uint64_t bit = std::uint64_t{1} << i;
      if (seen & bit) {
        std::string msg = fmt::format("duplicate field `{}`", key);
        r.peek();  // the reader stands past the whitespace that follows the key
        return r.fail(std::move(msg));
      }
      seen |= bit;
      hint = static_cast<std::size_t>(i) + 1;
      if (!r.expect_colon()) return false;
      bool ok = false;
      with_field(static_cast<std::size_t>(i),
                 [&](const auto& f) { ok = json::read(r, out.*(f.member)); });
      if (!ok) return false;
    }
    r.close();
    std::string err;
    if (missing(seen, err)) return r.fail(std::move(err));
    return true;
  }

  static bool read_positional(TextReader& r, T& out) {
    if (!r.enter()) return false;
    r.advance();
    out = initial();
    bool first = true;
    for (std::size_t i = 0; i < N; ++i) {
      bool has = false;
      if (!r.next_element(first, has)) return false;
      if (!has) {
        r.close();
        if (i < kDef.min_elements) return r.fail(short_text(i));
        return true;
      }
      bool ok = false;
      with_field(i, [&](const auto& f) { ok = json::read(r, out.*(f.member)); });
      if (!ok) return false;
    }
    return r.end_array();
  }

  static bool read_object(ValueReader& r, const Value::Object& obj, T& out) {
    out = initial();
    std::uint64_t seen = 0;
    auto member = [&](const Value::Member& m) {
      int i = find(m.first, 0);
      if (i < 0) return true;
      seen |= std::uint64_t{1} << i;
      bool ok = false;
      with_field(static_cast<std::size_t>(i),
                 [&](const auto& f) { ok = json::read(r, m.second, out.*(f.member)); });
      return ok;
    };
    // Members are read in key order, as a parsed object presents them.
    if (obj.size() < 2) {
      for (const auto& m : obj)
        if (!member(m)) return false;
    } else {
      std::vector<const Value::Member*> sorted;
      sorted.reserve(obj.size());
      for (const auto& m : obj) sorted.push_back(&m);
      std::sort(sorted.begin(), sorted.end(),
                [](const Value::Member* a, const Value::Member* b) { return a->first < b->first; });
      for (const Value::Member* m : sorted)
        if (!member(*m)) return false;
    }
    std::string err;
    if (missing(seen, err)) return r.fail(std::move(err));
    return true;
  }

  static bool read_positional(ValueReader& r, const Value::Array& arr, T& out) {
    out = initial();
    std::size_t n = arr.size() < N ? arr.size() : N;
    for (std::size_t i = 0; i < n; ++i) {
      bool ok = false;
      with_field(i, [&](const auto& f) { ok = json::read(r, arr[i], out.*(f.member)); });
      if (!ok) return false;
    }
    if (arr.size() < kDef.min_elements) return r.fail(short_text(arr.size()));
    if (arr.size() > N)
      return r.fail(fmt::format("invalid length {}, expected fewer elements in array", arr.size()));
    return true;
  }
};

}  // namespace zeph_core::json
