#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace quendel::cli {

struct ShredOptions {
    std::vector<std::string> files;
    bool yes = false; // shred without asking
};

// Shreds the files in the order given: each is renamed to "$temp.tmp" in its folder,
// overwritten five times (0x00, 0xFF, 0x00, 0xF0, 0x0F) over its whole length, renamed to
// "$000000.tmp" and deleted. Folders and symbolic links are passed over. Asks on the terminal
// first unless yes; without a terminal and without yes it refuses. Ctrl-C and SIGTERM stop
// after the block being written. The summary goes to messages. Returns the exit code: 0 every
// file shredded, 1 refused, declined or failed, 130 or 143 after a signal.
int RunShred(const ShredOptions& options, std::FILE* answers = stdin, std::FILE* messages = stderr);

} // namespace quendel::cli
