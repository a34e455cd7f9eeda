#include "commands/update_cmd.h"

#include <string>

#include "log/facade.h"
#include "telemetry/update.h"
#include "telemetry_state/services.h"
#include "version.h"

namespace zeph_app::commands {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::commands::update_cmd";

namespace telemetry = zeph_core::telemetry;

// Never an error: a store install answers at once without any network access, a failed
// feed read answers "no update known", and so does a blocking task that did not complete.
void check_update_body(AsyncCall call) {
  const std::string current(zeph_core::version());
  if (telemetry_state::detect_install_channel() == telemetry::InstallChannel::Store) {
    ZLOG_INFO("{}", telemetry::kUpdateSkipMessage);
    call.answer(telemetry::update_info_managed(current));
    return;
  }
  call.hop([current] { return telemetry_state::check_update_feed(current); },
           [](AsyncCall call, zeph_core::model::UpdateInfo info) {
             ZLOG_INFO("{}", telemetry::update_checked_message(info));
             call.answer(std::move(info));
           },
           JoinRule::answer(telemetry::update_info_current(current)));
}

}  // namespace

void register_update_commands(CommandTable& t) {
  t.add_async("check_update", kNoInject, args<>(), &check_update_body);
}

}  // namespace zeph_app::commands
