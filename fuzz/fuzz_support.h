#pragma once

// What the fuzz targets share: a sink that checks every entry a scan hands over as the
// programs will use it, and in-memory disks that hold a volume at a byte offset.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "disk/sector_source.h"
#include "results/file_info.h"
#include "results/scan_batch.h"
#include "util/datetime.h"
#include "util/text.h"
#include "util/worker_control.h"

namespace quendel::fuzz {

// Ends the run with a message when a property of the scan does not hold; libFuzzer keeps the
// input that did it.
inline void Require(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing
// past U+10FFFF.
inline bool IsUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        char32_t least = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) {
            extra = 1, cp = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, cp = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, cp = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (extra >= text.size() - i)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// True when an escaped name still holds a C0 control, DEL or a C1 control (C2 80..C2 9F).
inline bool HoldsControl(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

// Receives a scan's batches and checks what the results model, the listings and the recovery
// rely on: every entry names a parent folder handed over before it, its name is UTF-8 that
// escapes to text without control characters, and only a deleted file is judged. Passes each
// batch on to next (when given) and asks the scan to stop once maxEntries have arrived, so a
// volume of millions of entries costs a bounded look.
class CheckingSink final : public ScanSink {
public:
    CheckingSink(WorkerControl& control, std::uint64_t maxEntries, ScanSink* next = nullptr)
        : control_(control), maxEntries_(maxEntries), next_(next)
    {
    }

    void Deliver(std::vector<ScanItem>& batch) override
    {
        for (const ScanItem& item : batch)
            Check(item);
        entries_ += batch.size();
        if (next_ != nullptr)
            next_->Deliver(batch);
        if (entries_ >= maxEntries_)
            control_.RequestStop();
    }

    std::uint64_t Entries() const { return entries_; }
    std::uint64_t FileItems() const { return fileItems_; }
    std::uint64_t FolderItems() const { return folderItems_; }
    // The first files handed over, for a closer look after the scan.
    const std::vector<TFileInfo>& FirstFiles() const { return firstFiles_; }

private:
    static constexpr std::size_t kKeptFiles = 64;

    void Check(const ScanItem& item)
    {
        const TFileInfo& entry = item.entry;
        switch (item.kind) {
        case ScanItem::Kind::FolderUnder:
            Require(item.parentHandle <= handles_, "a folder names a parent not handed over yet");
            ++handles_;
            break;
        case ScanItem::Kind::FileUnder:
            Require(item.parentHandle != 0 && item.parentHandle <= handles_,
                    "a file names a parent not handed over yet");
            break;
        case ScanItem::Kind::FolderByParentId:
        case ScanItem::Kind::FileByParentId:
            Require(item.parentHandle == 0, "an entry placed by its parent's id carries a handle");
            break;
        case ScanItem::Kind::FolderNotRead:
            Require(item.parentHandle != 0 && item.parentHandle <= handles_,
                    "a folder not read names a folder not handed over");
            Require(control_.StopRequested(), "a folder is not read although the scan was not stopped");
            return;
        case ScanItem::Kind::FolderNotReadById:
            Require(item.parentHandle == 0, "a folder not read by its id carries a handle");
            Require(control_.StopRequested(), "a folder is not read although the scan was not stopped");
            return;
        }
        const bool file = item.kind == ScanItem::Kind::FileUnder || item.kind == ScanItem::Kind::FileByParentId;
        Require(IsUtf8(entry.Name), "a name is not UTF-8");
        Require(!HoldsControl(EscapeControls(entry.Name)), "an escaped name holds a control character");
        (void)UpperKey(entry.Name);
        Require(entry.Size >= 0, "a size is negative");
        Require(entry.Condition <= kConditionBad, "a condition has no meaning");
        Require(entry.Condition == kConditionNotJudged || (file && entry.Deleted),
                "an entry other than a deleted file was judged");
        (void)FormatIsoDateTime(entry.Modified);
        (void)FormatIsoDateTime(entry.Created);
        ++(file ? fileItems_ : folderItems_);
        if (file && firstFiles_.size() < kKeptFiles)
            firstFiles_.push_back(entry);
    }

    WorkerControl& control_;
    std::uint64_t maxEntries_;
    ScanSink* next_;
    std::uint64_t entries_ = 0;
    std::uint32_t handles_ = 0; // folders handed over with FolderUnder
    std::uint64_t fileItems_ = 0;
    std::uint64_t folderItems_ = 0;
    std::vector<TFileInfo> firstFiles_;
};

// A disk in memory: `offset` bytes of filler, then the bytes.
inline std::shared_ptr<MemorySource> DiskWith(std::span<const std::byte> bytes, std::size_t offset = 0,
                                              std::byte filler = std::byte{0xF6})
{
    std::vector<std::byte> disk(offset, filler);
    disk.insert(disk.end(), bytes.begin(), bytes.end());
    return std::make_shared<MemorySource>(std::move(disk));
}

inline std::span<const std::byte> AsBytes(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const std::byte*>(data), size};
}

} // namespace quendel::fuzz
