#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace quendel::cli {

struct ImageOptions {
    std::string source;
    std::string target;
    std::optional<std::uint64_t> offset; // bytes; the source's start when not given
    std::optional<std::uint64_t> length; // bytes; to the source's end when not given
    bool force = false;                  // replace TARGET, and write on when space looks short
};

// Saves the source's bytes (or the range of them) as a raw image at exactly the target path,
// and writes a summary line to messages. Ctrl-C and SIGTERM stop it; the incomplete copy is
// removed. Returns the exit code: 0 complete, 3 complete with unreadable sectors written as
// zeros, 1 refused or failed, 130 or 143 after a signal.
int RunImage(const ImageOptions& options, std::FILE* messages = stderr);

} // namespace quendel::cli
