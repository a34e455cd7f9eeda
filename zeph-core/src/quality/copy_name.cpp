/*
 * Judges from a file's name alone whether it looks like a copy. Folder and extension are cut off
 * first, then one match among two words and two number endings is enough.
 */
#include "quality/copy_name.h"

#include <algorithm>
#include <string>

namespace zeph_core::quality {
namespace {

// ASCII letters only, whatever the locale.
bool letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool digit(char c) {
  return c >= '0' && c <= '9';
}

// `word` (lower case) stands in `name` with no letter on either side, in any letter case.
bool has_word(std::string_view name, std::string_view word) {
  // Written as a sum because a subtraction would wrap around when the name is shorter than the
  // word.
  for (std::size_t at = 0; at + word.size() <= name.size(); ++at) {
    bool same = true;
    for (std::size_t k = 0; k < word.size() && same; ++k) {
      char c = name[at + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == word[k];
    }
    if (!same) continue;
    const bool open_before = at == 0 || !letter(name[at - 1]);
    const bool open_after = at + word.size() == name.size() || !letter(name[at + word.size()]);
    if (open_before && open_after) return true;
  }
  return false;
}

// "(12)" at the end, after something.
bool ends_with_bracketed_number(std::string_view name) {
  if (name.size() < 3 || name.back() != ')') return false;
  // For "IMG (12)" k moves from 7 to 5, the first digit, with "(" just before it. "(12)" alone
  // ends at k = 1 and is refused.
  std::size_t k = name.size() - 1;
  std::size_t digits = 0;
  while (k > 0 && digit(name[k - 1])) {
    --k;
    ++digits;
  }
  return digits > 0 && k > 1 && name[k - 1] == '(';
}

// "-2" or "-12" at the end, the name's only hyphen, after something.
bool ends_with_hyphen_number(std::string_view name) {
  const std::size_t hyphen = name.rfind('-');
  if (hyphen == std::string_view::npos || hyphen == 0) return false;
  const std::size_t digits = name.size() - hyphen - 1;
  // Refuses "IMG-2024", whose number is too long.
  if (digits < 1 || digits > 2) return false;
  if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(hyphen) + 1, name.end(), digit))
    return false;
  // An earlier hyphen rules out dates such as "2024-01-15".
  return name.find('-') == hyphen;
}

}  // namespace

bool name_marks_copy(std::string_view path) noexcept {
  std::string_view name = path;
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  // A leading dot is not an extension, so ".copy" stays whole.
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0)
    name = name.substr(0, dot);
  return has_word(name, "copy") || has_word(name, "edited") || ends_with_bracketed_number(name) ||
         ends_with_hyphen_number(name);
}

}  // namespace zeph_core::quality
