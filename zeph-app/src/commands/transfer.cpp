/*
 * Connects the page's transfer commands to the transfer server. The three sync bodies fetch the
 * managed TransferService themselves and return an error when there is none, while the inbox scan
 * has it injected before its body runs. TransferStateService implements that service by handing
 * its shared state to the transfer_server functions, and its start also passes a callback that
 * publishes the server's events through the app.
 */
#include "commands/transfer.h"

#include <memory>
#include <optional>
#include <string>

#include "commands/scan.h"
#include "core_stream/stream.h"
#include "data_dir/data_dir.h"
#include "log/facade.h"

namespace zeph_app::commands {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::commands::transfer";

using zeph_core::model::TransferInfo;

// The sync transfer commands look the state up themselves (only `app` is injected).
std::expected<std::shared_ptr<runtime::TransferService>, std::string> transfer_state(
    SyncCall& call) {
  auto state = call.app().state<runtime::TransferService>();
  // This is the text inject_states rejects with for the same missing service, so the page sees one
  // message for both command kinds.
  if (!state) return std::unexpected(state_not_managed_text("state", call.name()));
  return state;
}

// The page calls it without arguments: port 8765, the inbox of the data folder.
std::expected<TransferInfo, std::string> start_transfer_server_body(
    SyncCall& call, std::optional<std::string> inbox, std::optional<std::uint16_t> port) {
  auto state = transfer_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  const std::filesystem::path folder =
      inbox ? std::filesystem::path(*inbox) : zeph_core::data_dir::inbox_dir();
  // Only an absent port takes the default. An explicit 0 is passed on, which the test uses to have
  // the server pick a port.
  return (*state)->start(call.app(), folder, port.value_or(kDefaultTransferPort));
}

// An empty optional is not an error: it means there was no server to stop, and the page gets null.
std::expected<std::optional<TransferInfo>, std::string> stop_transfer_server_body(SyncCall& call) {
  auto state = transfer_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  return (*state)->stop();
}

std::expected<TransferInfo, std::string> get_transfer_info_body(SyncCall& call) {
  auto state = transfer_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  return (*state)->info();
}

// The inbox of a running server, scanned like a folder with the settings file.
void scan_inbox_body(AsyncCall call) {
  // One snapshot serves both the check and the scan, so the folder stays the one seen here even if
  // the server stops in between.
  const TransferInfo info = call.transfer().info();
  if (!info.running) {
    call.reject("Wi-Fi 接收未開啟");
    return;
  }
  ZLOG_INFO("action: scan_inbox（{}）", info.inbox);
  run_shared_scan(std::move(call), info.inbox, std::nullopt);
}

}  // namespace

std::expected<TransferInfo, std::string> TransferStateService::start(
    runtime::AppHandle& app, const std::filesystem::path& inbox, std::uint16_t port) {
  return transfer_server::start_transfer_server(
      *state_, inbox, port,
      [&app](zeph_core::model::CoreEvent event) { core_stream::emit_core_event(app, event); });
}

std::optional<TransferInfo> TransferStateService::stop() {
  return transfer_server::stop_transfer_server(*state_);
}

TransferInfo TransferStateService::info() {
  return transfer_server::get_transfer_info(*state_);
}

void register_transfer_commands(CommandTable& t) {
  // Kinds, keys and the body's parameters after the call are matched by position, so all three
  // have to change together.
  t.add_sync("start_transfer_server", kInjectApp,
             args<Optional<Path>, Optional<U16>>("inbox", "port"), &start_transfer_server_body);
  t.add_sync("stop_transfer_server", kInjectApp, args<>(), &stop_transfer_server_body);
  t.add_sync("get_transfer_info", kInjectApp, args<>(), &get_transfer_info_body);
  // kInjectState is what fills the service that call.transfer() reads in the body.
  t.add_async("scan_inbox", kInjectApp | kInjectState, args<>(), &scan_inbox_body);
}

}  // namespace zeph_app::commands
