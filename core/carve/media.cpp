// ISO base media files (MP4, MOV, 3GP, HEIC), RIFF (AVI, WAV) and MP3.

#include <algorithm>
#include <array>
#include <vector>

#include "carve/content_name.h"
#include "carve/format_support.h"

namespace quendel {

namespace {

// Recognises three families of media data in a raw byte range and measures how long the file
// beginning at a given offset is. Each validator works in two stages: MatchesHeader is a cheap
// test on the first 10 or 12 bytes, and Follow then walks the real structure (boxes, chunks or
// audio frames) to its end, reporting a valid or broken find with its length. No validator has
// fields, so each Follow call keeps its position in local variables and reads through its own
// CarveCursor. Sizes read from the data decide the next offset, so they are compared with the
// remaining range before the walk moves on. For MP3, ContentName can afterwards build a name from
// the tags of the span that was found.
bool IsBoxTypeChar(std::uint8_t c)
{
    // Brands are tested with this function as well as box types, so spaces and digits have to
    // pass: "qt  " and "3gp4" are brands.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
           c == '_' || c == 0xA9;
}

// Box types that stand at the top level of an ISO base media file.
bool IsTopLevelBox(std::string_view type)
{
    // The walk in Follow ends at the first type missing from this list, so a type left out here
    // cuts the file short at that box.
    static constexpr std::string_view kTypes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "meta", "uuid",
                                                  "moof", "mfra", "pdin", "styp", "sidx", "ssix", "prft", "emsg",
                                                  "pnot", "junk", "beam", "udta", "iinf", "idat", "PICT"};
    return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

// Boxes whose payload is boxes, walked to check that their children tile them exactly.
bool IsContainerBox(std::string_view type)
{
    // Boxes such as stsd and dref also hold boxes, but have fields of their own before the first
    // one. Walking them from the end of the header would misread those fields as a box, so they
    // stay out of this list and are stepped over whole.
    static constexpr std::string_view kTypes[] = {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf", "mvex",
                                                  "moof", "traf", "mfra", "udta"};
    return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

// One box as read from the data. The offset is absolute, not relative to the file's start, and the
// size counts the header too, so the payload runs from at + header to at + size.
struct Box {
    std::uint64_t at = 0;
    std::uint64_t size = 0;
    std::uint64_t header = 8;
    std::string type;
};

// Reads a box header; false when it is not one that can be followed.
bool ReadBox(CarveCursor& cursor, std::uint64_t at, std::uint64_t end, Box& box)
{
    // The subtraction is unsigned, so callers must pass an offset no greater than the end; both
    // do, since their loops run only while the offset is below it.
    if (!cursor.HasRange(at, 8) || end - at < 8)
        return false;
    box.at = at;
    box.type.clear();
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t c = cursor.Byte(at + 4 + i);
        if (!IsBoxTypeChar(c))
            return false;
        box.type += static_cast<char>(c);
    }
    box.size = cursor.U32BE(at);
    box.header = 8;
    // A 32-bit size of 1 means that the real size follows the type as a 64-bit number, which makes
    // the header 16 bytes long and moves the payload by 8.
    if (box.size == 1) {
        if (!cursor.HasRange(at + 8, 8))
            return false;
        box.size = cursor.U64BE(at + 8);
        box.header = 16;
    }
    // A size below the header's own length is refused, which guarantees that a caller adding the
    // size moves forward. Size 0, which the format uses for a box running to the end of the file,
    // is refused too because it gives no length to follow.
    return box.size >= box.header;
}

// Children of a container must tile it; walks nested containers to a bounded depth.
bool ChildrenTile(CarveCursor& cursor, std::uint64_t from, std::uint64_t to, int depth, int& budget)
{
    // A payload of 100 bytes holding boxes of 40 and 60 tiles: the offset moves by 40, then by 60,
    // and lands on the end. With boxes of 40 and 70 the second fails, as 70 exceeds the 60 bytes
    // left. An empty payload passes without entering the loop.
    std::uint64_t at = from;
    while (at < to) {
        // The budget is shared by reference with the nested calls, so it limits the total number
        // of boxes visited rather than the number per level.
        if (--budget < 0)
            return true; // enough is checked; the rest is taken as it is
        Box box;
        if (!ReadBox(cursor, at, to, box) || box.size > to - at)
            return false;
        // A container at depth 8 is stepped over like a leaf, which bounds the recursion however
        // deeply the data nests its boxes.
        if (depth < 8 && IsContainerBox(box.type) && !ChildrenTile(cursor, at + box.header, at + box.size, depth + 1, budget))
            return false;
        at += box.size;
    }
    return at == to;
}

// Handles files that open with an ftyp box. The 12 header bytes are that box's size, its type and
// the major brand; the brand picks the extension, and the boxes after it decide the length.
class IsoMediaValidator final : public Validator {
public:
    std::span<const std::string_view> Extensions() const override
    {
        static constexpr std::string_view kExtensions[] = {"mp4", "mov", "3gp", "3g2", "m4a", "m4v", "heic", "avif"};
        return kExtensions;
    }
    std::size_t HeaderBytes() const override { return 12; }
    bool MatchesHeader(std::span<const std::byte> head) const override
    {
        if (!HeadStartsWith(head, "ftyp", 4) || head.size() < 12)
            return false;
        const ByteView view(head);
        const std::uint32_t size = (view.U8(0) << 24) | (view.U8(1) << 16) | (view.U8(2) << 8) | view.U8(3);
        // An ftyp box has an 8-byte header, a major brand and a minor version, so 16 bytes is the
        // least it can take, and the compatible brands that follow add 4 bytes each. A size of 18
        // therefore fails.
        if (size < 16 || size > 4096 || size % 4 != 0)
            return false;
        for (std::size_t i = 8; i < 12; ++i)
            if (!IsBoxTypeChar(view.U8(i)))
                return false;
        return true;
    }

    CarveFind Follow(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit) const override
    {
        CarveCursor cursor(bytes, limit);
        std::array<std::byte, 12> head{};
        if (!cursor.Copy(start, head) || !MatchesHeader(head))
            return CarveBroken(0, 0, "no ftyp box", "mp4");
        // Chosen before the walk so that broken finds carry the right extension too. The
        // compatible brands are not consulted.
        const std::string extension = TypeOf(CursorText(cursor, start + 8, 4));
        std::uint64_t at = start;
        bool sawMoov = false;
        bool sawMeta = false;
        bool sawMdat = false;
        bool sawFragment = false;
        std::uint64_t end = start;
        // Top-level boxes follow each other to the file's end; the first that is no box of
        // that level is the next file's data.
        while (at < limit) {
            Box box;
            if (!cursor.HasRange(at, 8))
                break;
            if (!ReadBox(cursor, at, limit, box) || !IsTopLevelBox(box.type))
                break;
            // Compared by subtraction because a 64-bit box size could wrap around if it were added
            // to the offset. This test also has to precede the child walk below, which relies on
            // the whole box lying within range.
            if (box.size > limit - at || !cursor.HasRange(at, box.size)) {
                const std::uint64_t have = std::min(cursor.Limit(), limit);
                // The first length ends before the box that is cut off, the second at the last
                // offset the limits allow.
                return CarveBroken(at - start, have - start,
                                   cursor.MetUnreadable() ? "unreadable bytes"
                                                          : "box " + box.type + " runs past the end of the data",
                                   extension);
            }
            if (box.type == "moov" || box.type == "moof") {
                // Set anew for each moov or moof, so a fragmented file with many moof boxes does
                // not use up one common budget.
                int budget = 100000;
                if (!ChildrenTile(cursor, at + box.header, at + box.size, 0, budget))
                    return CarveBroken(at - start, at - start, "boxes inside " + box.type + " do not tile it",
                                       extension);
            }
            sawMoov = sawMoov || box.type == "moov";
            sawMeta = sawMeta || box.type == "meta";
            sawMdat = sawMdat || box.type == "mdat";
            sawFragment = sawFragment || box.type == "moof";
            at += box.size;
            end = at;
        }
        // Still images describe their content in a top-level meta box and may have no moov, so
        // either one is enough.
        if (!sawMoov && !sawMeta)
            return CarveBroken(end - start, end - start, "no moov or meta box", extension);
        // A moov only describes samples, so an mdat or a moof must accompany it, except under the
        // heic extension. A file with just a meta box is not held to this.
        if (sawMoov && !sawMdat && !sawFragment && extension != "heic")
            return CarveBroken(end - start, end - start, "no media data", extension);
        return CarveValid(end - start, extension);
    }

private:
    static std::string TypeOf(std::string_view brand)
    {
        if (brand == "qt  ")
            return "mov";
        // The longer prefix must be tested first: "3g2a" also begins with "3g" and would otherwise
        // become 3gp. Brands are four characters padded with spaces, which is why the whole-string
        // comparisons here include them.
        if (brand.rfind("3g2", 0) == 0)
            return "3g2";
        if (brand.rfind("3g", 0) == 0)
            return "3gp";
        if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis" || brand == "mif1" ||
            brand == "msf1" || brand == "hevc")
            return "heic";
        if (brand == "avif" || brand == "avis")
            return "avif";
        if (brand == "M4A " || brand == "M4B ")
            return "m4a";
        if (brand == "M4V ")
            return "m4v";
        // Brands not listed above, such as isom and mp42, end up here.
        return "mp4";
    }
};

// Handles RIFF files by walking their chunks against the stated RIFF size. That size leaves out
// the first 8 bytes (the id and the size itself), hence the repeated 8 + size below.
class RiffValidator final : public Validator {
public:
    std::span<const std::string_view> Extensions() const override
    {
        static constexpr std::string_view kExtensions[] = {"avi", "wav", "webp"};
        return kExtensions;
    }
    std::size_t HeaderBytes() const override { return 12; }
    bool MatchesHeader(std::span<const std::byte> head) const override
    {
        return HeadStartsWith(head, "RIFF") &&
               (HeadStartsWith(head, "AVI ", 8) || HeadStartsWith(head, "WAVE", 8) || HeadStartsWith(head, "WEBP", 8));
    }

    CarveFind Follow(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit) const override
    {
        CarveCursor cursor(bytes, limit);
        std::array<std::byte, 12> head{};
        if (!cursor.Copy(start, head) || !MatchesHeader(head))
            return CarveBroken(0, 0, "no RIFF header", "avi");
        const std::string form = CursorText(cursor, start + 8, 4);
        const std::string extension = form == "WAVE" ? "wav" : form == "WEBP" ? "webp" : "avi";
        std::uint64_t end = 0;
        std::string reason;
        // On failure WalkRiff leaves in its end argument how far it got, so that value is usable
        // on both outcomes.
        if (!WalkRiff(cursor, start, form, end, reason))
            return CarveBroken(0, end - start, reason, extension);
        // An OpenDML AVI goes on in RIFF AVIX pieces.
        for (int piece = 0; extension == "avi" && piece < 4096; ++piece) {
            if (!CursorHas(cursor, end, "RIFF") || !CursorHas(cursor, end + 8, "AVIX"))
                break;
            std::uint64_t next = 0;
            // The pieces already walked stay in the first length; only the second extends into the
            // piece that failed.
            if (!WalkRiff(cursor, end, "AVIX", next, reason))
                return CarveBroken(end - start, next - start, reason, extension);
            end = next;
        }
        return CarveValid(end - start, extension);
    }

private:
    // Walks one RIFF piece. The caller must already have matched its 12 header bytes, as the size
    // is read without a range check. On success the end is the offset just past the piece; on
    // failure it is the offset to report, with the reason filled in.
    static bool WalkRiff(CarveCursor& cursor, std::uint64_t at, std::string_view form, std::uint64_t& end,
                         std::string& reason)
    {
        // With a size of 1001 the piece covers 1009 bytes. If the byte after it exists and is
        // zero, it is taken as padding and the end moves to 1010; any other value is left for
        // whatever follows.
        const std::uint64_t size = cursor.U32LE(at + 4);
        // An odd size is followed by a pad byte, when the writer put one there.
        end = at + 8 + size + ((size & 1) && cursor.Has(at + 8 + size) && cursor.Byte(at + 8 + size) == 0 ? 1 : 0);
        // The size counts the four-character form type, so a smaller value has no room even for
        // that.
        if (size < 4) {
            reason = "RIFF size too small";
            end = at;
            return false;
        }
        if (!cursor.HasRange(at, 8 + size)) {
            reason = cursor.MetUnreadable() ? "unreadable bytes" : "file ends before its RIFF size";
            end = std::min(end, cursor.Limit());
            return false;
        }
        bool sawFormat = false;
        bool sawData = false;
        // Chunks begin after the RIFF id, the size and the form type, 4 bytes each.
        std::uint64_t p = at + 12;
        const std::uint64_t riffEnd = at + 8 + size;
        while (p + 8 <= riffEnd) {
            for (int i = 0; i < 4; ++i) {
                const std::uint8_t c = cursor.Byte(p + i);
                if (c < 0x20 || c > 0x7E) {
                    reason = "chunk id is not text";
                    end = p;
                    return false;
                }
            }
            const std::string id = CursorText(cursor, p, 4);
            const std::uint64_t chunk = cursor.U32LE(p + 4);
            // The loop condition guarantees that 8 bytes are left, so this subtraction cannot
            // wrap.
            if (chunk > riffEnd - p - 8) {
                reason = "chunk " + id + " runs past the RIFF size";
                end = p;
                return false;
            }
            // A LIST chunk is told apart by the four characters that open its payload. "VP8 " and
            // VP8L hold a complete WebP image and so count as both format and data, while VP8X
            // only describes the file and leaves the data still to be found.
            if (id == "fmt " || (id == "LIST" && CursorHas(cursor, p + 8, "hdrl")) || id == "VP8 " || id == "VP8L" ||
                id == "VP8X")
                sawFormat = true;
            if (id == "data" || (id == "LIST" && CursorHas(cursor, p + 8, "movi")) || id == "VP8 " || id == "VP8L")
                sawData = true;
            // The chunk size leaves out the pad byte that keeps chunks on even offsets: a 5-byte
            // chunk advances by 8 + 5 + 1 = 14.
            p += 8 + chunk + (chunk & 1);
        }
        // A last chunk's pad byte may be missing when the RIFF size leaves it out.
        if (p < riffEnd || p > riffEnd + 1) {
            reason = "chunks do not fill the RIFF size";
            end = std::min(p, riffEnd);
            return false;
        }
        // AVIX pieces continue an AVI whose header list stood in the first piece, so they are not
        // asked for one of their own.
        if (form != "AVIX" && (!sawFormat || !sawData)) {
            reason = "no format or data chunk";
            end = at;
            return false;
        }
        return true;
    }
};

// One MPEG audio frame header: its length in bytes, or 0 when the four bytes are none.
struct Mp3Frame {
    std::uint32_t length = 0;
    std::uint32_t key = 0; // version, layer and sample rate: the same in every frame of a file
    std::uint32_t samples = 0;
};

// Decodes one header given as a big-endian number. For 0xFFFB9000 the version is 3, the layer 1,
// the bitrate index 9 and the rate index 0, giving 128000 bits per second at 44100 Hz; 1152 / 8 *
// 128000 / 44100 rounds down to a length of 417.
Mp3Frame ParseMp3Frame(std::uint32_t h)
{
    Mp3Frame frame;
    if ((h >> 21) != 0x7FF)
        return frame;
    const std::uint32_t version = (h >> 19) & 3; // 0: 2.5, 2: 2, 3: 1
    const std::uint32_t layer = (h >> 17) & 3;   // 1: III, 2: II, 3: I
    const std::uint32_t bitrateIndex = (h >> 12) & 15;
    const std::uint32_t rateIndex = (h >> 10) & 3;
    const std::uint32_t padding = (h >> 9) & 1;
    // Reserved values are refused, which weeds out many chance matches of the 11 sync bits.
    // Bitrate index 0 means a free bitrate, from which no frame length can be computed.
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3 || (h & 3) == 2)
        return frame;
    static constexpr std::uint16_t kBitrates[2][3][16] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
    static constexpr std::uint32_t kRates[3] = {44100, 48000, 32000};
    const int v1 = version == 3 ? 0 : 1;
    const int layerIndex = 3 - static_cast<int>(layer); // 0: I, 1: II, 2: III
    const std::uint32_t bitrate = kBitrates[v1][layerIndex][bitrateIndex] * 1000u;
    std::uint32_t rate = kRates[rateIndex];
    // Version 2 halves the version 1 rates and version 2.5 quarters them: 44100 becomes 22050 or
    // 11025. The table lookup has already excluded a rate of zero, so the divisions below are
    // sound.
    if (version == 2)
        rate /= 2;
    else if (version == 0)
        rate /= 4;
    if (layerIndex == 0) {
        frame.length = (12 * bitrate / rate + padding) * 4;
        frame.samples = 384;
    } else {
        // Layer III in versions 2 and 2.5 has half as many samples per frame. Using 1152 there
        // would double the length and miss the next header.
        const std::uint32_t samples = layerIndex == 2 && v1 == 1 ? 576 : 1152;
        frame.length = samples / 8 * bitrate / rate + padding;
        frame.samples = samples;
    }
    // Bitrate and padding are masked out because they may change from frame to frame, as in a file
    // with variable bitrate.
    frame.key = (h >> 10) & 0x7C3; // version, layer, sample rate
    return frame;
}

// Reads the ID3v2 size form, four bytes of 7 bits each, so 00 00 02 01 gives 2 * 128 + 1 = 257.
// The top bits are dropped without complaint; MatchesHeader is where a tag size with one set is
// refused.
std::uint32_t SyncSafe(CarveCursor& cursor, std::uint64_t at)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 7) | (cursor.Byte(at + i) & 0x7F);
    return value;
}

// Handles MPEG audio, which has no overall header or length. The file's extent is found by hopping
// from frame to frame, between an optional leading ID3v2 tag and optional trailing tags.
class Mp3Validator final : public Validator {
public:
    std::span<const std::string_view> Extensions() const override
    {
        static constexpr std::string_view kExtensions[] = {"mp3"};
        return kExtensions;
    }
    std::size_t HeaderBytes() const override { return 10; }
    bool MatchesHeader(std::span<const std::byte> head) const override
    {
        const ByteView view(head);
        // Only major versions 2 to 4 are accepted. ORing the four size bytes tests all their top
        // bits at once, as none may be set in this size form.
        if (HeadStartsWith(head, "ID3") && head.size() >= 10)
            return view.U8(3) >= 2 && view.U8(3) <= 4 && (view.U8(6) | view.U8(7) | view.U8(8) | view.U8(9)) < 0x80;
        if (head.size() < 4)
            return false;
        const std::uint32_t h = (view.U8(0) << 24) | (view.U8(1) << 16) | (view.U8(2) << 8) | view.U8(3);
        const Mp3Frame frame = ParseMp3Frame(h);
        return frame.length != 0 && ((h >> 17) & 3) == 1; // layer III alone: layers I and II are rare
    }

    CarveFind Follow(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit) const override
    {
        CarveCursor cursor(bytes, limit);
        std::uint64_t at = start;
        if (CursorHas(cursor, start, "ID3")) {
            if (!cursor.HasRange(start, 10))
                return CarveBroken(0, 0, "file ends inside its ID3 tag", "mp3");
            const std::uint32_t size = SyncSafe(cursor, start + 6);
            // The stated size leaves out the 10-byte header and the 10-byte footer that flag 0x10
            // announces. A size of 257 puts the audio at start + 267, or at start + 277 with a
            // footer.
            at = start + 10 + size + ((cursor.Byte(start + 5) & 0x10) ? 10 : 0);
            if (!cursor.HasRange(start, at - start)) {
                const std::uint64_t have = std::min(cursor.Limit(), at);
                return CarveBroken(have - start, have - start,
                                   cursor.MetUnreadable() ? "unreadable bytes" : "file ends inside its ID3 tag", "mp3");
            }
            // Some writers pad the tag with more zeros than it states.
            for (int i = 0; i < 65536 && cursor.Has(at) && cursor.Byte(at) == 0; ++i)
                ++at;
        }
        std::uint32_t key = 0;
        std::uint64_t frames = 0;
        std::uint64_t firstFrameAt = at;
        std::uint64_t statedFrames = 0;
        std::uint64_t statedBytes = 0;
        while (cursor.HasRange(at, 4)) {
            const Mp3Frame frame = ParseMp3Frame(cursor.U32BE(at));
            // The first frame sets the key and later ones must match it, so unrelated data that
            // happens to parse as a frame usually ends the run here.
            if (frame.length == 0 || (frames > 0 && frame.key != key))
                break;
            if (!cursor.HasRange(at, frame.length)) {
                if (!cursor.MetUnreadable() && cursor.Limit() == limit && frames > 0)
                    break; // a partial frame at the end of the data is not part of the file
                break;
            }
            // Just the first frame can hold the Info data. Its offset is kept because the stated
            // byte count starts there and not at the ID3 tag.
            if (frames == 0) {
                key = frame.key;
                firstFrameAt = at;
                ReadInfoFrame(cursor, at, frame, statedFrames, statedBytes);
            }
            ++frames;
            at += frame.length;
        }
        if (frames < 2)
            return CarveBroken(at - start, at - start, "fewer than two MPEG audio frames", "mp3");
        // The Xing/Info frame counts itself among the bytes, not among the frames.
        if (statedFrames != 0 && statedFrames + 1 != frames && statedFrames != frames)
            return CarveBroken(at - start, at - start,
                               "the Info frame counts " + std::to_string(statedFrames) + " frames, the file has " +
                                   std::to_string(frames - 1),
                               "mp3");
        // This has to come before the trailing tags are added, as the stated bytes cover the
        // frames alone.
        if (statedBytes != 0 && statedBytes != at - firstFrameAt)
            return CarveBroken(at - start, at - start, "the Info frame's byte count does not match", "mp3");
        // A short run is accepted when a frame count was stated, since the check above has then
        // confirmed it.
        if (frames < 8 && statedFrames == 0)
            return CarveBroken(at - start, at - start, "too few frames to tell audio from chance", "mp3");
        // A trailing ID3v1 tag, and an APE tag before it, belong to the file.
        if (CursorHas(cursor, at, "APETAGEX") && cursor.HasRange(at, 32)) {
            const std::uint32_t size = cursor.U32LE(at + 12);
            if (size >= 32 && cursor.HasRange(at, 32ull + size - 32))
                at += size; // the footer's size counts the items and the footer
        }
        // An ID3v1 tag has a fixed length of 128 bytes. Including it here is what lets ContentName
        // find it at the end of the span.
        if (CursorHas(cursor, at, "TAG") && cursor.HasRange(at, 128))
            at += 128;
        return CarveValid(at - start, "mp3");
    }

    std::string ContentName(CarveBytes& bytes, std::uint64_t start, std::uint64_t length) const override;

private:
    // Looks for the Xing or Info tag in the first frame. The outputs are left untouched when the
    // tag or a field is absent, so the caller's zeros mean "not stated".
    static void ReadInfoFrame(CarveCursor& cursor, std::uint64_t at, const Mp3Frame& frame, std::uint64_t& frames,
                              std::uint64_t& bytesStated)
    {
        const std::uint32_t h = cursor.U32BE(at);
        const bool mono = ((h >> 6) & 3) == 3;
        const bool v1 = ((h >> 19) & 3) == 3;
        // The tag comes after the 4-byte header and the layer III side information, whose size
        // depends on version and channel count. In a version 1 stereo frame that puts it at offset
        // 36.
        const std::uint64_t side = v1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
        const std::uint64_t tag = at + 4 + side;
        // The 16 bytes are the id, the flags and the two counts. A 24-byte version 2 stereo frame
        // would have its tag at offset 21 and need 37 bytes, so it is passed over instead of
        // reading into the next frame.
        if (tag + 16 > at + frame.length)
            return;
        if (!CursorHas(cursor, tag, "Xing") && !CursorHas(cursor, tag, "Info"))
            return;
        const std::uint32_t flags = cursor.U32BE(tag + 4);
        std::uint64_t p = tag + 8;
        // The fields are packed: the byte count moves up by 4 when the frame count is absent, so
        // the offset advances only if that flag is set.
        if (flags & 1) {
            frames = cursor.U32BE(p);
            p += 4;
        }
        if (flags & 2)
            bytesStated = cursor.U32BE(p);
    }
};

// ID3v2 text frame -> UTF-8 (its first byte names the encoding).
std::string Id3Text(std::string_view value)
{
    // The encoding byte is read next, so an empty value must leave first. An encoding above 3
    // falls through all branches and gives an empty string.
    if (value.empty())
        return {};
    const auto encoding = static_cast<unsigned char>(value[0]);
    std::string_view text = value.substr(1);
    std::string out;
    if (encoding == 0)
        out = Latin1ToUtf8(text.substr(0, text.find('\0')));
    else if (encoding == 3)
        out = std::string(text.substr(0, text.find('\0')));
    else if (encoding == 1 || encoding == 2) {
        // Encoding 2 is big-endian by definition, and encoding 1 states its order in a byte order
        // mark. A mark that is present decides and is removed from the text; without one, encoding
        // 1 is read as little-endian.
        bool bigEndian = encoding == 2;
        if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE)
            bigEndian = false, text.remove_prefix(2);
        else if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFE &&
                 static_cast<unsigned char>(text[1]) == 0xFF)
            bigEndian = true, text.remove_prefix(2);
        out = Utf16BytesToUtf8(text, bigEndian);
        // The cut at the terminator has to wait until after the conversion, because plain letters
        // in UTF-16 contain zero bytes: "A" is 41 00 in little-endian order.
        out = out.substr(0, out.find('\0'));
    }
    return out;
}

// Builds "artist - title" from the ID3v2 tag, or else from the ID3v1 tag. The length must be the
// one Follow found, as the ID3v1 tag is looked up from the end of that span.
std::string Mp3Validator::ContentName(CarveBytes& bytes, std::uint64_t start, std::uint64_t length) const
{
    CarveCursor cursor(bytes, start + length);
    std::string title;
    std::string artist;
    if (CursorHas(cursor, start, "ID3") && cursor.HasRange(start, 10)) {
        const int major = cursor.Byte(start + 3);
        const std::uint64_t end = start + 10 + SyncSafe(cursor, start + 6);
        std::uint64_t at = start + 10;
        if (cursor.Byte(start + 5) & 0x40) // extended header
            at += major == 4 ? SyncSafe(cursor, at) : cursor.U32BE(at) + 4;
        // Version 2.2 frames have a 3-character id and a 3-byte size; later ones have 4 bytes for
        // each plus 2 of flags.
        const std::uint64_t headerSize = major == 2 ? 6 : 10;
        for (int frame = 0; frame < 256 && at + headerSize <= end && cursor.HasRange(at, headerSize); ++frame) {
            const std::string id = CursorText(cursor, at, major == 2 ? 3 : 4);
            // A zero byte where an id should be marks the padding after the last frame.
            if (id.empty() || id[0] == '\0')
                break;
            std::uint64_t size = major == 2 ? (cursor.U32BE(at) & 0xFFFFFF) >> 0 : 0;
            // The size encoding depends on the version: 200 bytes are stored as 00 00 00 C8 in
            // version 2.3 but as 00 00 01 48 in 2.4, which would read as 328 if taken for a plain
            // number.
            if (major == 2)
                size = (std::uint64_t{cursor.Byte(at + 3)} << 16) | (cursor.Byte(at + 4) << 8) | cursor.Byte(at + 5);
            else if (major == 3)
                size = cursor.U32BE(at + 4);
            else
                size = SyncSafe(cursor, at + 4);
            const std::uint64_t value = at + headerSize;
            // The loop condition keeps the value's offset within the tag, so the subtraction
            // cannot wrap. A frame that overruns the tag ends the search, but a title or artist
            // already read is kept.
            if (size > end - value)
                break;
            // Every frame is read before its id is compared, so the cap of 512 keeps an embedded
            // picture from being copied whole. The step to the next frame still uses the full
            // size.
            const std::string text = CursorText(cursor, value, static_cast<std::size_t>(std::min<std::uint64_t>(size, 512)));
            if (id == "TIT2" || id == "TT2")
                title = Id3Text(text);
            else if (id == "TPE1" || id == "TP1")
                artist = Id3Text(text);
            at = value + size;
        }
    }
    // The length test keeps the subtraction from wrapping. This branch also replaces an artist
    // found in the ID3v2 tag, so both names come from the same tag.
    if (title.empty() && length >= 128 && CursorHas(cursor, start + length - 128, "TAG")) {
        // Fields are 30 bytes wide and have no terminator when full, in which case the whole field
        // is taken.
        auto field = [&](std::uint64_t offset) {
            std::string text = CursorText(cursor, start + length - 128 + offset, 30);
            return Latin1ToUtf8(text.substr(0, text.find('\0')));
        };
        title = field(3);
        artist = field(33);
    }
    title = SafeContentName(title);
    artist = SafeContentName(artist);
    // Tested after the clean-up, so a title reduced to nothing gives no name. An artist alone is
    // not enough either.
    if (title.empty())
        return {};
    return SafeContentName(artist.empty() ? title : artist + " - " + title);
}

} // namespace

// The validator classes are local to this file, so other code obtains them through these factory
// functions. Each call creates a new object that the caller owns.
std::unique_ptr<Validator> MakeIsoMediaValidator()
{
    return std::make_unique<IsoMediaValidator>();
}

std::unique_ptr<Validator> MakeRiffValidator()
{
    return std::make_unique<RiffValidator>();
}

std::unique_ptr<Validator> MakeMp3Validator()
{
    return std::make_unique<Mp3Validator>();
}

} // namespace quendel
