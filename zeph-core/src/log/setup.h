// Start-up of the file log: logger, crash folder, banner and panic hook.
#pragma once

#include <filesystem>

namespace zeph_core::log {

// Runs install_file_logger once per process; later calls return at once.
void init_logging(const std::filesystem::path& logs_dir) noexcept;

// Creates the logs folder, installs the file logger (or the standard-error fallback when
// the folder or zeph.log cannot be opened), tells the crash record its folder, logs the
// start banner and arms the panic hook. Never fails.
void install_file_logger(const std::filesystem::path& logs_dir) noexcept;

}  // namespace zeph_core::log
