// Which files the walk takes for photos: by extension against the settings' list.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "config/config.h"

namespace zeph_core::search {

// True when the final name's extension (after its last "."; ".hidden" and ".." have none)
// is valid UTF-8 and equals an entry of `extensions`, ignoring ASCII case.
bool has_supported_extension(std::span<const std::string> extensions,
                             const std::filesystem::path& path);

inline bool has_supported_extension(const config::Config& settings,
                                    const std::filesystem::path& path) {
  return has_supported_extension(settings.supported_extensions, path);
}

}  // namespace zeph_core::search
