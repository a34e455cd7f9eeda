// Any bytes: the readers never crash, and what parses writes back to text that parses to
// the same value.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"

namespace {

namespace json = zeph_core::json;

struct Inner {
  std::uint32_t a = 0;
  std::optional<double> b;
};
constexpr auto json_record(json::Tag<Inner>) {
  return json::record<Inner>("Inner", 1, json::required("a", &Inner::a),
                             json::optional("b", &Inner::b));
}

struct Outer {
  std::string name;
  std::vector<Inner> items;
  std::optional<float> f;
  bool flag = false;
  std::vector<std::pair<std::string, std::int64_t>> pairs;
};
constexpr auto json_record(json::Tag<Outer>) {
  return json::record<Outer>("Outer", 2, json::required("name", &Outer::name),
                             json::required("items", &Outer::items), json::optional("f", &Outer::f),
                             json::defaulted("flag", &Outer::flag),
                             json::defaulted("pairs", &Outer::pairs));
}

// Starting inputs that reach different paths: a nested object whose second item is an array, an
// unknown member with a surrogate pair escape, and 18446744073709551616, one above the largest
// 64-bit unsigned value, which read_number turns into a double.
const char* const kSeeds[] = {
    R"({"name":"x","items":[{"a":1,"b":2.5},[3]],"f":0.85,"flag":true,"pairs":[["s",-4]]})",
    R"(["n",[],null,false,[]])",
    R"({"unknown":{"deep":[1,2,{"x":"\u00e9\ud83d\ude00"}]},"name":"\"","items":[]})",
    R"([1e300,-0,18446744073709551616,"\\\/\b\f\n\r\t",true,null,{}])",
};

}  // namespace

extern "C" std::size_t zeph_fuzz_seed_count() {
  return sizeof kSeeds / sizeof kSeeds[0];
}
// The index is not checked, so i must stay below zeph_fuzz_seed_count(). The bytes handed out are
// the string literal itself, and the size leaves out its terminating zero.
extern "C" void zeph_fuzz_seed(std::size_t i, const std::uint8_t** data, std::size_t* size) {
  *data = reinterpret_cast<const std::uint8_t*>(kSeeds[i]);
  *size = std::string_view(kSeeds[i]).size();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = json::from_json<Outer>(text);
  if (record) {
    // Comparing the two written texts instead of the structs needs no equality operator on Inner
    // or Outer.
    std::string again = json::to_json(*record);
    auto back = json::from_json<Outer>(again);
    if (!back || json::to_json(*back) != again) std::abort();
  }
  // The same bytes also take the untyped path. The from_value result is dropped because a failed
  // conversion is a valid outcome there.
  auto value = json::parse_value(text);
  if (value) {
    (void)json::from_value<Outer>(*value);
    // Each form has to be stable by itself: parsing the written text and writing it again must
    // give identical bytes.
    for (json::Form form : {json::Form::Compact, json::Form::Pretty}) {
      std::string written = json::to_json_text(*value, form, form == json::Form::Pretty);
      auto reparsed = json::parse_value(written);
      if (!reparsed || json::to_json_text(*reparsed, form, form == json::Form::Pretty) != written)
        std::abort();
    }
  }
  return 0;
}
