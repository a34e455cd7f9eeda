/*
 * Checks values from both sides: parsed from text and written back, or built with set and push and
 * then written. Comparing the written text also covers member order and number layout, while the
 * kind and typed views show how a number is stored.
 */
#include "json/value.h"

#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

namespace zeph_core::json {
namespace {

// The integers sit on both sides of the 64-bit limits: 18446744073709551615 still fits u64 and one
// more becomes f64, and one below INT64_MIN does too.
TEST(Value, ParsesNumbersInTheirWrittenForm) {
  auto v = parse_value(R"([0,18446744073709551615,18446744073709551616,-1,-9223372036854775808,)"
                       R"(-9223372036854775809,-0,1.5,1e-400,2E+2])");
  ASSERT_TRUE(v.has_value()) << v.error();
  const auto& a = *v->as_array();
  ASSERT_EQ(a.size(), 10u);
  EXPECT_EQ(a[0].kind(), Value::Kind::U64);
  EXPECT_EQ(*a[1].as_u64(), 18446744073709551615ull);
  EXPECT_EQ(a[2].kind(), Value::Kind::F64);
  EXPECT_EQ(*a[3].as_i64(), -1);
  EXPECT_EQ(*a[4].as_i64(), INT64_MIN);
  EXPECT_EQ(a[5].kind(), Value::Kind::F64);
  EXPECT_EQ(a[6].kind(), Value::Kind::F64);
  // A plain comparison would not do, since -0.0 == 0.0 holds.
  EXPECT_TRUE(std::signbit(*a[6].as_f64()));
  EXPECT_EQ(*a[7].as_f64(), 1.5);
  // 1e-400 is too small for a double and is read as zero, not refused.
  EXPECT_EQ(*a[8].as_f64(), 0.0);
  EXPECT_EQ(*a[9].as_f64(), 200.0);
  EXPECT_EQ(to_json_text(*v),
            "[0,18446744073709551615,1.8446744073709552e19,-1,-9223372036854775808,"
            "-9.223372036854776e18,-0.0,1.5,0.0,200.0]");
}

TEST(Value, RepeatedKeysKeepTheirFirstPlaceAndLastValue) {
  auto v = parse_value(R"({"b":1,"a":2,"b":{"x":"y"},"c":null,"a":3})");
  ASSERT_TRUE(v.has_value());
  // b stays first with its later object, and a stays second with 3.
  EXPECT_EQ(to_json_text(*v), R"({"b":{"x":"y"},"a":3,"c":null})");
}

TEST(Value, BuildsAndWritesSortedPrettyText) {
  // The chain returns a reference to the temporary, which lives until the end of this statement,
  // long enough for deleted to copy it.
  Value deleted = Value::object()
                      .set("size_bytes", 12u)
                      .set("path", "/p/a.jpg")
                      .set("moved_ts", "20240115-103000")
                      .set("batch_id", "b1");
  Value manifest = Value::object().set("version", 1).set("deleted", Value::array().push(deleted));
  manifest.set("empty", Value::array()).set("obj", Value::object());
  EXPECT_EQ(to_json_text(manifest, Form::Pretty, /*sort_keys=*/true),
            "{\n"
            "  \"deleted\": [\n"
            "    {\n"
            "      \"batch_id\": \"b1\",\n"
            "      \"moved_ts\": \"20240115-103000\",\n"
            "      \"path\": \"/p/a.jpg\",\n"
            "      \"size_bytes\": 12\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"obj\": {},\n"
            "  \"version\": 1\n"
            "}");
  // The same manifest in insertion order shows that the sorted writing above did not reorder the
  // value itself.
  EXPECT_EQ(to_json_text(manifest),
            R"({"version":1,"deleted":[{"size_bytes":12,"path":"/p/a.jpg","moved_ts":)"
            R"("20240115-103000","batch_id":"b1"}],"empty":[],"obj":{}})");
  ASSERT_NE(manifest.find("version"), nullptr);
  EXPECT_EQ(*manifest.find("version")->as_u64(), 1u);
  EXPECT_EQ(manifest.find("nope"), nullptr);
}

TEST(Value, StringsRoundTrip) {
  auto v = parse_value(R"(["a\"b\\c\/d\b\f\n\r\t\u0001\u00e9\u6771\ud83d\ude00", "東京"])");
  ASSERT_TRUE(v.has_value()) << v.error();
  const auto& a = *v->as_array();
  EXPECT_EQ(*a[0].as_string(), "a\"b\\c/d\b\f\n\r\t\x01\xC3\xA9\xE6\x9D\xB1\xF0\x9F\x98\x80");
  EXPECT_EQ(*a[1].as_string(), "東京");
  EXPECT_EQ(to_json_text(*v), "[\"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\\u0001é東😀\",\"東京\"]");
}

}  // namespace
}  // namespace zeph_core::json
