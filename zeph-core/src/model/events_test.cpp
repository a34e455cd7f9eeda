/*
 * Pins the exact JSON text of core events, down to key order and null fields, so a change in a
 * field table or a kind name shows up here. envelope wraps an event with its sequence number and
 * time and serializes the whole; running_scan supplies an operation that the event table and the
 * list test share. Job ids are checked on their own, then inside serialized entries.
 */
#include "model/events.h"

#include <string>

#include <gtest/gtest.h>

namespace zeph_core::model {
namespace {

std::string envelope(std::uint64_t seq, std::uint64_t ts, CoreEvent event) {
  return json::to_json(CoreEventEnvelope{seq, ts, std::move(event)});
}

// Sequence number 1 makes the id end in "-0001", which the expected texts below repeat.
OpEntry running_scan() {
  return {format_job_id("scan", 1734567890123, 1),
          "scan",
          "running",
          "hash",
          1734567890999,
          5,
          10,
          2048,
          ""};
}

TEST(EventRecords, GoldenEnvelopes) {
  EXPECT_EQ(
      envelope(7, 1734567890123, Heartbeat{}),
      R"({"seq":7,"ts":1734567890123,"event":{"kind":"heartbeat","payload":{"running_ops":[]}}})");
  EXPECT_EQ(envelope(0, 0, Heartbeat{{"scan-2-0002", "delete-1-0001"}}),
            R"({"seq":0,"ts":0,"event":{"kind":"heartbeat","payload":)"
            R"({"running_ops":["scan-2-0002","delete-1-0001"]}}})");
}

TEST(EventRecords, EveryKindWithItsPayload) {
  struct Case {
    CoreEvent event;
    const char* kind;
    const char* payload;
  };
  SimilarityGroup g;
  g.algo = "dhash";
  // The rows pair empty or default records with filled ones, so both the null and the set form of
  // optional fields are covered. UINT64_MAX must come out with all its digits, and the error
  // message shows that control characters are escaped while UTF-8 text is written as it is.
  const Case cases[] = {
      {ScanProgress{"walk", 0, 0, 0, 0, std::nullopt}, "scan_stage",
       R"({"stage":"walk","done":0,"total":0,"reclaimable_bytes":0,"skipped":0,"eta_sec":null})"},
      {ScanProgress{"hash", 5, 10, 300, 1, 42}, "scan_stage",
       R"({"stage":"hash","done":5,"total":10,"reclaimable_bytes":300,"skipped":1,"eta_sec":42})"},
      {ScanManifest{}, "scan_manifest",
       R"({"file_count":0,"total_bytes":0,"date_min":null,"date_max":null,"skipped":0})"},
      {ScanManifest{2, UINT64_MAX, -86400, 1700000000, 3}, "scan_manifest",
       R"({"file_count":2,"total_bytes":18446744073709551615,"date_min":-86400,)"
       R"("date_max":1700000000,"skipped":3})"},
      {ScanGroups{}, "scan_groups", "[]"},
      {ScanGroups{{g}}, "scan_groups",
       R"([{"photos":[],"reclaimable_bytes":0,"burst":null,"auto_marked":false,)"
       R"("geo_place":null,"best_details":null,"cluster_id":null,"algo":"dhash"}])"},
      {ScanDone{3, 1, 99}, "scan_done",
       R"({"file_count":3,"group_count":1,"reclaimable_bytes":99})"},
      {ScanCancelled{}, "scan_cancelled", R"({"partial_file_count":0,"partial_group_count":0})"},
      {EngineError{"engine_panic", "bad \"x\"\\\n\x01 台北", "scan_folder", 12}, "engine_error",
       R"({"code":"engine_panic","message":"bad \"x\"\\\n\u0001 台北","location":"scan_folder",)"
       R"("ts":12})"},
      {DeleteProgress{1, 4}, "delete_progress", R"({"done":1,"total":4})"},
      {TransferProgress{3, 3}, "transfer_progress", R"({"completed":3,"total":3})"},
      {OpsChanged{{running_scan()}}, "ops_changed",
       R"([{"job_id":"scan-1734567890123-0001","op":"scan","status":"running","stage":"hash",)"
       R"("ts_ms":1734567890999,"done":5,"total":10,"reclaimable_bytes":2048,"detail":""}])"},
      {OpsChanged{}, "ops_changed", "[]"},
      {Heartbeat{}, "heartbeat", R"({"running_ops":[]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(event_kind(c.event), c.kind);
    // The expected text is assembled around the row's kind and payload, so a row holds only what
    // differs between events.
    EXPECT_EQ(envelope(1, 2, c.event), std::string(R"({"seq":1,"ts":2,"event":{"kind":")") +
                                           c.kind + R"(","payload":)" + c.payload + "}}");
  }
}

TEST(EventRecords, JobIdsAndOpsStatusList) {
  EXPECT_EQ(format_job_id("scan", 1734567890123, 0), "scan-1734567890123-0000");
  // Padding only fills up to four digits: 0xabc gains a zero, while 0x12345 below keeps all five.
  EXPECT_EQ(format_job_id("delete", 5, 0xabc), "delete-5-0abc");
  EXPECT_EQ(format_job_id("scan", 5, 0x12345), "scan-5-12345");
  OpEntry settled = running_scan();
  // A settled operation carries its status text as its stage too; the counters stay as they were.
  settled.status = settled.stage = "failed";
  settled.detail = "scan cancelled";
  EXPECT_EQ(json::to_json(std::vector<OpEntry>{settled}),
            R"([{"job_id":"scan-1734567890123-0001","op":"scan","status":"failed",)"
            R"("stage":"failed","ts_ms":1734567890999,"done":5,"total":10,)"
            R"("reclaimable_bytes":2048,"detail":"scan cancelled"}])");
}

}  // namespace
}  // namespace zeph_core::model
