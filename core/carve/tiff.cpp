// TIFF and the camera raw files built on it (CR2, NEF, DNG, ARW): the chain of IFDs and the
// IFDs they point to (SubIFDs, EXIF, GPS, interoperability), each entry's out-of-line value,
// strips, tiles and embedded JPEG previews. The file ends at the last byte any of them reaches.

#include <algorithm>
#include <set>
#include <vector>

#include "carve/content_name.h"
#include "carve/format_support.h"
#include "util/text.h"

namespace quendel {

namespace {

// Both limits bound the work that damaged offsets and counts can cause; passing either one is a
// fault.
constexpr std::size_t kMostIfds = 512;
constexpr std::uint32_t kMostEntries = 4096;

// Bytes one value of a TIFF field type takes: 1 for bytes and text, 2 for shorts, 4 for longs and
// floats, 8 for rationals, doubles and the 64-bit types. 0 marks an unknown type, which WalkIfd
// skips.
std::uint64_t TypeSize(std::uint16_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 0;
    }
}

// Walks the IFDs with a stack instead of recursion and keeps the furthest byte reached in end_.
// Offsets inside a TIFF count from its first byte, so start_ is added before each read. Walk must
// run before End, FaultAt, Reason, HasDngVersion or Make mean anything.
class TiffWalk {
public:
    TiffWalk(CarveCursor& cursor, std::uint64_t start) : cursor_(cursor), start_(start)
    {
        // One byte is enough here because Follow has already matched the full "II" or "MM" header.
        bigEndian_ = cursor.Byte(start) == 'M';
    }

    std::uint16_t U16(std::uint64_t at) { return bigEndian_ ? cursor_.U16BE(at) : cursor_.U16LE(at); }
    std::uint32_t U32(std::uint64_t at) { return bigEndian_ ? cursor_.U32BE(at) : cursor_.U32LE(at); }

    // Walks every IFD; false with reason set on a fault.
    bool Walk()
    {
        std::vector<std::uint32_t> pending{U32(start_ + 4)};
        std::set<std::uint32_t> seen;
        Reach(start_ + 8);
        bool first = true;
        while (!pending.empty()) {
            const std::uint32_t ifd = pending.back();
            pending.pop_back();
            // A zero in the header's own offset passes this test and becomes a fault below; a
            // later zero just means there is no IFD.
            if (ifd == 0 && !first)
                continue;
            first = false;
            // The set is what ends a loop of IFDs: one whose next offset names itself is inserted
            // once, refused the second time and skipped.
            if (ifd < 8 || !seen.insert(ifd).second) {
                if (ifd < 8)
                    return Fault(start_ + ifd, "IFD offset inside the header");
                continue; // an IFD reached twice is walked once
            }
            if (seen.size() > kMostIfds)
                return Fault(start_ + ifd, "too many IFDs");
            if (!WalkIfd(ifd, pending))
                return false;
        }
        return true;
    }

    std::uint64_t End() const { return end_; }
    std::uint64_t FaultAt() const { return faultAt_; }
    const std::string& Reason() const { return reason_; }
    bool HasDngVersion() const { return dng_; }
    const std::string& Make() const { return make_; }

private:
    // Returns false so that callers can record the fault and leave in one statement. The walk
    // stops at the first fault, so nothing overwrites it.
    bool Fault(std::uint64_t at, std::string reason)
    {
        faultAt_ = at;
        reason_ = std::move(reason);
        return false;
    }
    void Reach(std::uint64_t end) { end_ = std::max(end_, end); }

    // Checks a range before it is read and, when it is there, counts it towards the file's end.
    // When it is not, the fault is put at the end of the range or at the cursor's limit, whichever
    // comes first.
    bool NeedRange(std::uint64_t offset, std::uint64_t length, const char* what)
    {
        if (!cursor_.HasRange(offset, length))
            return Fault(std::min(offset + length, cursor_.Limit()),
                         cursor_.MetUnreadable() ? "unreadable bytes" : std::string("file ends before its ") + what);
        Reach(offset + length);
        return true;
    }

    // The values of an offsets or counts tag, as 64-bit numbers (at most maxValues).
    std::vector<std::uint64_t> Values(std::uint16_t type, std::uint32_t count, std::uint64_t at)
    {
        std::vector<std::uint64_t> values;
        // The cap bounds the memory for a huge count, and the small reserve lets the vector grow
        // only as values are read.
        const std::uint32_t most = std::min<std::uint32_t>(count, 1u << 20);
        values.reserve(std::min<std::uint32_t>(most, 4096));
        for (std::uint32_t i = 0; i < most; ++i) {
            if (type == 3)
                values.push_back(U16(at + 2ull * i));
            else if (type == 16)
                values.push_back(bigEndian_ ? cursor_.U64BE(at + 8ull * i) : cursor_.U64LE(at + 8ull * i));
            else
                values.push_back(U32(at + 4ull * i));
        }
        return values;
    }

    bool WalkIfd(std::uint32_t ifd, std::vector<std::uint32_t>& pending)
    {
        const std::uint64_t at = start_ + ifd;
        if (!NeedRange(at, 2, "IFD"))
            return false;
        const std::uint16_t count = U16(at);
        // The entry count is checked before it sizes the next range, so a wild value costs no more
        // than these two bytes.
        if (count == 0 || count > kMostEntries)
            return Fault(at, "IFD entry count out of range");
        // An IFD is a 2-byte count, 12 bytes an entry and a 4-byte offset of the next IFD: 10
        // entries take 2 + 120 + 4 = 126 bytes.
        if (!NeedRange(at, 2 + 12ull * count + 4, "IFD"))
            return false;
        // Slot 0 pairs the offsets and byte counts of strips or tiles, slot 1 those of the
        // embedded JPEG.
        std::vector<std::uint64_t> offsets[3];
        std::vector<std::uint64_t> counts[3];
        std::uint16_t previousTag = 0;
        int unordered = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t entry = at + 2 + 12ull * i;
            const std::uint16_t tag = U16(entry);
            const std::uint16_t type = U16(entry + 2);
            const std::uint32_t valueCount = U32(entry + 4);
            const std::uint64_t size = TypeSize(type) * valueCount;
            // TIFF wants tags in rising order. Up to eight entries that repeat or fall below the
            // tag before them are let pass; the ninth is taken as damage.
            if (i > 0 && tag <= previousTag && ++unordered > 8)
                return Fault(entry, "IFD entries out of order");
            previousTag = tag;
            if (TypeSize(type) == 0)
                continue; // an unknown type: its value cannot be placed, and readers skip it
            std::uint64_t valueAt = entry + 8;
            // Values of up to 4 bytes stand in the entry itself, larger ones where its last field
            // points. Two shorts (4 bytes) are inline, while one rational (8 bytes) is elsewhere
            // and must lie within the limit.
            if (size > 4) {
                valueAt = start_ + U32(entry + 8);
                if (!NeedRange(valueAt, size, "IFD values"))
                    return false;
            }
            switch (tag) {
            case 0x010F: // Make
                if (type == 2)
                    make_ = CursorText(cursor_, valueAt, std::min<std::uint64_t>(valueCount, 64));
                break;
            case 0xC612: // DNGVersion
                dng_ = true;
                break;
            case 0x0111: case 0x0144: // StripOffsets, TileOffsets
                offsets[0] = Values(type, valueCount, valueAt);
                break;
            case 0x0117: case 0x0145: // StripByteCounts, TileByteCounts
                counts[0] = Values(type, valueCount, valueAt);
                break;
            case 0x0201: // JPEGInterchangeFormat
                offsets[1] = Values(type, valueCount, valueAt);
                break;
            case 0x0202: // JPEGInterchangeFormatLength
                counts[1] = Values(type, valueCount, valueAt);
                break;
            case 0x014A: // SubIFDs
            case 0x8769: // ExifIFD
            case 0x8825: // GPS IFD
            case 0xA005: // Interoperability IFD
                // Sub-IFDs are queued here and walked by Walk later, so nesting does not deepen
                // the call stack.
                for (std::uint64_t sub : Values(type == 13 ? 4 : type, valueCount, valueAt))
                    if (sub != 0)
                        pending.push_back(static_cast<std::uint32_t>(sub));
                break;
            default:
                break;
            }
        }
        // The pairs are checked after the loop because offsets and counts are separate entries,
        // and both must have been read. If one of the two is absent the pair is passed over; if
        // both are there, their numbers must agree.
        for (int kind = 0; kind < 2; ++kind) {
            if (offsets[kind].size() != counts[kind].size()) {
                if (!offsets[kind].empty() && !counts[kind].empty())
                    return Fault(at, "strip offsets and counts do not pair");
                continue;
            }
            // A zero byte count means there is no data, so its offset is not checked.
            for (std::size_t i = 0; i < offsets[kind].size(); ++i)
                if (counts[kind][i] != 0 && !NeedRange(start_ + offsets[kind][i], counts[kind][i], "image data"))
                    return false;
        }
        // The range check at the top already covered these 4 bytes after the last entry.
        const std::uint32_t next = U32(at + 2 + 12ull * count);
        if (next != 0)
            pending.push_back(next);
        return true;
    }

    CarveCursor& cursor_;
    std::uint64_t start_;
    bool bigEndian_ = false;
    std::uint64_t end_ = 0;
    std::uint64_t faultAt_ = 0;
    std::string reason_;
    bool dng_ = false;
    std::string make_;
};

class TiffValidator final : public Validator {
public:
    std::span<const std::string_view> Extensions() const override
    {
        static constexpr std::string_view kExtensions[] = {"tif", "tiff", "cr2", "nef", "dng", "arw"};
        return kExtensions;
    }
    std::size_t HeaderBytes() const override { return 8; }
    bool MatchesHeader(std::span<const std::byte> head) const override
    {
        if (head.size() < 8)
            return false;
        const ByteView view(head);
        // The explicit length of 4 keeps the zero byte in the comparison; a plain C string would
        // end before it.
        if (HeadStartsWith(head, std::string_view("II*\0", 4))) {
            const std::uint32_t first = view.U32(4);
            return first >= 8;
        }
        if (HeadStartsWith(head, std::string_view("MM\0*", 4))) {
            // Put together byte by byte because this offset is big-endian. An IFD cannot start
            // inside the 8-byte header, hence the test against 8.
            const std::uint32_t first = (view.U8(4) << 24) | (view.U8(5) << 16) | (view.U8(6) << 8) | view.U8(7);
            return first >= 8;
        }
        return false;
    }

    CarveFind Follow(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit) const override
    {
        CarveCursor cursor(bytes, limit);
        std::array<std::byte, 8> head{};
        if (!cursor.Copy(start, head) || !MatchesHeader(head))
            return CarveBroken(0, 0, "no TIFF header", "tif");
        TiffWalk walk(cursor, start);
        const bool whole = walk.Walk();
        // Must come after Walk, which collects the make and the DNG mark. A broken file is typed
        // from what was read before the fault.
        const std::string extension = TypeOf(cursor, start, walk);
        if (!whole) {
            const std::uint64_t fault = std::max(walk.FaultAt(), start) - start;
            // The proven length is 0 however far the walk came: IFDs and image data may stand in
            // any order, so the furthest byte reached does not show an unbroken run from the
            // start.
            return CarveBroken(0, fault, walk.Reason(), extension);
        }
        return CarveValid(walk.End() - start, extension);
    }

    std::string ContentName(CarveBytes& bytes, std::uint64_t start, std::uint64_t length) const override
    {
        CarveCursor cursor(bytes, start + length);
        return ExifName(cursor, start);
    }

private:
    static std::string TypeOf(CarveCursor& cursor, std::uint64_t start, const TiffWalk& walk)
    {
        if (CursorHas(cursor, start + 8, "CR"))
            return "cr2";
        // Asked before the make, since a DNG can carry a camera maker's name: one with the make
        // "NIKON" must come out as "dng", not "nef".
        if (walk.HasDngVersion())
            return "dng";
        const std::string make = UpperKey(walk.Make());
        if (make.rfind("NIKON", 0) == 0)
            return "nef";
        if (make.rfind("SONY", 0) == 0)
            return "arw";
        return "tif";
    }
};

} // namespace

std::unique_ptr<Validator> MakeTiffValidator()
{
    return std::make_unique<TiffValidator>();
}

} // namespace quendel
