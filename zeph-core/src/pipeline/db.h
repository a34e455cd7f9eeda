// The results database (zeph.db): the latest scan's photos and groups in relational form,
// kept across scans together with the user's own keep choices.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "db/sqlite.h"
#include "db/store.h"
#include "model/photo.h"

namespace zeph_core::pipeline {

// Opens (creating the file and its parent folders when missing, private to the user) with a
// 5 s busy wait, the write-ahead log and the schema in place; a damaged or newer file is set
// aside first and a fresh one made (db/store.h). The database's error text on failure.
std::expected<db::Connection, std::string> open_pipeline_db(const std::filesystem::path& path);

// The results database as a store of ours: its label and the newest schema version.
const db::StoreKind& results_store_kind();

// The stage-5 write of one scan, in one transaction: a cluster row for each of `groups` (a
// group whose photos, algo and count are those of a stored cluster keeps that cluster and its
// id; any other gets a new one), every photo's row as the scan has it (rows already holding
// that are not written; the user's keep choice is never touched) and the removal of every
// other cluster, whose rows of earlier scans lose it. On failure the database is left exactly
// as it was and the error text is returned.
std::expected<void, std::string> write_pipeline_results(
    const std::filesystem::path& path, std::span<const model::PhotoFile> photos,
    std::span<const model::SimilarityGroup> groups);

}  // namespace zeph_core::pipeline
