// The settings file: the Config record in its pretty JSON form.
//
// Loads, saves and the whole of remember_last_folder run under one process-wide lock, so
// a save from one thread can never be undone by another thread's load-change-save. Saving
// replaces the file through a temporary file and a rename: a failed save leaves the old
// file whole.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/config.h"

namespace zeph_core::config {

// Where the settings file lives: the XDG config home followed by the application
// identifier and "config.json", or the relative "zeph-config.json" when no config home
// can be found.
std::filesystem::path settings_file_path();

// A missing file gives default_config() and creates nothing. Errors: "failed to read
// config: {}" (also when the path cannot be looked at: refused, a loop, not a folder),
// "failed to parse config: {}" (the reader's message with its position). A version below the
// current one is raised to it (the file is not rewritten).
std::expected<Config, std::string> load_config_file(const std::filesystem::path& path);

// Errors: "failed to create config dir: {}", "failed to write config: {}".
std::expected<void, std::string> save_config_file(const std::filesystem::path& path,
                                                  const Config& config);

// Stores `folder` as last_folder: true when the file was written, false when it already
// held exactly that text. Load errors are returned unchanged, the file untouched.
std::expected<bool, std::string> remember_last_folder(const std::filesystem::path& path,
                                                      std::string_view folder);

}  // namespace zeph_core::config
