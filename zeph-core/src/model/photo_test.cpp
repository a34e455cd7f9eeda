/*
 * Pins the JSON form of photo and group records, the rules of their two readers and the values
 * their producers compute. full_photo and full_group fill every JSON field, and the golden,
 * round-trip and non-finite tests start from them. Error cases run through the text reader, which
 * adds a position, and through the value reader, which does not. The producer tests then show that
 * GPS points and pick details stay readable after being written, whatever floats go in.
 */
#include "model/photo.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "json/value.h"

namespace zeph_core::model {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every field of the JSON table is set. modified_nanos stays 0 on purpose: it is not written, so
// any other value would make the round-trip comparison fail.
PhotoFile full_photo() {
  PhotoFile p;
  // A quote, a backslash, a newline and non-ASCII text in one path exercise the string escaping.
  p.path = "/photos/台北 \"1\"\\a\n.jpg";
  p.size = 4'000'000;
  p.modified_secs = -5;
  p.extension = "jpg";
  p.captured_at = "2026-06-15T10:00:00";
  p.gps = GeoPoint{25.0330, 121.5654, 9.5};
  p.blake3 = std::string(64, 'a');
  // Above 65535, so a 16-bit field could not hold it.
  p.iso = 70000;
  p.shutter_secs = 0.004;
  p.fnumber = 2.0;
  p.width = 4032;
  p.height = 3024;
  p.tech_score = 87.3f;
  p.aesthetic_score = 0.85f;
  p.composite_score = 87.3f;
  p.recommended = true;
  p.cluster_id = 7;
  return p;
}

SimilarityGroup full_group() {
  SimilarityGroup g;
  // The second photo is all defaults, so a round trip of the group also covers the null form of
  // each optional photo field.
  g.photos = {full_photo(), PhotoFile{}};
  g.reclaimable_bytes = 123;
  g.burst = BurstInfo{3, 4, 2};
  g.auto_marked = true;
  g.geo_place = "Taipei";
  g.best_details = make_best_pick_details(3.21, 0.95);
  g.cluster_id = 7;
  g.algo = "dhash";
  return g;
}

TEST(PhotoRecords, GoldenFullAndEmptyPhoto) {
  // Floats come out in short form: 87.3f is written as 87.3, not with the longer digits of its
  // value as a double, and the whole number 2.0 keeps its ".0".
  EXPECT_EQ(json::to_json(full_photo()),
            R"({"path":"/photos/台北 \"1\"\\a\n.jpg","size":4000000,"modified_secs":-5,)"
            R"("extension":"jpg","captured_at":"2026-06-15T10:00:00",)"
            R"("gps":{"lat":25.033,"lon":121.5654,"alt_m":9.5},)"
            R"("blake3":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
            R"("iso":70000,"shutter_secs":0.004,"fnumber":2.0,"width":4032,"height":3024,)"
            R"("tech_score":87.3,"aesthetic_score":0.85,"composite_score":87.3,)"
            R"("recommended":true,"cluster_id":7})");
  EXPECT_EQ(json::to_json(PhotoFile{}),
            R"({"path":"","size":0,"modified_secs":0,"extension":"","captured_at":null,)"
            R"("gps":null,"blake3":null,"iso":null,"shutter_secs":null,"fnumber":null,)"
            R"("width":null,"height":null,"tech_score":null,"aesthetic_score":null,)"
            R"("composite_score":null,"recommended":false,"cluster_id":null})");
}

TEST(PhotoRecords, GoldenGroup) {
  SimilarityGroup g = full_group();
  // The photo form has its own golden test, so only the group's keys are left to compare.
  g.photos.clear();
  // The score is 3.21 × (0.6 × 0.95 + 0.4) = 3.21 × 0.97, about 3.1137; the long digits are the
  // double that the arithmetic really gives.
  EXPECT_EQ(json::to_json(g),
            R"({"photos":[],"reclaimable_bytes":123,)"
            R"("burst":{"photo_count":3,"span_secs":4,"avg_gap_secs":2},"auto_marked":true,)"
            R"("geo_place":"Taipei","best_details":{"strategy":"quality_ai",)"
            R"("score":3.1136999999999997,"sharpness":3.21,"exposure":0.95,)"
            R"("reason":"AI 綜合：銳利度 3.2 · 曝光 95%","face_count":0,"face_confidence":0.0},)"
            R"("cluster_id":7,"algo":"dhash"})");
  EXPECT_EQ(json::to_json(SimilarityGroup{}),
            R"({"photos":[],"reclaimable_bytes":0,"burst":null,"auto_marked":false,)"
            R"("geo_place":null,"best_details":null,"cluster_id":null,"algo":""})");
}

TEST(PhotoRecords, RoundTripThroughTextAndValueKeepsEveryBit) {
  SimilarityGroup g = full_group();
  // The largest float below 1. Writing it with too few digits would round it to 1.0, and the bit
  // comparison below would fail.
  g.photos[0].tech_score = std::bit_cast<float>(0x3f7fffffu);  // 0.99999994
  std::string text = json::to_json(g);
  auto back = json::from_json<SimilarityGroup>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, g);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(*back->photos[0].tech_score), 0x3f7fffffu);
  // Writing the group that was read must give the same text again, so stored text does not drift
  // over repeated saves.
  EXPECT_EQ(json::to_json(*back), text);

  // groups_from_value expects a list, so the single group is wrapped in brackets.
  auto value = json::parse_value("[" + text + "]");
  ASSERT_TRUE(value);
  auto groups = groups_from_value(*value);
  ASSERT_TRUE(groups) << groups.error();
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ((*groups)[0], g);
}

TEST(PhotoRecords, NonFiniteFloats) {
  PhotoFile p = full_photo();
  p.shutter_secs = kNaN;
  p.tech_score = std::numeric_limits<float>::infinity();
  // An optional float that is not finite is written as null, which reads back as absent: the value
  // is lost but the record stays readable.
  std::string text = json::to_json(p);
  EXPECT_NE(text.find(R"("shutter_secs":null)"), std::string::npos);
  auto back = json::from_json<PhotoFile>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->shutter_secs.has_value());
  EXPECT_FALSE(back->tech_score.has_value());

  // A required float written as null cannot be read back: why producers never make one.
  GeoPoint bad{kNaN, 1.0, std::nullopt};
  EXPECT_EQ(json::to_json(bad), R"({"lat":null,"lon":1.0,"alt_m":null})");
  // Column 11 is the last letter of null in {"lat":null, so the position marks the end of the
  // refused value.
  EXPECT_EQ(json::from_json<GeoPoint>(json::to_json(bad)).error(),
            "invalid type: null, expected f64 at line 1 column 11");
}

TEST(PhotoRecords, ProducersNeverMakeNonFiniteRequiredFloats) {
  EXPECT_FALSE(make_geo_point(kNaN, 121.0));
  EXPECT_FALSE(make_geo_point(25.0, -kInf));
  // A bad altitude costs only the altitude; the point itself is kept.
  auto alt_dropped = make_geo_point(25.0, 121.0, kNaN);
  ASSERT_TRUE(alt_dropped);
  EXPECT_EQ(*alt_dropped, (GeoPoint{25.0, 121.0, std::nullopt}));
  EXPECT_EQ(*make_geo_point(-33.5, -70.25, 12.0), (GeoPoint{-33.5, -70.25, 12.0}));

  // 1e308 is finite but can overflow the score: with both inputs at 1e308, or sharpness 3.0 and
  // exposure 1e308, the product passes the largest double and the score falls back to 0.
  for (double s : {kNaN, kInf, -kInf, 1e308, 3.0}) {
    for (double e : {kNaN, kInf, 1e308, 0.5}) {
      BestPickDetails d = make_best_pick_details(s, e);
      for (double v : {d.score, d.sharpness, d.exposure, d.face_confidence})
        EXPECT_TRUE(std::isfinite(v)) << s << " " << e;
      auto back = json::from_json<BestPickDetails>(json::to_json(d));
      ASSERT_TRUE(back) << back.error();
      // NaN is unequal even to itself, so this comparison also needs every float to be a real
      // number.
      EXPECT_EQ(*back, d);
    }
  }
}

TEST(PhotoRecords, PickDetailsAndReason) {
  BestPickDetails d = make_best_pick_details(3.24, 0.954);
  EXPECT_EQ(d.strategy, "quality_ai");
  // 3.24 × (0.6 × 0.954 + 0.4) = 3.24 × 0.9724, about 3.1506. The score uses the unrounded inputs;
  // only the reason text is rounded.
  EXPECT_DOUBLE_EQ(d.score, 3.24 * (0.6 * 0.954 + 0.4));
  EXPECT_EQ(d.reason, "AI 綜合：銳利度 3.2 · 曝光 95%");
  EXPECT_EQ(d.face_count, 0u);
  EXPECT_EQ(d.face_confidence, 0.0);
  EXPECT_EQ(pick_reason(0, 1), "AI 綜合：銳利度 0.0 · 曝光 100%");
  // 1.5 goes up to 2 and, on the next line, 0.5 goes down to 0: both ties move to the even
  // neighbour.
  EXPECT_EQ(pick_reason(12.06, 0.015), "AI 綜合：銳利度 12.1 · 曝光 2%");
  EXPECT_EQ(pick_reason(12.06, 0.005), "AI 綜合：銳利度 12.1 · 曝光 0%");  // 0.5 ties to even
  EXPECT_EQ(pick_reason(3.25, 0.125), "AI 綜合：銳利度 3.2 · 曝光 12%");  // ties to even
}

TEST(PhotoRecords, MinimalInputsTakeAbsentStatesAndDefaults) {
  // Only the required keys are given; algo may be left out and then keeps its empty default.
  auto g = json::from_json<SimilarityGroup>(
      R"({"photos":[],"reclaimable_bytes":0,"auto_marked":false})");
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(*g, SimilarityGroup{});

  // A record may also be an array of values in field-table order. Six values reach as far as gps,
  // the shortest array a photo accepts, and the fields after it keep their defaults.
  auto p = json::from_json<PhotoFile>(R"(["C:\\a.jpg",10,0,"jpg",null,null])");
  ASSERT_TRUE(p) << p.error();
  PhotoFile want;
  want.path = "C:\\a.jpg";
  want.size = 10;
  want.extension = "jpg";
  EXPECT_EQ(*p, want);

  auto q = json::from_json<PhotoFile>(R"({"path":"a","size":1,"modified_secs":-5,)"
                                      R"("extension":"","iso":70000})");
  ASSERT_TRUE(q) << q.error();
  EXPECT_FALSE(q->recommended);
  EXPECT_EQ(q->modified_secs, -5);
  EXPECT_EQ(q->iso, 70000u);
}

TEST(PhotoRecords, UnknownKeysAreSkippedAtEveryDepth) {
  // Unknown keys sit in the group, the photo and the GPS point, with nested values that must be
  // skipped whole. The whole numbers 1 and 2 are accepted for the floating-point lat and lon.
  const char* text =
      R"({"x":{"y":[1,{"z":null}]},"photos":[{"path":"a","size":1,"modified_secs":2,)"
      R"("extension":"jpg","gps":{"lat":1,"lon":2,"alt_m":null,"extra":true},"tag":"t"}],)"
      R"("reclaimable_bytes":5,"auto_marked":true,"page_selected":[0]})";
  auto g = json::from_json<SimilarityGroup>(text);
  ASSERT_TRUE(g) << g.error();
  ASSERT_EQ(g->photos.size(), 1u);
  EXPECT_EQ(g->photos[0].gps, (GeoPoint{1, 2, std::nullopt}));
  auto v = json::parse_value(std::string("[") + text + "]");
  ASSERT_TRUE(v);
  auto groups = groups_from_value(*v);
  ASSERT_TRUE(groups) << groups.error();
  EXPECT_EQ((*groups)[0], *g);
}

TEST(PhotoRecords, RepeatedKeyRefusedInTextReadLastInValue) {
  const char* text = R"({"photos":[],"reclaimable_bytes":0,"auto_marked":false,)"
                     R"("algo":"dhash","algo":"blake3"})";
  // Column 76 is the closing quote of the second "algo" key, so the text reader stops before it
  // looks at that key's value.
  EXPECT_EQ(json::from_json<SimilarityGroup>(text).error(),
            "duplicate field `algo` at line 1 column 76");
  // Parsing to a value has already dropped the first "algo", so the value reader has no repeat to
  // refuse.
  auto v = json::parse_value(std::string("[") + text + "]");
  ASSERT_TRUE(v);
  auto groups = groups_from_value(*v);
  ASSERT_TRUE(groups) << groups.error();
  EXPECT_EQ((*groups)[0].algo, "blake3");
}

// Errors of the photo and group family. The text reader appends the position; the value
// reader gives the same message without one.
TEST(PhotoRecords, ErrorTable) {
  // The required photo fields without braces, so that a case can append the one field it is about.
  const std::string photo = R"("path":"a","size":1,"modified_secs":0,"extension":"jpg")";
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // without position
  };
  // A few rules behind the rows: 5000000000 is over the u32 limit of 4294967295; 10.0 is refused
  // for an integer although it is whole; a defaulted field may be missing but not null; and a
  // short array is reported with the full element count, 17 for a photo, though six values would
  // do.
  const Case cases[] = {
      {"empty photo", "[{}]", "missing field `path`"},
      {"photo lacks extension", R"([{"path":"a","size":1,"modified_secs":0}])",
       "missing field `extension`"},
      {"iso too large", "[{" + photo + R"(,"iso":5000000000}])",
       "invalid value: integer `5000000000`, expected u32"},
      {"negative size", R"([{"path":"a","size":-1,"modified_secs":0,"extension":""}])",
       "invalid value: integer `-1`, expected u64"},
      {"size with fraction", R"([{"path":"a","size":10.0,"modified_secs":0,"extension":""}])",
       "invalid type: floating point `10.0`, expected u64"},
      {"recommended null", "[{" + photo + R"(,"recommended":null}])",
       "invalid type: null, expected a boolean"},
      {"path not text", R"([{"path":5}])", "invalid type: integer `5`, expected a string"},
      {"photo is a string", R"(["x"])", "invalid type: string \"x\", expected struct PhotoFile"},
      {"photo too short", R"([["a",1,0,"jpg",null]])",
       "invalid length 5, expected struct PhotoFile with 17 elements"},
      {"gps of two numbers", "[{" + photo + R"(,"gps":[1.0,2.0]}])",
       "invalid length 2, expected struct GeoPoint with 3 elements"},
      {"gps lat null", "[{" + photo + R"(,"gps":{"lat":null,"lon":1}}])",
       "invalid type: null, expected f64"},
      {"gps is true", "[{" + photo + R"(,"gps":true}])",
       "invalid type: boolean `true`, expected struct GeoPoint"},
      {"tech_score text", "[{" + photo + R"(,"tech_score":"1"}])",
       "invalid type: string \"1\", expected f32"},
  };
  for (const Case& c : cases) {
    auto photos = json::from_json<std::vector<PhotoFile>>(c.text);
    ASSERT_FALSE(photos) << c.what;
    EXPECT_EQ(photos.error().substr(0, c.error.size()), c.error) << c.what;
    EXPECT_NE(photos.error().find(" at line 1 column "), std::string::npos) << c.what;
    auto v = json::parse_value(c.text);
    // The text must be valid JSON, so that the failure below comes from the record's fields and
    // not from the syntax.
    ASSERT_TRUE(v) << c.what;
    auto from_value = json::from_value<std::vector<PhotoFile>>(*v);
    ASSERT_FALSE(from_value) << c.what;
    EXPECT_EQ(from_value.error(), c.error) << c.what;
  }

  const std::string group_head = R"("photos":[],"reclaimable_bytes":0,"auto_marked":false)";
  // The same two checks for groups and the records nested in them. A group array needs four
  // values, up to auto_marked, so three are refused, with the full count of 8 in the message.
  const Case group_cases[] = {
      {"group lacks auto_marked", R"([{"photos":[],"reclaimable_bytes":0}])",
       "missing field `auto_marked`"},
      {"details lack face_count",
       "[{" + group_head +
           R"(,"best_details":{"strategy":"quality_ai","score":1,"sharpness":1,)"
           R"("exposure":1,"reason":"r","face_confidence":0.0}}])",
       "missing field `face_count`"},
      {"burst too short", "[{" + group_head + R"(,"burst":[2,3]}])",
       "invalid length 2, expected struct BurstInfo with 3 elements"},
      {"group too short", R"([[[],0,null]])",
       "invalid length 3, expected struct SimilarityGroup with 8 elements"},
      {"details too short", "[{" + group_head + R"(,"best_details":["quality_ai",1,1,1,"r",0]}])",
       "invalid length 6, expected struct BestPickDetails with 7 elements"},
      {"photos not a list", R"([{"photos":{}}])", "invalid type: map, expected a sequence"},
      {"groups not a list", R"({})", "invalid type: map, expected a sequence"},
      {"algo null", "[{" + group_head + R"(,"algo":null}])",
       "invalid type: null, expected a string"},
      {"group is a number", "[1.5]",
       "invalid type: floating point `1.5`, expected struct SimilarityGroup"},
  };
  for (const Case& c : group_cases) {
    auto groups = json::from_json<std::vector<SimilarityGroup>>(c.text);
    ASSERT_FALSE(groups) << c.what;
    EXPECT_EQ(groups.error().substr(0, c.error.size()), c.error) << c.what;
    EXPECT_NE(groups.error().find(" at line 1 column "), std::string::npos) << c.what;
    auto v = json::parse_value(c.text);
    ASSERT_TRUE(v) << c.what;
    // Goes through groups_from_value, so the entry point for command arguments is held to the same
    // messages.
    auto from_value = groups_from_value(*v);
    ASSERT_FALSE(from_value) << c.what;
    EXPECT_EQ(from_value.error(), c.error) << c.what;
  }
}

TEST(PhotoRecords, TooManyPositionalValuesAreRefused) {
  // The text reader stops at the fourth value, in column 8, once the three fields are filled. The
  // value reader below has the whole array and can report its length of 4.
  EXPECT_EQ(json::from_json<GeoPoint>("[1,2,3,4]").error(),
            "trailing characters at line 1 column 8");
  auto v = json::parse_value("[1,2,3,4]");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::from_value<GeoPoint>(*v).error(),
            "invalid length 4, expected fewer elements in array");
}

}  // namespace
}  // namespace zeph_core::model
