/*
 * Pins the exact JSON text of the reply records, so a change in key order, in a default or in how
 * an absent value is written shows up as a failure. Records are built in place, written with
 * json::to_json and held against literal text; nothing is read back here. The session check takes
 * the expected text of its output member from serialize_scan_output, and the catalogue check also
 * holds each row's id against the settings id of its strategy. The tests share no state.
 */
#include "model/replies.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace zeph_core::model {
namespace {

TEST(ReplyRecords, GoldenTextsWithDefaults) {
  EXPECT_EQ(json::to_json(DeleteResult{}), R"({"deleted":0,"failed":[]})");
  // The C++ path holds one backslash and the raw string two, since JSON escapes it; slashes stay
  // as they are.
  EXPECT_EQ(json::to_json(DeleteResult{0, {"/a/1.jpg", "/b\\2.jpg"}}),
            R"({"deleted":0,"failed":["/a/1.jpg","/b\\2.jpg"]})");
  // An entry without a status leaves the key out altogether, unlike the null members further down.
  // Text outside ASCII is written as it is, not as numeric escapes.
  EXPECT_EQ(json::to_json(ActionHistoryEntry{"20261215-034512", "/p/台北.jpg"}),
            R"({"moved_ts":"20261215-034512","path":"/p/台北.jpg"})");
  EXPECT_EQ(json::to_json(ActionHistoryEntry{"20261215-034512", "/p/a.jpg", "restored"}),
            R"({"moved_ts":"20261215-034512","path":"/p/a.jpg","status":"restored"})");
  EXPECT_EQ(json::to_json(CacheInfo{}),
            R"({"cache_dir":"","total_bytes":0,"db_path":"","db_bytes":0,"hash_algo_version":4,)"
            R"("damaged_files":[]})");
  EXPECT_EQ(json::to_json(CacheStats{}),
            R"({"hashes":0,"phashes":0,"scores":0,"blakes":0,"db_size":0,"wal_size":0,)"
            R"("leftover_bins":0,"meta_index_size":0,"decode_cache_entries":0,)"
            R"("decode_cache_bytes":0,"scan_session_bytes":0})");
  EXPECT_EQ(json::to_json(ScanCostEstimate{}),
            R"({"total_files":0,"cached_files":0,"mode":"cold"})");
  UpdateInfo failed_check;
  failed_check.current = "1.1.2";
  // latest, url and notes_url are unset here and still written, as null, so their keys are present
  // even when there is nothing to report.
  EXPECT_EQ(json::to_json(failed_check),
            R"({"current":"1.1.2","latest":null,"url":null,"notes_url":null,)"
            R"("update_available":false,"managed_externally":false})");
  EXPECT_EQ(json::to_json(ScanSessionMeta{"0123456789abcdef", "/p", 3, 1, 10, 2, -7}),
            R"({"id":"0123456789abcdef","folder":"/p","file_count":3,"group_count":1,)"
            R"("reclaimable_bytes":10,"skipped":2,"created_ts":-7})");
  EXPECT_EQ(json::to_json(KeepDecisionHit{"/p/a.jpg", true}), R"({"path":"/p/a.jpg","keep":true})");
  EXPECT_EQ(json::to_json(TransferInfo{}),
            R"({"url":"","token":"","port":0,"inbox":"","running":false,"qr":null})");
  EXPECT_EQ(json::to_json(TransferInfo{"http://0.0.0.0:65535", "t", 65535, "/in", true,
                                       "data:image/png;base64,AA=="}),
            R"({"url":"http://0.0.0.0:65535","token":"t","port":65535,"inbox":"/in",)"
            R"("running":true,"qr":"data:image/png;base64,AA=="})");
  EXPECT_EQ(json::to_json(EngineScore{}), R"({"path":"","score":null,"recommended":false})");
  // The rows cover a number, NaN and no value. JSON has no NaN, so the last two both come out as
  // null and a reader cannot tell them apart; 2.0 keeps its fraction.
  std::vector<EngineScore> scores = {{"/a", 2.0, true},
                                     {"/b", std::numeric_limits<double>::quiet_NaN(), false},
                                     {"/c", std::nullopt, false}};
  EXPECT_EQ(json::to_json(scores), R"([{"path":"/a","score":2.0,"recommended":true},)"
                                   R"({"path":"/b","score":null,"recommended":false},)"
                                   R"({"path":"/c","score":null,"recommended":false}])");
  // A reason is written only where a trial gives one.
  EXPECT_EQ(json::to_json(EngineScore{"/a", 2.0, true, "original: earliest copy"}),
            R"({"path":"/a","score":2.0,"recommended":true,"reason":"original: earliest copy"})");
  EXPECT_EQ(json::to_json(std::vector<KeepDecisionHit>{}), "[]");
}

TEST(ReplyRecords, SessionDataWritesTheStoredOutputText) {
  ScanSessionData d;
  d.meta.id = "0123456789abcdef";
  d.output.file_count = 2;
  d.output.session_id = d.meta.id;
  // The output member must be the very bytes serialize_scan_output gives, placed between the meta
  // record and the two lists; a second way of writing it would show here.
  EXPECT_EQ(json::to_json(d),
            R"({"meta":{"id":"0123456789abcdef","folder":"","file_count":0,"group_count":0,)"
            R"("reclaimable_bytes":0,"skipped":0,"created_ts":0},"output":)" +
                serialize_scan_output(d.output) + R"(,"keeps":[],"removed":[]})");
  // An empty inner list is a group with no photo kept. It must stay in place as [], because a
  // list's position tells its group.
  d.keeps = {{0, 2}, {}};
  d.removed = {"/p/x.jpg"};
  std::string text = json::to_json(d);
  EXPECT_NE(text.find(R"("keeps":[[0,2],[]],"removed":["/p/x.jpg"]})"), std::string::npos);
}

// Some row texts contain a closing parenthesis directly followed by a quote, which would end a
// plain raw string; hence the j delimiter.
TEST(ReplyRecords, BestEngineCatalogue) {
  // clang-format off
  const char* rows[] = {
      R"j({"id":"quality_ai","name":"AI quality (composite)","desc":"Tile-peak sharpness + exposure quality (most comprehensive, recommended)","strategy":"QualityAI","default":true})j",
      R"j({"id":"preserve_original","name":"Preserve original","desc":"Camera metadata + resolution first, sharpness as tie-break (keeps original over sharpened edits)","strategy":"PreserveOriginal","default":false})j",
      R"j({"id":"sharpness_combined","name":"Combined sharpness","desc":"Laplacian + Tenengrad + FFT weighted","strategy":"SharpnessCombined","default":false})j",
      R"j({"id":"sharpness_laplacian","name":"Sharpest (Laplacian)","desc":"Classic blur detection: edge variance","strategy":"SharpnessLaplacian","default":false})j",
      R"j({"id":"sharpness_tenengrad","name":"Sharpest (Tenengrad)","desc":"Sobel gradient energy","strategy":"SharpnessTenengrad","default":false})j",
      R"j({"id":"sharpness_fft","name":"Sharpest (FFT)","desc":"High-frequency energy ratio","strategy":"SharpnessFftHighFreq","default":false})j",
      R"j({"id":"group_medoid","name":"Group medoid","desc":"Closest to the rest of the group","strategy":"GroupMedoid","default":false})j",
      R"j({"id":"largest_file","name":"Largest file","desc":"Largest file size (back-compat fallback)","strategy":"LargestFile","default":false})j",
  };
  // clang-format on
  auto catalogue = best_engine_catalogue();
  // The loop indexes rows by the catalogue's positions, so a size mismatch has to stop the test
  // before it reads past the array.
  ASSERT_EQ(catalogue.size(), std::size(rows));
  std::string all = "[";
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    EXPECT_EQ(json::to_json(catalogue[i]), rows[i]) << i;
    // Every row's id is the settings id of its own strategy.
    EXPECT_EQ(catalogue[i].id, config::strategy_id(catalogue[i].strategy)) << i;
    all += (i ? "," : "") + std::string(rows[i]);
  }
  EXPECT_EQ(json::to_json(catalogue), all + "]");
}

}  // namespace
}  // namespace zeph_core::model
