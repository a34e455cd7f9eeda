// Files dropped on the window: the "text/uri-list" a drag carries, turned into the paths of
// the shell's "drag-drop" event.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zeph_app::shell {

// The local paths of the list's file: URIs, in list order. Comments, blank lines and URIs of
// other schemes are skipped, and so are paths that are not valid UTF-8 (a lossy text could
// never name the file again), each with a WARN.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// The event's payload: {"paths": [...]}.
std::string drop_event_payload(const std::vector<std::string>& paths);

}  // namespace zeph_app::shell
