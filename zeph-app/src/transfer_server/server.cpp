/*
 * Starts, stops and describes at most one server per TransferState, each under the state's mutex.
 * A start prepares the inbox, binds the port, clears old part files if it may, fills a
 * ServerShared with what requests need and hands it, with the listener, to an accept thread. A
 * stop raises the signal and joins that thread. ServerShared sits behind a shared_ptr, so it can
 * outlive the Running that made it.
 */
#include "transfer_server/server.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "files/atomic_write.h"
#include "log/facade.h"
#include "platform/tcp.h"
#include "transfer_server/accept_loop.h"
#include "transfer_server/inbox_lock.h"
#include "transfer_server/inbox_name.h"
#include "transfer_server/lan_address.h"
#include "transfer_server/token.h"

namespace zeph_app::transfer_server {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::transfer_server";

std::string start_failure(std::uint16_t port, std::string_view why) {
  return fmt::format("server 啟動失敗（port {}）：{}", port, why);
}

// Removes the part files of uploads that a crash cut off: before the first start of a process
// no upload of it can be receiving into the inbox.
void remove_unfinished_uploads(const std::filesystem::path& inbox) {
  const int dir = ::open(inbox.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  DIR* listing = ::fdopendir(dir);
  // On success the listing takes over dir and closedir closes both; only on failure is dir still
  // ours to close.
  if (listing == nullptr) {
    ::close(dir);
    return;
  }
  while (const dirent* e = ::readdir(listing)) {
    if (!is_inbox_part_name(e->d_name)) continue;
    struct stat st {};
    // A matching name is not enough: a symbolic link is judged as itself, not by its target, so it
    // fails S_ISREG and stays.
    if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(dir, e->d_name, 0) == 0)
      ZLOG_INFO("photo-transfer: removed an unfinished upload left by an earlier run: {}",
                (inbox / e->d_name).string());
  }
  ::closedir(listing);
}

}  // namespace

struct TransferState::Running {
  std::string token;
  std::filesystem::path inbox;
  std::uint16_t port = 0;
  std::shared_ptr<ServerShared> shared;
  platform::StopSignal stop;
  std::thread accept_thread;
};

TransferState::TransferState(TransferOptions options) : options_(std::move(options)) {
  if (!options_.lan) options_.lan = lan_ipv4_address;
}

TransferState::~TransferState() {
  (void)stop_transfer_server(*this);
}

zeph_core::model::TransferInfo TransferState::info_of(const Running& running) const {
  return build_transfer_info(running.token, running.inbox, running.port, options_.lan);
}

std::expected<zeph_core::model::TransferInfo, std::string> start_transfer_server(
    TransferState& state, const std::filesystem::path& inbox, std::uint16_t port, EventSink emit) {
  const std::lock_guard lock(state.mu_);
  // A running server wins: this call's inbox, port and emit are ignored before any directory is
  // made or port bound.
  if (state.running_) return state.info_of(*state.running_);

  if (auto made = zeph_core::files::create_private_dirs(inbox); !made)
    return std::unexpected(fmt::format("inbox 目錄建立失敗：{}", made.error().message()));
  std::string token = make_pairing_token();
  auto listener = platform::TcpListener::bind(state.options_.bind_address, port);
  if (!listener) return std::unexpected(start_failure(port, listener.error()));
  // Once per inbox and process, and only while no other server, of this process or another,
  // holds the inbox: a part file of a live server is an upload being received.
  platform::Fd inbox_hold = hold_inbox(inbox, [&] {
    // insert gives true only for a path not yet in the set. The path is marked only when this step
    // runs, so a start that skips it leaves the sweep to a later one.
    if (state.swept_inboxes_.insert(inbox).second) remove_unfinished_uploads(inbox);
  });
  auto stop = platform::StopSignal::create();
  if (!stop) return std::unexpected(start_failure(port, stop.error()));

  auto shared = std::make_shared<ServerShared>(state.options_);
  shared->upload.inbox = inbox;
  shared->upload.token = token;
  // Points into the same ServerShared, so the counter lives exactly as long as the upload settings
  // that use it.
  shared->upload.received = &shared->received;
  shared->upload.limits = state.options_.limits;
  shared->upload.unix_seconds = state.options_.unix_seconds;
  shared->emit = std::move(emit);
  shared->head_deadline = state.options_.head_deadline;
  shared->inbox_hold = std::move(inbox_hold);

  // Read before the listener is moved into the thread. When port is 0, this is the port the system
  // picked.
  const std::uint16_t bound_port = listener->port();
  auto running = std::make_unique<TransferState::Running>(TransferState::Running{
      std::move(token), inbox, bound_port, shared, std::move(*stop), std::thread()});
  try {
    // The thread keeps a reference to stop. Running is on the heap, so moving its unique_ptr below
    // leaves that reference valid, but the thread must be joined before Running is destroyed.
    running->accept_thread = std::thread(run_transfer_accept_loop, std::move(*listener),
                                         std::cref(running->stop), shared);
  } catch (const std::system_error& e) {
    // running_ is still null, so the state stays stopped, and Running can be dropped without a
    // join because no thread began.
    return std::unexpected(start_failure(port, e.what()));
  }
  state.running_ = std::move(running);
  auto info = state.info_of(*state.running_);
  ZLOG_INFO("photo-transfer: server started port={} inbox={}", bound_port, inbox.string());
  return info;
}

std::optional<zeph_core::model::TransferInfo> stop_transfer_server(TransferState& state) {
  const std::lock_guard lock(state.mu_);
  if (!state.running_) return std::nullopt;
  // Leaves running_ null, while the local keeps the stop signal alive for the join and the token
  // and port for the final info.
  const std::unique_ptr<TransferState::Running> running = std::move(state.running_);
  running->stop.raise();
  if (running->accept_thread.joinable()) running->accept_thread.join();
  ZLOG_INFO("photo-transfer: server stopped (received {} total)", running->shared->received.load());
  return state.info_of(*running);
}

zeph_core::model::TransferInfo get_transfer_info(const TransferState& state) {
  const std::lock_guard lock(state.mu_);
  return state.running_ ? state.info_of(*state.running_) : stopped_transfer_info();
}

}  // namespace zeph_app::transfer_server
