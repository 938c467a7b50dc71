#pragma once

#include <cstdio>
#include <string>

namespace quendel::cli {

struct WipeOptions {
    std::string mountPoint; // a folder on the mounted file system to wipe
    int passes = 5;
    bool yes = false;       // do not ask before filling the disk
};

// The question asked before a wipe: the file system runs full while it works.
std::string WipeWarning(const std::string& mountPoint);

// Wipes the free space of the file system that holds the mount point, after asking on
// messages and reading the answer from answers unless options.yes. Ctrl-C and SIGTERM stop
// it; its fill files are removed. Returns 0 complete, 1 declined or failed, 130 or 143
// after a signal.
int RunWipeFree(const WipeOptions& options, std::FILE* messages = stderr, std::FILE* answers = stdin);

} // namespace quendel::cli
