// The library commands: the move to the trash and its undo, the action history and its
// export, the review reports, the keep-strategy catalogue, trial and overrides, and the
// keep-change notice. Log target zeph_app::commands::library.
//
// The trash is the managed zeph_core::action::Trash when one is registered (tests register a
// fake), else the freedesktop trash of the user.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "action/journal.h"
#include "commands/table.h"
#include "config/engine_catalogue.h"
#include "model/replies.h"
#include "runtime/app.h"

namespace zeph_app::commands {

void register_library_commands(CommandTable& table);

// Completes the deletes that a crash or a kill cut short (their journals) with the app's
// trash, so that the history lists every file they moved. For start-up.
zeph_core::action::ReconcileSummary complete_interrupted_deletes(const runtime::AppHandle& app);

// The work of set_user_overrides: records the keep choices in the results database, which is
// created when missing (also for an empty list). The database's or the write's error text.
std::expected<void, std::string> apply_user_overrides(
    const std::vector<std::pair<std::string, bool>>& overrides);

// The work of try_diff_engine: QualityAI reads the composite scores the last scans stored;
// every other strategy scores the photos afresh. Ordered by score, highest first, unscored
// last, ties in input order. The database's error text when QualityAI cannot open it.
std::expected<std::vector<zeph_core::model::EngineScore>, std::string> score_with_engine(
    const std::vector<std::string>& paths, const zeph_core::config::EngineInfo& engine);

}  // namespace zeph_app::commands
