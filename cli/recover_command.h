#pragma once

#include <string>
#include <vector>

namespace quendel::cli {

struct RecoverOptions {
    std::string source;
    std::string output;
    std::vector<std::string> select;
    bool all = false;
    bool structure = false;
    std::string broken; // "ask", "skip", one letter or digit; empty: ask on a terminal, else "_"
    bool allowSameVolume = false;
};

int RunRecover(const RecoverOptions& options);

} // namespace quendel::cli
