/*
 * Opens the sessions database and supplies the small tools its users share. Opening runs in a
 * fixed order: build the path, make its private folder, refuse a path with a NUL, then hand the
 * file to the store opener, with each failure turned into prefixed text. Folder names become row
 * ids through a hash of their normalised path, and column values are handed out only after their
 * storage class has been checked.
 */
#include "sessions/sessions_db.h"

#include <array>

#include <fmt/format.h>

#include "blake3.h"
#include "data_dir/data_dir.h"
#include "db/store.h"
#include "files/atomic_write.h"
#include "util/path_key.h"

namespace zeph_core::sessions {
namespace {

static_assert(db::kStoreOpenFlags == 0x8046);
// The file carries no schema version: any version at all comes from a later program.
constexpr db::StoreKind kStoreKind{"sessions", 0};

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

std::string invalid_column(const db::Statement& st, int index, int type) {
  const char* name = sqlite3_column_name(st.handle(), index);
  return fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), index,
                     name != nullptr ? name : "");
}

}  // namespace

std::int64_t unix_seconds(const WallClock& clock) {
  // Calling an empty std::function throws, so the test on clock comes first.
  const auto now = clock ? clock() : std::chrono::system_clock::now();
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return secs < 0 ? 0 : secs;
}

std::filesystem::path sessions_db_path() {
  return data_dir::data_dir() / "sessions.db";
}

std::expected<db::Connection, std::string> open_sessions_db() {
  const std::filesystem::path file = sessions_db_path();
  if (auto made = files::create_private_dirs(file.parent_path()); !made)
    return std::unexpected("sessions dir: " + made.error().message());
  // SQLite takes the file name as a C string, so a NUL inside would cut it short and name a
  // different file.
  if (file.native().find('\0') != std::string::npos)
    return std::unexpected(std::string("sessions db: path contains a NUL byte"));
  // A damaged or newer file is set aside here and made afresh: saved scans go on working.
  auto conn = db::open_store(file, kStoreKind);
  if (!conn) return std::unexpected("sessions db: " + conn.error());
  return std::move(*conn);
}

const db::StoreKind& sessions_store_kind() {
  return kStoreKind;
}

std::string folder_key(std::string_view folder) {
  const std::string key = util::normalized_path_key(std::filesystem::path(folder));
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, key.data(), key.size());
  // BLAKE3 yields output of any length; 8 bytes at two hex digits each give the 16 characters.
  std::array<std::uint8_t, 8> digest{};
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(16);
  for (std::uint8_t b : digest) {
    // High half first: byte 0xaf becomes 'a', then 'f'.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::expected<std::string_view, std::string> text_column(const db::Statement& st, int index) {
  const int type = st.column_type(index);
  if (type != SQLITE_TEXT) return std::unexpected(invalid_column(st, index, type));
  // The view does not own its text: copy or parse it before the statement steps again.
  return st.column_text(index);
}

std::expected<std::int64_t, std::string> int64_column(const db::Statement& st, int index) {
  const int type = st.column_type(index);
  // Without this check SQLite would read the text 'many' as 0 instead of failing.
  if (type != SQLITE_INTEGER) return std::unexpected(invalid_column(st, index, type));
  return st.column_int64(index);
}

}  // namespace zeph_core::sessions
