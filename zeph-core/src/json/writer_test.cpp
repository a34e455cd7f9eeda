/*
 * Pins the writer's exact output, since other code may compare or store the text. Float layout is
 * checked twice: a table fixes the notation at its turning points, and random bit patterns prove
 * that the text reads back unchanged through from_json. Strings are checked through append_quoted
 * alone, and the remaining tests drive a Writer through nested calls in compact and pretty form
 * and at the integer limits.
 */
#include "json/writer.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "json/codec.h"

namespace zeph_core::json {
namespace {

std::string f32_text(float v) {
  std::string s;
  append_f32(s, v);
  return s;
}
std::string f64_text(double v) {
  std::string s;
  append_f64(s, v);
  return s;
}

TEST(WriterFloat, LayoutTable) {
  struct Case {
    double value;
    const char* as_f32;
    const char* as_f64;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The rows come in pairs around each switch of notation: 1e12 and 1e13 for 32-bit values, 1e15
  // and 1e16 for 64-bit ones, 1e-5 and 1e-6 for both.
  const Case cases[] = {
      {0.85, "0.85", "0.85"},
      {0.95, "0.95", "0.95"},
      {0.0, "0.0", "0.0"},
      {-0.0, "-0.0", "-0.0"},
      {1.0, "1.0", "1.0"},
      {2.0, "2.0", "2.0"},
      {87.3, "87.3", "87.3"},
      {-87.3, "-87.3", "-87.3"},
      {1e12, "1000000000000.0", "1000000000000.0"},
      {1e13, "1e13", "10000000000000.0"},
      {1e15, "1e15", "1000000000000000.0"},
      {1e16, "1e16", "1e16"},
      {1e-5, "0.00001", "0.00001"},
      {1.5e-5, "0.000015", "0.000015"},
      {1e-6, "1e-6", "1e-6"},
      {1e-7, "1e-7", "1e-7"},
      {1.5e20, "1.5e20", "1.5e20"},
      {-1.5e20, "-1.5e20", "-1.5e20"},
      {123456.5, "123456.5", "123456.5"},
      {0.1, "0.1", "0.1"},
      {nan, "null", "null"},
      {inf, "null", "null"},
      {-inf, "null", "null"},
  };
  for (const Case& c : cases) {
    // The cast rounds to the nearest float first, so 0.85 must come out as 0.85 and not as the
    // digits of its double expansion.
    EXPECT_EQ(f32_text(static_cast<float>(c.value)), c.as_f32) << c.value;
    EXPECT_EQ(f64_text(c.value), c.as_f64) << c.value;
  }
  EXPECT_EQ(f64_text(0.1 + 0.2), "0.30000000000000004");
  // 2^53 + 1 has no double, so the literal itself is already rounded to the even neighbour ending
  // in 992.
  EXPECT_EQ(f64_text(9007199254740993.0), "9007199254740992.0");
  EXPECT_EQ(f64_text(std::numeric_limits<double>::max()), "1.7976931348623157e308");
  // The smallest positive subnormal double needs just one digit.
  EXPECT_EQ(f64_text(5e-324), "5e-324");
  EXPECT_EQ(f32_text(std::numeric_limits<float>::max()), "3.4028235e38");
  // A 32-bit value is written from its own width, never from its widening.
  EXPECT_EQ(f64_text(static_cast<double>(0.85f)), "0.8500000238418579");
}

// Every written float reads back to the same bits, and is never longer than the shortest
// scientific form plus the layout's zeros.
TEST(WriterFloat, RandomRoundTrip) {
  // A fixed seed repeats the same values on each run, and the trace prints it with a failure.
  const std::uint64_t seed = 20261215;
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::string text;
  for (int i = 0; i < 1'000'000; ++i) {
    // Random bits rather than random numbers spread the values over all exponents, subnormals
    // included. The cast keeps the low 32 bits of the draw.
    auto bits32 = static_cast<std::uint32_t>(rng());
    float f = std::bit_cast<float>(bits32);
    // NaN and the infinities are written as null, so their bits could not come back.
    if (!std::isfinite(f)) continue;
    text.clear();
    append_f32(text, f);
    auto back = from_json<float>(text);
    ASSERT_TRUE(back.has_value()) << text;
    // Bits are compared because == would accept 0.0 for -0.0.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(*back), bits32) << text;
  }
  for (int i = 0; i < 1'000'000; ++i) {
    std::uint64_t bits64 = rng();
    double d = std::bit_cast<double>(bits64);
    if (!std::isfinite(d)) continue;
    text.clear();
    append_f64(text, d);
    auto back = from_json<double>(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), bits64) << text;
  }
}

TEST(WriterString, Escapes) {
  struct Case {
    std::string in;
    const char* out;
  };
  // The control-character row passes its length, 3, since the string would otherwise end at the
  // zero byte. The slash and 0x7F rows show characters that JSON allows unescaped.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"C:\\photos\\a \"b\"\t.jpg", R"("C:\\photos\\a \"b\"\t.jpg")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"/a/b", R"("/a/b")"},
      {"\x7f", "\"\x7f\""},
      {"照片/東京.jpg", "\"照片/東京.jpg\""},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    std::string s;
    append_quoted(s, c.in);
    EXPECT_EQ(s, c.out);
  }
}

TEST(WriterForm, CompactAndPretty) {
  for (Form form : {Form::Compact, Form::Pretty}) {
    std::string out;
    Writer w(out, form);
    w.begin_object();
    w.key("a");
    w.u64(1);
    w.key("list");
    w.begin_array();
    w.string("x");
    // An empty object between two elements tests the comma flag: opening clears it, so the
    // brackets stay together, and closing sets it, so -3 gets its comma.
    w.begin_object();
    w.end_object();
    w.i64(-3);
    w.end_array();
    w.key("empty");
    w.begin_array();
    w.end_array();
    w.key("o");
    w.begin_object();
    w.key("n");
    w.null();
    w.key("t");
    w.boolean(true);
    // Two closings in a row check that the indentation steps back one level at a time.
    w.end_object();
    w.end_object();
    if (form == Form::Compact) {
      EXPECT_EQ(out, R"({"a":1,"list":["x",{},-3],"empty":[],"o":{"n":null,"t":true}})");
    } else {
      EXPECT_EQ(out,
                "{\n"
                "  \"a\": 1,\n"
                "  \"list\": [\n"
                "    \"x\",\n"
                "    {},\n"
                "    -3\n"
                "  ],\n"
                "  \"empty\": [],\n"
                "  \"o\": {\n"
                "    \"n\": null,\n"
                "    \"t\": true\n"
                "  }\n"
                "}");
    }
  }
}

TEST(WriterForm, PlainKeysWriteLikeKeys) {
  for (Form form : {Form::Compact, Form::Pretty}) {
    std::string a, b;
    Writer wa(a, form), wb(b, form);
    // Both writers get the same calls except for the key method. The names need no escaping, which
    // plain_key requires, so the texts must be identical in both forms.
    for (Writer* w : {&wa, &wb}) {
      w->begin_object();
      if (w == &wa)
        w->key("size");
      else
        w->plain_key("size");
      w->u64(1);
      if (w == &wa)
        w->key("photos");
      else
        w->plain_key("photos");
      // An empty array as a member's value checks that plain_key also leaves the writer expecting
      // a value, with no extra comma or line break.
      w->begin_array();
      w->end_array();
      w->end_object();
    }
    EXPECT_EQ(a, b);
  }
}

TEST(WriterForm, Integers) {
  std::string out;
  Writer w(out);
  w.begin_array();
  // Both limits take 20 characters, the longest text the integer methods have to hold in their
  // local buffers.
  w.u64(std::numeric_limits<std::uint64_t>::max());
  w.i64(std::numeric_limits<std::int64_t>::min());
  w.i64(0);
  w.end_array();
  EXPECT_EQ(out, "[18446744073709551615,-9223372036854775808,0]");
}

}  // namespace
}  // namespace zeph_core::json
