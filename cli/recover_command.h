#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quendel::cli {

struct RecoverOptions {
    std::string source;
    std::uint64_t offset = 0; // where the volume begins in the source, in bytes
    int partition = 0;        // or: the number of the partition it is (its offset is read from the table); 0 none
    std::string output;
    std::vector<std::string> select;
    bool all = false;
    bool structure = false;
    std::string broken; // "ask", "skip", one letter or digit; empty: ask on a terminal, else "_"
    bool allowSameVolume = false;
    bool noManifest = false;
    std::string manifestFormat = "csv"; // "csv" or "jsonl"
};

int RunRecover(const RecoverOptions& options);

} // namespace quendel::cli
