// Operations every command family may need: where the settings file lives, the report of a
// caught engine failure and the text of a caught panic.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "log/panic.h"
#include "runtime/app.h"

namespace zeph_app::commands {

// The settings file: the configuration folder of the application followed by
// "config.json", else the relative "zeph-config.json". Creates nothing.
std::filesystem::path config_file_path(const runtime::AppHandle& app);

// Sends the failure to the crash-report service (logging its event id at INFO when one
// comes back) and publishes `engine_error` {code, message, location, ts}. Cannot fail;
// callable from any thread.
void report_engine_error(runtime::AppHandle& app, std::string_view code, std::string_view message,
                         std::string_view location);

// The caught panic's text, else "unknown panic payload".
std::string panic_message(const zeph::CaughtPanic& caught);

}  // namespace zeph_app::commands
