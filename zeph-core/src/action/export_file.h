// Writing a file for the user (a review report, the history, the diagnostics archive) into
// the export folder. It never replaces what is there: a name already taken, by a file, a
// folder or a link (never followed), gets "-2", "-3"… before its extension instead.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zeph_core::action {

struct ExportWriteError {
  std::filesystem::path file;  // the file that failed
  int err = 0;                 // the errno value
  bool created = false;        // false when no file could be made; true when writing it failed
};

// Creates `name` (else the first free suffixed name) in `dir` exclusively with `mode` (less the
// umask) and writes the bytes in one go; a file that fails part-way is removed again. The path
// written.
std::expected<std::filesystem::path, ExportWriteError> write_new_file(
    const std::filesystem::path& dir, std::string_view name, std::string_view bytes,
    mode_t mode = 0644);

// write_new_file with its failure as "write failed {path}: {error}".
std::expected<std::filesystem::path, std::string> write_export_file(
    const std::filesystem::path& dir, std::string_view name, std::string_view text);

}  // namespace zeph_core::action
