// The helper process orvel-emu-spirv: where it is, whether it may run, and
// one exchange with it.
#pragma once

#include <string>

namespace emu {

// The helper's path, fixed when the library was loaded: next to the library,
// canonical. Empty when the library could not tell where it is.
const std::string& helper_path();

// Opens the helper for running it (O_PATH). -1, with one log line naming
// `what`, when the file is missing or is not to be trusted: it must be a
// regular executable file, owned by root or by the library's owner and not
// writable by others.
int open_helper(const char* what, std::string& log);

}  // namespace emu
