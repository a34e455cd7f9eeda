// The per-photo hash jobs of the grouping passes: each hashes one photo or skips it, checks for
// a cancel every 50th index, ticks progress every 25th photo and records failed files. A photo
// whose dHash carries little information also gets its picture signature.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tbb/task_arena.h>

#include "hash/cached_hashes.h"
#include "hash/perceptual.h"
#include "hash/signature.h"
#include "model/photo.h"
#include "model/scan_output.h"
#include "sync/poison_mutex.h"

namespace zeph_core::compare {

// (stage, done, total, extra); the hash jobs pass "hash" and extra 0.
using ProgressCallback =
    std::function<void(std::string_view, std::uint64_t, std::uint64_t, std::uint64_t)>;

// The per-photo hashing step; get_or_compute_hashes in a scan.
using HashStep =
    std::function<std::expected<hash::FileHashes, std::string>(const std::filesystem::path&)>;

// The signature step, for photos the hash step gave none; get_or_compute_signature in a scan.
using SignatureStep = std::function<std::expected<cache::PictureSignature, std::string>(
    const std::filesystem::path&)>;

// Failed photos of one scan: the first 1000 paths in the order the failures happened, each
// with why it failed in plain words, and the count of all of them.
struct SkippedFiles {
  static constexpr std::size_t kMaxPaths = 1000;
  std::vector<std::string> paths;
  std::vector<std::string> reasons;
  std::uint64_t failed_count = 0;
};
using SharedSkippedFiles = sync::PoisonMutex<SkippedFiles>;
using SharedPhases = sync::PoisonMutex<std::vector<model::PhaseTiming>>;

// Shared by every job of one pass (one streaming batch, or the bulk pass). The skip list and
// the phases belong to the scan and outlive the pass.
struct HashJobContext {
  std::optional<ProgressCallback> progress;
  sync::PoisonMutex<char> progress_lock;  // calls never overlap
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> next_tick{25};
  std::uint64_t total = 0;
  SharedSkippedFiles* skipped = nullptr;  // always set for the streaming pass
  SharedPhases* phases = nullptr;         // bulk pass only
  HashStep hash_step = &hash::get_or_compute_hashes;
  // A photo without a signature from the hash step gets one from the signature step when its
  // dHash lies within this many bits of a low-information one (see hash::signature_wanted);
  // 64 asks for every photo's.
  std::uint32_t signature_reach = 64;
  SignatureStep signature_step = &hash::get_or_compute_signature;
};

std::optional<hash::PhotoHashes> stream_hash_job(HashJobContext& ctx, std::uint64_t i,
                                                 const model::PhotoFile& photo);

// As the streaming job, plus one "group.hash_decode" phase record per photo hashed.
std::optional<hash::PhotoHashes> bulk_hash_job(HashJobContext& ctx, std::uint64_t i,
                                               const model::PhotoFile& photo);

// Runs the job over every photo on `pool` (the hash pool in a scan); the hashed photos in
// index order.
std::vector<hash::PhotoHashes> run_stream_hash_jobs(tbb::task_arena& pool, HashJobContext& ctx,
                                                    const std::vector<model::PhotoFile>& photos);
std::vector<hash::PhotoHashes> run_bulk_hash_jobs(tbb::task_arena& pool, HashJobContext& ctx,
                                                  const std::vector<model::PhotoFile>& photos);

}  // namespace zeph_core::compare
