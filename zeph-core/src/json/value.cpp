/*
 * Looks up, changes, writes and parses JSON values of any shape. Parsing and writing are both
 * recursive: read_value picks a branch from the next character and calls itself for elements and
 * members, and write_value does the same by kind, passing one Writer down so that commas,
 * indentation and key sorting stay consistent. Objects are plain vectors of pairs, so key
 * uniqueness is kept by code: set replaces in place, and parsing removes repeats once an object is
 * complete.
 */
#include "json/value.h"

#include <algorithm>
#include <tuple>

#include "json/text_reader.h"

namespace zeph_core::json {

const Value* Value::find(std::string_view key) const noexcept {
  const Object* obj = as_object();
  if (!obj) return nullptr;
  for (const auto& [k, v] : *obj)
    if (k == key) return &v;
  return nullptr;
}

Value& Value::set(std::string key, Value v) {
  // Only null is converted. On any other kind that is not an object, std::get throws
  // std::bad_variant_access.
  if (is_null()) data_ = Object{};
  Object& obj = std::get<Object>(data_);
  for (auto& [k, old] : obj) {
    if (k == key) {
      old = std::move(v);
      return *this;
    }
  }
  obj.emplace_back(std::move(key), std::move(v));
  return *this;
}

Value& Value::push(Value v) {
  if (is_null()) data_ = Array{};
  // As in set, a value that is neither null nor an array makes std::get throw.
  std::get<Array>(data_).push_back(std::move(v));
  return *this;
}

// The dereferences rely on kind() being the variant's index, so the Kind enumerators must stay in
// the same order as the variant's alternatives.
void write_value(Writer& w, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      w.null();
      return;
    case Value::Kind::Bool:
      w.boolean(*v.as_bool());
      return;
    case Value::Kind::U64:
      w.u64(*v.as_u64());
      return;
    case Value::Kind::I64:
      w.i64(*v.as_i64());
      return;
    case Value::Kind::F64:
      w.f64(*v.as_f64());
      return;
    case Value::Kind::String:
      w.string(*v.as_string());
      return;
    case Value::Kind::Array:
      w.begin_array();
      for (const Value& e : *v.as_array()) write_value(w, e);
      w.end_array();
      return;
    case Value::Kind::Object: {
      const Value::Object& obj = *v.as_object();
      w.begin_object();
      if (w.sort_keys() && obj.size() > 1) {
        // Pointers are sorted rather than members, which leaves the const value in its insertion
        // order and copies no subtrees.
        std::vector<const Value::Member*> sorted;
        sorted.reserve(obj.size());
        for (const auto& m : obj) sorted.push_back(&m);
        std::sort(sorted.begin(), sorted.end(), [](const Value::Member* a, const Value::Member* b) {
          return a->first < b->first;
        });
        for (const Value::Member* m : sorted) {
          w.key(m->first);
          write_value(w, m->second);
        }
      } else {
        for (const auto& [k, e] : obj) {
          w.key(k);
          write_value(w, e);
        }
      }
      w.end_object();
      return;
    }
  }
}

std::string to_json_text(const Value& v, Form form, bool sort_keys) {
  std::string out;
  Writer w(out, form, sort_keys);
  write_value(w, v);
  return out;
}

namespace {

// A key given twice keeps its first place and its last value.
void keep_last_of_repeated_keys(Value::Object& obj) {
  if (obj.size() < 2) return;
  std::vector<std::size_t> order(obj.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stability keeps equal keys in input order, so within a group order[g] is the first occurrence
  // and order[e - 1] the last. For keys b, a, b, c, a the order becomes 1, 4, 0, 2, 3: member 1
  // takes the value of 4, member 0 that of 2, and 4 and 2 are dropped.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return obj[a].first < obj[b].first; });
  std::vector<bool> drop(obj.size(), false);
  bool any = false;
  for (std::size_t g = 0; g < order.size();) {
    std::size_t e = g + 1;
    while (e < order.size() && obj[order[e]].first == obj[order[g]].first) ++e;
    if (e - g > 1) {
      // Only the value moves. The keys must stay intact because the scan for later groups still
      // compares them.
      obj[order[g]].second = std::move(obj[order[e - 1]].second);
      for (std::size_t k = g + 1; k < e; ++k) drop[order[k]] = true;
      any = true;
    }
    g = e;
  }
  if (!any) return;
  std::size_t w = 0;
  for (std::size_t i = 0; i < obj.size(); ++i)
    if (!drop[i]) {
      // Survivors slide down in their original order; the test avoids moving a member onto itself.
      if (w != i) obj[w] = std::move(obj[i]);
      ++w;
    }
  obj.resize(w);
}

}  // namespace

// Arrays, objects, strings, numbers and booleans are assigned to out after they were read in full,
// so a failure there leaves out as it was. The null branch assigns first.
bool read_value(TextReader& r, Value& out) {
  int c = r.peek();
  switch (c) {
    case -1:
      return r.fail_at_peek("EOF while parsing a value");
    case 'n':
      out = Value();
      return r.read_null();
    case 't':
    case 'f': {
      bool b = false;
      if (!r.read_bool(b)) return false;
      out = Value(b);
      return true;
    }
    case '"': {
      std::string s;
      if (!r.read_string(s)) return false;
      out = Value(std::move(s));
      return true;
    }
    case '[': {
      if (!r.enter()) return false;
      r.advance();
      Value::Array arr;
      bool first = true;
      for (;;) {
        bool has = false;
        if (!r.next_element(first, has)) return false;
        if (!has) break;
        // The element is added as null and then filled through the reference, which stays valid
        // because the nested call grows its own local containers and not arr.
        arr.emplace_back();
        if (!read_value(r, arr.back())) return false;
      }
      r.close();
      out = Value(std::move(arr));
      return true;
    }
    case '{': {
      Value::Object obj;
      const bool ok = r.read_members([&](std::string key) {
        // The member's value is made in place: moving a temporary null into the pair made
        // g++ 12 see every other alternative of the variant as read uninitialised.
        obj.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                         std::forward_as_tuple());
        return read_value(r, obj.back().second);
      });
      if (!ok) return false;
      // Members were appended unchecked while reading. One sorting pass here avoids searching the
      // whole object for each key, as set would.
      keep_last_of_repeated_keys(obj);
      out = Value(std::move(obj));
      return true;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!r.read_number(n)) return false;
        switch (n.kind) {
          case Number::Kind::U64:
            out = Value(static_cast<unsigned long long>(n.u));
            break;
          case Number::Kind::I64:
            // This constructor files by sign: negative numbers become I64 and others U64, so a
            // value built from an int compares equal to the same number parsed.
            out = Value(static_cast<long long>(n.i));
            break;
          case Number::Kind::F64:
            out = Value(n.f);
            break;
        }
        return true;
      }
      return r.fail_at_peek("expected value");
  }
}

std::expected<Value, std::string> parse_value(std::string_view text) {
  TextReader r(text);
  Value v;
  // finish() runs after a successful read, so text left over behind a complete value is an error
  // too.
  if (!read_value(r, v) || !r.finish()) return std::unexpected(r.error());
  return v;
}

}  // namespace zeph_core::json
