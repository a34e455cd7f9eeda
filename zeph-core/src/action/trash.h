// What the file actions need of the system trash. The engine reaches the trash only
// through this interface; the application supplies the real one, tests a fake.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zeph_core::action {

struct TrashItem {
  std::filesystem::path original;  // where the file was before it was trashed
  std::filesystem::path stored;    // where the trash keeps it now
  std::filesystem::path info;      // the trash's record of the item (may be empty)
  // When it was trashed, to the second, as its record says; none when the record gives none.
  std::optional<std::chrono::sys_seconds> deleted = std::nullopt;
  // An identity of the stored file (the real trash mixes its inode and change time), 0 when
  // unknown. A trash name is used again once its item is gone; with the name and the time it
  // tells the item a move made from any later one.
  std::uint64_t file_id = 0;
};

// A file that an interrupted delete was about to move, and when it said so.
struct PendingMove {
  std::filesystem::path original;
  std::chrono::sys_seconds announced;
};

class Trash {
 public:
  virtual ~Trash() = default;

  // Moves one file to the trash, restorably. Fails (with the system's text) rather than
  // deleting a file that cannot be trashed. A path that does not exist fails. The item the move
  // made, when the trash can tell it from the others; none when it cannot.
  virtual std::expected<std::optional<TrashItem>, std::string> move(
      const std::filesystem::path& path) = 0;

  // Every item, newest first; an error text when the trash cannot be read.
  virtual std::expected<std::vector<TrashItem>, std::string> list() = 0;

  // A quick, narrowed search for the items of `original`, newest first. It may return
  // other items too, and may miss items it cannot recognise quickly; callers that find no
  // match fall back to `list`. The default reads the whole trash.
  virtual std::expected<std::vector<TrashItem>, std::string> list_for(
      const std::filesystem::path& original) {
    (void)original;
    return list();
  }

  // Puts one item back at its former location. Never replaces an existing file: an
  // occupied place is an error and both files stay as they are.
  virtual std::expected<void, std::string> restore(const TrashItem& item) = 0;

  // Removes the empty records that a move cut short left behind for these files: a record
  // with no content, made no earlier than the file's announcement, named as the trash names
  // that file, and with no trashed file beside it. The number removed; the default has none.
  virtual std::size_t discard_empty_records(std::span<const PendingMove> pending) {
    (void)pending;
    return 0;
  }
};

}  // namespace zeph_core::action
