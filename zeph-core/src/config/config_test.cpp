/*
 * Pins the settings record's JSON forms to exact text, and the rules for reading it back. Defaults
 * are compared as whole strings, so a changed default, key order or number format fails here.
 * Error cases run the same input through the text reader and the value reader, which should differ
 * in the position given and, for an overlong array, in the message too. The last test covers how
 * strategy ids map to the enum.
 */
#include "config/config.h"

#include <string>

#include <gtest/gtest.h>

namespace zeph_core::config {
namespace {

// Keys stand in the order of the record's field table, and absent optionals are written as null
// rather than left out. The floats expect short decimal text, 0.85 and not the digits of its
// widened value, and a zero float keeps its fraction as 0.0.
constexpr const char* kDefaultCompact =
    R"({"similarity_threshold":0.85,"exclude_folders":[],"supported_extensions":["jpg","jpeg",)"
    R"("png","gif","bmp","webp","tiff","tif","heic","heif","avif","avifs","raw","dng","cr2",)"
    R"("nef","arw"],"auto_suggest_keep":true,"auto_mark_threshold":0.95,)"
    R"("telemetry_enabled":false,"telemetry_consent_shown":false,"include_subfolders":true,)"
    R"("last_folder":null,"pick_strategy":"sharpness_combined","max_workers":null,)"
    R"("feedback_formspree_id":"","keep_count":1,"keep_ratio":0.0,"config_version":2})";

// Same content as the compact text, with two spaces of indent, one list element a line and no
// final newline; an empty list stays [] on its line.
constexpr const char* kDefaultPretty = R"({
  "similarity_threshold": 0.85,
  "exclude_folders": [],
  "supported_extensions": [
    "jpg",
    "jpeg",
    "png",
    "gif",
    "bmp",
    "webp",
    "tiff",
    "tif",
    "heic",
    "heif",
    "avif",
    "avifs",
    "raw",
    "dng",
    "cr2",
    "nef",
    "arw"
  ],
  "auto_suggest_keep": true,
  "auto_mark_threshold": 0.95,
  "telemetry_enabled": false,
  "telemetry_consent_shown": false,
  "include_subfolders": true,
  "last_folder": null,
  "pick_strategy": "sharpness_combined",
  "max_workers": null,
  "feedback_formspree_id": "",
  "keep_count": 1,
  "keep_ratio": 0.0,
  "config_version": 2
})";

TEST(Config, DefaultTexts) {
  EXPECT_EQ(config_to_json(default_config()), kDefaultCompact);
  EXPECT_EQ(config_to_json(default_config(), json::Form::Pretty), kDefaultPretty);
  auto back = parse_config_json(kDefaultPretty);
  ASSERT_TRUE(back.has_value()) << back.error();
  // Equality holds because the text names config_version; without that key the version would read
  // as 0 and the records would differ.
  EXPECT_EQ(*back, default_config());
}

TEST(Config, AbsentKeysTakeDefaultsButVersionZero) {
  auto c = parse_config_json("{}");
  ASSERT_TRUE(c.has_value());
  Config expected = default_config();
  expected.config_version = 0;
  EXPECT_EQ(*c, expected);
  // An empty array is a positional record with no field given, so it must read the same as an
  // empty object.
  auto arr = parse_config_json("[]");
  ASSERT_TRUE(arr.has_value());
  EXPECT_EQ(*arr, expected);
  auto v = config_from_value(json::Value::object());
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, expected);
}

TEST(Config, ReadingRules) {
  // One input carries several rules: an integer is taken for a float, Keep_Count does not match
  // keep_count because case counts, an unknown key is skipped with its nested value, and neither a
  // newer version nor an unknown strategy is refused.
  auto c = parse_config_json(
      R"({"similarity_threshold":1,"Keep_Count":7,"max_workers":0,"last_folder":"",)"
      R"("config_version":7,"pick_strategy":"anything","unknown":{"a":[1,2]}})");
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(c->similarity_threshold, 1.0f);
  EXPECT_EQ(c->keep_count, 1u);
  // A written 0 stays a present value: an empty optional would not equal 0u. The empty folder
  // string below is held to the same rule.
  EXPECT_EQ(c->max_workers, 0u);
  EXPECT_EQ(c->last_folder, "");
  EXPECT_EQ(c->config_version, 7u);
  EXPECT_EQ(c->pick_strategy, "anything");
  EXPECT_EQ(config_to_json(*c).find(R"("config_version":7)") != std::string::npos, true);

  auto nulls = parse_config_json(R"({"max_workers":null,"last_folder":null})");
  ASSERT_TRUE(nulls.has_value());
  EXPECT_FALSE(nulls->max_workers.has_value());
  EXPECT_FALSE(nulls->last_folder.has_value());

  // Array elements fill the fields in table order, so two values set the threshold and the
  // excluded folders, and the remaining fields keep their defaults.
  auto positional = parse_config_json(R"([0.5,["/x"]])");
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_EQ(positional->similarity_threshold, 0.5f);
  EXPECT_EQ(positional->exclude_folders, std::vector<std::string>{"/x"});
  EXPECT_EQ(positional->supported_extensions, default_supported_extensions());
}

TEST(Config, ErrorTexts) {
  struct Case {
    const char* text;
    const char* text_error;   // parse_config_json
    const char* value_error;  // config_from_value; nullptr: the text is not valid JSON
  };
  // Columns count from 1. For a number or string the position is its last character: in the first
  // case the digit of -1 is character 16. For a map it is the character before the opening brace,
  // 14 and not 15. The long array holds 16 values for 15 fields: the text reader stops at the
  // extra 9, character 64, while the value reader already knows the full length and reports that.
  const Case cases[] = {
      {R"({"keep_count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 16",
       "invalid value: integer `-1`, expected u32"},
      {R"({"keep_count":1.5})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 17",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"keep_count":{}})", "invalid type: map, expected u32 at line 1 column 14",
       "invalid type: map, expected u32"},
      {R"({"similarity_threshold":"high"})",
       R"(invalid type: string "high", expected f32 at line 1 column 30)",
       R"(invalid type: string "high", expected f32)"},
      {R"({"max_workers":-3})", "invalid value: integer `-3`, expected u64 at line 1 column 17",
       "invalid value: integer `-3`, expected u64"},
      {R"({"auto_suggest_keep":null})",
       "invalid type: null, expected a boolean at line 1 column 25",
       "invalid type: null, expected a boolean"},
      {R"({"exclude_folders":[1]})",
       "invalid type: integer `1`, expected a string at line 1 column 21",
       "invalid type: integer `1`, expected a string"},
      {R"({"exclude_folders":"x"})",
       R"(invalid type: string "x", expected a sequence at line 1 column 22)",
       R"(invalid type: string "x", expected a sequence)"},
      {R"({"pick_strategy":null})", "invalid type: null, expected a string at line 1 column 21",
       "invalid type: null, expected a string"},
      {"5", "invalid type: integer `5`, expected struct Config at line 1 column 1",
       "invalid type: integer `5`, expected struct Config"},
      {"[0.85,[],[],true,0.95,false,false,true,null,\"\",null,\"\",1,0.0,2,9]",
       "trailing characters at line 1 column 64",
       "invalid length 16, expected fewer elements in array"},
      {R"({"keep_count":1,"keep_count":2})", "duplicate field `keep_count` at line 1 column 28",
       nullptr},
      {"{} {}", "trailing characters at line 1 column 4", nullptr},
  };
  for (const Case& c : cases) {
    auto r = parse_config_json(c.text);
    // A fatal check, because calling error() on a result that holds a value is undefined.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.text_error) << c.text;
    // The last two inputs end here, since they yield no parsed value to hand to the second reader.
    if (c.value_error == nullptr) continue;
    auto v = json::parse_value(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    auto rv = config_from_value(*v);
    ASSERT_FALSE(rv.has_value()) << c.text;
    EXPECT_EQ(rv.error(), c.value_error) << c.text;
  }
}

TEST(PickStrategy, TextIdsAndVariantNames) {
  struct Case {
    const char* id;
    PickStrategy strategy;
  };
  // The empty id gives the combined strategy, while an id that matches nothing gives LargestFile.
  // Matching is exact: a capital letter or a trailing space is enough to miss, as the last two
  // rows show.
  const Case cases[] = {
      {"", PickStrategy::SharpnessCombined},
      {"sharpness_laplacian", PickStrategy::SharpnessLaplacian},
      {"sharpness_tenengrad", PickStrategy::SharpnessTenengrad},
      {"sharpness_fft", PickStrategy::SharpnessFftHighFreq},
      {"sharpness_combined", PickStrategy::SharpnessCombined},
      {"group_medoid", PickStrategy::GroupMedoid},
      {"quality_ai", PickStrategy::QualityAI},
      {"preserve_original", PickStrategy::PreserveOriginal},
      {"largest_file", PickStrategy::LargestFile},
      {"Sharpness_FFT", PickStrategy::LargestFile},
      {"sharpness_fft ", PickStrategy::LargestFile},
  };
  for (const Case& c : cases) {
    Config cfg;
    cfg.pick_strategy = c.id;
    EXPECT_EQ(strategy_from_config(cfg), c.strategy) << c.id;
  }
  std::string names;
  // Joining the quoted names checks the order of kAllPickStrategies along with each spelling.
  // These JSON names are not the setting's ids: SharpnessFftHighFreq here is sharpness_fft there.
  for (PickStrategy s : kAllPickStrategies) names += json::to_json(s);
  EXPECT_EQ(names, R"("LargestFile""SharpnessLaplacian""SharpnessTenengrad""SharpnessFftHighFreq")"
                   R"("SharpnessCombined""GroupMedoid""QualityAI""PreserveOriginal")");
  EXPECT_EQ(strategy_id(PickStrategy::SharpnessFftHighFreq), "sharpness_fft");
  // Fixes the number of the last of the eight listed strategies, so inserting one before it
  // without explicit values shows up here.
  EXPECT_EQ(static_cast<int>(PickStrategy::PreserveOriginal), 7);
}

}  // namespace
}  // namespace zeph_core::config
