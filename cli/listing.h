#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "results/results_model.h"
#include "scan/content_check.h"

namespace quendel::cli {

enum class ListFormat { Text, Jsonl, Csv, Body };

struct ListOptions {
    ListFormat format = ListFormat::Text;
    bool deletedOnly = false;
    // With it, file rows carry their content verdict (jsonl "content", csv column "content",
    // text: the reason after the path of a file whose content differs) and the reason of a
    // differing file names it.
    const ContentResults* content = nullptr;
};

struct ListCounts {
    std::size_t folders = 0;
    std::size_t files = 0;
    std::size_t deleted = 0;
};

// Appends the text as a JSON string, quoted and escaped.
void AppendJsonString(std::string& out, std::string_view text);

// Writes every entry of the results, folder by folder in tree order (a folder, its files,
// then its subfolders). The FAT or NTFS root "." is not listed and is left out of paths.
ListCounts WriteListing(const ResultsModel& model, const ListOptions& options, std::FILE* out);

} // namespace quendel::cli
