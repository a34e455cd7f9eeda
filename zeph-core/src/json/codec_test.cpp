/*
 * Exercises the JSON codecs through their public entry points, comparing exact output texts and
 * exact error messages. Small sample records are declared with field tables, which the compiler
 * finds by argument-dependent lookup in this same namespace. Values go out through to_json and
 * come back either straight from text with from_json, or through parse_value and from_value, so
 * the two readers can be held against each other. Text errors are expected to end in a position
 * and errors from a parsed value are not. The tests share only these record declarations and
 * full_photo, so they can run in any order.
 */
#include "json/codec.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace zeph_core::json {
namespace {

// The table names this record "GeoPoint", so error texts say "struct GeoPoint" and never the C++
// name.
struct Point {
  double lat = 0;
  double lon = 0;
  std::optional<double> alt_m;
  friend bool operator==(const Point&, const Point&) = default;
};
constexpr auto json_record(Tag<Point>) {
  // With a minimum of 3, the positional form must supply alt_m too, as null if need be: [1.0,2.0]
  // fails with "invalid length 2", although the object form may leave the key out.
  return record<Point>("GeoPoint", 3, required("lat", &Point::lat), required("lon", &Point::lon),
                       optional("alt_m", &Point::alt_m));
}

struct Photo {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t modified_secs = 0;
  std::optional<std::string> captured_at;
  std::optional<Point> gps;
  std::optional<std::uint32_t> iso;
  std::optional<float> score;
  bool recommended = false;
  std::vector<std::string> tags;
  // Memberwise equality lets the round-trip tests compare whole records. It compares score
  // exactly, so a float that came back even slightly different would fail them.
  friend bool operator==(const Photo&, const Photo&) = default;
};
constexpr auto json_record(Tag<Photo>) {
  // The minimum of 5 reaches past the three required members into captured_at and gps. A
  // positional photo must therefore carry those two, while iso and everything after it may be cut
  // off and keep their initial values.
  return record<Photo>(
      "PhotoFile", 5, required("path", &Photo::path), required("size", &Photo::size),
      required("modified_secs", &Photo::modified_secs),
      optional("captured_at", &Photo::captured_at), optional("gps", &Photo::gps),
      optional("iso", &Photo::iso), optional("score", &Photo::score),
      defaulted("recommended", &Photo::recommended), defaulted("tags", &Photo::tags));
}

enum class Mode { Fast, Careful };
// Mode has a writer but no json_read, so a record holding one can be written, while reading it
// would not compile. Member functions of a class template are instantiated only when used, which
// is why Settings below still builds.
void json_write(Writer& w, Mode m) {
  w.string(m == Mode::Fast ? "Fast" : "Careful");
}

struct Group {
  std::vector<Photo> photos;
  std::uint64_t bytes = 0;
  std::string algo;
  std::vector<std::pair<std::string, std::uint64_t>> stages;
  std::map<std::string, std::uint32_t> counts;
  friend bool operator==(const Group&, const Group&) = default;
};
constexpr auto json_record(Tag<Group>) {
  // The two required members are also the positional minimum. The last three may be absent, but
  // being defaulted and not optional they refuse null.
  return record<Group>("Group", 2, required("photos", &Group::photos),
                       required("bytes", &Group::bytes), defaulted("algo", &Group::algo),
                       defaulted("stages", &Group::stages), defaulted("counts", &Group::counts));
}

// Absent keys take values that differ from a default-constructed record.
struct Settings {
  float threshold = 0.85f;
  std::uint32_t version = 2;
  std::optional<std::uint64_t> workers;
  Mode mode = Mode::Fast;  // written only
};
// Starts from the member initialisers and changes only version, so threshold stays 0.85 while
// version becomes 0 instead of 2.
Settings absent_settings() {
  Settings s;
  s.version = 0;
  return s;
}
// Readable counterpart of Settings: the same members without the Mode, which has no reader. Both
// tables use the name "Settings".
struct SettingsIn {
  float threshold = 0.85f;
  std::uint32_t version = 2;
  std::optional<std::uint64_t> workers;
};
SettingsIn absent_settings_in() {
  SettingsIn s;
  s.version = 0;
  return s;
}
constexpr auto json_record(Tag<SettingsIn>) {
  // A minimum of 0 makes both {} and [] complete inputs. The reader then calls the initial
  // function for the starting record instead of using SettingsIn{}.
  return record<SettingsIn>("Settings", 0, defaulted("threshold", &SettingsIn::threshold),
                            defaulted("version", &SettingsIn::version),
                            optional("workers", &SettingsIn::workers))
      .with_initial(&absent_settings_in);
}
constexpr auto json_record(Tag<Settings>) {
  return record<Settings>("Settings", 0, defaulted("threshold", &Settings::threshold),
                          defaulted("version", &Settings::version),
                          optional("workers", &Settings::workers),
                          defaulted("mode", &Settings::mode))
      .with_initial(&absent_settings);
}

Photo full_photo() {
  Photo p;
  // Backslashes, quotes and non-ASCII characters in one path check that the first two are escaped
  // and the UTF-8 bytes pass through unchanged.
  p.path = "C:\\照片\\a \"b\".jpg";
  p.size = 123456789;
  p.modified_secs = -5;
  p.captured_at = "2023-05-01T12:34:56";
  p.gps = Point{25.03, 121.56, std::nullopt};
  p.iso = 400;
  // This value has no exact float form. Written at 32-bit width it gives 87.3; widened to double
  // first it would give 87.30000305175781.
  p.score = 87.3f;
  p.recommended = true;
  p.tags = {"x", "y"};
  return p;
}

TEST(Codec, WritesEveryMemberInDeclaredOrder) {
  EXPECT_EQ(to_json(full_photo()),
            R"({"path":"C:\\照片\\a \"b\".jpg","size":123456789,"modified_secs":-5,)"
            R"("captured_at":"2023-05-01T12:34:56","gps":{"lat":25.03,"lon":121.56,"alt_m":null},)"
            R"("iso":400,"score":87.3,"recommended":true,"tags":["x","y"]})");
  // Empty optional members appear as null and not as missing keys, and an empty vector as [].
  EXPECT_EQ(to_json(Photo{}),
            R"({"path":"","size":0,"modified_secs":0,"captured_at":null,"gps":null,"iso":null,)"
            R"("score":null,"recommended":false,"tags":[]})");
  Settings s;
  s.workers = 4;
  s.mode = Mode::Careful;
  EXPECT_EQ(to_json(s), R"({"threshold":0.85,"version":2,"workers":4,"mode":"Careful"})");
  // The declared order is threshold, version, workers, mode. The codec's index table for ascending
  // keys is therefore 3, 0, 1, 2, which puts mode first.
  EXPECT_EQ(to_json(s, Form::Compact, /*sort_keys=*/true),
            R"({"mode":"Careful","threshold":0.85,"version":2,"workers":4})");
}

// A key written only while it has a value, read like any optional one.
struct Pick {
  std::string path;
  std::optional<std::string> reason = std::nullopt;
  friend bool operator==(const Pick&, const Pick&) = default;
};
constexpr auto json_record(Tag<Pick>) {
  // The minimum of 1 lets ["/a"] stand for a pick without a reason. Omission applies to the object
  // form as written; on reading, an absent key and null give the same empty member.
  return record<Pick>("Pick", 1, required("path", &Pick::path), omittable("reason", &Pick::reason));
}

TEST(Codec, OmittableMembersAreWrittenOnlyWithAValue) {
  EXPECT_EQ(to_json(Pick{"/a", std::nullopt}), R"({"path":"/a"})");
  EXPECT_EQ(to_json(Pick{"/a", "why"}), R"({"path":"/a","reason":"why"})");
  // Comparing the expected result directly with a Pick is false when it holds an error, so a
  // failed read also fails here.
  for (const char* text : {R"({"path":"/a"})", R"({"path":"/a","reason":null})", R"(["/a"])"})
    EXPECT_EQ(from_json<Pick>(text), Pick{"/a"}) << text;
  EXPECT_EQ(from_json<Pick>(R"({"path":"/a","reason":"why"})"), (Pick{"/a", "why"}));
}

TEST(Codec, RoundTripThroughTextAndValue) {
  Group g;
  g.photos = {full_photo(), Photo{}};
  g.bytes = 42;
  g.algo = "dhash";
  g.stages = {{"exact.blake3", 412}, {"db.write", 0}};
  // Inserted as b then a, but std::map iterates in key order, so the text has a first and is the
  // same on each write.
  g.counts = {{"b", 2}, {"a", 1}};
  for (Form form : {Form::Compact, Form::Pretty}) {
    // The text is the reference for both paths: it is read directly, then parsed to a Value and
    // converted. Writing the second result again must give the same bytes, in compact and in
    // indented form.
    std::string text = to_json(g, form);
    auto back = from_json<Group>(text);
    // The assertion must come before the dereference, and it leaves the test on failure. The
    // streamed error() is evaluated only then, when an error really is held.
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, g);
    auto value = parse_value(text);
    ASSERT_TRUE(value.has_value()) << value.error();
    auto from_v = from_value<Group>(*value);
    ASSERT_TRUE(from_v.has_value()) << from_v.error();
    EXPECT_EQ(*from_v, g);
    EXPECT_EQ(to_json(*from_v, form), text);
  }
}

TEST(Codec, AbsentMembersTakeTheirInitialState) {
  // The keys arrive in reverse of the declared order. The lookup's guess at the next key misses
  // each time and falls back to scanning the table, so order affects speed but not the result.
  auto p = from_json<Photo>(R"({"modified_secs":1,"size":2,"path":"p"})");
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->path, "p");
  EXPECT_FALSE(p->gps.has_value());
  EXPECT_FALSE(p->recommended);

  auto n = from_json<Photo>(R"({"path":"p","size":2,"modified_secs":1,"gps":null,"iso":null})");
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_FALSE(n->gps.has_value());

  // Version 0 can come only from the initial function, since SettingsIn{} would give 2. The
  // threshold shows that members the function leaves alone keep their initialisers.
  auto s = from_json<SettingsIn>("{}");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->version, 0u);
  EXPECT_FLOAT_EQ(s->threshold, 0.85f);
  // An integer in the text is accepted for a float member and converted; the reverse, 1.0 for an
  // integer member, is refused.
  auto whole = from_json<SettingsIn>(R"({"threshold":1})");
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->threshold, 1.0f);
}

TEST(Codec, UndeclaredKeysAreSkippedAtAnyDepth) {
  // Key matching is case-sensitive, so "Lat" and "Recommended" count as undeclared. Their values
  // would be the wrong type for lat and recommended, so a looser match would turn this into an
  // error.
  auto p = from_json<Photo>(
      R"({"x":{"deep":[1,{"y":null,"z":"\u00e9\n"}],"n":-1.5e3},"path":"p","size":2,)"
      R"("gps":{"lat":1,"lon":2,"Lat":true,"extra":[[]]},"modified_secs":1,"Recommended":5})");
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->gps, (Point{1, 2, std::nullopt}));
  EXPECT_FALSE(p->recommended);
}

TEST(Codec, PositionalForm) {
  // Exactly the five elements that must be present. The nested point is positional as well, which
  // shows that the two forms can be chosen separately at each level.
  auto p = from_json<Photo>(R"(["a",1,2,null,[1,2,3]])");
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->gps, (Point{1, 2, 3}));
  EXPECT_TRUE(p->tags.empty());

  // Nine elements fill the record completely, through the Value reader this time.
  auto v = parse_value(R"(["a",1,2,null,null,7,0.5,true,["t"]])");
  ASSERT_TRUE(v.has_value());
  auto q = from_value<Photo>(*v);
  ASSERT_TRUE(q.has_value()) << q.error();
  EXPECT_EQ(q->iso, 7u);
  EXPECT_TRUE(q->recommended);

  auto s = from_json<SettingsIn>("[]");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->version, 0u);
}

struct ErrorCase {
  const char* text;
  const char* error;
};

TEST(Codec, TextErrorsCarryTheirPosition) {
  const std::string ok = R"({"path":"a","size":1,"modified_secs":2})";
  // Most inputs also lack required keys, yet the listed error wins because missing keys are
  // checked only after the closing brace. Columns count bytes consumed on the current line: in the
  // case with é the string ends at column 28 because that letter takes two bytes. A refused scalar
  // is consumed first, so {"iso":-1} reports column 9, while a refused object or array is not, so
  // {"iso":{}} reports 7. Numbers with a fraction or exponent count as floating point even when
  // whole, such as 1e3.
  const ErrorCase cases[] = {
      {R"({"path":"a","size":1})", "missing field `modified_secs` at line 1 column 21"},
      {R"({})", "missing field `path` at line 1 column 2"},
      {R"({"path":"a","path":"b"})", "duplicate field `path` at line 1 column 18"},
      {R"({"path":"a","path" :"b"})", "duplicate field `path` at line 1 column 19"},
      {R"({"iso":5000000000})",
       "invalid value: integer `5000000000`, expected u32 at line 1 column 17"},
      {R"({"iso":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 9"},
      {R"({"iso":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 10"},
      {R"({"iso":1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 10"},
      {R"({"iso":10.0})", "invalid type: floating point `10.0`, expected u32 at line 1 column 11"},
      {R"({"iso":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 9"},
      {R"({"iso":{}})", "invalid type: map, expected u32 at line 1 column 7"},
      {R"({"iso": [1]})", "invalid type: sequence, expected u32 at line 1 column 8"},
      {R"({"iso":"5"})", R"(invalid type: string "5", expected u32 at line 1 column 10)"},
      {R"({"recommended":null})", "invalid type: null, expected a boolean at line 1 column 19"},
      {R"({"recommended":1})", "invalid type: integer `1`, expected a boolean at line 1 column 16"},
      {R"({"size":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 10"},
      {R"({"modified_secs":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 36"},
      {R"({"path":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"size":"a\"b"})", R"(invalid type: string "a\"b", expected u64 at line 1 column 14)"},
      {R"({"size":"\t\u0001\u007f\\é"})",
       R"(invalid type: string "\t\u{1}\u{7f}\\é", expected u64 at line 1 column 28)"},
      {"5", "invalid type: integer `5`, expected struct PhotoFile at line 1 column 1"},
      {R"("x")", R"(invalid type: string "x", expected struct PhotoFile at line 1 column 3)"},
      {"true", "invalid type: boolean `true`, expected struct PhotoFile at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {R"({"path":"a",})", "trailing comma at line 1 column 13"},
      {R"({"path" "a"})", "expected `:` at line 1 column 9"},
      {R"({"path":"a" "size":1})", "expected `,` or `}` at line 1 column 13"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"path":"a)", "EOF while parsing a string at line 1 column 10"},
      {R"({"path":"a")", "EOF while parsing an object at line 1 column 11"},
      {R"({"tags":["a",]})", "trailing comma at line 1 column 14"},
      {R"({"tags":["a" "b"]})", "expected `,` or `]` at line 1 column 14"},
      {R"({"tags":["a")", "EOF while parsing a list at line 1 column 12"},
      {R"({"tags":"a"})", R"(invalid type: string "a", expected a sequence at line 1 column 11)"},
      {R"({"gps":[1.0,2.0]})",
       "invalid length 2, expected struct GeoPoint with 3 elements at line 1 column 16"},
      {R"({"gps":{"lat":1}})", "missing field `lon` at line 1 column 16"},
      {R"(["a",1,2,null])",
       "invalid length 4, expected struct PhotoFile with 9 elements at line 1 column 14"},
      {R"(["a",1,2,null,null,null,null,false,[],5])", "trailing characters at line 1 column 39"},
      {R"(["a",1,2,null,null,null,null,false,[],])", "trailing comma at line 1 column 39"},
      {"{\n  \"iso\": true\n}", "invalid type: boolean `true`, expected u32 at line 2 column 13"},
      {R"({"path":"\q"})", "invalid escape at line 1 column 11"},
      {R"({"path":"\ud800x"})", "unexpected end of hex escape at line 1 column 15"},
      {R"({"path":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 15"},
      {"{\"path\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"{\"path\":\"\xff\"}", "invalid unicode code point at line 1 column 10"},
      {R"({"iso":01})", "invalid number at line 1 column 9"},
      {R"({"iso":-})", "invalid number at line 1 column 9"},
      {R"({"iso":1.})", "invalid number at line 1 column 10"},
      {R"({"iso":1e})", "invalid number at line 1 column 10"},
      {R"({"score":1e400})", "number out of range at line 1 column 14"},
      {R"({"x":[1,2,}] })", "expected value at line 1 column 11"},
  };
  for (const ErrorCase& c : cases) {
    auto r = from_json<Photo>(c.text);
    // error() may be called only when no value is held, so this check has to stop the test before
    // the comparison.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // The valid object is 39 bytes long and the space is byte 40, so the error points at the second
  // object's brace, byte 41. The record itself reads successfully; it is finish() that refuses
  // what follows.
  auto trailing = from_json<Photo>(ok + " {}");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error(), "trailing characters at line 1 column 41");
  EXPECT_TRUE(from_json<Photo>(ok + " \r\n\t ").has_value());
}

TEST(Codec, NestingIsLimited) {
  // The key is undeclared, so the limit has to hold while a value is being skipped too. The outer
  // object is level 1, which makes the 127th bracket level 128, and that bracket is byte 5 + 127 =
  // 132.
  std::string deep = R"({"x":)" + std::string(10000, '[');
  auto r = from_json<Photo>(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 132");
  auto v = parse_value(std::string(10000, '[') + std::string(10000, ']'));
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error(), "recursion limit exceeded at line 1 column 128");
  // The boundary from the other side: 127 levels are accepted, and the 128th bracket above is the
  // first one refused.
  EXPECT_TRUE(parse_value(std::string(127, '[') + std::string(127, ']')).has_value());
}

TEST(Codec, ValueErrorsCarryNoPosition) {
  // The texts are well-formed JSON, so a failure comes from the conversion and not from parsing.
  // In the ten-element case the first nine are read before the length is checked, so they must be
  // valid for the length error to appear.
  const ErrorCase cases[] = {
      {R"({"path":"a","size":1})", "missing field `modified_secs`"},
      {R"({"path":"a","size":1,"modified_secs":2,"iso":1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"path":"a","size":1,"modified_secs":2,"iso":5000000000})",
       "invalid value: integer `5000000000`, expected u32"},
      {R"({"path":"a","size":-1,"modified_secs":2})", "invalid value: integer `-1`, expected u64"},
      {R"({"path":null,"size":1,"modified_secs":2})", "invalid type: null, expected a string"},
      {R"([])", "invalid length 0, expected struct PhotoFile with 9 elements"},
      {R"(["a",1,2,null,{"lat":1,"lon":2}, null,null,false,[],5])",
       "invalid length 10, expected fewer elements in array"},
      {R"(["a",1,2,null,[1.0,2.0]])", "invalid length 2, expected struct GeoPoint with 3 elements"},
      {R"("x")", R"(invalid type: string "x", expected struct PhotoFile)"},
      {R"({"path":"a","size":1,"modified_secs":2,"tags":{}})",
       "invalid type: map, expected a sequence"},
  };
  for (const ErrorCase& c : cases) {
    auto v = parse_value(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error();
    auto r = from_value<Photo>(*v);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // A parsed value has already kept the last of a repeated key.
  auto dup = parse_value(R"({"path":"a","size":1,"modified_secs":2,"path":"b"})");
  // The same repeated key is an error when a record is read directly from text, so the two paths
  // differ on purpose for this input.
  ASSERT_TRUE(dup.has_value());
  auto p = from_value<Photo>(*dup);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->path, "b");
}

TEST(Codec, Pairs) {
  using Stages = std::vector<std::pair<std::string, std::uint64_t>>;
  // A short pair is reported after its closing bracket is consumed, hence column 17 for the first
  // case. A third element is met while the array's end is expected, which gives "trailing
  // characters" and no length.
  const ErrorCase text_cases[] = {
      {R"([["exact.blake3"]])", "invalid length 1, expected a tuple of size 2 at line 1 column 17"},
      {R"([["a",1,2]])", "trailing characters at line 1 column 9"},
      {R"([{"a":1}])", "invalid type: map, expected a tuple of size 2 at line 1 column 1"},
      {R"([["a",-1]])", "invalid value: integer `-1`, expected u64 at line 1 column 8"},
  };
  for (const ErrorCase& c : text_cases) {
    auto r = from_json<Stages>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // A parsed array knows its size, so too many elements are reported with their count here, unlike
  // in the text cases.
  const ErrorCase value_cases[] = {
      {R"([["exact.blake3"]])", "invalid length 1, expected a tuple of size 2"},
      {R"([["a",1,2]])", "invalid length 3, expected fewer elements in array"},
  };
  for (const ErrorCase& c : value_cases) {
    // The parse result is dereferenced without a check, so texts in this table must be valid JSON.
    // The temporary Value lives until the end of the statement, long enough for the conversion.
    auto r = from_value<Stages>(*parse_value(c.text));
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  auto ok = from_json<Stages>(R"([["a",1],["b",2]])");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (Stages{{"a", 1}, {"b", 2}}));
}

TEST(Codec, MapsKeepTheLastOfRepeatedKeys) {
  using Counts = std::map<std::string, std::uint32_t>;
  // Map keys are data and not declared fields, so the duplicate check of records does not apply: b
  // is first 1, then overwritten with 3.
  auto m = from_json<Counts>(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(*m, (Counts{{"a", 2}, {"b", 3}}));
  EXPECT_EQ(to_json(*m), R"({"a":2,"b":3})");
  auto bad = from_json<Counts>(R"([1])");
  ASSERT_FALSE(bad.has_value());
  // The opening bracket is only peeked at, so nothing has been consumed and the column is 0.
  EXPECT_EQ(bad.error(), "invalid type: sequence, expected a map at line 1 column 0");
}

}  // namespace
}  // namespace zeph_core::json
