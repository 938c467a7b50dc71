// quendel-cli over an MFT whose folder records form a chain longer than any path a volume
// can hold: every record names the next one as its parent.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "core/support/ntfs_image_builder.h"
#include "results/results_model.h"

using namespace quendel;
using namespace quendel::test;

namespace {

// The value of a string field of a JSON line whose strings hold no escapes.
std::string Field(const std::string& line, const std::string& name)
{
    const std::string key = "\"" + name + "\":\"";
    const std::size_t at = line.find(key);
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + key.size();
    return line.substr(from, line.find('"', from) - from);
}

} // namespace

TEST(DamagedTreeListing, AChainOfFolderRecordsIsListedWithNoPathLongerThanAVolumeAllows)
{
    // 400 folder records of 200-character names, 201 UTF-16 units a level with the
    // separator: the whole chain would be 80,400 units deep.
    constexpr std::uint32_t kChain = 400;
    constexpr std::uint32_t kFirst = 16;
    NtfsGeometry geometry;
    geometry.recordCount = kFirst + kChain + 16;
    geometry.totalSectors = (geometry.recordCount / 4 + 64) * 8;
    NtfsImage image(geometry);
    std::map<std::uint32_t, std::string> names;
    for (std::uint32_t n = kFirst; n < kFirst + kChain; ++n) {
        const std::string digits = std::to_string(n);
        names[n] = std::string(200 - digits.size(), 'n') + digits;
        const std::u16string name(names[n].begin(), names[n].end());
        image.PutRecord(n, image.NewRecord().Flags(kRecordInUse | kRecordDirectory).FileName(name, NameSpace::Win32, n + 1),
                        true);
    }
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("quendel-chain-" + std::to_string(::getpid()) + ".img");
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.Data().data()), static_cast<std::streamsize>(image.Data().size()));
    }
    const std::string command = std::string(QUENDEL_CLI) + " scan '" + file.string() + "' --format jsonl";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::size_t folders = 0;
    std::size_t tops = 0;
    std::size_t longest = 0;
    std::size_t misplaced = 0;
    std::string line;
    for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        if (line.find("\"folder\":true") != std::string::npos) {
            ++folders;
            const std::string path = Field(line, "path");
            const std::string name = Field(line, "name");
            longest = std::max(longest, path.size());
            const std::size_t slash = path.rfind('/');
            if (slash == std::string::npos) {
                ++tops;
            } else {
                // Below the folder its record names as parent, and nowhere else.
                const std::size_t id = std::stoul(line.substr(line.find("\"id\":") + 5));
                const std::size_t before = path.rfind('/', slash - 1);
                const std::string parent = path.substr(before == std::string::npos ? 0 : before + 1,
                                                       slash - (before == std::string::npos ? 0 : before + 1));
                const auto named = names.find(static_cast<std::uint32_t>(id + 1));
                const std::string expected = named != names.end() ? named->second : "$$folder_" + std::to_string(id + 1);
                misplaced += parent != expected ? 1 : 0;
            }
            misplaced += path.size() < name.size() || path.compare(path.size() - name.size(), name.size(), name) != 0 ? 1 : 0;
        }
        line.clear();
    }
    EXPECT_EQ(::pclose(pipe), 0);
    std::filesystem::remove(file);

    EXPECT_EQ(folders, kChain + 1); // and the placeholder of the record the last one names
    EXPECT_EQ(misplaced, 0u);
    // ASCII names: a byte is a unit. A listed path leaves out the trailing separator.
    EXPECT_LE(longest + 1, ResultsModel::kMaxPathUnits);
    EXPECT_GT(longest + 1, ResultsModel::kMaxPathUnits - 201);
    // Cut into as few pieces as paths of that length allow.
    EXPECT_GE(tops, 1 + kChain * 201 / ResultsModel::kMaxPathUnits);
    EXPECT_LE(tops, 2 + kChain * 201 / (ResultsModel::kMaxPathUnits - 201));
}
