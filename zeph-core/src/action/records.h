// The records of the file actions: the reply of a delete and one row of the action history.
// They are the shared reply records, named here for the action code.
#pragma once

#include "model/replies.h"

namespace zeph_core::action {

using DeleteResult = model::DeleteResult;
using ActionHistoryEntry = model::ActionHistoryEntry;

}  // namespace zeph_core::action
