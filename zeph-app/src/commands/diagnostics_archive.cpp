#include "commands/diagnostics_archive.h"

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

#include "action/export_file.h"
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
struct SourceFree {
  void operator()(zip_source_t* source) const noexcept { zip_source_free(source); }
};

std::string zip_error_text(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

// The archive's bytes, made in memory: the file is written only once it is whole, as a new
// file like every export (action/export_file.h).
std::expected<std::string, std::string> zip_bytes(const std::vector<Entry>& entries,
                                                  DosTime modified) {
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, SourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) return std::unexpected("create zip: " + zip_error_text(&error));
  zip_source_keep(buffer.get());  // still read after the archive is closed
  std::unique_ptr<zip_t, ZipDiscard> za(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
  if (!za) {
    zip_source_free(buffer.get());  // the reference the archive did not take
    return std::unexpected("create zip: " + zip_error_text(&error));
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
  // Compresses every entry and writes it, then the central directory, into the buffer.
  if (zip_close(za.get()) != 0)
    return std::unexpected(fmt::format("zip finish: {}", zip_strerror(za.get())));
  (void)za.release();  // closed
  zip_stat_t st;
  zip_stat_init(&st);
  std::string bytes;
  if (zip_source_stat(buffer.get(), &st) != 0 || zip_source_open(buffer.get()) != 0)
    return std::unexpected("zip finish: " +
                           std::string(zip_error_strerror(zip_source_error(buffer.get()))));
  bytes.resize(static_cast<std::size_t>(st.size));
  const zip_int64_t n = zip_source_read(buffer.get(), bytes.data(), st.size);
  zip_source_close(buffer.get());
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size)
    return std::unexpected("zip finish: " +
                           std::string(zip_error_strerror(zip_source_error(buffer.get()))));
  return bytes;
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
  auto bytes = zip_bytes(*entries, dos_time_utc(now));
  if (!bytes) return std::unexpected(std::move(bytes).error());
  const auto secs = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  // The logs name every photo path: the archive is the user's alone, like the data folder.
  auto archive = zeph_core::action::write_new_file(
      *downloads, fmt::format("Tidewright-diagnostics-{}.zip", secs < 0 ? 0 : secs), *bytes, 0600);
  if (!archive)
    return std::unexpected(fmt::format("{}: {}",
                                       archive.error().created ? "zip finish" : "create zip",
                                       errno_text(archive.error().err)));
  return zeph_core::util::lossy_utf8(archive->native());
}

}  // namespace zeph_app::commands
