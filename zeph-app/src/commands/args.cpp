/*
 * Holds the non-template half of argument reading: error texts, payload lookup, the path check and
 * the JSON forms of the special kinds. For each argument, read_arg asks the payload for the
 * member, passes it to the kind's reader and wraps a failure's detail with invalid_args_text. Path
 * kinds run the path check only after the value has been read with the right type.
 */
#include "commands/args.h"

#include <algorithm>

#include <fmt/format.h>

namespace zeph_app::commands {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string missing_key_detail(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string state_not_managed_text(std::string_view field, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
      "this command",
      field, command);
}

std::string not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

// ---- payload --------------------------------------------------------------------------------

Payload Payload::value(json::Value v) {
  Payload p;
  p.data_ = std::move(v);
  return p;
}

// Keeps the text unparsed, so malformed JSON raises no error here; it shows later as a missing key
// for a required argument, or as not given for an optional one.
Payload Payload::text(std::string json_text) {
  Payload p;
  p.data_ = Text{std::move(json_text)};
  return p;
}

// The first lookup on a text payload parses it and stores the result in place, so later lookups
// search the parsed value. The returned pointer refers into this payload, which must outlive its
// use.
const json::Value* Payload::member(std::string_view key) {
  if (auto* t = std::get_if<Text>(&data_)) {
    // Text that does not parse reads as no object at all.
    auto parsed = json::parse_value(t->text);
    // This assignment destroys the Text that t points to, so t must not be used after it.
    data_ = parsed ? std::move(*parsed) : json::Value();
  }
  const auto* v = std::get_if<json::Value>(&data_);
  return v == nullptr ? nullptr : v->find(key);
}

// ---- paths ----------------------------------------------------------------------------------

bool paths_are_valid(const std::string& path) noexcept {
  // Searches the string's whole length, not just up to a terminator: for the three characters a,
  // NUL, b, find gives 1 and the path is refused. An empty path passes.
  return path.find('\0') == std::string::npos;
}

// An empty list passes, since all_of holds when there is nothing to test.
bool paths_are_valid(const std::vector<std::string>& paths) noexcept {
  return std::ranges::all_of(paths, [](const std::string& p) { return paths_are_valid(p); });
}

bool paths_are_valid(const std::vector<std::pair<std::string, std::int64_t>>& items) noexcept {
  return std::ranges::all_of(items, [](const auto& item) { return paths_are_valid(item.first); });
}

bool paths_are_valid(const std::vector<PathSizeKeep>& items) noexcept {
  return std::ranges::all_of(items, [](const auto& item) { return paths_are_valid(item.path); });
}

bool paths_are_valid(const std::vector<std::pair<std::string, bool>>& items) noexcept {
  return std::ranges::all_of(items, [](const auto& item) { return paths_are_valid(item.first); });
}

// Looks only at each photo's path; a group without photos passes.
bool paths_are_valid(const std::vector<zeph_core::model::SimilarityGroup>& groups) noexcept {
  return std::ranges::all_of(groups, [](const auto& group) {
    return std::ranges::all_of(group.photos,
                               [](const auto& photo) { return paths_are_valid(photo.path); });
  });
}

// ---- kinds with their own readers -----------------------------------------------------------

void json_write(json::Writer& w, const PathSizeKeep& v) {
  w.begin_array();
  w.string(v.path);
  w.i64(v.size);
  w.boolean(v.keep);
  w.end_array();
}

bool json_read(json::ValueReader& r, const json::Value& v, PathSizeKeep& out) {
  constexpr std::string_view kExpected = "a tuple of size 3";
  const json::Value::Array* arr = v.as_array();
  if (arr == nullptr) return r.invalid_type(v, kExpected);
  if (arr->size() != 3) {
    // Two elements give "invalid length 2, expected a tuple of size 3"; four give "invalid length
    // 4, expected fewer elements in array".
    return r.fail(
        arr->size() < 3
            ? fmt::format("invalid length {}, expected {}", arr->size(), kExpected)
            : fmt::format("invalid length {}, expected fewer elements in array", arr->size()));
  }
  // Reads left to right and stops at the first failure, so out may already hold the new path when
  // the size is refused.
  return json::read(r, (*arr)[0], out.path) && json::read(r, (*arr)[1], out.size) &&
         json::read(r, (*arr)[2], out.keep);
}

void json_write(json::Writer& w, const TextMap& v) {
  w.begin_object();
  for (const auto& [k, text] : v.entries) {
    w.key(k);
    w.string(text);
  }
  w.end_object();
}

bool json_read(json::ValueReader& r, const json::Value& v, TextMap& out) {
  const json::Value::Object* obj = v.as_object();
  if (obj == nullptr) return r.invalid_type(v, "a map");
  // Drops whatever out held before, so a reused map does not mix old and new entries.
  out.entries.clear();
  out.entries.reserve(obj->size());
  for (const auto& [k, member] : *obj) {
    std::string text;
    // One member that is not a text fails the whole map, leaving the entries read before it in
    // out.
    if (!json::read(r, member, text)) return false;
    out.entries.emplace_back(k, std::move(text));
  }
  return true;
}

std::expected<zeph_core::config::Config, std::string> ConfigRecord::read(const json::Value& v) {
  if (!v.is_object()) {
    json::ValueReader r;
    // The reader serves only to build the type-mismatch text, fetched through error() below; the
    // call's own result is not needed.
    r.invalid_type(v, "struct Config");
    return std::unexpected(r.error());
  }
  return zeph_core::config::config_from_value(v);
}

}  // namespace zeph_app::commands
