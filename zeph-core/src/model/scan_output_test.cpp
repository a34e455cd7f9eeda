/*
 * Checks how a scan result becomes JSON text, how that text and the two session lists are read
 * back, and how timings are merged. One small hand-built result serves the exact-text, whitespace
 * and session tests, while Gen draws random results for the round trip and the stepwise writer.
 * The fixed texts pin key order and defaults, and the error table pins the messages for malformed
 * input. The random tests only compare the code with itself, so they would accept a renamed key
 * and rely on the fixed texts to catch it.
 */
#include "model/scan_output.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace zeph_core::model {
namespace {

// Taken from the config serializer, so the expected texts below need no edit when a setting is
// added or its default changes.
const std::string kDefaultConfig = config::config_to_json(config::default_config());

// The same photo stands in files and twice in the group, and its optional fields stay unset so
// that they show as null. skipped is 2 with a single path listed: the count and the list are
// separate values, and neither writing nor reading ties them together.
ScanOutput small_output() {
  ScanOutput out;
  PhotoFile p;
  p.path = "/p/a.jpg";
  p.size = 10;
  p.extension = "jpg";
  out.files = {p};
  SimilarityGroup g;
  g.photos = {p, p};
  g.reclaimable_bytes = 10;
  g.algo = "blake3";
  out.groups = {g};
  out.file_count = 1;
  out.group_count = 1;
  out.skipped = 2;
  out.skipped_paths = {"/p/bad.jpg"};
  out.scan_ms = 5;
  out.hash_ms = 6;
  out.profiling = {{"scan.walk", 3, 1}};
  PipelineReport report;
  report.stage_ms = pipeline_stage_ms({412, 35, 120, 88, 1});
  report.exact_groups = 1;
  report.clusters = 1;
  report.scored_photos = 1;
  out.pipeline_report = report;
  out.session_id = "0123456789abcdef";
  out.skipped_reasons = {"no permission to read this file"};
  return out;
}

TEST(ScanOutput, GoldenText) {
  const std::string photo =
      R"({"path":"/p/a.jpg","size":10,"modified_secs":0,"extension":"jpg","captured_at":null,)"
      R"("gps":null,"blake3":null,"iso":null,"shutter_secs":null,"fnumber":null,"width":null,)"
      R"("height":null,"tech_score":null,"aesthetic_score":null,"composite_score":null,)"
      R"("recommended":false,"cluster_id":null})";
  EXPECT_EQ(serialize_scan_output(small_output()),
            R"({"files":[)" + photo + R"(],"groups":[{"photos":[)" + photo + "," + photo +
                R"(],"reclaimable_bytes":10,"burst":null,"auto_marked":false,"geo_place":null,)"
                R"("best_details":null,"cluster_id":null,"algo":"blake3"}],"file_count":1,)"
                R"("group_count":1,"skipped":2,"skipped_paths":["/p/bad.jpg"],"scan_ms":5,)"
                R"("hash_ms":6,"profiling":[{"name":"scan.walk","millis":3,"count":1}],)"
                R"("config":)" +
                kDefaultConfig +
                R"(,"pipeline_report":{"stage_ms":[["exact.blake3",412],["cluster.group",35],)"
                R"(["score.rank",120],["db.write",88],["pref.load",1]],"exact_groups":1,)"
                R"("clusters":1,"scored_photos":1,"aesthetic_photos":0,"db_written":false,)"
                R"("aesthetic_bump":0.0},"notice":null,)"
                R"("skipped_reasons":["no permission to read this file"],)"
                R"("session_id":"0123456789abcdef"})");

  // After the bulk fallback there is no report; notice is always written.
  ScanOutput empty;
  EXPECT_EQ(serialize_scan_output(empty),
            R"({"files":[],"groups":[],"file_count":0,"group_count":0,"skipped":0,)"
            R"("skipped_paths":[],"scan_ms":0,"hash_ms":0,"profiling":[],"config":)" +
                kDefaultConfig +
                R"(,"pipeline_report":null,"notice":null,"skipped_reasons":[],"session_id":""})");

  std::string appended = "x";
  append_scan_output(appended, empty);
  EXPECT_EQ(appended, "x" + serialize_scan_output(empty));
}

TEST(ScanOutput, ReadsWithDefaultsAndSkipsUnknownKeys) {
  // Left out here are skipped_paths, skipped_reasons, notice and session_id, which the record does
  // not require. Unknown keys sit in a group, in a profiling entry and at the top, and the reader
  // has to step over their values even when these are nested.
  const std::string text =
      R"({"files":[],"groups":[{"photos":[],"reclaimable_bytes":0,"auto_marked":false,)"
      R"("extra":{"a":[1,2]}}],"file_count":0,"group_count":1,"skipped":0,"scan_ms":1,)"
      R"("hash_ms":2,"profiling":[{"name":"n","millis":1,"count":1,"x":null}],"config":{},)"
      R"("pipeline_report":null,"unknown":[{"deep":true}]})";
  auto out = parse_scan_output_json(text);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->skipped_paths.empty());
  EXPECT_EQ(out->session_id, "");
  EXPECT_FALSE(out->pipeline_report);
  EXPECT_EQ(out->groups.size(), 1u);
  // Inside a stored result a settings record without a version reads as version 0.
  EXPECT_EQ(out->config.config_version, 0u);
  EXPECT_EQ(out->config.pick_strategy, "sharpness_combined");

  // A record is also read from an array, with its values in declared order. These ten reach as far
  // as config, the last required member; the seventh and eighth give scan_ms 1 and hash_ms 2, and
  // the four members after config take their defaults.
  auto positional = parse_scan_output_json(R"([[],[],0,0,0,[],1,2,[],{}])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->scan_ms, 1u);
  EXPECT_EQ(positional->session_id, "");

  std::string padded = " \t\r\n" + serialize_scan_output(small_output()) + "\n  ";
  auto back = parse_scan_output_json(padded);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, small_output());
}

// Errors of the scan-output family; every text reader appends the position.
TEST(ScanOutput, ErrorTable) {
  // Holds each required member except config, without the braces, so a case can add its own config
  // and one faulty member.
  const std::string head =
      R"("files":[],"groups":[],"file_count":0,"group_count":0,"skipped":0,"scan_ms":0,)"
      R"("hash_ms":0,"profiling":[])";
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  // Reading stops at the first fault. A bad value is reported where it stands, before missing
  // members are looked for, which is why {"scan_ms":1.5} gives the type error and not a missing
  // field. Of several missing members the first in declared order is named: {"groups":[]} lacks
  // files, config and more, and reports files. An array needs ten values for a result, yet the
  // message for nine names all 14 members; a fifteenth value counts as trailing characters.
  const Case cases[] = {
      {"lacks config", "{" + head + "}", "missing field `config`"},
      {"lacks files and config", R"({"groups":[]})", "missing field `files`"},
      {"session_id null", "{" + head + R"(,"config":{},"session_id":null})",
       "invalid type: null, expected a string"},
      {"skipped_paths null", "{" + head + R"(,"config":{},"skipped_paths":null})",
       "invalid type: null, expected a sequence"},
      {"stage pair of three",
       "{" + head + R"(,"config":{},"pipeline_report":{"stage_ms":[["a",1,2]]}})",
       "trailing characters"},
      {"stage pair of one",
       "{" + head + R"(,"config":{},"pipeline_report":{"stage_ms":[["exact.blake3"]]}})",
       "invalid length 1, expected a tuple of size 2"},
      {"stage ms negative",
       "{" + head + R"(,"config":{},"pipeline_report":{"stage_ms":[["a",-1]]}})",
       "invalid value: integer `-1`, expected u64"},
      {"bump null",
       "{" + head + R"(,"config":{},"pipeline_report":{"stage_ms":[],)" +
           R"("exact_groups":0,"clusters":0,"scored_photos":0,"aesthetic_photos":0,)"
           R"("db_written":false,"aesthetic_bump":null}})",
       "invalid type: null, expected f32"},
      {"db_written text",
       "{" + head + R"(,"config":{},"pipeline_report":{"stage_ms":[],"db_written":"no"}})",
       "invalid type: string \"no\", expected a boolean"},
      {"report lacks clusters",
       "{" + head + R"(,"config":{},"pipeline_report":{"stage_ms":[],"exact_groups":0}})",
       "missing field `clusters`"},
      {"report too short", "{" + head + R"(,"config":{},"pipeline_report":[[],0,0,0,0,false]})",
       "invalid length 6, expected struct PipelineReport with 7 elements"},
      {"report a string", "{" + head + R"(,"config":{},"pipeline_report":"r"})",
       "invalid type: string \"r\", expected struct PipelineReport"},
      {"phase lacks count", R"({"files":[],"groups":[],"profiling":[{"name":"a","millis":1}]})",
       "missing field `count`"},
      {"phase too short", R"({"profiling":[["a",1]]})",
       "invalid length 2, expected struct PhaseTiming with 3 elements"},
      {"scan_ms fraction", R"({"scan_ms":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {"output too short", R"([[],[],0,0,0,[],1,2,[]])",
       "invalid length 9, expected struct ScanOutput with 14 elements"},
      {"output a number", "5", "invalid type: integer `5`, expected struct ScanOutput"},
      {"config of wrong type", "{" + head + R"(,"config":["x"]})",
       "invalid type: string \"x\", expected f32"},
      {"key twice", R"({"files":[],"files":[]})", "duplicate field `files`"},
      {"more text after it", "{" + head + R"(,"config":{}} x)", "trailing characters"},
      {"output too long", "[[],[],0,0,0,[],1,2,[],{},null,null,[],\"\",1]", "trailing characters"},
  };
  for (const Case& c : cases) {
    auto out = parse_scan_output_json(c.text);
    ASSERT_FALSE(out) << c.what;
    // 18 is the length of the position text up to the column number. The message for a missing
    // config has 22 characters, so its first 40 are compared; the column itself is left open and
    // shows only in the failure text.
    EXPECT_EQ(out.error().substr(0, c.error.size() + 18), c.error + " at line 1 column ")
        << c.what << ": " << out.error();
  }
}

TEST(ScanOutput, KeepsAndRemovedTexts) {
  auto keeps = parse_keeps_json("[[0,2],[],[1]]");
  ASSERT_TRUE(keeps) << keeps.error();
  EXPECT_EQ(*keeps, (std::vector<std::vector<std::uint64_t>>{{0, 2}, {}, {1}}));
  // The column is that of the last character read: in [[-1]] the digit of the number is the fourth
  // character.
  EXPECT_EQ(parse_keeps_json("[[-1]]").error(),
            "invalid value: integer `-1`, expected u64 at line 1 column 4");
  EXPECT_EQ(parse_keeps_json("[1]").error(),
            "invalid type: integer `1`, expected a sequence at line 1 column 2");
  auto removed = parse_removed_json(R"(["/a","/b\\c"])");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, (std::vector<std::string>{"/a", "/b\\c"}));
  EXPECT_EQ(parse_removed_json("[1]").error(),
            "invalid type: integer `1`, expected a string at line 1 column 2");
  EXPECT_EQ(parse_removed_json("[] []").error(), "trailing characters at line 1 column 4");
}

TEST(ScanOutput, StoredSessionLoad) {
  const std::string payload = serialize_scan_output(small_output());
  auto s = read_stored_session(payload, "[[0,1]]", R"(["/p/a.jpg"])");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->output, small_output());
  EXPECT_EQ(s->keeps, (std::vector<std::vector<std::uint64_t>>{{0, 1}}));
  EXPECT_EQ(s->removed, (std::vector<std::string>{"/p/a.jpg"}));

  // Bad keep sets or removed paths leave empty lists; the load goes on.
  auto lenient = read_stored_session(payload, "not json", "{\"a\":1}");
  ASSERT_TRUE(lenient) << lenient.error();
  EXPECT_TRUE(lenient->keeps.empty());
  EXPECT_TRUE(lenient->removed.empty());

  auto bad = read_stored_session(payload + " x", "[]", "[]");
  ASSERT_FALSE(bad);
  // The payload has no line break, so with length n the added space is column n + 1 and the x
  // column n + 2.
  EXPECT_EQ(bad.error(), fmt::format("session payload parse: trailing characters at line 1 "
                                     "column {}",
                                     payload.size() + 2));
}

TEST(ScanOutput, ProfilingMerge) {
  std::vector<PhaseTiming> entries = {{"scan.walk", 7, 1}, {"scan.exif", 7, 1}};
  // i % 3 runs 0, 1, 2: the first 498 entries make 166 rounds of 3, or 498 ms, and the last two
  // add 0 and 1, giving 499 ms over 500 counts.
  for (int i = 0; i < 500; ++i) entries.push_back({"group.hash_decode", std::uint64_t(i % 3), 1});
  entries.push_back({"group.strategy", 200, 1});
  entries.push_back({"group.strategy", 1, 1});
  entries.push_back({"Scan.walk", 7, 1});  // byte order: capitals first
  auto merged = merge_profiling(entries);
  // Three names tie at 7 ms and were pushed in another order than the one wanted here, so the
  // result cannot come from the input's order. S sorts before s, then scan.exif before scan.walk
  // because e comes before w.
  std::vector<PhaseTiming> want = {{"group.hash_decode", 499, 500},
                                   {"group.strategy", 201, 2},
                                   {"Scan.walk", 7, 1},
                                   {"scan.exif", 7, 1},
                                   {"scan.walk", 7, 1}};
  EXPECT_EQ(merged, want);
  EXPECT_TRUE(merge_profiling({}).empty());
}

TEST(ScanOutput, StageMsAlwaysHoldsTheFiveStages) {
  // Stages that took no time are still listed, so a reader finds five pairs in a fixed order.
  auto pairs = pipeline_stage_ms({0, 0, 0, 0, 0});
  ASSERT_EQ(pairs.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(pairs[i].first, kPipelineStages[i]);
  PipelineReport r;
  r.stage_ms = pairs;
  EXPECT_EQ(json::to_json(r),
            R"({"stage_ms":[["exact.blake3",0],["cluster.group",0],["score.rank",0],)"
            R"(["db.write",0],["pref.load",0]],"exact_groups":0,"clusters":0,)"
            R"("scored_photos":0,"aesthetic_photos":0,"db_written":false,"aesthetic_bump":0.0})");
}

// ---- randomized round trip ----------------------------------------------------------------

class Gen {
 public:
  // Each method draws from the one engine, so the seed and the order of calls decide the values. A
  // draw added anywhere changes those that follow, and a failing case i is reached by generating
  // the cases before it.
  explicit Gen(std::uint32_t seed) : rng_(seed) {}

  std::uint64_t u64() { return rng_(); }
  // n must not be 0, as the remainder is then undefined. below(4) gives 0 to 3.
  std::uint64_t below(std::uint64_t n) { return rng_() % n; }
  bool coin() { return rng_() & 1; }

  // Joins 0 to 11 whole pieces, so the text stays valid UTF-8. Among the pieces are those a JSON
  // writer can get wrong: quote, backslash, control characters, and characters of two, three and
  // four bytes.
  std::string text() {
    static const char* pieces[] = {"a",  "Z",  "/", "\\", "\"", "\n", "\t",   "\x01", "\x1f",
                                   "照", "片", "é", "😀",  " ",  "0",  ".jpg", "\x7f"};
    std::string s;
    for (std::uint64_t n = below(12); n > 0; --n) s += pieces[below(std::size(pieces))];
    return s;
  }
  float f32() {
    // Random bits reach very small, very large and negative values that a uniform range would
    // hardly hit. Infinity and NaN are drawn again: NaN is unequal to itself, so it would fail the
    // comparison after the round trip.
    for (;;) {
      float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng_()));
      if (std::isfinite(f)) return f;
    }
  }
  double f64() {
    for (;;) {
      double d = std::bit_cast<double>(rng_());
      if (std::isfinite(d)) return d;
    }
  }
  template <typename T, typename F>
  std::optional<T> maybe(F make) {
    // make runs only when the coin says so; an empty value costs a single draw.
    if (coin()) return make();
    return std::nullopt;
  }

  PhotoFile photo() {
    PhotoFile p;
    p.path = text();
    p.size = u64();
    // The conversion wraps, so the upper half of the range turns negative: 2^64 - 1 becomes -1.
    p.modified_secs = static_cast<std::int64_t>(u64());
    p.extension = text();
    p.captured_at = maybe<std::string>([&] { return text(); });
    if (coin()) p.gps = GeoPoint{f64(), f64(), maybe<double>([&] { return f64(); })};
    p.blake3 = maybe<std::string>([&] { return text(); });
    p.iso = maybe<std::uint32_t>([&] { return static_cast<std::uint32_t>(u64()); });
    p.shutter_secs = maybe<double>([&] { return f64(); });
    p.fnumber = maybe<double>([&] { return f64(); });
    p.width = maybe<std::uint32_t>([&] { return static_cast<std::uint32_t>(u64()); });
    p.height = maybe<std::uint32_t>([&] { return static_cast<std::uint32_t>(u64()); });
    p.tech_score = maybe<float>([&] { return f32(); });
    p.aesthetic_score = maybe<float>([&] { return f32(); });
    p.composite_score = maybe<float>([&] { return f32(); });
    p.recommended = coin();
    p.cluster_id = maybe<std::uint64_t>([&] { return u64(); });
    return p;
  }

  SimilarityGroup group() {
    SimilarityGroup g;
    for (std::uint64_t n = below(4); n > 0; --n) g.photos.push_back(photo());
    g.reclaimable_bytes = u64();
    if (coin()) g.burst = BurstInfo{u64(), u64(), u64()};
    g.auto_marked = coin();
    g.geo_place = maybe<std::string>([&] { return text(); });
    if (coin()) {
      BestPickDetails d{text(), f64(), f64(), f64(), text(), u64(), f64()};
      g.best_details = d;
    }
    g.cluster_id = maybe<std::uint64_t>([&] { return u64(); });
    g.algo = text();
    return g;
  }

  ScanOutput output() {
    ScanOutput o;
    for (std::uint64_t n = below(6); n > 0; --n) o.files.push_back(photo());
    for (std::uint64_t n = below(4); n > 0; --n) o.groups.push_back(group());
    // The counts are random and need not match the lists; they have to be carried as they are, not
    // recomputed.
    o.file_count = u64();
    o.group_count = u64();
    o.skipped = u64();
    for (std::uint64_t n = below(3); n > 0; --n) o.skipped_paths.push_back(text());
    o.scan_ms = u64();
    o.hash_ms = u64();
    for (std::uint64_t n = below(3); n > 0; --n) o.profiling.push_back({text(), u64(), u64()});
    o.config.similarity_threshold = f32();
    o.config.keep_ratio = f32();
    o.config.last_folder = maybe<std::string>([&] { return text(); });
    o.config.max_workers = maybe<std::uint64_t>([&] { return u64(); });
    if (coin()) {
      PipelineReport r;
      // Up to five pairs with arbitrary names: the reader does not hold stage_ms to the names or
      // the number in kPipelineStages.
      for (std::uint64_t n = below(6); n > 0; --n) r.stage_ms.emplace_back(text(), u64());
      r.exact_groups = u64();
      r.clusters = u64();
      r.scored_photos = u64();
      r.aesthetic_photos = u64();
      r.db_written = coin();
      r.aesthetic_bump = f32();
      o.pipeline_report = r;
    }
    o.notice = maybe<std::string>([&] { return text(); });
    o.session_id = text();
    return o;
  }

 private:
  std::mt19937_64 rng_;
};

TEST(ScanOutput, RandomRoundTripIsByteIdentical) {
  const std::uint32_t seed = 20261215;
  Gen gen(seed);
  for (int i = 0; i < 300; ++i) {
    ScanOutput o = gen.output();
    std::string text = serialize_scan_output(o);
    auto back = parse_scan_output_json(text);
    ASSERT_TRUE(back) << "seed " << seed << " case " << i << ": " << back.error();
    // Equality of the f32 and f64 members means their bits survived (no NaN is generated).
    ASSERT_EQ(*back, o) << "seed " << seed << " case " << i;
    ASSERT_EQ(serialize_scan_output(*back), text) << "seed " << seed << " case " << i;
  }
}

// The text written a record at a time is the text written at once, and the pieces handed on
// are its consecutive slices, each at least the step, none past the lists.
TEST(ScanOutput, StepwiseTextIsTheWholeTextInOrder) {
  const std::uint32_t seed = 20261216;
  Gen gen(seed);
  for (int i = 0; i < 100; ++i) {
    const ScanOutput o = gen.output();
    const std::string whole = serialize_scan_output(o);
    // A step of 1 hands on each record, 300 may gather several short ones, and 1 << 20 is 1048576
    // bytes, far above what at most 14 photos come to, so there the whole text is left to the
    // caller.
    for (const std::size_t step : {std::size_t{1}, std::size_t{300}, std::size_t{1} << 20}) {
      // Both start with text already in the buffer; a writer that handed on the bracket would
      // double it in handed.
      std::string out = "[";
      std::string handed = "[";
      std::size_t pieces = 0;
      append_scan_output_stepwise(out, o, step, [&](std::string_view added) {
        EXPECT_GE(added.size(), step);
        handed += added;
        ++pieces;
      });
      ASSERT_EQ(out, "[" + whole) << "seed " << seed << " case " << i << " step " << step;
      ASSERT_TRUE(out.starts_with(handed));
      // Finds the closing bracket of the groups. Quotes inside strings are escaped, so random text
      // cannot contain this pattern. A piece ends with a record, so handed stops before the counts
      // and settings.
      const std::size_t lists_end = out.find(R"(],"file_count":)");
      EXPECT_LE(handed.size(), lists_end + 1);
      // Each record is longer than one byte, so two files and one group make three pieces. Had the
      // writer taken its fallback of writing everything at once, the count would be 0.
      if (step == 1) {
        EXPECT_EQ(pieces, o.files.size() + o.groups.size());
      }
    }
  }
}

}  // namespace
}  // namespace zeph_core::model
