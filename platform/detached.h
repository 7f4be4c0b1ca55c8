// Starting a program that outlives its starter: nobody waits for it, no
// window (Windows: a console of its own that has none, shared by the
// console programs it starts); its handles are released at once.
#pragma once

#include <string_view>

#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace zelm::os {

// Windows: CreateProcessW with the program in double quotes, a blank and
// `raw_arguments` unchanged (for programs such as cmd whose own rules split
// their command line) and CREATE_NO_WINDOW. Linux: the program with
// `raw_arguments` as its one argument.
Result<void, OsError> start_detached(const Path& exe, std::string_view raw_arguments);

}  // namespace zelm::os
