/*
 * Puts the session store and the keep-decision memory behind asynchronous commands. Registration
 * ties each command name to its argument forms and to a body; the body gets the arguments by
 * value, reshapes them where the store wants another type, and hands a single closure to call.hop,
 * whose result becomes the answer. The bodies keep no state, so what one command leaves for the
 * next lies in the store.
 */
#include "commands/sessions.h"

#include <expected>
#include <string>
#include <vector>

#include "json/codec.h"

#include "keep_memory/keep_memory.h"
#include "sessions/store.h"

namespace zeph_app::commands {
namespace {

namespace keep_memory = zeph_core::keep_memory;

void list_scan_sessions_body(AsyncCall call) {
  call.hop([] { return zeph_core::sessions::list_scan_session_rows(); });
}

// A missing session answers null. The reply of a big scan is tens of megabytes: it is written
// on the blocking pool too, not on the runtime.
void load_scan_session_body(AsyncCall call, std::string id) {
  // The closure owns the id, because it may run after this body has returned; a reference to the
  // parameter would dangle.
  call.hop([id = std::move(id)]() -> std::expected<JsonText, std::string> {
    auto session = zeph_core::sessions::read_scan_session(id);
    // Only a failed read ends here. A missing session is an empty value inside a successful result
    // and goes on to to_json.
    if (!session) return std::unexpected(std::move(session).error());
    return JsonText{zeph_core::json::to_json(*session)};
  });
}

void save_scan_session_state_body(AsyncCall call, std::string id, IndexLists::Type keeps,
                                  std::vector<std::string> removed) {
  call.hop([id = std::move(id), keeps = std::move(keeps), removed = std::move(removed)] {
    return zeph_core::sessions::update_session_state(id, keeps, removed);
  });
}

void delete_scan_session_body(AsyncCall call, std::string id) {
  call.hop([id = std::move(id)] { return zeph_core::sessions::delete_scan_session_row(id); });
}

// An empty list of photos answers [] without opening the database (the store's rule).
void load_keep_decisions_body(AsyncCall call, std::string folder, PathSizes::Type photos) {
  std::vector<keep_memory::KeepLookup> lookups;
  lookups.reserve(photos.size());
  // The non-const reference lets each path be moved rather than copied. Afterwards photos holds
  // moved-from strings and must not be read again.
  for (auto& [path, size] : photos) lookups.push_back({std::move(path), size});
  call.hop([folder = std::move(folder), lookups = std::move(lookups)] {
    return keep_memory::read_keep_decisions(folder, lookups);
  });
}

void save_keep_decisions_body(AsyncCall call, std::string folder, PathSizeKeeps::Type decisions) {
  std::vector<keep_memory::KeepDecision> rows;
  rows.reserve(decisions.size());
  // The braces fill the fields by position: ["/p/a.jpg",999,true] becomes a row with that path,
  // size 999 and keep true.
  for (auto& d : decisions) rows.push_back({std::move(d.path), d.size, d.keep});
  call.hop([folder = std::move(folder), rows = std::move(rows)] {
    return keep_memory::write_keep_decisions(folder, rows);
  });
}

void forget_keep_decisions_body(AsyncCall call, std::string folder) {
  // Answers the number of decisions removed, so a second call in a row gives 0.
  call.hop([folder = std::move(folder)] { return keep_memory::delete_keep_decisions(folder); });
}

}  // namespace

// The quoted names are the JSON keys and also appear in argument errors. Their order must follow
// the body's parameters after the call.
void register_session_commands(CommandTable& t) {
  t.add_async("list_scan_sessions", kNoInject, args<>(), &list_scan_sessions_body);
  t.add_async("load_scan_session", kNoInject, args<Text>("id"), &load_scan_session_body);
  t.add_async("save_scan_session_state", kNoInject,
              args<Text, IndexLists, PathList>("id", "keeps", "removed"),
              &save_scan_session_state_body);
  t.add_async("delete_scan_session", kNoInject, args<Text>("id"), &delete_scan_session_body);
  t.add_async("load_keep_decisions", kNoInject, args<Path, PathSizes>("folder", "photos"),
              &load_keep_decisions_body);
  t.add_async("save_keep_decisions", kNoInject, args<Path, PathSizeKeeps>("folder", "decisions"),
              &save_keep_decisions_body);
  t.add_async("forget_keep_decisions", kNoInject, args<Path>("folder"),
              &forget_keep_decisions_body);
}

}  // namespace zeph_app::commands
