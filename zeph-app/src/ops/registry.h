// The registry of long-running operations (a scan, a move to the trash): one OpEntry per
// operation, so the page sees running and recently finished work (ops_status, the ops_changed
// events, the heartbeat).
//
// OpRegistry is a handle: copies share one entry map (behind one mutex), the in-memory scan
// state size and the one-scan-at-a-time flag. Only op_begin prunes: above 32 entries the
// oldest go, whatever their status; "done" entries older than 10 minutes go too. Unknown ids
// change nothing; updates to a settled operation are ignored.
//
//   std::string id = new_op_id("scan");
//   OpGuard guard = op_begin(ops, id, "scan", "walk");   // dropped while running: "failed"
//   op_update(ops, id, "hash", done, total, reclaimable);
//   op_settle(ops, id, "done", "1200 files");
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/op_entry.h"
#include "runtime/clock.h"

namespace zeph_app::ops {

using zeph_core::model::OpEntry;

inline constexpr std::size_t kMaxEntries = 32;
inline constexpr std::uint64_t kDoneExpiryMs = 600'000;

class OpRegistry {
 public:
  // The clock stamps ts_ms of every change; empty reads the wall clock.
  explicit OpRegistry(runtime::MillisClock clock = {});

  // Bytes of in-memory scan state the pipeline last reported (relaxed loads and stores).
  std::atomic<std::uint64_t>& state_bytes() const noexcept;
  // A scan job is running: swapped to true by a scan request, stored false when it ends.
  std::atomic<bool>& scan_running() const noexcept;

 private:
  struct Shared;
  friend class OpGuard;
  friend struct Access;
  std::shared_ptr<Shared> shared_;
};

// Marks its operation "failed" ("aborted before completion") when dropped while the
// operation is still running; a settled one is left as it is.
class OpGuard {
 public:
  OpGuard(OpRegistry registry, std::string job_id);
  OpGuard(OpGuard&& other) noexcept;
  OpGuard& operator=(OpGuard&& other) noexcept;
  ~OpGuard();
  OpGuard(const OpGuard&) = delete;
  OpGuard& operator=(const OpGuard&) = delete;

  const std::string& job_id() const noexcept { return job_id_; }

 private:
  void fail_if_running() noexcept;
  std::optional<OpRegistry> registry_;
  std::string job_id_;
};

// One taker's hold of the scan flag. It frees the flag once, by release() or when the last
// copy of it goes, and never again: a scan told late of its own end (a panic after it freed
// the flag) cannot free the flag of the scan or cache clear that took it since.
class ScanFlagHold {
 public:
  ~ScanFlagHold();
  ScanFlagHold(const ScanFlagHold&) = delete;
  ScanFlagHold& operator=(const ScanFlagHold&) = delete;

  void release() noexcept;

 private:
  explicit ScanFlagHold(OpRegistry ops) : ops_(std::move(ops)) {}
  friend std::shared_ptr<ScanFlagHold> take_scan_flag(const OpRegistry& ops);
  OpRegistry ops_;
  std::atomic<bool> held_{true};
};

// Takes the scan flag with one swap; null when a scan or a cache clear holds it.
std::shared_ptr<ScanFlagHold> take_scan_flag(const OpRegistry& ops);

// "{kind}-{now ms}-{seq}" with seq from one process-wide counter (from 0) in lower-case hex,
// at least four digits: the first id of a run ends "-0000", the 65,537th "-10000".
std::string new_op_id(std::string_view kind, const runtime::MillisClock& clock = {});

// Inserts (or replaces) the entry "running" at `stage`, then prunes.
OpGuard op_begin(const OpRegistry& ops, std::string_view job_id, std::string_view kind,
                 std::string_view stage);
// Progress of a running operation; anything else is ignored.
void op_update(const OpRegistry& ops, std::string_view job_id, std::string_view stage,
               std::uint64_t done, std::uint64_t total, std::uint64_t reclaimable_bytes);
// Final state (stage = status), also over an earlier settle. An unknown id logs at DEBUG.
void op_settle(const OpRegistry& ops, std::string_view job_id, std::string_view status,
               std::string_view detail);
// "failed" / "aborted before completion" when still running.
void op_fail_if_running(const OpRegistry& ops, std::string_view job_id);
// Copies of every entry: running ones first, then the most recently changed first (equal
// keys by job id).
std::vector<OpEntry> ops_snapshot(const OpRegistry& ops);

}  // namespace zeph_app::ops
