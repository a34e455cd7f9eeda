// Names of uploads in the inbox: "{secs}_{counter}_{stem}{ext}" from a sanitised upload name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zeph_app::transfer_server {

// Longest file name the inbox gets, with room for the ".part" of the file being received
// (file systems allow 255 bytes).
inline constexpr std::size_t kMaxInboxNameBytes = 250;

// ASCII letters and digits, space, "(", ")", "-", "." and "_" stay; every other character (a
// whole UTF-8 sequence, or a byte that is not part of one) becomes one "_".
std::string sanitize_upload_name(std::string_view name);

// The sanitised name ("photo" when it is blank or only "_"), split at its last "." unless
// that is its first character, as "{secs}_{counter}_{stem}{ext}". A name too long for the
// inbox loses the end of its stem (and of an extension longer than half the room).
std::string make_inbox_file_name(std::string_view name, std::uint64_t secs, std::uint64_t counter);

// Whether `name` is the part file of an upload being received: an inbox name followed by
// ".part". Other files of the inbox, ".part" or not, are never taken for one.
bool is_inbox_part_name(std::string_view name) noexcept;

}  // namespace zeph_app::transfer_server
