#include "commands/diagnostics_archive.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "data_dir/data_dir.h"
#include "data_dir/xdg.h"
#include "files/read_whole.h"
#include "json/utf8.h"
#include "util/text.h"
#include "version.h"

namespace zeph_app::commands {
namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string name;
  std::string bytes;
};

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// An environment variable that is set and valid UTF-8 (an empty value counts).
std::optional<std::string> env_unicode(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !zeph_core::json::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// The log files, in listing order.
std::expected<std::vector<Entry>, std::string> collect_log_files(const ArchiveSteps& steps) {
  std::vector<Entry> entries;
  const fs::path logs = zeph_core::data_dir::logs_dir();
  std::error_code ec;
  if (!fs::exists(fs::status(logs, ec))) return entries;  // no log folder: no log entries
  fs::directory_iterator it(logs, ec);
  if (ec) return std::unexpected(fmt::format("read log dir: {}", ec.message()));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    std::error_code item_ec;
    // symlink_status: a link is never followed, whatever it points at.
    if (!fs::is_regular_file(it->symlink_status(item_ec)) || item_ec) continue;
    auto bytes = steps.read_file(it->path());
    if (!bytes) continue;
    entries.push_back(
        {zeph_core::util::lossy_utf8(it->path().filename().native()), std::move(*bytes)});
  }
  return entries;
}

// The MS-DOS form of a UTC time (two-second steps; 1980-01-01 00:00 for anything earlier).
struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = (1 << 5) | 1;
};

DosTime dos_time_utc(std::chrono::system_clock::time_point when) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  if (::gmtime_r(&secs, &tm) == nullptr || tm.tm_year < 80) return {};
  return {
      static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2)),
      static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday)};
}

struct ZipDiscard {
  void operator()(zip_t* za) const noexcept { zip_discard(za); }
};

std::expected<void, std::string> write_zip(const fs::path& path, const std::vector<Entry>& entries,
                                           DosTime modified) {
  // libzip writes nothing before zip_close; creating the file first gives the system's own
  // error for a path that cannot be written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(fmt::format("create zip: {}", errno_text(errno)));
  ::close(fd);
  int open_error = 0;
  std::unique_ptr<zip_t, ZipDiscard> za(
      zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error));
  if (!za) {
    zip_error_t error;
    zip_error_init_with_code(&error, open_error);
    std::string text = fmt::format("create zip: {}", zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  for (const Entry& e : entries) {
    // The bytes stay in `entries` until the archive is written out.
    zip_source_t* source = zip_source_buffer(za.get(), e.bytes.data(), e.bytes.size(), 0);
    if (source == nullptr)
      return std::unexpected(fmt::format("zip write {}: {}", e.name, zip_strerror(za.get())));
    // Without ZIP_FL_OVERWRITE a second entry of one name is refused.
    const zip_int64_t index = zip_file_add(za.get(), e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return std::unexpected(fmt::format("zip start {}: {}", e.name, zip_strerror(za.get())));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(za.get(), i, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(za.get(), i, modified.time, modified.date, 0) != 0)
      return std::unexpected(fmt::format("zip start {}: {}", e.name, zip_strerror(za.get())));
  }
  // Compresses and writes every entry, then the central directory.
  if (zip_close(za.get()) != 0)
    return std::unexpected(fmt::format("zip finish: {}", zip_strerror(za.get())));
  (void)za.release();  // closed
  return {};
}

}  // namespace

std::string diagnostics_version_note() {
  return fmt::format("Tidewright v{}\n", zeph_core::version());
}

std::string diagnostics_system_note() {
  std::string os, arch;
  struct utsname names {};
  if (::uname(&names) == 0) {
    os = names.sysname;
    for (char& c : os)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    arch = names.machine;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  return fmt::format("OS: {}\nARCH: {}\nCPUs: {}\n", os, arch, cpus);
}

std::expected<fs::path, std::string> diagnostics_downloads_dir() {
  fs::path dir;
  if (auto xdg = zeph_core::data_dir::xdg_download_dir()) {
    dir = *xdg;
  } else {
    auto home = env_unicode("USERPROFILE");
    if (!home) home = env_unicode("HOME");
    if (!home) return std::unexpected(std::string("cannot resolve home dir"));
    dir = fs::path(*home) / "Downloads";
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("create Downloads dir: {}", ec.message()));
  return dir;
}

std::expected<std::string, std::string> export_diagnostics_zip(ArchiveSteps steps) {
  if (!steps.read_file) steps.read_file = zeph_core::files::read_whole_file;
  if (!steps.now) steps.now = [] { return std::chrono::system_clock::now(); };
  const auto now = steps.now();

  // Every file is in memory before the archive is created.
  auto entries = collect_log_files(steps);
  if (!entries) return std::unexpected(std::move(entries).error());
  entries->push_back({"version.txt", diagnostics_version_note()});
  entries->push_back({"system.txt", diagnostics_system_note()});

  auto downloads = diagnostics_downloads_dir();
  if (!downloads) return std::unexpected(std::move(downloads).error());
  const auto secs = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  const fs::path archive =
      *downloads / fmt::format("Tidewright-diagnostics-{}.zip", secs < 0 ? 0 : secs);
  if (auto written = write_zip(archive, *entries, dos_time_utc(now)); !written)
    return std::unexpected(std::move(written).error());
  return zeph_core::util::lossy_utf8(archive.native());
}

}  // namespace zeph_app::commands
