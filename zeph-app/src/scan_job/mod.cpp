/*
 * Answers each call with the same error text and reads none of its arguments.
 */
#include "scan_job/mod.h"

namespace zeph_app::scan_job {

std::expected<zeph_core::model::ScanOutput, std::string> run_scan_job(
    runtime::AppHandle&, const std::string&, const zeph_core::config::Config&) {
  return std::unexpected(std::string("scan job is not built yet"));
}

}  // namespace zeph_app::scan_job
