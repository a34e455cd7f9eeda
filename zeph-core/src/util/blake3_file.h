// BLAKE3 helpers shared by the cache keys and the exact-duplicate pass.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zeph_core::util {

// BLAKE3 detects the CPU's features on first use with an unsynchronised write; call this
// before hashing from several threads (it does that detection once, thread-safely).
void prepare_blake3() noexcept;

// The 64 lower-case hex digits of the file content's BLAKE3, read in 1 MiB pieces; nothing
// when the file cannot be opened or read.
std::optional<std::string> blake3_file_hex(const std::filesystem::path& path);

}  // namespace zeph_core::util
