/*
 * Keeps the table of operations behind one mutex and the scan flag beside it as an atomic.
 * op_begin writes a running entry and returns a guard; updates touch it only while it runs, a
 * settle fixes its final state, and a guard dropped before that marks it failed. Every accepted
 * change restamps the entry, and those stamps decide both pruning and snapshot order. Time is read
 * before the mutex is taken, so the clock never runs under the lock.
 */
#include "ops/registry.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "log/facade.h"

namespace zeph_app::ops {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::ops";

// Shared by all registries in the process, so ids made in the same millisecond still differ.
std::atomic<std::uint64_t> g_id_counter{0};

}  // namespace

// `mu` guards `entries` alone. The two atomics are used without it, and the clock is set once in
// the constructor.
struct OpRegistry::Shared {
  runtime::MillisClock clock;
  std::mutex mu;
  // Transparent comparison lets a string_view be looked up without building a string. Iteration by
  // id is also what settles ties in the stable sorts below.
  std::map<std::string, OpEntry, std::less<>> entries;
  std::atomic<std::uint64_t> state_bytes{0};
  std::atomic<bool> scan_running{false};

  std::uint64_t now() const { return runtime::read_clock(clock); }
};

// The shared parts, for the free functions of this file.
struct Access {
  static OpRegistry::Shared& of(const OpRegistry& ops) { return *ops.shared_; }
};

OpRegistry::OpRegistry(runtime::MillisClock clock) : shared_(std::make_shared<Shared>()) {
  shared_->clock = std::move(clock);
}

std::atomic<std::uint64_t>& OpRegistry::state_bytes() const noexcept {
  return shared_->state_bytes;
}

std::atomic<bool>& OpRegistry::scan_running() const noexcept {
  return shared_->scan_running;
}

OpGuard::OpGuard(OpRegistry registry, std::string job_id)
    : registry_(std::move(registry)), job_id_(std::move(job_id)) {}

OpGuard::OpGuard(OpGuard&& other) noexcept
    : registry_(std::move(other.registry_)), job_id_(std::move(other.job_id_)) {
  // A moved-from optional still counts as engaged. Without the reset, the old guard would act on a
  // registry whose shared pointer has been moved away.
  other.registry_.reset();
}

OpGuard& OpGuard::operator=(OpGuard&& other) noexcept {
  if (this != &other) {
    // The operation guarded so far loses its guard here, so it is failed first, just as if this
    // guard had been destroyed.
    fail_if_running();
    registry_ = std::move(other.registry_);
    other.registry_.reset();
    job_id_ = std::move(other.job_id_);
  }
  return *this;
}

OpGuard::~OpGuard() {
  fail_if_running();
}

void OpGuard::fail_if_running() noexcept {
  if (!registry_) return;
  try {
    op_fail_if_running(*registry_, job_id_);
  } catch (...) {
    // Nothing to report from a destructor; the entry stays as it was.
  }
  registry_.reset();
}

ScanFlagHold::~ScanFlagHold() {
  release();
}

void ScanFlagHold::release() noexcept {
  // The exchange lets one caller through even when releases race; later ones see false and leave
  // the flag to its present holder.
  if (held_.exchange(false)) ops_.scan_running().store(false);
}

std::shared_ptr<ScanFlagHold> take_scan_flag(const OpRegistry& ops) {
  // Gets the old value: true means the flag was already held, and writing true again changes
  // nothing for its holder.
  if (ops.scan_running().exchange(true)) return nullptr;
  return std::shared_ptr<ScanFlagHold>(new ScanFlagHold(ops));
}

std::string new_op_id(std::string_view kind, const runtime::MillisClock& clock) {
  // Relaxed order is enough, as the number only has to be unique and publishes no other data.
  const std::uint64_t seq = g_id_counter.fetch_add(1, std::memory_order_relaxed);
  return zeph_core::model::format_job_id(kind, runtime::read_clock(clock), seq);
}

namespace {

// Above kMaxEntries: the oldest by ts_ms go, whatever their status (ties by id order).
void prune_count(std::map<std::string, OpEntry, std::less<>>& entries) {
  if (entries.size() <= kMaxEntries) return;
  std::vector<const OpEntry*> order;
  order.reserve(entries.size());
  for (const auto& [id, e] : entries) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(),
                   [](const OpEntry* a, const OpEntry* b) { return a->ts_ms < b->ts_ms; });
  // Ids are copied out before erasing because `order` points into the map. With 33 entries, 33 -
  // 32 = 1 id is collected.
  std::vector<std::string> doomed;
  for (std::size_t i = 0; i < entries.size() - kMaxEntries; ++i) doomed.push_back(order[i]->job_id);
  for (const std::string& id : doomed) entries.erase(id);
}

// "done" entries changed before now - 10 minutes; the others never expire by age.
void prune_expired(std::map<std::string, OpEntry, std::less<>>& entries, std::uint64_t now) {
  // Guards against unsigned wrap on a clock below ten minutes; the cutoff is then 0 and nothing
  // expires. At now = 1,600,001 the cutoff is 1,000,001, so an entry stamped 1,000,000 goes and
  // one stamped 1,000,001 stays.
  const std::uint64_t cutoff = now > kDoneExpiryMs ? now - kDoneExpiryMs : 0;
  std::erase_if(entries, [&](const auto& kv) {
    return kv.second.status == "done" && kv.second.ts_ms < cutoff;
  });
}

// Runs the change on the entry when it exists and is still running.
template <typename Shared, typename F>
void change_if_running(Shared& s, std::string_view job_id, F change) {
  const std::uint64_t now = s.now();
  std::lock_guard lock(s.mu);
  auto it = s.entries.find(job_id);
  if (it == s.entries.end() || it->second.status != "running") return;
  change(it->second);
  it->second.ts_ms = now;
}

}  // namespace

OpGuard op_begin(const OpRegistry& ops, std::string_view job_id, std::string_view kind,
                 std::string_view stage) {
  auto& s = Access::of(ops);
  const std::uint64_t now = s.now();
  OpEntry entry;
  entry.job_id = std::string(job_id);
  entry.op = std::string(kind);
  entry.status = "running";
  entry.stage = std::string(stage);
  entry.ts_ms = now;
  {
    std::lock_guard lock(s.mu);
    // Replaces the whole entry, so a reused id starts again with zero progress and no detail. The
    // entry is copied, which leaves its id free to be moved into the guard.
    s.entries.insert_or_assign(entry.job_id, entry);
    // Count goes before age, so expired "done" entries still count towards the limit here.
    prune_count(s.entries);
    prune_expired(s.entries, now);
  }
  return OpGuard(ops, std::move(entry.job_id));
}

void op_update(const OpRegistry& ops, std::string_view job_id, std::string_view stage,
               std::uint64_t done, std::uint64_t total, std::uint64_t reclaimable_bytes) {
  change_if_running(Access::of(ops), job_id, [&](OpEntry& e) {
    e.stage.assign(stage);
    e.done = done;
    e.total = total;
    e.reclaimable_bytes = reclaimable_bytes;
  });
}

void op_settle(const OpRegistry& ops, std::string_view job_id, std::string_view status,
               std::string_view detail) {
  auto& s = Access::of(ops);
  const std::uint64_t now = s.now();
  {
    std::lock_guard lock(s.mu);
    auto it = s.entries.find(job_id);
    // No check for "running", unlike the other changes: a later settle overwrites an earlier one,
    // including the "failed" left by a guard.
    if (it != s.entries.end()) {
      OpEntry& e = it->second;
      e.status.assign(status);
      e.stage.assign(status);
      e.detail.assign(detail);
      e.ts_ms = now;
      return;
    }
  }
  ZLOG_DEBUG("op {} settled as {} without a begin record", job_id, status);
}

void op_fail_if_running(const OpRegistry& ops, std::string_view job_id) {
  change_if_running(Access::of(ops), job_id, [](OpEntry& e) {
    e.status = "failed";
    e.stage = "failed";
    e.detail = "aborted before completion";
  });
}

std::vector<OpEntry> ops_snapshot(const OpRegistry& ops) {
  auto& s = Access::of(ops);
  std::vector<OpEntry> out;
  {
    std::lock_guard lock(s.mu);
    out.reserve(s.entries.size());
    for (const auto& [id, e] : s.entries) out.push_back(e);
  }
  // Sorts the copies after the lock is released. They arrive in id order, which the stable sort
  // keeps for equal keys.
  std::stable_sort(out.begin(), out.end(), [](const OpEntry& a, const OpEntry& b) {
    const bool ra = a.status == "running";
    const bool rb = b.status == "running";
    if (ra != rb) return ra;
    return a.ts_ms > b.ts_ms;
  });
  return out;
}

}  // namespace zeph_app::ops
