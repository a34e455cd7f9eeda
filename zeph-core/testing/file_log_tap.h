// A real file log in a folder of the test's own: every record dispatched while it is alive is
// written to zeph.log there by a FileLogger, whatever logger the process installed first (the
// process keeps the first one until it ends). Tests only; it takes the facade's one tap.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "files/atomic_write.h"
#include "log/facade.h"
#include "log/file_logger.h"

namespace zeph_testing {

class FileLogTap : public zeph_core::log::Tap {
 public:
  explicit FileLogTap(const std::filesystem::path& logs_dir) {
    if (!zeph_core::files::create_private_dirs(logs_dir))
      throw std::runtime_error("cannot create " + logs_dir.native());
    const std::filesystem::path file = logs_dir / "zeph.log";
    const auto fd = zeph_core::log::open_log_file(file);
    if (!fd) throw std::runtime_error("cannot open " + file.native());
    logger_ = std::make_unique<zeph_core::log::FileLogger>(file, *fd);
    zeph_core::log::set_tap(this);
  }
  ~FileLogTap() override { zeph_core::log::set_tap(nullptr); }
  FileLogTap(const FileLogTap&) = delete;
  FileLogTap& operator=(const FileLogTap&) = delete;

  void record(zeph_core::log::Level level, std::string_view target,
              std::string_view message) noexcept override {
    logger_->write_log_line(zeph_core::log::Record{level, target, message});
  }

 private:
  std::unique_ptr<zeph_core::log::FileLogger> logger_;
};

}  // namespace zeph_testing
