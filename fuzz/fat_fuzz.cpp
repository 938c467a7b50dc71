// libFuzzer target: the input is a FAT volume image.
//
// Runs what a FAT scan runs on untrusted bytes: the directory-entry decoders over every 32-byte
// slot, recognition of the boot sector, TFAT32::Create, a whole TFAT32Search into a results
// model, and a walk over the model as a view would make it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disk/recognize.h"
#include "disk/sector_source.h"
#include "fat/fat32.h"
#include "fat/fat32_search.h"
#include "fat/fat_dirent.h"
#include "results/results_model.h"
#include "results/scan_batch.h"
#include "util/bytes.h"
#include "util/worker_control.h"

using namespace quendel;

namespace {

constexpr std::size_t kEntrySize = 32;
constexpr std::uint8_t kLongNameAttributes = 0x0F;

// The decoders over the raw bytes, slot by slot, the way a directory walk meets them.
void DecodeSlots(ByteView bytes)
{
    std::size_t at = 0;
    while (bytes.Fits(at, kEntrySize)) {
        if (bytes.U8(at + 11) == kLongNameAttributes) {
            std::string name;
            if (!LongName(bytes, at, name))
                break;
            continue; // `at` now names the entry after the slots
        }
        const ByteView entry = bytes.Sub(at, kEntrySize);
        (void)FirstCluster(entry);
        (void)ShortName(entry, false);
        (void)ShortName(entry, true);
        (void)FATDateTimeToDateTime(entry.U16(24), entry.U16(22));
        (void)FATDateTimeToDateTime(entry.U16(16), entry.U16(14));
        at += kEntrySize;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto* first = reinterpret_cast<const std::byte*>(data);
    std::vector<std::byte> bytes(first, first + size);
    DecodeSlots(ByteView(bytes));

    auto source = std::make_shared<MemorySource>(std::move(bytes));
    std::array<std::byte, kBootSectorSize> boot{};
    (void)ReadBootSector(*source, boot, 0);
    (void)RecognizeFileSystem(boot);

    std::string error;
    auto reader = TFAT32::Create(source, 0, error);
    if (!reader)
        return 0;

    ResultsModel model;
    WorkerControl control;
    ModelFeeder feeder(model);
    TFAT32Search search(*reader, feeder, control);
    (void)search.Execute();

    // Visit the tree as a view would. Every folder node the scan made hangs in the tree.
    std::size_t nodes = 0;
    std::size_t nameBytes = 0;
    model.ForEachNode([&](FolderHandle node) {
        ++nodes;
        for (FileHandle file = model.FirstFile(node); file != kNoFile; file = model.NextFile(file))
            nameBytes += model.FileName(file).size();
    });
    if (nodes != model.NodeCount())
        __builtin_trap();
    if (nodes != 0 && model.NodeAtAbsoluteIndex(static_cast<std::int64_t>(nodes - 1)) == kNoFolder)
        __builtin_trap();
    return nameBytes == SIZE_MAX ? -1 : 0;
}
