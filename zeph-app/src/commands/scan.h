// The scan commands: scan_folder, cancel_scan, estimate_scan_cost, and run_shared_scan, the
// body scan_folder and scan_inbox share. Log target zeph_app::commands::scan.
#pragma once

#include <optional>
#include <string>

#include "commands/call.h"
#include "commands/table.h"

namespace zeph_app::commands {

void register_scan_commands(CommandTable& table);

// The scan of a folder with the given settings text (else the settings file), answered with
// its ScanOutput; "scan task failed: {}" when the blocking task fails.
void run_shared_scan(AsyncCall call, std::string folder, std::optional<std::string> config_json);

}  // namespace zeph_app::commands
