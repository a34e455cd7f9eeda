// Moving a file into place without ever replacing one that is there.
#pragma once

namespace zeph_app::platform {

// renameat2 with RENAME_NOREPLACE; on file systems without that flag, link then unlink
// (link also fails when the name is taken). 0, or the errno value (EEXIST: the name is taken).
int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) noexcept;

}  // namespace zeph_app::platform
