// Files of morvex-sim that hold the module's password or its traffic: for their owner only
// (mode 0600 from the first byte); the state never goes through a link or a file left in its
// way.
#pragma once

#include <cstdio>
#include <string>

namespace morvex::sim {

// Replaces `path` with `text` in one step: written whole into a new private file of its own
// in the same folder, synced, then renamed over `path` (a link at `path` is replaced, its
// target left alone). False (after a message) when that fails; `path` is then untouched.
bool ReplaceFile(const std::string& path, const std::string& text);

// Opens `path` for writing a log: created with mode 0600; an existing regular file is made
// 0600 and emptied. Null (after a message) when it cannot be.
std::FILE* CreatePrivateLog(const std::string& path);

}  // namespace morvex::sim
