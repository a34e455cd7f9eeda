/*
 * A probe PNG is written to disk and taken through thumbnail loading, then the preview cache
 * checks itself on the same thumbnail directory. The first step that fails ends the check with its
 * error text, so later steps can rely on the earlier ones. The start-up wrapper turns the result
 * into one log line.
 */
#include "thumb_protocol/self_check.h"

#include <fmt/format.h>

#include "data_dir/data_dir.h"
#include "files/atomic_write.h"
#include "log/facade.h"
#include "preview/load.h"
#include "preview/self_check.h"
#include "thumb_protocol/handler.h"

namespace zeph_app::thumb_protocol {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::thumb_protocol";
// The probe is thumbnailed as a small request: the 320 bucket.
constexpr std::uint32_t kProbeRequest = 16;

}  // namespace

std::expected<std::size_t, std::string> thumb_self_check() {
  const std::filesystem::path tmp = zeph_core::data_dir::data_dir() / "tmp";
  if (auto made = zeph_core::files::create_private_dirs(tmp); !made)
    return std::unexpected(fmt::format("tmp dir create failed: {}", made.error().message()));
  const std::filesystem::path probe = tmp / "__self_check_probe.png";
  const std::string_view png(reinterpret_cast<const char*>(kProbePng.data()), kProbePng.size());
  if (auto written = zeph_core::files::write_file_atomically(probe, png); !written)
    return std::unexpected(fmt::format("probe write failed: {}", written.error().message()));

  const std::filesystem::path thumbs = zeph_core::data_dir::thumbs_dir();
  auto bytes = zeph_core::preview::load_thumbnail_bytes(probe, kProbeRequest, thumbs);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->empty())
    return std::unexpected(std::string("self-check thumbnail returned empty bytes"));

  auto report = zeph_core::preview::preview_cache_self_check(thumbs);
  if (!report) {
    ZLOG_WARN("cache self-check FAILED: {}", report.error());
    return std::unexpected(std::move(report.error()));
  }
  ZLOG_INFO("cache self-check OK (warm {}ms, hit={}, miss={}, file={}, {} bytes)", report->warm_ms,
            report->hits, report->misses, report->file, report->bytes);
  // Removal is best effort: a failure goes into the error_code and the result stands. The early
  // returns above skip this step, so after a failed thumbnail or cache check the probe stays until
  // a later successful run replaces and removes it.
  std::error_code ignored;
  std::filesystem::remove(probe, ignored);
  return bytes->size();
}

void run_startup_thumb_self_check() {
  // This hides the outer constant of the same name, so the two lines below are logged under
  // "zeph_app" and not under the target of the cache lines.
  constexpr std::string_view kLogTarget = "zeph_app";
  auto checked = thumb_self_check();
  if (checked)
    ZLOG_INFO("thumb protocol self-check OK ({} bytes)", *checked);
  else
    ZLOG_WARN("thumb protocol self-check FAILED: {}", checked.error());
}

}  // namespace zeph_app::thumb_protocol
