// ZIP and the formats built on it (DOCX, XLSX, PPTX, ODT, ODS, ODP, EPUB, JAR, APK): every
// local header in turn with its data (deflate inflated to its end, stored data taken by its
// size) and its CRC-32 checked, then the central directory, each record agreeing with its
// local header, then the end of central directory record agreeing with the directory.

#include <algorithm>
#include <array>
#include <vector>

#include "carve/content_name.h"
#include "carve/format_support.h"

namespace quendel {

namespace {

// Bounds the memory of locals_, which grows by one element for each local header.
constexpr std::size_t kMostEntries = 1u << 20;

// 32-bit FNV-1a. Keeping a hash instead of the name gives each entry a small fixed size; equal
// names always give equal hashes, though different names may share one.
std::uint32_t NameHash(std::string_view name)
{
    std::uint32_t hash = 2166136261u;
    for (const char c : name)
        hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
    return hash;
}

// What is remembered of a local header until the central directory is compared with it.
struct LocalEntry {
    std::uint64_t offset = 0; // from the archive's start
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint32_t nameHash = 0;
    // False when the CRC was not checked against the data; the directory's CRC is then not
    // compared either.
    bool crcKnown = true;
};

// The ZIP64 extended information of an extra field: replaces the 32-bit values that are
// 0xFFFFFFFF, in this order.
void ApplyZip64(CarveCursor& cursor, std::uint64_t extra, std::uint64_t extraLength, std::uint64_t* values[],
                int count)
{
    std::uint64_t p = extra;
    const std::uint64_t end = extra + extraLength;
    while (p + 4 <= end) {
        const std::uint16_t id = cursor.U16LE(p);
        const std::uint16_t size = cursor.U16LE(p + 2);
        if (id == 0x0001) {
            std::uint64_t q = p + 4;
            for (int i = 0; i < count; ++i) {
                // A value without the marker has no place in the field. If only the compressed
                // size is 0xFFFFFFFF, the first 8 bytes belong to it and not to the uncompressed
                // size.
                if (*values[i] != 0xFFFFFFFFu)
                    continue;
                // A field too short for the next value leaves that value and those after it as
                // they were.
                if (q + 8 > p + 4 + size)
                    return;
                *values[i] = cursor.U64LE(q);
                q += 8;
            }
            return;
        }
        // Steps over a block of another kind: 4 bytes of id and size, then its content.
        p += 4ull + size;
    }
}

// The outcome of one walk. Its positions are in the cursor's coordinates; Follow turns them into
// lengths from the start.
struct ZipWalk {
    bool valid = false;
    std::uint64_t end = 0;      // absolute
    // Everything before this position has been checked; in Run it is the start of the entry being
    // read.
    std::uint64_t proven = 0;   // absolute
    std::uint64_t failedAt = 0; // absolute
    std::string reason;
    std::string extension = "zip";
};

// Walks an archive once from front to back. Run checks the local entries and collects them in
// locals_, then CentralDirectory compares the directory and the end record with that list. The
// members gather results as the walk goes, so each walk needs a new walker.
class ZipWalker {
public:
    ZipWalker(CarveCursor& cursor, std::uint64_t start) : cursor_(cursor), start_(start) {}

    ZipWalk Run()
    {
        std::uint64_t at = start_;
        bool contentTypes = false;
        std::string firstPart;
        while (CursorHas(cursor_, at, "PK\x03\x04")) {
            // Moved only at an entry's start. FindTwoPieces relies on this: for a fault inside an
            // entry, the proven length leads to that entry's local header.
            walk_.proven = at;
            if (locals_.size() >= kMostEntries)
                return Fail(at, "too many entries");
            if (!cursor_.HasRange(at, 30))
                return Fail(at, ShortText("local header"));
            const std::uint16_t flags = cursor_.U16LE(at + 6);
            const std::uint16_t method = cursor_.U16LE(at + 8);
            std::uint64_t crc = cursor_.U32LE(at + 14);
            std::uint64_t compressed = cursor_.U32LE(at + 18);
            std::uint64_t uncompressed = cursor_.U32LE(at + 22);
            const std::uint16_t nameLength = cursor_.U16LE(at + 26);
            const std::uint16_t extraLength = cursor_.U16LE(at + 28);
            if (!cursor_.HasRange(at + 30, 0ull + nameLength + extraLength))
                return Fail(at, ShortText("local header"));
            const std::string name = CursorText(cursor_, at + 30, nameLength);
            // The order matters: the ZIP64 field holds the uncompressed size before the compressed
            // one.
            std::uint64_t* sizes[] = {&uncompressed, &compressed};
            ApplyZip64(cursor_, at + 30 + nameLength, extraLength, sizes, 2);
            const std::uint64_t data = at + 30 + nameLength + extraLength;
            // Flag bit 0 marks encrypted data; bit 3 says that the CRC and sizes follow the data
            // in a descriptor.
            const bool encrypted = (flags & 1) != 0;
            const bool descriptor = (flags & 8) != 0;
            std::uint64_t dataEnd = 0;
            std::uint32_t actualCrc = 0;
            bool crcKnown = !encrypted;
            // Deflate data marks its own end, so inflating it finds where the entry stops even
            // when the header gives no size.
            if (method == 8 && !encrypted) {
                std::string* keep = nullptr;
                std::string kept;
                if (name == "mimetype" || name == "[Content_Types].xml")
                    keep = &kept;
                const InflateOutcome inflated = InflateRaw(cursor_, data, keep, 256);
                if (!inflated.complete)
                    return Fail(data + inflated.consumed, cursor_.MetUnreadable() && !cursor_.Has(data + inflated.consumed)
                                                              ? "unreadable bytes"
                                                              : "deflate data of " + Printable(name) + " does not decode");
                dataEnd = data + inflated.consumed;
                // Without a descriptor the header's sizes are final and must match what was
                // inflated. With one they may be 0, and the descriptor is checked further down
                // instead.
                if (!descriptor && (inflated.consumed != compressed || inflated.produced != uncompressed))
                    return Fail(dataEnd, "sizes of " + Printable(name) + " do not match its data");
                actualCrc = inflated.crc;
                if (name == "mimetype")
                    mimetype_ = kept;
            } else if (method == 0 && descriptor && compressed == 0) {
                // Stored with its size only after the data: find the descriptor that states the
                // distance to it.
                const auto found = FindDescriptor(data);
                if (!found)
                    return Fail(data, "no data descriptor after stored data of " + Printable(name));
                dataEnd = *found;
                // The header gave 0, so the distance found becomes the size. No CRC was taken over
                // these bytes, so there is nothing to compare with the stated one.
                compressed = dataEnd - data;
                crcKnown = false;
            } else {
                // Neither decoding nor the header can tell where such data ends, so the walk
                // cannot go on.
                if (descriptor && compressed == 0 && method != 0)
                    return Fail(data, "data of " + Printable(name) + " has no size and cannot be decoded here");
                // Here the header's size has to be believed: the data is stored, encrypted, or
                // packed by a method that is not decoded.
                dataEnd = data + compressed;
                if (!cursor_.HasRange(data, compressed))
                    return Fail(std::min(dataEnd, cursor_.Limit()), ShortText("entry's data"));
                if (method == 0 && !encrypted) {
                    const auto sum = CursorCrc32(cursor_, data, compressed);
                    if (!sum)
                        return Fail(data, ShortText("entry's data"));
                    actualCrc = *sum;
                    if (name == "mimetype")
                        mimetype_ = CursorText(cursor_, data, static_cast<std::size_t>(std::min<std::uint64_t>(compressed, 256)));
                } else {
                    // The stated CRC is that of the unpacked, decrypted content, which is not at
                    // hand here. That the bytes are present is all that gets checked.
                    crcKnown = false;
                }
            }
            std::uint64_t next = dataEnd;
            if (descriptor) {
                // The signature before a descriptor is optional in ZIP, so it is stepped over when
                // present and not missed when absent.
                if (CursorHas(cursor_, next, "PK\x07\x08"))
                    next += 4;
                const bool zip64 = compressed > 0xFFFFFFFFu || uncompressed > 0xFFFFFFFFu;
                // A descriptor is a CRC and two sizes: 4 + 4 + 4 = 12 bytes, or 4 + 8 + 8 = 20
                // with 64-bit sizes.
                if (!cursor_.HasRange(next, zip64 ? 20 : 12))
                    return Fail(next, ShortText("data descriptor"));
                crc = cursor_.U32LE(next);
                const std::uint64_t statedCompressed = zip64 ? cursor_.U64LE(next + 4) : cursor_.U32LE(next + 4);
                if (statedCompressed != dataEnd - data)
                    return Fail(next, "data descriptor of " + Printable(name) + " states another size");
                // Replaces a header value that may have been 0, because the directory record is
                // compared with this size later.
                compressed = statedCompressed;
                next += zip64 ? 20 : 12;
            }
            // Compared this late because, with a descriptor, the expected CRC has only just been
            // read.
            if (crcKnown && actualCrc != crc)
                return Fail(dataEnd, "CRC of " + Printable(name) + " does not match");
            // The offset is kept relative to the archive's start, as directory records state it.
            // Entries are added in rising order, which the binary search in CentralDirectory
            // needs.
            locals_.push_back({at - start_, static_cast<std::uint32_t>(crc), compressed, NameHash(name), crcKnown});
            if (locals_.size() == 1)
                firstPart = name;
            contentTypes = contentTypes || name == "[Content_Types].xml";
            NoteName(name);
            at = next;
        }
        if (locals_.empty())
            return Fail(at, "no local file header");
        // All entries have passed, so a fault in the directory or the end record still leaves all
        // of them proven.
        walk_.proven = at;
        return CentralDirectory(at, contentTypes, firstPart);
    }

private:
    // Ends the walk with the fault no earlier than the proven part. Extension(false) leaves the
    // office types out, so a broken DOCX is reported as "zip" unless another mark names it.
    ZipWalk Fail(std::uint64_t at, std::string reason)
    {
        walk_.failedAt = std::max(at, walk_.proven);
        walk_.reason = std::move(reason);
        walk_.extension = Extension(false);
        return walk_;
    }
    std::string ShortText(std::string_view what)
    {
        return cursor_.MetUnreadable() ? "unreadable bytes" : "file ends inside an " + std::string(what);
    }
    static std::string Printable(std::string_view name)
    {
        std::string out = SafeContentName(name);
        return out.empty() ? "an entry" : out;
    }

    // Finds the end of stored data of unknown size. The signature may also occur inside the data,
    // so a hit counts only if the compressed size 8 bytes into it equals its distance from the
    // data's start: with data at 100, a hit at 350 must state 250. The number of tries is bounded.
    std::optional<std::uint64_t> FindDescriptor(std::uint64_t data)
    {
        std::uint64_t from = data;
        for (int tries = 0; tries < 4096; ++tries) {
            const auto hit = CursorFind(cursor_, from, cursor_.Limit(), "PK\x07\x08");
            if (!hit)
                return std::nullopt;
            if (cursor_.U32LE(*hit + 8) == *hit - data)
                return *hit;
            // Goes on one byte after the false hit, so a signature that follows closely is still
            // found.
            from = *hit + 1;
        }
        return std::nullopt;
    }

    // Notes what entry names say of the type. Extension weighs the marks afterwards, so the order
    // of entries does not decide between office, APK and JAR.
    void NoteName(const std::string& name)
    {
        if (name.rfind("word/", 0) == 0)
            office_ = "docx";
        else if (name.rfind("xl/", 0) == 0)
            office_ = "xlsx";
        else if (name.rfind("ppt/", 0) == 0)
            office_ = "pptx";
        else if (name == "META-INF/MANIFEST.MF")
            jar_ = true;
        else if (name == "AndroidManifest.xml")
            apk_ = true;
    }

    // The strongest evidence is asked first: a mimetype entry states the type outright, and an
    // office folder counts only along with [Content_Types].xml. APK goes before JAR because an APK
    // may hold a META-INF/MANIFEST.MF too.
    std::string Extension(bool contentTypes) const
    {
        static constexpr std::pair<std::string_view, std::string_view> kMimeTypes[] = {
            {"application/vnd.oasis.opendocument.text", "odt"},
            {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
            {"application/vnd.oasis.opendocument.presentation", "odp"},
            {"application/vnd.oasis.opendocument.graphics", "odg"},
            {"application/epub+zip", "epub"},
        };
        for (const auto& [mime, extension] : kMimeTypes)
            if (mimetype_ == mime)
                return std::string(extension);
        if (contentTypes && !office_.empty())
            return office_;
        if (apk_)
            return "apk";
        if (jar_)
            return "jar";
        return "zip";
    }

    // Takes over where the local entries stop. The position passed in must be the first byte after
    // the last entry, since the end record's size and offset are checked against it.
    ZipWalk CentralDirectory(std::uint64_t at, bool contentTypes, const std::string& firstPart)
    {
        (void)firstPart;
        const std::uint64_t directory = at;
        std::size_t records = 0;
        while (CursorHas(cursor_, at, "PK\x01\x02")) {
            if (!cursor_.HasRange(at, 46))
                return Fail(at, ShortText("central directory"));
            std::uint64_t crc = cursor_.U32LE(at + 16);
            std::uint64_t compressed = cursor_.U32LE(at + 20);
            std::uint64_t uncompressed = cursor_.U32LE(at + 24);
            const std::uint16_t nameLength = cursor_.U16LE(at + 28);
            const std::uint16_t extraLength = cursor_.U16LE(at + 30);
            const std::uint16_t commentLength = cursor_.U16LE(at + 32);
            std::uint64_t disk = cursor_.U16LE(at + 34);
            std::uint64_t offset = cursor_.U32LE(at + 42);
            if (!cursor_.HasRange(at + 46, 0ull + nameLength + extraLength + commentLength))
                return Fail(at, ShortText("central directory"));
            const std::string name = CursorText(cursor_, at + 46, nameLength);
            std::uint64_t* values[] = {&uncompressed, &compressed, &offset, &disk};
            // A count of 3 leaves the disk number out. It comes last in the ZIP64 field, so the
            // values before it are still read from their right places.
            ApplyZip64(cursor_, at + 46 + nameLength, extraLength, values, 3);
            const auto local = std::lower_bound(locals_.begin(), locals_.end(), offset,
                                                [](const LocalEntry& e, std::uint64_t o) { return e.offset < o; });
            if (local == locals_.end() || local->offset != offset)
                return Fail(at, "central directory names a local header that is not there");
            // The CRC takes part only where the walk could verify it against the data.
            if (local->nameHash != NameHash(name) || local->compressedSize != compressed ||
                (local->crcKnown && local->crc != crc))
                return Fail(at, "central directory disagrees with the local header of " + Printable(name));
            ++records;
            at += 46ull + nameLength + extraLength + commentLength;
        }
        // Catches entries that the directory leaves out: three local headers with two records fail
        // here.
        if (records != locals_.size())
            return Fail(at, "central directory does not list every entry");
        // Taken before the optional records below are stepped over, because it must equal the size
        // of the directory records alone.
        const std::uint64_t directorySize = at - directory;
        if (CursorHas(cursor_, at, "PK\x05\x05") && cursor_.HasRange(at, 6))
            at += 6ull + cursor_.U16LE(at + 4);
        // The size field of the ZIP64 end record does not count the 12 bytes up to its own end: a
        // stated 44 means 56 bytes to skip. The locator after it takes 20 bytes.
        if (CursorHas(cursor_, at, "PK\x06\x06") && cursor_.HasRange(at, 12)) {
            const std::uint64_t size = cursor_.U64LE(at + 4);
            // Keeps a damaged size from throwing the position far off or overflowing it.
            if (size > (1u << 20))
                return Fail(at, "ZIP64 end record out of range");
            at += 12 + size;
            if (CursorHas(cursor_, at, "PK\x06\x07"))
                at += 20;
        }
        if (!CursorHas(cursor_, at, "PK\x05\x06") || !cursor_.HasRange(at, 22))
            return Fail(at, cursor_.Has(at) ? "no end of central directory record" : ShortText("end record"));
        const std::uint64_t count = cursor_.U16LE(at + 10);
        const std::uint64_t statedSize = cursor_.U32LE(at + 12);
        const std::uint64_t statedOffset = cursor_.U32LE(at + 16);
        const std::uint16_t comment = cursor_.U16LE(at + 20);
        // All ones in a field mean that ZIP64 holds the real value, so that field is not compared.
        // The count has 16 bits and is compared modulo 65536: 70000 records match a stated 4464.
        if ((count != 0xFFFF && count != (records & 0xFFFF)) ||
            (statedSize != 0xFFFFFFFFu && statedSize != directorySize) ||
            (statedOffset != 0xFFFFFFFFu && statedOffset != directory - start_))
            return Fail(at, "end record disagrees with the central directory");
        if (!cursor_.HasRange(at + 22, comment))
            return Fail(at, ShortText("archive comment"));
        walk_.valid = true;
        // The file ends after the 22 fixed bytes and the comment, so a 10-byte comment puts the
        // end 32 bytes past the record's start.
        walk_.end = at + 22 + comment;
        walk_.extension = Extension(contentTypes);
        return walk_;
    }

    CarveCursor& cursor_;
    std::uint64_t start_;
    // In rising order of offset, as the walk met them.
    std::vector<LocalEntry> locals_;
    ZipWalk walk_;
    std::string mimetype_;
    std::string office_;
    bool jar_ = false;
    bool apk_ = false;
};

// The text of the first element with that tag in XML (no nesting inside).
std::string XmlElementText(std::string_view xml, std::string_view tag)
{
    const std::string open = "<" + std::string(tag);
    std::size_t at = xml.find(open);
    // Skips elements whose names merely begin with the tag: looking for "dc:title" must not stop
    // at "<dc:titles>". A blank is accepted because attributes may follow.
    while (at != std::string_view::npos && at + open.size() < xml.size() && xml[at + open.size()] != '>' &&
           xml[at + open.size()] != ' ')
        at = xml.find(open, at + 1);
    if (at == std::string_view::npos)
        return {};
    const std::size_t body = xml.find('>', at);
    // A slash before the bracket means an empty element, which has no text.
    if (body == std::string_view::npos || xml[body - 1] == '/')
        return {};
    const std::size_t close = xml.find("</" + std::string(tag), body);
    if (close == std::string_view::npos)
        return {};
    std::string text(xml.substr(body + 1, close - body - 1));
    // The five predefined entities.
    static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    // "&amp;" is replaced last so that "&amp;lt;" ends as "&lt;" and is not decoded twice into
    // "<". Searching on from p + 1 likewise keeps a new "&" from joining the text after it.
    for (const auto& [entity, character] : kEntities)
        for (std::size_t p = text.find(entity); p != std::string::npos; p = text.find(entity, p + 1))
            text.replace(p, entity.size(), character);
    return text;
}

class ZipValidator final : public Validator {
public:
    std::span<const std::string_view> Extensions() const override
    {
        static constexpr std::string_view kExtensions[] = {"zip",  "docx", "xlsx", "pptx", "odt", "ods",
                                                           "odp", "odg",  "epub", "jar",  "apk"};
        return kExtensions;
    }
    std::size_t HeaderBytes() const override { return 30; }
    bool MatchesHeader(std::span<const std::byte> head) const override
    {
        // The length test has to come before the fields up to offset 27 are read.
        if (!HeadStartsWith(head, "PK\x03\x04") || head.size() < 30)
            return false;
        const ByteView view(head);
        const std::uint16_t method = view.U16(8);
        const std::uint16_t nameLength = view.U16(26);
        // Four signature bytes can occur by chance, so the fields must also be plausible: a
        // version below 10.0, a name of 1 to 1023 bytes and a listed method.
        return view.U16(4) < 100 && nameLength > 0 && nameLength < 1024 &&
               (method == 0 || method == 8 || method == 9 || method == 12 || method == 14 || method == 93 ||
                method == 95 || method == 99);
    }

    CarveFind Follow(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit) const override
    {
        CarveCursor cursor(bytes, limit);
        const ZipWalk walk = ZipWalker(cursor, start).Run();
        if (walk.valid)
            return CarveValid(walk.end - start, walk.extension);
        // A walk's positions are absolute, while a CarveFind counts from the file's start.
        return CarveBroken(walk.proven - start, walk.failedAt - start, walk.reason, walk.extension);
    }

    std::string ContentName(CarveBytes& bytes, std::uint64_t start, std::uint64_t length) const override
    {
        CarveCursor cursor(bytes, start + length);
        const std::uint64_t end = start + length;
        // The end record stands in the last 64 KiB and 22 bytes; it gives the directory.
        const std::uint64_t from = length > 65557 ? end - 65557 : start;
        std::optional<std::uint64_t> record;
        for (std::uint64_t p = from; p < end;) {
            const auto hit = CursorFind(cursor, p, end, "PK\x05\x06");
            if (!hit)
                break;
            // The last hit wins, since the same signature may occur earlier in the data, for
            // instance in an archive stored inside this one.
            record = hit;
            p = *hit + 1;
        }
        if (!record)
            return {};
        std::uint64_t at = start + cursor.U32LE(*record + 16);
        for (int i = 0; i < 65536 && CursorHas(cursor, at, "PK\x01\x02"); ++i) {
            const std::uint16_t nameLength = cursor.U16LE(at + 28);
            const std::string name = CursorText(cursor, at + 46, nameLength);
            if (name == "docProps/core.xml" || name == "meta.xml") {
                const std::uint64_t local = start + cursor.U32LE(at + 42);
                const std::uint16_t method = cursor.U16LE(at + 10);
                // The lengths are read from the local header because its extra field may differ in
                // size from the one in the directory.
                const std::uint64_t data = local + 30 + cursor.U16LE(local + 26) + cursor.U16LE(local + 28);
                std::string xml;
                if (method == 8)
                    InflateRaw(cursor, data, &xml, 65536, 65536);
                else if (method == 0)
                    xml = CursorText(cursor, data, static_cast<std::size_t>(std::min<std::uint32_t>(cursor.U32LE(at + 20), 65536)));
                // The first metadata part found decides. With a method other than 8 or 0 the text
                // is empty, and so is the title passed on.
                return SafeContentName(XmlElementText(xml, "dc:title"));
            }
            at += 46ull + nameLength + cursor.U16LE(at + 30) + cursor.U16LE(at + 32);
        }
        return {};
    }

    TwoPieceFind FindTwoPieces(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit, const CarveFind& whole,
                               const TwoPieceLimits& limits) const override;
};

// A ZIP in two pieces: the end record and the directory sit in the second piece, and the
// directory's offset (from the archive's start) against where it stands gives the gap. The
// joint then lies inside the entry that the fault was met in; its block boundaries are tried
// from the fault back.
TwoPieceFind ZipValidator::FindTwoPieces(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit,
                                         const CarveFind& whole, const TwoPieceLimits& limits) const
{
    TwoPieceFind result;
    const std::uint64_t block = limits.blockSize;
    limit = std::min(limit, bytes.Size());
    if (whole.valid || block == 0 || limit <= start)
        return result;
    // The find's numbers count from the file's start, while the search works with positions in the
    // region.
    const std::uint64_t faultAt = start + whole.failedAt;
    const std::uint64_t proven = start + whole.length; // the local header of the entry at fault
    CarveCursor cursor(bytes, limit);
    const std::uint64_t maxGap = limits.maxGapBlocks * block;
    std::uint64_t walked = 0;
    std::uint64_t from = faultAt;
    // Looks at up to eight end records, because the first one after the fault may belong to
    // another archive or be chance bytes.
    for (int records = 0; records < 8 && result.attempts < limits.maxAttempts; ++records) {
        const auto record = CursorFind(cursor, from, limit, "PK\x05\x06");
        if (!record)
            break;
        from = *record + 1;
        if (!cursor.HasRange(*record, 22))
            break;
        const std::uint64_t directorySize = cursor.U32LE(*record + 12);
        const std::uint64_t directoryOffset = cursor.U32LE(*record + 16);
        // The first test keeps the subtraction from wrapping. The second drops a directory that
        // stands before its stated place, which no gap could explain.
        if (directorySize > *record - start || *record - directorySize < start + directoryOffset)
            continue;
        // A gap pushes the directory back by its own size: a record at 10000 with a 200-byte
        // directory puts that at 9800, so a stated offset of 8776 from start 0 gives 1024, two
        // blocks of 512.
        const std::uint64_t shift = (*record - directorySize) - (start + directoryOffset);
        if (shift == 0 || shift % block != 0 || shift > maxGap)
            continue;
        // The first piece ends at a block boundary after the entry's local header and at or
        // before the fault.
        for (std::uint64_t end = (faultAt / block) * block; end > proven && result.attempts < limits.maxAttempts;
             end -= block) {
            // Checked between attempts, so the last walk may run past the limit before the search
            // stops.
            if (walked > limits.maxBytesWalked)
                return result;
            ++result.attempts;
            // Joins the first piece to the bytes after the gap: with start 0, end 4096 and a shift
            // of 1024, the second piece begins at 5120. Moving the joint back moves both ends and
            // keeps the gap.
            SplicedCarveBytes joined(bytes, start, end - start, end + shift);
            // The min makes the second part 0 when the gap reaches past the limit, where the
            // subtraction would otherwise wrap.
            const std::uint64_t joinedLimit = (end - start) + (limit - std::min(limit, end + shift));
            CarveCursor joinedCursor(joined, joinedLimit);
            // The joined bytes start at 0, so the walk's positions are lengths already.
            const ZipWalk walk = ZipWalker(joinedCursor, 0).Run();
            walked += walk.valid ? walk.end : walk.failedAt;
            // An archive that ends within the first piece uses nothing after the joint and so
            // proves nothing about it.
            if (!walk.valid || walk.end <= end - start)
                continue;
            result.found = true;
            result.first = {start, end - start};
            // The second piece is what remains of the joined length, so both pieces add up to the
            // length of the find.
            result.second = {end + shift, walk.end - (end - start)};
            result.find = CarveValid(walk.end, walk.extension);
            return result;
        }
    }
    // Nothing fitted, but attempts still tells the caller how many joints were tried.
    return result;
}

} // namespace

std::unique_ptr<Validator> MakeZipValidator()
{
    return std::make_unique<ZipValidator>();
}

} // namespace quendel
