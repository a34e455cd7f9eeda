// Reading a command's arguments from the page's payload: one kind per notation of the
// command table (commands.json), strict about types and integer widths, and the error texts
// every command shares.
//
// Rules (the same for sync and async commands):
//   - arguments are read one at a time in table order; the first that fails ends the call
//     with invalid_args_text(key, command, detail);
//   - required: the key absent, or the payload not a JSON object, gives the detail
//     missing_key_detail(command, key); a value of another type the JSON reader's message;
//   - optional (Optional<K>): absent or null means not given;
//   - integers are JSON integers within their width, never negative unless signed, never a
//     fraction or an exponent; tuples have exactly their length.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "config/config.h"
#include "json/codec.h"
#include "json/value.h"
#include "model/photo.h"

namespace zeph_app::commands {

namespace json = zeph_core::json;

// ---- the shared texts -----------------------------------------------------------------------

// "invalid args `{key}` for command `{command}`: {detail}"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail);
// "command {command} missing required key {key}"
std::string missing_key_detail(std::string_view command, std::string_view key);
// "state not managed for field `{}` on command `{}`. You must call `.manage()` before using
// this command"
std::string state_not_managed_text(std::string_view field, std::string_view command);
// "Command {} not found": the shell's answer to a name the dispatcher does not handle.
std::string not_found_text(std::string_view name);

// ---- the payload ----------------------------------------------------------------------------

// The arguments as the shell hands them over: a parsed JSON value, or JSON text (parsed when the
// first argument is read, inside the command's task).
class Payload {
 public:
  Payload() = default;  // no arguments: an empty object
  static Payload value(json::Value v);
  static Payload text(std::string json_text);
  // The member under `key`; null when absent, or when the payload is not a JSON object
  // (text that does not parse counts as not an object).
  const json::Value* member(std::string_view key);

 private:
  struct Text {
    std::string text;
  };
  std::variant<json::Value, Text> data_{json::Value::object()};
};

// ---- argument kinds -------------------------------------------------------------------------

// One [text, i64, bool] triple of save_keep_decisions.
struct PathSizeKeep {
  std::string path;
  std::int64_t size = 0;
  bool keep = false;
  friend bool operator==(const PathSizeKeep&, const PathSizeKeep&) = default;
};
void json_write(json::Writer& w, const PathSizeKeep& v);
bool json_read(json::ValueReader& r, const json::Value& v, PathSizeKeep& out);

// An object whose member values are all texts, in the page's order.
struct TextMap {
  std::vector<std::pair<std::string, std::string>> entries;
  friend bool operator==(const TextMap&, const TextMap&) = default;
};
void json_write(json::Writer& w, const TextMap& v);
bool json_read(json::ValueReader& r, const json::Value& v, TextMap& out);

// Each kind names its C++ type and its notation in commands.json; reading goes through the
// JSON codec of the type unless the kind says otherwise.
template <typename T, const char* Name>
struct Kind {
  using Type = T;
  static constexpr std::string_view kName = Name;
  static constexpr bool kOptional = false;
  static constexpr bool kPath = false;
  static std::expected<T, std::string> read(const json::Value& v) { return json::from_value<T>(v); }
};

// The detail of a path argument holding a NUL byte: the system would read the path only up to
// it, so "/etc/passwd\u0000.jpg" would open another file than the one named.
inline constexpr std::string_view kInvalidPathDetail = "invalid path";

// False when a path of the value holds a NUL byte.
bool paths_are_valid(const std::string& path) noexcept;
bool paths_are_valid(const std::vector<std::string>& paths) noexcept;
bool paths_are_valid(const std::vector<std::pair<std::string, std::int64_t>>& items) noexcept;
bool paths_are_valid(const std::vector<PathSizeKeep>& items) noexcept;
bool paths_are_valid(const std::vector<std::pair<std::string, bool>>& items) noexcept;
bool paths_are_valid(const std::vector<zeph_core::model::SimilarityGroup>& groups) noexcept;

// A kind whose texts name files or folders: read as K, then refused with kInvalidPathDetail
// when a path holds a NUL byte. Its notation in commands.json is K's, marked "path".
template <typename K>
struct PathsOf : K {
  static constexpr bool kPath = true;
  static std::expected<typename K::Type, std::string> read(const json::Value& v) {
    auto got = K::read(v);
    if (got && !paths_are_valid(*got)) return std::unexpected(std::string(kInvalidPathDetail));
    return got;
  }
};

namespace kind_names {
inline constexpr char kText[] = "text";
inline constexpr char kBool[] = "bool";
inline constexpr char kU16[] = "u16";
inline constexpr char kU32[] = "u32";
inline constexpr char kU64[] = "u64";
inline constexpr char kTextList[] = "[text]";
inline constexpr char kIndexLists[] = "[[u64]]";
inline constexpr char kPathSizes[] = "[[text,i64]]";
inline constexpr char kPathSizeKeeps[] = "[[text,i64,bool]]";
inline constexpr char kPathKeeps[] = "[[text,bool]]";
inline constexpr char kTextMap[] = "{text}";
inline constexpr char kConfig[] = "Config";
inline constexpr char kGroups[] = "[SimilarityGroup]";
}  // namespace kind_names

using Text = Kind<std::string, kind_names::kText>;
using Bool = Kind<bool, kind_names::kBool>;
using U16 = Kind<std::uint16_t, kind_names::kU16>;
using U32 = Kind<std::uint32_t, kind_names::kU32>;
using U64 = Kind<std::uint64_t, kind_names::kU64>;
using TextList = Kind<std::vector<std::string>, kind_names::kTextList>;
// Per group, the indices of its kept photos.
using IndexLists = Kind<std::vector<std::vector<std::uint64_t>>, kind_names::kIndexLists>;
using TextObject = Kind<TextMap, kind_names::kTextMap>;

// Kinds that name files or folders.
using Path = PathsOf<Text>;
using PathList = PathsOf<TextList>;
// [path, size] pairs.
using PathSizes =
    PathsOf<Kind<std::vector<std::pair<std::string, std::int64_t>>, kind_names::kPathSizes>>;
using PathSizeKeeps = PathsOf<Kind<std::vector<PathSizeKeep>, kind_names::kPathSizeKeeps>>;
// [path, keep] pairs.
using PathKeeps = PathsOf<Kind<std::vector<std::pair<std::string, bool>>, kind_names::kPathKeeps>>;
// Groups of photos, each named by its path.
using Groups = PathsOf<Kind<std::vector<zeph_core::model::SimilarityGroup>, kind_names::kGroups>>;

// The settings record: an object only (absent members take their defaults).
struct ConfigRecord {
  using Type = zeph_core::config::Config;
  static constexpr std::string_view kName = kind_names::kConfig;
  static constexpr bool kOptional = false;
  static constexpr bool kPath = false;
  static std::expected<Type, std::string> read(const json::Value& v);
};

// Absent or null: not given.
template <typename K>
struct Optional {
  using Inner = K;
  using Type = std::optional<typename K::Type>;
  static constexpr std::string_view kName = K::kName;
  static constexpr bool kOptional = true;
  static constexpr bool kPath = K::kPath;
};

template <typename K>
inline constexpr bool kIsOptionalKind = false;
template <typename K>
inline constexpr bool kIsOptionalKind<Optional<K>> = true;

// ---- reading --------------------------------------------------------------------------------

// Reads one argument into `out`; false with the whole invalid-args text in `error`.
template <typename K>
bool read_arg(Payload& payload, std::string_view command, std::string_view key,
              typename K::Type& out, std::string& error) {
  auto fail = [&](std::string detail) {
    error = invalid_args_text(key, command, detail);
    return false;
  };
  auto store = [&](auto got, auto& into) {
    if (!got) return fail(std::move(got).error());
    into = std::move(*got);
    return true;
  };
  const json::Value* v = payload.member(key);
  if constexpr (kIsOptionalKind<K>) {
    if (v == nullptr || v->is_null()) {
      out.reset();
      return true;
    }
    return store(K::Inner::read(*v), out.emplace());
  } else {
    if (v == nullptr) return fail(missing_key_detail(command, key));
    return store(K::read(*v), out);
  }
}

// The keys of a command's arguments, in reading order, with their kinds.
template <typename... Ks>
struct Params {
  std::array<std::string_view, sizeof...(Ks)> keys;
};

template <typename... Ks, typename... Keys>
constexpr Params<Ks...> args(Keys... keys) {
  static_assert(sizeof...(Ks) == sizeof...(Keys), "one key per argument kind");
  return Params<Ks...>{{std::string_view(keys)...}};
}

// Every argument in order, stopping at the first failure (whose text is the error).
template <typename... Ks>
std::expected<std::tuple<typename Ks::Type...>, std::string> read_args(
    Payload& payload, std::string_view command, const Params<Ks...>& params) {
  std::tuple<typename Ks::Type...> out;
  std::string error;
  const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (read_arg<Ks>(payload, command, params.keys[I], std::get<I>(out), error) && ...);
  }
  (std::index_sequence_for<Ks...>{});
  if (!ok) return std::unexpected(std::move(error));
  return out;
}

}  // namespace zeph_app::commands
