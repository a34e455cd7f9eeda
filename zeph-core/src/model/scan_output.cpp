/*
 * Turns a scan result into compact JSON and back, and prepares its timing lists.
 * append_scan_output writes the record in one go; the stepwise writer builds the same bytes by
 * hand around the two long lists and takes the rest from the record's own writer. In the other
 * direction read_stored_session combines the three parse functions, and only the payload decides
 * whether a load fails.
 */
#include "model/scan_output.h"

#include <algorithm>
#include <map>

namespace zeph_core::model {

// Pairs values and names by index: {412, 35, 120, 88, 1} starts with exact.blake3 at 412 and ends
// with pref.load at 1. The name list and the parameter must keep the same length.
std::vector<std::pair<std::string, std::uint64_t>> pipeline_stage_ms(
    const std::array<std::uint64_t, 5>& millis) {
  std::vector<std::pair<std::string, std::uint64_t>> pairs;
  pairs.reserve(kPipelineStages.size());
  for (std::size_t i = 0; i < kPipelineStages.size(); ++i)
    pairs.emplace_back(std::string(kPipelineStages[i]), millis[i]);
  return pairs;
}

std::vector<PhaseTiming> merge_profiling(const std::vector<PhaseTiming>& entries) {
  // std::string orders bytes as unsigned char, which is the byte order the list needs.
  std::map<std::string_view, PhaseTiming> by_name;
  for (const PhaseTiming& e : entries) {
    // The map key is a view of the name in entries, which outlives the map. A new name starts from
    // zero, so its first entry is added by the same two lines as later ones.
    auto [it, inserted] = by_name.try_emplace(e.name, PhaseTiming{e.name, 0, 0});
    it->second.millis += e.millis;
    it->second.count += e.count;
  }
  std::vector<PhaseTiming> merged;
  merged.reserve(by_name.size());
  for (auto& [name, entry] : by_name) merged.push_back(std::move(entry));
  // The map has already put the names in byte order; a stable sort keeps that order among equal
  // millis.
  std::stable_sort(merged.begin(), merged.end(),
                   [](const PhaseTiming& a, const PhaseTiming& b) { return a.millis > b.millis; });
  return merged;
}

namespace {

// A photo's compact text is about 450 bytes; a grouped photo is written twice.
std::size_t estimated_size(const ScanOutput& output) {
  std::size_t photos = output.files.size();
  for (const SimilarityGroup& g : output.groups) photos += g.photos.size();
  // One file, a group of two photos and one skipped path come to 1024 + 3 * 480 + 96 = 2560 bytes.
  // A low guess only costs a reallocation.
  return 1024 + photos * 480 + output.skipped_paths.size() * 96;
}

}  // namespace

void append_scan_output(std::string& out, const ScanOutput& output) {
  out.reserve(out.size() + estimated_size(output));
  json::append_json(out, output);
}

void append_scan_output_stepwise(std::string& out, const ScanOutput& output, std::size_t step,
                                 const std::function<void(std::string_view added)>& grown) {
  // The two lists lead the record; the members after them are those of the same result
  // without them, behind its two empty lists.
  ScanOutput rest;
  // Each member other than files and groups is copied here; one left out would be written with its
  // default value instead of the result's.
  rest.file_count = output.file_count;
  rest.group_count = output.group_count;
  rest.skipped = output.skipped;
  rest.skipped_paths = output.skipped_paths;
  rest.skipped_reasons = output.skipped_reasons;
  rest.scan_ms = output.scan_ms;
  rest.hash_ms = output.hash_ms;
  rest.profiling = output.profiling;
  rest.config = output.config;
  rest.pipeline_report = output.pipeline_report;
  rest.notice = output.notice;
  rest.session_id = output.session_id;
  const std::string rest_text = json::to_json(rest);
  constexpr std::string_view kEmptyLists = R"({"files":[],"groups":[])";
  // If the record's text ever starts differently, it cannot be split this way: everything is
  // appended at once and grown is not called.
  if (!rest_text.starts_with(kEmptyLists)) {
    append_scan_output(out, output);
    return;
  }
  out.reserve(out.size() + estimated_size(output));
  std::size_t told = out.size();
  const auto record_done = [&] {
    if (out.size() - told < step) return;
    // The view points into out, so it holds only until out grows again; grown has to send or copy
    // it before returning.
    grown(std::string_view(out).substr(told));
    told = out.size();
  };
  const auto append_list = [&](std::string_view head, const auto& list) {
    out += head;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out += ',';
      json::append_json(out, list[i]);
      record_done();
    }
    // No report follows the bracket, so it goes out with the next record or, after the last one,
    // is left to the caller.
    out += ']';
  };
  append_list(R"({"files":[)", output.files);
  append_list(R"(,"groups":[)", output.groups);
  out += std::string_view(rest_text).substr(kEmptyLists.size());
}

std::string serialize_scan_output(const ScanOutput& output) {
  std::string out;
  append_scan_output(out, output);
  return out;
}

std::expected<ScanOutput, std::string> parse_scan_output_json(std::string_view text) {
  return json::from_json<ScanOutput>(text);
}

std::expected<std::vector<std::vector<std::uint64_t>>, std::string> parse_keeps_json(
    std::string_view text) {
  return json::from_json<std::vector<std::vector<std::uint64_t>>>(text);
}

std::expected<std::vector<std::string>, std::string> parse_removed_json(std::string_view text) {
  return json::from_json<std::vector<std::string>>(text);
}

std::expected<StoredSession, std::string> read_stored_session(std::string_view payload,
                                                              std::string_view keeps,
                                                              std::string_view removed) {
  auto output = parse_scan_output_json(payload);
  if (!output) return std::unexpected(std::string(kSessionPayloadParse) + output.error());
  StoredSession session;
  session.output = std::move(*output);
  if (auto k = parse_keeps_json(keeps)) session.keeps = std::move(*k);
  if (auto r = parse_removed_json(removed)) session.removed = std::move(*r);
  return session;
}

}  // namespace zeph_core::model
