// Allocator settings for work that allocates big and frees often.
#pragma once

namespace zeph_core::util {

// Full-size pixel buffers are tens of megabytes; glibc would serve each from a fresh mapping
// and pay its page faults on every decode (about 3x slower). And a database write of a whole
// scan frees a little memory at the top of the heap after every statement; glibc would hand
// it back to the system each time, and the kernel's flush of the address space costs more
// than the statement. Called by the full-size decoders, the results write and the saved-scan
// read (whose records and reply text of a large scan are tens of megabytes), this keeps such
// memory in the heap for the rest of the process (idempotent, thread-safe).
void keep_large_buffers_in_heap() noexcept;

}  // namespace zeph_core::util
