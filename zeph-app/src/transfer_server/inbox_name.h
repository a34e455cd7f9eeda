// Names of uploads in the inbox: "{secs}_{counter}_{stem}{ext}" from a sanitised upload name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zeph_app::transfer_server {

// Longest file name the inbox gets, with room for the part file's "." and ".part" (file
// systems allow 255 bytes).
inline constexpr std::size_t kMaxInboxNameBytes = 249;

// ASCII letters and digits, space, "(", ")", "-", "." and "_" stay; every other character (a
// whole UTF-8 sequence, or a byte that is not part of one) becomes one "_".
std::string sanitize_upload_name(std::string_view name);

// The sanitised name ("photo" when it is blank or only "_"), split at its last "." unless
// that is its first character, as "{secs}_{counter}_{stem}{ext}". A name too long for the
// inbox loses the end of its stem (and of an extension longer than half the room).
std::string make_inbox_file_name(std::string_view name, std::uint64_t secs, std::uint64_t counter);

// The file an upload is received into before it takes the inbox name `target`: "." + target +
// ".part". Inbox names begin with a digit, so no stored upload can have it.
std::string inbox_part_name(std::string_view target);

// Whether `name` is the part file of an upload being received: one named by inbox_part_name, or
// one that an earlier version named "{target}.part" and that is too long to be a stored upload
// (a shorter one may be the upload of a name ending in ".part"). Stored uploads and other files
// of the inbox are never taken for one.
bool is_inbox_part_name(std::string_view name) noexcept;

}  // namespace zeph_app::transfer_server
