#pragma once

#include "core/result.h"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace kestry {

// Replaces `path` with `text` through a hidden temporary file in the same
// folder, flushed to disk before the rename, so that a failed write leaves
// the old file whole and no truncated one behind. The folder must exist; the
// file gets `mode`.
Status replace_file_atomically(const std::string& path, std::string_view text, mode_t mode);

}
