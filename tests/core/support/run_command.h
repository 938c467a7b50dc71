#pragma once

#include <cstdio>
#include <string>

namespace quendel::test {

// Runs a shell command with its errors silenced; its first line of output goes to firstLine.
// True when it exits with 0.
inline bool RunCommand(const std::string& command, std::string* firstLine = nullptr)
{
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return false;
    char line[4096] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    while (std::fgetc(pipe) != EOF) {
    }
    const int status = ::pclose(pipe);
    if (firstLine != nullptr) {
        *firstLine = read ? line : "";
        while (!firstLine->empty() && firstLine->back() == '\n')
            firstLine->pop_back();
    }
    return status == 0;
}

} // namespace quendel::test
