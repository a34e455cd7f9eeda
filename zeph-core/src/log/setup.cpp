/*
 * Brings up logging for the process and degrades in steps when the disk refuses. The terminate
 * handler comes first, then the folder, the log file, the logger with its level, the crash folder,
 * the banner and last the panic hook. Without a folder the log goes to standard error and the hook
 * stays off; without a file the hook is still armed.
 */
#include "log/setup.h"

#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "files/atomic_write.h"
#include "log/crash.h"
#include "log/facade.h"
#include "log/file_logger.h"
#include "log/hook.h"
#include "log/text.h"
#include "version.h"

namespace zeph_core::log {
namespace {

constexpr std::string_view kLogTarget = "zeph_core::log";

// Writes the reason straight to the descriptor, since no logger of this set-up is installed yet.
void fall_back_to_stderr(const std::string& why) {
  (void)write_all(STDERR_FILENO, why + "\n");
  (void)set_logger(std::make_unique<StderrLogger>(Level::Info));
  set_max_level(Level::Info);
}

}  // namespace

void init_logging(const std::filesystem::path& logs_dir) noexcept {
  static std::once_flag once;
  // Concurrent callers wait here until the first one has finished; the folder they pass is
  // ignored.
  std::call_once(once, [&] { install_file_logger(logs_dir); });
}

void install_file_logger(const std::filesystem::path& logs_dir) noexcept {
  install_terminate_handler();
  try {
    if (const auto made = files::create_private_dirs(logs_dir); !made) {
      // Without a folder there is no crash record either: the hook stays off.
      fall_back_to_stderr(fmt::format("[log] 建立 log 目錄失敗 {}: {}——改用 stderr",
                                      quoted_path(logs_dir), made.error().message()));
      return;
    }
    const std::filesystem::path file = logs_dir / "zeph.log";
    const auto fd = open_log_file(file);
    if (!fd) {
      fall_back_to_stderr(fmt::format("[log] 開啟 log 檔失敗 {}: {}——改用 stderr",
                                      quoted_path(file), error_text(fd.error())));
      // Panics are still reported on standard error, but no crash folder has been set at this
      // point.
      install_panic_hook();
      return;
    }
    (void)set_logger(std::make_unique<FileLogger>(file, *fd));
    set_max_level(Level::Trace);
    set_crash_log_dir(logs_dir);
    // Needs the logger and the level set above, or the banner would not reach the file.
    ZLOG_INFO("===== ZEPH {} started =====", zeph_core::version());
  } catch (...) {
    // Out of memory at start-up: go on with whatever was installed.
  }
  install_panic_hook();
}

}  // namespace zeph_core::log
