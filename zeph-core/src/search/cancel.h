// The scan-cancel flag: one per process, set by the cancel command at any time, cleared by the
// scan job before each walk and never at the end of a scan.
#pragma once

namespace zeph_core::search {

bool is_cancel_requested() noexcept;
void reset_cancel() noexcept;
void request_cancel() noexcept;

}  // namespace zeph_core::search
