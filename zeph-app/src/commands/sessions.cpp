#include "commands/sessions.h"

#include <string>
#include <vector>

#include "sessions/store.h"

namespace zeph_app::commands {
namespace {

void list_scan_sessions_body(AsyncCall call) {
  call.hop([] { return zeph_core::sessions::list_scan_session_rows(); });
}

// A missing session answers null.
void load_scan_session_body(AsyncCall call, [[maybe_unused]] std::string id) {
  not_built(std::move(call));
}

void save_scan_session_state_body(AsyncCall call, [[maybe_unused]] std::string id,
                                  [[maybe_unused]] IndexLists::Type keeps,
                                  [[maybe_unused]] std::vector<std::string> removed) {
  not_built(std::move(call));
}

void delete_scan_session_body(AsyncCall call, [[maybe_unused]] std::string id) {
  not_built(std::move(call));
}

void load_keep_decisions_body(AsyncCall call, [[maybe_unused]] std::string folder,
                              [[maybe_unused]] PathSizes::Type photos) {
  not_built(std::move(call));
}

void save_keep_decisions_body(AsyncCall call, [[maybe_unused]] std::string folder,
                              [[maybe_unused]] PathSizeKeeps::Type decisions) {
  not_built(std::move(call));
}

void forget_keep_decisions_body(AsyncCall call, [[maybe_unused]] std::string folder) {
  not_built(std::move(call));
}

}  // namespace

void register_session_commands(CommandTable& t) {
  t.add_async("list_scan_sessions", kNoInject, args<>(), &list_scan_sessions_body);
  t.add_async("load_scan_session", kNoInject, args<Text>("id"), &load_scan_session_body);
  t.add_async("save_scan_session_state", kNoInject,
              args<Text, IndexLists, TextList>("id", "keeps", "removed"),
              &save_scan_session_state_body);
  t.add_async("delete_scan_session", kNoInject, args<Text>("id"), &delete_scan_session_body);
  t.add_async("load_keep_decisions", kNoInject, args<Text, PathSizes>("folder", "photos"),
              &load_keep_decisions_body);
  t.add_async("save_keep_decisions", kNoInject, args<Text, PathSizeKeeps>("folder", "decisions"),
              &save_keep_decisions_body);
  t.add_async("forget_keep_decisions", kNoInject, args<Text>("folder"),
              &forget_keep_decisions_body);
}

}  // namespace zeph_app::commands
