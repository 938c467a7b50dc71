// OLE2 compound files (DOC, XLS, PPT, MSG): the header, the FAT gathered through the header's
// and the DIFAT's sector lists, the directory, and every large stream's chain (its length in
// sectors as its size states, ending where it should, no sector in two chains). The file ends
// after the highest sector the FAT does not mark free.

#include <algorithm>
#include <vector>

#include "carve/content_name.h"
#include "carve/format_support.h"

namespace quendel {

namespace {

// These marks sit at the very top of the 32-bit range. Open caps the FAT at 16 Mi entries, so a
// plain comparison with the FAT's size is enough to reject all of them as sector numbers.
constexpr std::uint32_t kFree = 0xFFFFFFFFu;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr std::uint32_t kFatSector = 0xFFFFFFFDu;
constexpr std::uint32_t kDifatSector = 0xFFFFFFFCu;
// The FAT is held in memory while the file is checked: up to 16 Mi sectors (8 GiB of 512-byte
// sectors).
constexpr std::uint64_t kMostSectors = 1u << 24;

// One 128-byte directory record. The type is the raw byte from disk: 0 unused, 1 storage, 2
// stream, 5 root. An unused record keeps these defaults, and CheckStreams and Title pass over it
// by its type.
struct DirectoryEntry {
    std::string name; // UTF-8
    std::uint8_t type = 0;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
};

// Reads one compound file that begins at start_ in the cursor's data. The order of calls matters:
// Open loads the FAT and sizes used_, ReadDirectory needs both and fills entries_, and
// CheckStreams, TypeOf and Title work from those entries. The first three return false on failure
// and leave the place and the reason in the object. Marks in used_ carry over from step to step,
// so ReadDirectory and CheckStreams may run at most once per object.
class CompoundFile {
public:
    CompoundFile(CarveCursor& cursor, std::uint64_t start) : cursor_(cursor), start_(start) {}

    bool Open()
    {
        // These 512 bytes hold the header fields read below and the 109 list slots, which run from
        // offset 76 to 76 + 4 * 109 = 512.
        if (!cursor_.HasRange(start_, 512))
            return Fault(start_, ShortReason());
        if (cursor_.U16LE(start_ + 28) != 0xFFFE)
            return Fault(start_, "byte order mark missing");
        const std::uint16_t major = cursor_.U16LE(start_ + 26);
        const std::uint16_t shift = cursor_.U16LE(start_ + 30);
        // Version and shift must agree: 3 goes with 9 (512-byte sectors), 4 with 12 (4096-byte
        // sectors). The field at 32 is the mini sector shift; holding it to 6 lets ReadStream use
        // a fixed 64 bytes.
        if (!((major == 3 && shift == 9) || (major == 4 && shift == 12)) || cursor_.U16LE(start_ + 32) != 6)
            return Fault(start_, "sector sizes out of range");
        sectorSize_ = 1u << shift;
        const std::uint32_t fatSectors = cursor_.U32LE(start_ + 44);
        const std::uint32_t difatStart = cursor_.U32LE(start_ + 68);
        const std::uint32_t difatSectors = cursor_.U32LE(start_ + 72);
        const std::uint64_t perSector = sectorSize_ / 4;
        // The header's count decides how much memory the lists take, so it is bounded before they
        // are built. With 512-byte sectors, 128 entries each, the limit is 131072 FAT sectors.
        if (fatSectors == 0 || fatSectors * perSector > kMostSectors)
            return Fault(start_, "FAT size out of range");
        // The FAT's sectors: 109 in the header, the rest in the DIFAT chain.
        std::vector<std::uint32_t> fatList;
        for (std::uint32_t i = 0; i < 109 && fatList.size() < fatSectors; ++i)
            fatList.push_back(cursor_.U32LE(start_ + 76 + 4ull * i));
        std::uint32_t difat = difatStart;
        // The last slot of a DIFAT sector links to the next one, which leaves 127 FAT sector
        // numbers in 512 bytes. A file with 300 FAT sectors takes 109 from the header, 127 from
        // the first DIFAT sector and 64 from the second. The stated sector count bounds the loop,
        // so a chain that circles back still ends.
        for (std::uint32_t d = 0; d < difatSectors && fatList.size() < fatSectors; ++d) {
            if (difat >= kDifatSector)
                return Fault(start_, "DIFAT chain ends early");
            const std::uint64_t at = SectorOffset(difat);
            if (!cursor_.HasRange(at, sectorSize_))
                return Fault(at, ShortReason());
            for (std::uint64_t i = 0; i + 1 < perSector && fatList.size() < fatSectors; ++i)
                fatList.push_back(cursor_.U32LE(at + 4 * i));
            difat = cursor_.U32LE(at + sectorSize_ - 4);
        }
        if (fatList.size() != fatSectors)
            return Fault(start_, "DIFAT lists fewer FAT sectors than the header states");
        // Entry n of the FAT describes sector n, so the FAT's sectors must be appended in list
        // order. A reserved mark in the list gives an offset far past the data, which is why the
        // reported place is clamped to the limit.
        for (const std::uint32_t sector : fatList) {
            const std::uint64_t at = SectorOffset(sector);
            if (sector >= kDifatSector || !cursor_.HasRange(at, sectorSize_))
                return Fault(std::min(at, cursor_.Limit()), sector >= kDifatSector ? "FAT sector missing" : ShortReason());
            for (std::uint64_t i = 0; i < perSector; ++i)
                fat_.push_back(cursor_.U32LE(at + 4 * i));
        }
        // This needs a second pass: the entry that marks one FAT sector may itself lie in a FAT
        // sector loaded later. It also guarantees at least one entry that is not free for the
        // search below.
        for (std::size_t i = 0; i < fatList.size(); ++i)
            if (fatList[i] >= fat_.size() || fat_[fatList[i]] != kFatSector)
                return Fault(start_, "a FAT sector not marked as one");
        std::uint64_t highest = 0;
        for (std::uint64_t i = 0; i < fat_.size(); ++i)
            if (fat_[i] != kFree)
                highest = i;
        // The header takes the first slot, so sector n starts at (n + 1) * sectorSize_ and ends at
        // (n + 2) * sectorSize_. With 9 as the highest sector and 512-byte sectors, the length is
        // 11 * 512 = 5632.
        length_ = (highest + 2) * sectorSize_;
        used_.assign(fat_.size(), false);
        return true;
    }

    bool ReadDirectory()
    {
        const std::uint32_t first = cursor_.U32LE(start_ + 48);
        std::vector<std::uint32_t> chain;
        // No size is compared for the directory, hence the open limit. The walk still ends,
        // because Chain refuses a sector it has already marked.
        if (!Chain(first, chain, UINT64_MAX))
            return false;
        for (const std::uint32_t sector : chain) {
            const std::uint64_t at = SectorOffset(sector);
            for (std::uint64_t e = 0; e < sectorSize_ / 128; ++e) {
                const std::uint64_t entry = at + 128 * e;
                DirectoryEntry d;
                const std::uint16_t nameBytes = cursor_.U16LE(entry + 64);
                d.type = cursor_.Byte(entry + 66);
                if (d.type == 0) {
                    // Unused records are stored too, so an index in entries_ equals the record's
                    // position in the directory.
                    entries_.push_back(d);
                    continue;
                }
                if (d.type != 1 && d.type != 2 && d.type != 5)
                    return Fault(entry, "directory entry of an unknown type");
                // The byte count includes the two-byte terminator, and the name field is 64 bytes
                // long. "Book" is stated as 10 bytes, of which 8 are read as text.
                if (nameBytes > 64 || nameBytes % 2 != 0)
                    return Fault(entry, "directory entry name out of range");
                d.name = Utf16BytesToUtf8(CursorText(cursor_, entry, nameBytes >= 2 ? nameBytes - 2u : 0u), false);
                d.start = cursor_.U32LE(entry + 116);
                d.size = cursor_.U32LE(entry + 120);
                // With 512-byte sectors the upper half of the size field is left out, so whatever
                // it holds cannot inflate the size.
                if (sectorSize_ == 4096)
                    d.size |= static_cast<std::uint64_t>(cursor_.U32LE(entry + 124)) << 32;
                entries_.push_back(d);
                if (entries_.size() > (1u << 20))
                    return Fault(entry, "too many directory entries");
            }
        }
        // ReadStream takes the mini stream's start from entries_[0] without testing it again, so
        // it relies on this check.
        if (entries_.empty() || entries_[0].type != 5)
            return Fault(SectorOffset(first), "no root entry");
        return true;
    }

    // Every stream of 4096 bytes or more lives in the FAT: its chain must hold exactly its
    // sectors. The root's chain is the mini stream.
    bool CheckStreams()
    {
        const std::uint32_t cutoff = cursor_.U32LE(start_ + 56);
        for (const DirectoryEntry& entry : entries_) {
            // Streams below the header's cutoff live in the mini stream and are not walked here.
            // The root is walked whatever its size, and empty entries own no chain.
            if (!(entry.type == 5 || (entry.type == 2 && entry.size >= cutoff)) || entry.size == 0)
                continue;
            std::vector<std::uint32_t> chain;
            // Rounds up to whole sectors: 5000 bytes in 512-byte sectors need (5000 + 511) / 512 =
            // 10. Chain fails as soon as it collects an eleventh, so the comparison after it is
            // left to catch chains that are too short.
            const std::uint64_t sectors = (entry.size + sectorSize_ - 1) / sectorSize_;
            if (!Chain(entry.start, chain, sectors))
                return false;
            if (chain.size() != sectors)
                return Fault(start_, "a stream's chain is shorter than its size");
        }
        return true;
    }

    // The first matching name in directory order decides, whatever the entry's type. When no name
    // matches, the answer is "doc".
    std::string TypeOf() const
    {
        for (const DirectoryEntry& entry : entries_) {
            if (entry.name == "WordDocument")
                return "doc";
            if (entry.name == "Workbook" || entry.name == "Book")
                return "xls";
            if (entry.name == "PowerPoint Document")
                return "ppt";
            if (entry.name.rfind("__substg1.0_", 0) == 0)
                return "msg";
        }
        return "doc";
    }

    // The title in the SummaryInformation property set.
    std::string Title()
    {
        for (const DirectoryEntry& entry : entries_) {
            if (entry.type != 2 || entry.name != "\x05SummaryInformation")
                continue;
            // The cap keeps a large stated size from pulling the whole stream into memory; a title
            // beyond the first 64 KiB is not found.
            const std::string stream = ReadStream(entry, 65536);
            return TitleOf(stream);
        }
        return {};
    }

    std::uint64_t Length() const { return length_; }
    std::uint64_t FaultAt() const { return faultAt_; }
    const std::string& Reason() const { return reason_; }

private:
    bool Fault(std::uint64_t at, std::string reason)
    {
        // Returning false lets a check record its fault and fail in a single return statement.
        faultAt_ = at;
        reason_ = std::move(reason);
        return false;
    }
    std::string ShortReason() const { return cursor_.MetUnreadable() ? "unreadable bytes" : "file ends inside its sectors"; }
    // The sector number is widened before the addition, so even 0xFFFFFFFF gives a large offset
    // instead of wrapping to the header.
    std::uint64_t SectorOffset(std::uint32_t sector) const { return start_ + (std::uint64_t{sector} + 1) * sectorSize_; }

    // Follows a chain through the FAT: each sector once in all chains, ending at the end mark.
    bool Chain(std::uint32_t first, std::vector<std::uint32_t>& chain, std::uint64_t most)
    {
        std::uint32_t sector = first;
        while (sector != kEndOfChain) {
            if (sector >= fat_.size())
                return Fault(start_, "a chain leaves the FAT");
            // This catches a loop inside one chain as well as a sector shared by two, since both
            // arrive at a sector already marked.
            if (used_[sector])
                return Fault(SectorOffset(sector), "a sector in two chains");
            used_[sector] = true;
            chain.push_back(sector);
            if (chain.size() > most)
                return Fault(SectorOffset(sector), "a stream's chain is longer than its size");
            sector = fat_[sector];
        }
        return true;
    }

    // Reads up to the given number of bytes and may return fewer when a chain ends early. It
    // follows links itself instead of calling Chain, which would fail on sectors CheckStreams has
    // claimed. ContentName gets here without CheckStreams, so each loop carries its own bound
    // against circular links.
    std::string ReadStream(const DirectoryEntry& entry, std::size_t most)
    {
        std::string out;
        const std::uint64_t want = std::min<std::uint64_t>(entry.size, most);
        const std::uint32_t cutoff = cursor_.U32LE(start_ + 56);
        if (entry.size >= cutoff) {
            std::uint32_t sector = entry.start;
            for (std::uint64_t i = 0; out.size() < want && sector < fat_.size() && i < fat_.size(); ++i) {
                out += CursorText(cursor_, SectorOffset(sector), static_cast<std::size_t>(std::min<std::uint64_t>(sectorSize_, want - out.size())));
                sector = fat_[sector];
            }
            return out;
        }
        // In the mini stream: 64-byte sectors chained by the mini FAT, inside the root's chain.
        std::vector<std::uint32_t> root;
        // Collects the sectors of the mini stream in order, so that a position inside it can be
        // turned into a sector by index.
        for (std::uint32_t sector = entries_[0].start; sector < fat_.size() && root.size() < std::min<std::size_t>(fat_.size(), 1u << 20);
             sector = fat_[sector])
            root.push_back(sector);
        std::vector<std::uint32_t> miniFat;
        for (std::uint32_t sector = cursor_.U32LE(start_ + 60); sector < fat_.size() && miniFat.size() < (1u << 22);
             sector = fat_[sector])
            for (std::uint64_t i = 0; i < sectorSize_ / 4; ++i)
                miniFat.push_back(cursor_.U32LE(SectorOffset(sector) + 4 * i));
        std::uint32_t mini = entry.start;
        for (std::uint64_t i = 0; out.size() < want && mini < miniFat.size() && i < miniFat.size(); ++i) {
            // With 512-byte sectors, mini sector 10 lies at offset 640 of the mini stream: index 1
            // in the root's chain, 128 bytes into that sector.
            const std::uint64_t offset = std::uint64_t{mini} * 64;
            const std::uint64_t index = offset / sectorSize_;
            if (index >= root.size())
                break;
            out += CursorText(cursor_, SectorOffset(root[index]) + offset % sectorSize_,
                              static_cast<std::size_t>(std::min<std::uint64_t>(64, want - out.size())));
            mini = miniFat[mini];
        }
        return out;
    }

    // Walks the property set's first section, whose position is stored at offset 44. The section
    // lists pairs of an id and an offset, and the offsets count from the section's start. Id 1 is
    // the code page and id 2 the title. The result is empty when there is no title of the 8-bit
    // string type 0x1E.
    static std::string TitleOf(std::string_view stream)
    {
        const ByteView view(std::as_bytes(std::span(stream.data(), stream.size())));
        if (view.U16(0) != 0xFFFE || view.U32(24) == 0)
            return {};
        const std::uint32_t section = view.U32(44);
        const std::uint32_t count = view.U32(section + 4);
        std::uint32_t codePage = 1252;
        std::uint32_t titleAt = 0;
        for (std::uint32_t i = 0; i < count && i < 1024; ++i) {
            const std::uint32_t id = view.U32(section + 8 + 8 * i);
            const std::uint32_t offset = view.U32(section + 12 + 8 * i);
            // The code page may be listed after the title, so the text is decoded once the loop is
            // over. Type 2 is a 16-bit integer, with its value 4 bytes after the type.
            if (id == 1 && view.U32(section + offset) == 2)
                codePage = view.U16(section + offset + 4);
            if (id == 2)
                titleAt = section + offset;
        }
        if (titleAt == 0 || view.U32(titleAt) != 0x1E)
            return {};
        const std::uint32_t length = view.U32(titleAt + 4);
        // The range is tested first because substr throws for a start past the end and silently
        // shortens an overlong length.
        if (!view.Fits(titleAt + 8, length))
            return {};
        std::string_view text = stream.substr(titleAt + 8, length);
        if (codePage == 1200)
            return SafeContentName(Utf16BytesToUtf8(text, false));
        // The stated length can include the terminator, so the text is cut at the first zero byte;
        // without one, find returns npos and all of it stays. Code page 65001 is UTF-8 already,
        // while the others left here go through the Latin-1 conversion.
        text = text.substr(0, text.find('\0'));
        return SafeContentName(codePage == 65001 ? std::string(text) : Latin1ToUtf8(text));
    }

    // Held by reference, so the cursor must outlive this object.
    CarveCursor& cursor_;
    std::uint64_t start_;
    std::uint64_t sectorSize_ = 512;
    std::vector<std::uint32_t> fat_;
    // One flag per FAT entry, set by Chain and not cleared between chains.
    std::vector<bool> used_;
    std::vector<DirectoryEntry> entries_;
    std::uint64_t length_ = 0;
    // A position in the cursor's data, not relative to start_; Follow converts it.
    std::uint64_t faultAt_ = 0;
    std::string reason_;
};

constexpr std::string_view kOleSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

class Ole2Validator final : public Validator {
public:
    std::span<const std::string_view> Extensions() const override
    {
        // Static storage keeps the array alive behind the returned span.
        static constexpr std::string_view kExtensions[] = {"doc", "xls", "ppt", "msg"};
        return kExtensions;
    }
    // Enough for the signature and the version and byte order fields at offsets 26 and 28.
    std::size_t HeaderBytes() const override { return 32; }
    bool MatchesHeader(std::span<const std::byte> head) const override
    {
        if (!HeadStartsWith(head, kOleSignature) || head.size() < 32)
            return false;
        const ByteView view(head);
        return view.U16(28) == 0xFFFE && (view.U16(26) == 3 || view.U16(26) == 4);
    }

    CarveFind Follow(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit) const override
    {
        CarveCursor cursor(bytes, limit);
        if (!CursorHas(cursor, start, kOleSignature))
            return CarveBroken(0, 0, "no OLE2 signature", "doc");
        CompoundFile file(cursor, start);
        // The || chain stops at the first step that fails, so a later step does not run on missing
        // data or overwrite the reason. The max keeps the unsigned subtraction from wrapping if
        // the recorded place lies before start.
        if (!file.Open() || !file.ReadDirectory() || !file.CheckStreams())
            return CarveBroken(0, std::max(file.FaultAt(), start) - start, file.Reason(), "doc");
        // The FAT may mark sectors that no walked chain reaches, so the full length is tested
        // separately. If it states 5632 bytes and the data stops after 4096, the result carries
        // 4096.
        if (!cursor.HasRange(start, file.Length())) {
            const std::uint64_t have = std::min(cursor.Limit(), start + file.Length());
            return CarveBroken(have - start, have - start,
                               cursor.MetUnreadable() ? "unreadable bytes" : "file ends before its last sector", file.TypeOf());
        }
        return CarveValid(file.Length(), file.TypeOf());
    }

    std::string ContentName(CarveBytes& bytes, std::uint64_t start, std::uint64_t length) const override
    {
        CarveCursor cursor(bytes, start + length);
        CompoundFile file(cursor, start);
        if (!file.Open() || !file.ReadDirectory())
            return {};
        return file.Title();
    }
};

} // namespace

std::unique_ptr<Validator> MakeOle2Validator()
{
    return std::make_unique<Ole2Validator>();
}

} // namespace quendel
