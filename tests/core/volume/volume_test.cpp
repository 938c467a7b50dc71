// The recogniser and what a volume's readers share: each file system opened from its bytes, and
// a reader that reads nothing when it is taken and keeps no cache of the volume it came from.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/support/fat_image_builder.h"
#include "core/support/ntfs_image_builder.h"
#include "volume/explanation.h"
#include "volume/open_volume.h"

using namespace quendel;
using namespace quendel::test;

namespace {

// Bytes that can change under a volume, as a disk written to by someone else: what is read
// after Switch comes from the other bytes. Counts the reads it serves.
class ChangingSource final : public SectorSource {
public:
    explicit ChangingSource(std::shared_ptr<SectorSource> bytes) : bytes_(std::move(bytes)) {}
    void Switch(std::shared_ptr<SectorSource> bytes) { bytes_ = std::move(bytes); }

    ReadResult ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override
    {
        ++reads;
        return bytes_->ReadAt(offset, buffer);
    }
    std::uint64_t Size() const override { return bytes_->Size(); }

    int reads = 0;

private:
    std::shared_ptr<SectorSource> bytes_;
};

// A deleted file "lost" in record 17 over clusters 20 and 21, all free.
NtfsImage NtfsWithLost()
{
    NtfsGeometry geometry;
    geometry.recordCount = 32;
    NtfsImage image(geometry);
    const Extent run{2, 20};
    image.PutRecord(17, image.NewRecord().Flags(0).StandardInformation(1, 2).FileName(u"lost").NonResidentData(
                            std::span(&run, 1), 2 * image.ClusterSize(), image.ClusterSize()),
                    false);
    return image;
}

// A deleted LOST.TXT over clusters 5..8, all free.
FatImage FatWithLost()
{
    FatImage image(FatGeometry::Small(FatKind::Fat16));
    image.Root().Add({.name = "LOST    TXT", .cluster = 5, .size = 2048, .deleted = true});
    return image;
}

} // namespace

TEST(OpenVolume, OpensTheFileSystemKnownOrNamedAndSaysWhyNot)
{
    FatImage fat = FatWithLost();
    const std::shared_ptr<SectorSource> fatBytes = fat.Source();
    const std::shared_ptr<SectorSource> ntfsBytes = NtfsWithLost().Source();
    const std::shared_ptr<SectorSource> zeros = std::make_shared<MemorySource>(std::vector<std::byte>(64 * 1024));
    const struct {
        const char* what;
        std::shared_ptr<SectorSource> bytes;
        std::optional<FileSystemType> known;
        std::optional<FileSystemType> opened; // nothing: it does not open
        std::string error;
    } cases[] = {
        {"FAT16, named by its boot sector", fatBytes, std::nullopt, FileSystemType::FAT16, ""},
        {"NTFS, named by its boot sector", ntfsBytes, std::nullopt, FileSystemType::NTFS, ""},
        // A partition's type says FAT32: the volume is what it was opened as.
        {"FAT16, known as FAT32", fatBytes, FileSystemType::FAT32, FileSystemType::FAT32, ""},
        {"no boot sector", zeros, std::nullopt, std::nullopt, std::string(kNoValidFileSystem)},
        {"FAT, known as NTFS", fatBytes, FileSystemType::NTFS, std::nullopt, std::string(kNoValidFileSystem)},
        {"zeros, known as FAT12", zeros, FileSystemType::FAT12, std::nullopt, std::string(kNoValidFileSystem)},
    };
    for (const auto& c : cases) {
        const Result<std::unique_ptr<Volume>> volume = OpenVolume(c.bytes, c.known);
        ASSERT_EQ(volume.has_value(), c.opened.has_value()) << c.what << ": " << (volume ? "" : volume.error().text);
        if (!volume) {
            EXPECT_EQ(volume.error().text, c.error) << c.what;
            continue;
        }
        EXPECT_EQ((*volume)->FileSystem(), *c.opened) << c.what;
        EXPECT_EQ((*volume)->Bytes(), c.bytes) << c.what;
        EXPECT_EQ((*volume)->Reader()->FileSystem(), *c.opened) << c.what;
    }
}

TEST(VolumeReader, ReadsNothingWhenTakenAndSharesNoCacheOfItsVolume)
{
    // The file's clusters are free when the volume is opened and judged; then another writer
    // takes one. The volume answers from what it has read (the FAT's piece, the cluster
    // bitmap's); a reader, even one taken before the change, reads the volume as it is now.
    struct Case {
        const char* what;
        std::function<std::shared_ptr<SectorSource>(bool taken)> bytes; // taken: with a cluster in use again
        TFileInfo lost;
        std::uint8_t before;
        std::uint8_t after;
    };
    TFileInfo fatLost;
    fatLost.Id = 5;
    fatLost.Size = 2048;
    fatLost.Deleted = true;
    TFileInfo ntfsLost;
    ntfsLost.Id = 17;
    ntfsLost.Name = "lost";
    ntfsLost.Deleted = true;
    const Case cases[] = {
        {"FAT",
         [](bool taken) {
             FatImage image = FatWithLost();
             if (taken)
                 image.Chain({7});
             return std::shared_ptr<SectorSource>(image.Source());
         },
         fatLost, kReasonChainAssumed, kReasonClustersReused},
        {"NTFS",
         [](bool taken) {
             NtfsImage image = NtfsWithLost();
             if (taken)
                 image.SetClusterUsed(21, true);
             return std::shared_ptr<SectorSource>(image.Source());
         },
         ntfsLost, kReasonClustersFree, kReasonClustersReused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = std::make_shared<ChangingSource>(c.bytes(false));
        Result<std::unique_ptr<Volume>> opened = OpenVolume(source, std::nullopt);
        ASSERT_TRUE(opened) << opened.error().text;
        Volume& volume = **opened;
        WorkerControl control;
        EXPECT_EQ(volume.Explain(c.lost, control, false).judgement.reason, c.before);

        const int reads = source->reads;
        const std::unique_ptr<Volume> early = volume.Reader();
        EXPECT_EQ(source->reads, reads) << "taking a reader read the volume";
        EXPECT_EQ(early->FileSystem(), volume.FileSystem());

        source->Switch(c.bytes(true));
        EXPECT_EQ(volume.Explain(c.lost, control, false).judgement.reason, c.before) << "the volume kept no cache";
        EXPECT_EQ(early->Explain(c.lost, control, false).judgement.reason, c.after);
        EXPECT_EQ(volume.Reader()->Explain(c.lost, control, false).judgement.reason, c.after);
    }
}
