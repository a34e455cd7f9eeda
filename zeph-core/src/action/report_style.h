// The review page's inline style sheet.
#pragma once

#include <string_view>

namespace zeph_core::action {

extern const std::string_view kReportStyle;

}  // namespace zeph_core::action
