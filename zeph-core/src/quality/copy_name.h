// Names that file managers, photo programs and downloads give a copy: "IMG_1 copy.jpg",
// "Copy of IMG_1.jpg", "IMG_1 - Copy.jpg", "IMG_1 (1).jpg", "IMG_1-2.jpg", "IMG_1_edited.jpg".
#pragma once

#include <string_view>

namespace zeph_core::quality {

// Whether the file name (the last part of the path, without its extension, in any letter case)
// marks a copy: the word "copy" or "edited" (not inside a longer word: "copyright" is none), a
// number in brackets at its end, or a hyphen and one or two digits at its end when that is the
// name's only hyphen (a date's hyphens are none).
bool name_marks_copy(std::string_view path) noexcept;

}  // namespace zeph_core::quality
