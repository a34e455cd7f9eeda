// Plain writes to an open descriptor, shared by the files that keep their own records.
#pragma once

#include <string>
#include <string_view>

namespace zeph_core::files {

// Writes every byte, going on after EINTR and short writes; false on any other failure (errno
// tells which).
bool write_all(int fd, std::string_view bytes);

// The system's text for an errno value ("No space left on device").
std::string errno_text(int err);

}  // namespace zeph_core::files
