// JPEG: the marker segments from SOI to EOI. The entropy-coded data of sequential Huffman
// scans (baseline and extended) is decoded, without the inverse DCT: every code must be in
// its table, every block must fit its 64 coefficients, the restart markers must come in
// order after their intervals, and the scan must end with its last MCU, at a marker. Other
// scans (progressive, lossless, arithmetic) are walked to the next marker. APPn segments
// (EXIF with its thumbnail) are skipped by their lengths.

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "carve/content_name.h"
#include "carve/format_support.h"

namespace quendel {

namespace {

// One Huffman table, readable in two ways. Codes of up to 9 bits are found by a single look in
// fast; longer ones are read bit by bit against maxCode and turned into a values index with
// valueOffset.
struct HuffTable {
    bool present = false;
    // First 9 bits -> (length << 8) | value, 0 when the code is longer.
    std::array<std::uint16_t, 512> fast{};
    // Largest code of each length, or -1 where a length has none, so that no code read can compare
    // as belonging to it.
    std::array<std::int32_t, 18> maxCode{};
    // Added to a code to get its place in values. With two 2-bit codes and three 3-bit codes, the
    // 3-bit ones are 4 to 6 and the offset is 2 - 4 = -2, so code 5 reads values[3].
    std::array<std::int32_t, 17> valueOffset{};
    std::array<std::uint8_t, 256> values{};
};

// Builds the canonical code of a DHT table; false when the counts overflow the code space.
bool BuildTable(const std::array<std::uint8_t, 16>& counts, const std::uint8_t* values, std::size_t total,
                HuffTable& table)
{
    table = HuffTable{};
    // The caller must have limited total to 256 and made it the sum of counts; ParseSegment does
    // both before it calls.
    std::copy(values, values + total, table.values.begin());
    std::int32_t code = 0;
    std::size_t k = 0;
    for (int length = 1; length <= 16; ++length) {
        const int count = counts[length - 1];
        table.valueOffset[length] = static_cast<std::int32_t>(k) - code;
        for (int i = 0; i < count; ++i, ++code, ++k) {
            // This test also keeps the index into fast below 512, so it has to come before the
            // filling.
            if (code >= (1 << length))
                return false; // more codes than this length has room for
            if (length <= 9) {
                // A short code owns every 9-bit pattern that begins with it. Code 5 of length 3
                // has shift 6 and fills entries 320 to 383. The length in the high byte keeps an
                // entry nonzero even when its value is 0.
                const int shift = 9 - length;
                for (int fill = 0; fill < (1 << shift); ++fill)
                    table.fast[static_cast<std::size_t>((code << shift) | fill)] =
                        static_cast<std::uint16_t>((length << 8) | values[k]);
            }
        }
        table.maxCode[length] = count > 0 ? code - 1 : -1;
        if (code > (1 << length))
            return false;
        code <<= 1;
    }
    table.maxCode[17] = INT32_MAX;
    table.present = true;
    return true;
}

// A frame component. h and v are its sampling factors; in a scan of several components it
// contributes h * v blocks to each MCU.
struct Component {
    std::uint8_t id = 0;
    std::uint8_t h = 1;
    std::uint8_t v = 1;
};

// What the entropy decoder carries from one MCU to the next: small, copied at every MCU so
// that a walk can go back to the last MCU that began before a byte it cannot have.
struct EntropyState {
    std::uint64_t pos = 0; // next byte to take into the bit buffer
    // The low count bits are the unread ones, the next to be read on top. Bits above them are
    // already spent and get masked away by the readers.
    std::uint64_t bits = 0;
    int count = 0; // bits held
    std::uint64_t mcu = 0;
    // Restart markers passed so far in this scan. It tells an MCU count at which a marker is still
    // due from the same count after the marker was taken.
    std::uint32_t nextRestart = 0;
    // Last DC value of each frame component, indexed by its place in the frame, not in the scan.
    std::array<std::int32_t, 4> predictors{};
};

// From Run, Valid means the end marker was reached; from ParseSegment and the scan functions it
// means that the walk may go on. A Paused walker can be run again, while Failed leaves its place
// and reason in the walker.
enum class Walk { Valid, Failed, Paused };

// A resumable walk that switches between reading marker segments and reading scans. It holds
// offsets and decoder state but no cursor, so a paused walker can be copied and run on over other
// bytes, provided they agree with the first ones up to the pause. FindTwoPieces depends on this.
class JpegWalker {
public:
    explicit JpegWalker(std::uint64_t start) : pos_(start) {}

    // Walks on from where it stands. pauseAt: a byte the walk must not take; when it needs
    // one, it stops (Paused) at the last point it can go on from (an MCU's start inside a
    // scan, a marker outside one).
    Walk Run(CarveCursor& cursor, std::uint64_t pauseAt = UINT64_MAX);

    // Set when Run returns Valid; the offset just past the end marker.
    std::uint64_t End() const { return end_; }
    std::uint64_t FailedAt() const { return failedAt_; }
    // Offset up to which the walk has found nothing wrong. It moves up at markers and when a block
    // fails to decode, and may lie before FailedAt.
    std::uint64_t Proven() const { return proven_; }
    const std::string& Reason() const { return reason_; }

private:
    enum class Phase { Start, Markers, Scan };

    Walk Fail(std::uint64_t at, std::string reason)
    {
        failedAt_ = at;
        reason_ = std::move(reason);
        return Walk::Failed;
    }
    Walk ParseSegment(CarveCursor& cursor, std::uint8_t code, std::uint64_t at, std::uint64_t length);
    Walk DecodeScan(CarveCursor& cursor, std::uint64_t pauseAt);
    Walk SkipScan(CarveCursor& cursor, std::uint64_t pauseAt);

    // Bit buffer of the entropy decoder.
    void Fill(CarveCursor& cursor, std::uint64_t pauseAt);
    // Inlined into the block decoder: they run once per coefficient.
    [[gnu::always_inline]] inline bool Need(CarveCursor& cursor, int n, std::uint64_t pauseAt);
    [[gnu::always_inline]] inline int Decode(CarveCursor& cursor, const HuffTable& table, std::uint64_t pauseAt);
    [[gnu::always_inline]] inline bool Receive(CarveCursor& cursor, int n, std::int32_t& value,
                                               std::uint64_t pauseAt);
    bool DecodeBlock(CarveCursor& cursor, int component, const HuffTable& dc, const HuffTable& ac,
                     std::uint64_t pauseAt);

    std::uint64_t pos_;
    Phase phase_ = Phase::Start;
    std::uint64_t end_ = 0;
    std::uint64_t failedAt_ = 0;
    std::uint64_t proven_ = 0;
    std::string reason_;

    // Frame.
    bool sawFrame_ = false;
    bool sawScan_ = false;
    bool sequentialHuffman_ = false;
    int precision_ = 8;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::array<Component, 4> components_{};
    int componentCount_ = 0;
    int hMax_ = 1;
    int vMax_ = 1;
    std::uint32_t restartInterval_ = 0;
    std::array<HuffTable, 4> dcTables_;
    std::array<HuffTable, 4> acTables_;

    // Scan.
    bool decodable_ = false;
    // With three components the mask is complete at 7.
    int componentsScanned_ = 0; // bit per frame component
    int scanCount_ = 0;
    std::array<int, 4> scanComponents_{};
    std::array<std::uint8_t, 4> scanDc_{};
    std::array<std::uint8_t, 4> scanAc_{};
    std::uint64_t mcusInScan_ = 0;
    EntropyState state_;
    // State at the start of the current MCU, or at the end of an interval whose marker is still
    // awaited; a pause goes back to it.
    EntropyState boundary_;
    bool needed_ = false;         // the decoder wanted a bit from a byte at or past pauseAt
    bool stoppedAtPause_ = false; // the last fill stopped at pauseAt
    // Set when the byte at state_.pos is the 0xFF of a marker. Fill takes nothing more until
    // DecodeScan has dealt with the marker and clears this.
    bool atMarker_ = false;
};

// Tops up the bit buffer and drops stuffing on the way. It stops without an error at a marker, at
// pauseAt or where the bytes end; callers find out from count and the two flags.
void JpegWalker::Fill(CarveCursor& cursor, std::uint64_t pauseAt)
{
    std::span<const std::byte> view;
    std::uint64_t viewStart = 0;
    // With 56 bits or fewer held, one more byte still fits the 64-bit buffer.
    while (state_.count <= 56 && !atMarker_) {
        const std::uint64_t at = state_.pos;
        if (at >= pauseAt) {
            stoppedAtPause_ = true;
            return;
        }
        if (at - viewStart >= view.size()) {
            view = cursor.View(at);
            viewStart = at;
            if (view.empty())
                return;
        }
        const auto byte = static_cast<std::uint8_t>(view[at - viewStart]);
        // 0xFF 0x00 stands for one data byte 0xFF and takes two bytes of the file. If the second
        // byte may not be read, pos stays on the 0xFF, so that a later fill judges the pair as a
        // whole.
        if (byte == 0xFF) {
            // Whether it is stuffing or a marker: the next byte tells.
            if (at + 1 >= pauseAt || !cursor.Has(at + 1)) {
                stoppedAtPause_ = at + 1 >= pauseAt;
                return;
            }
            const std::uint8_t next = cursor.Byte(at + 1);
            // The cursor has been used for other reads since the view was taken, so the next turn
            // asks for a new one.
            view = {};
            if (next != 0x00) {
                atMarker_ = true;
                return;
            }
            state_.pos += 2;
        } else {
            state_.pos += 1;
        }
        state_.bits = (state_.bits << 8) | byte;
        state_.count += 8;
    }
}

// Makes sure that n bits are held. A shortage caused by pauseAt is recorded in needed_, which lets
// DecodeScan pause there instead of reporting bad data; a shortage at a marker or at the end of
// the bytes is not.
inline bool JpegWalker::Need(CarveCursor& cursor, int n, std::uint64_t pauseAt)
{
    if (state_.count < n) {
        stoppedAtPause_ = false;
        Fill(cursor, pauseAt);
        if (state_.count < n && stoppedAtPause_)
            needed_ = true;
    }
    return state_.count >= n;
}

// Returns the next symbol (0 to 255), -1 when the bits run out, or -2 when 16 bits match no code.
inline int JpegWalker::Decode(CarveCursor& cursor, const HuffTable& table, std::uint64_t pauseAt)
{
    // This fill only looks ahead. Meeting pauseAt here leaves needed_ alone, because the bits
    // already held may still contain a whole code.
    if (state_.count < 9)
        Fill(cursor, pauseAt);
    // Nine real bits are required for the quick look. Near a marker there may be fewer, and then
    // the loop below reads one bit at a time without making any up.
    if (state_.count >= 9) {
        const auto look = static_cast<std::size_t>((state_.bits >> (state_.count - 9)) & 0x1FF);
        const std::uint16_t entry = table.fast[look];
        if (entry != 0) {
            state_.count -= entry >> 8;
            return entry & 0xFF;
        }
    }
    // The quick look consumed nothing when it found no entry, so the code is read again from its
    // first bit.
    std::int32_t code = 0;
    for (int length = 1; length <= 16; ++length) {
        if (!Need(cursor, 1, pauseAt))
            return -1;
        code = (code << 1) | static_cast<std::int32_t>((state_.bits >> (state_.count - 1)) & 1);
        state_.count -= 1;
        // In a canonical code the prefixes of longer codes lie above the codes of the present
        // length, so this one comparison tells whether the code is complete.
        if (code <= table.maxCode[length])
            return table.values[static_cast<std::size_t>(code + table.valueOffset[length]) & 0xFF];
    }
    return -2;
}

inline bool JpegWalker::Receive(CarveCursor& cursor, int n, std::int32_t& value, std::uint64_t pauseAt)
{
    // No bits mean the value 0; this also keeps the shift by n - 1 below from being negative.
    if (n == 0) {
        value = 0;
        return true;
    }
    if (!Need(cursor, n, pauseAt))
        return false;
    const auto raw = static_cast<std::int32_t>((state_.bits >> (state_.count - n)) & ((1u << n) - 1));
    state_.count -= n;
    // Values whose top bit is 0 are the negative half. For n = 3, raw 5 stays 5, while raw 2
    // becomes 2 - 8 + 1 = -5.
    value = raw < (1 << (n - 1)) ? raw - (1 << n) + 1 : raw;
    return true;
}

// Decodes one block of 64 coefficients just far enough to check it: AC values are read to move the
// bit position on and then dropped, and the DC value is kept because the next block builds on it.
// False covers both bad data and a lack of bits; needed_ tells the caller which it was.
bool JpegWalker::DecodeBlock(CarveCursor& cursor, int component, const HuffTable& dc, const HuffTable& ac,
                             std::uint64_t pauseAt)
{
    const int dcMost = precision_ == 8 ? 11 : 15;
    const int acMost = precision_ == 8 ? 10 : 14;
    const int size = Decode(cursor, dc, pauseAt);
    if (size < 0 || size > dcMost)
        return false;
    std::int32_t diff = 0;
    if (!Receive(cursor, size, diff, pauseAt))
        return false;
    // The predictor is part of state_, so going back to boundary_ also undoes what a half-read MCU
    // added to it.
    std::int32_t& predictor = state_.predictors[static_cast<std::size_t>(component)];
    predictor += diff;
    // A quantised DC coefficient of 8-bit samples lies within +-1024 (x16 for 12-bit).
    const std::int32_t dcBound = precision_ == 8 ? 2048 : 32768;
    if (predictor >= dcBound || predictor <= -dcBound)
        return false;
    for (int k = 1; k < 64;) {
        const int symbol = Decode(cursor, ac, pauseAt);
        if (symbol < 0)
            return false;
        const int run = symbol >> 4;
        const int bits = symbol & 15;
        if (bits == 0) {
            if (run == 15) {
                // Symbol 0xF0 stands for 16 zeros. From k = 48 this reaches 64 and fills the block
                // exactly; from 49 it would run over.
                k += 16;
                if (k > 64)
                    return false;
                continue;
            }
            if (run != 0)
                return false; // end-of-band runs belong to progressive scans
            break;
        }
        // Symbol 0x35 at k = 1 skips three zeros and puts a 5-bit coefficient at index 4, after
        // which k is 5.
        k += run;
        if (k > 63 || bits > acMost)
            return false;
        std::int32_t coefficient = 0;
        if (!Receive(cursor, bits, coefficient, pauseAt))
            return false;
        ++k;
    }
    return true;
}

// Decodes MCUs from state_ until the scan's count is reached. Each turn first handles the end of
// an interval, if one is due, and then reads one MCU. It returns Valid with pos_ on the marker
// behind the scan, from where Run goes on.
Walk JpegWalker::DecodeScan(CarveCursor& cursor, std::uint64_t pauseAt)
{
    while (true) {
        // With an interval of 4, MCU count 4 and nextRestart 0 a marker is due. Taking it makes
        // nextRestart 1, so the same count does not ask for it again.
        const bool restartDue = restartInterval_ != 0 && state_.mcu != 0 && state_.mcu % restartInterval_ == 0 &&
                                state_.nextRestart < state_.mcu / restartInterval_;
        if (state_.mcu == mcusInScan_ || restartDue) {
            // The coder pads its last byte with bits; whole bytes left over are not the scan's.
            if (state_.count >= 8)
                return Fail(state_.pos, "extra data at the end of an interval");
            // Drops the padding, up to 7 bits, and then fills once more. Decoding may have stopped
            // before the marker came into sight, and a fill from empty either sets atMarker_ or
            // takes a byte that should not be there.
            state_.count = 0;
            stoppedAtPause_ = false;
            Fill(cursor, pauseAt);
            if (state_.count >= 8)
                return Fail(state_.pos, "extra data at the end of an interval");
            if (!atMarker_) {
                // The MCU count and nextRestart have not changed, so a resumed walk comes back to
                // this same check.
                boundary_ = state_;
                if (stoppedAtPause_)
                    return Walk::Paused;
                return Fail(state_.pos, cursor.MetUnreadable() ? "unreadable bytes" : "file ends inside a scan");
            }
            // Tested before the restart code: no restart marker is expected after the last MCU,
            // even if its number is a multiple of the interval.
            if (state_.mcu == mcusInScan_) {
                pos_ = state_.pos;
                phase_ = Phase::Markers;
                atMarker_ = false;
                return Walk::Valid;
            }
            const std::uint8_t code = cursor.Byte(state_.pos + 1);
            // Restart markers count from 0xD0 to 0xD7 and start over, so the tenth (nextRestart 9)
            // must be 0xD1.
            if (code != 0xD0 + (state_.nextRestart & 7))
                return Fail(state_.pos, "restart marker missing or out of order");
            state_.pos += 2;
            state_.count = 0;
            state_.bits = 0;
            state_.nextRestart += 1;
            // DC prediction starts from zero after every restart marker; carried-over values would
            // make the following blocks wrong.
            state_.predictors = {};
            atMarker_ = false;
        }
        boundary_ = state_;
        // atMarker_ is not part of EntropyState, so it has to be saved beside it.
        const bool boundaryAtMarker = atMarker_;
        needed_ = false;
        bool good = true;
        // A scan of a single component has one block per MCU, whatever its sampling factors. With
        // several, each brings h * v blocks: 2x2, 1x1 and 1x1 make 6.
        if (scanCount_ == 1) {
            const int c = scanComponents_[0];
            good = DecodeBlock(cursor, c, dcTables_[scanDc_[0]], acTables_[scanAc_[0]], pauseAt);
        } else {
            for (int s = 0; s < scanCount_ && good; ++s) {
                const int c = scanComponents_[static_cast<std::size_t>(s)];
                const int blocks = components_[static_cast<std::size_t>(c)].h * components_[static_cast<std::size_t>(c)].v;
                for (int b = 0; b < blocks && good; ++b)
                    good = DecodeBlock(cursor, c, dcTables_[scanDc_[static_cast<std::size_t>(s)]],
                                       acTables_[scanAc_[static_cast<std::size_t>(s)]], pauseAt);
            }
        }
        if (!good) {
            // Has to come before any Fail: the MCU ran into pauseAt, which says nothing about its
            // data. Going back to its start lets it be decoded whole on the next run.
            if (needed_) {
                state_ = boundary_;
                atMarker_ = boundaryAtMarker;
                return Walk::Paused;
            }
            // pos runs ahead of the decoded bits by what the buffer holds, up to 64 bits, so the
            // proven point is set eight bytes back.
            proven_ = boundary_.pos > 8 ? boundary_.pos - 8 : boundary_.pos;
            // The data stopped at a marker with fewer bits left than the longest code has, which
            // is reported as a marker that came too early.
            if (atMarker_ && state_.count < 16)
                return Fail(state_.pos, "a marker inside the entropy-coded data");
            return Fail(state_.pos, cursor.MetUnreadable() && !cursor.Has(state_.pos) ? "unreadable bytes"
                                    : !cursor.Has(state_.pos) && !atMarker_        ? "file ends inside a scan"
                                                                                   : "entropy-coded data does not decode");
        }
        state_.mcu += 1;
    }
}

// Finds the end of a scan that is not decoded by looking for a marker that cannot belong to it.
// pos_ is left on that marker's 0xFF for Run.
Walk JpegWalker::SkipScan(CarveCursor& cursor, std::uint64_t pauseAt)
{
    std::array<std::byte, 4096> buffer;
    while (true) {
        if (pos_ >= pauseAt)
            return Walk::Paused;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), pauseAt - pos_));
        const std::size_t got = cursor.Peek(pos_, std::span(buffer).first(want));
        if (got == 0)
            return Fail(pos_, cursor.MetUnreadable() ? "unreadable bytes" : "file ends inside a scan");
        // Looks at pairs, so the last byte read is never judged alone.
        for (std::size_t i = 0; i + 1 < got; ++i) {
            if (static_cast<std::uint8_t>(buffer[i]) != 0xFF)
                continue;
            const auto next = static_cast<std::uint8_t>(buffer[i + 1]);
            // Stuffing and restart markers are part of the scan. In a run of 0xFF bytes each is
            // passed over until the last, which is then judged with the byte behind it.
            if (next == 0x00 || next == 0xFF || (next >= 0xD0 && next <= 0xD7))
                continue;
            pos_ += i;
            phase_ = Phase::Markers;
            return Walk::Valid;
        }
        // The last byte may be the first of a marker: look at it again with what follows.
        pos_ += got > 1 ? got - 1 : got;
        // A lone byte has no partner to be judged with. If none can follow, pos_ goes back onto
        // it, so that a paused walk sees it again when resumed.
        if (got == 1 && (pos_ >= pauseAt || !cursor.Has(pos_))) {
            pos_ -= 1;
            if (pos_ + 1 >= pauseAt)
                return Walk::Paused;
            return Fail(pos_, "file ends inside a scan");
        }
    }
}

// Takes over what a later scan needs from one segment. at is the offset of the length field, and
// length counts that field too. Run has checked that the whole segment is there and that length is
// at least 2, so bodyLength cannot wrap. Segments with no branch here are accepted unread.
Walk JpegWalker::ParseSegment(CarveCursor& cursor, std::uint8_t code, std::uint64_t at, std::uint64_t length)
{
    const std::uint64_t body = at + 2;
    const std::uint64_t bodyLength = length - 2;
    // The range of frame headers, less the three codes in it that are none: 0xC4 (Huffman tables),
    // 0xC8 (reserved) and 0xCC (arithmetic conditioning).
    if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
        if (sawFrame_)
            return Fail(at, "a second frame header");
        if (bodyLength < 6)
            return Fail(at, "frame header too short");
        precision_ = cursor.Byte(body);
        height_ = cursor.U16BE(body + 1);
        width_ = cursor.U16BE(body + 3);
        componentCount_ = cursor.Byte(body + 5);
        // Six fixed bytes and three per component, so 15 for three components. The limit of 4 also
        // matches the size of components_.
        if (componentCount_ < 1 || componentCount_ > 4 || bodyLength != 6 + 3ull * componentCount_ || width_ == 0)
            return Fail(at, "frame header does not hold together");
        // Lossless frames may have other precisions than 8 and 12.
        if (precision_ != 8 && precision_ != 12 && !(code == 0xC3 || code == 0xCB))
            return Fail(at, "sample precision out of range");
        for (int i = 0; i < componentCount_; ++i) {
            Component& c = components_[static_cast<std::size_t>(i)];
            c.id = cursor.Byte(body + 6 + 3ull * i);
            // A sampling byte of 0x21 means h = 2 and v = 1.
            const std::uint8_t sampling = cursor.Byte(body + 7 + 3ull * i);
            c.h = sampling >> 4;
            c.v = sampling & 15;
            if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || cursor.Byte(body + 8 + 3ull * i) > 3)
                return Fail(at, "frame component out of range");
            hMax_ = std::max<int>(hMax_, c.h);
            vMax_ = std::max<int>(vMax_, c.v);
        }
        sawFrame_ = true;
        // A height of 0 leaves the number of MCUs unknown, so the scans of such a frame are
        // skipped over instead of decoded.
        sequentialHuffman_ = (code == 0xC0 || code == 0xC1) && height_ != 0;
        return Walk::Valid;
    }
    if (code == 0xC4) {
        std::uint64_t p = body;
        const std::uint64_t end = body + bodyLength;
        // One segment may define several tables one after another. A table defined again replaces
        // the earlier one for the scans that follow.
        while (p < end) {
            const std::uint8_t classAndId = cursor.Byte(p);
            const int tableClass = classAndId >> 4;
            const int id = classAndId & 15;
            // Seventeen bytes are the class-and-id byte and the 16 counts. Checking them here
            // keeps the subtraction of 17 further down from wrapping.
            if (tableClass > 1 || id > 3 || end - p < 17)
                return Fail(p, "Huffman table out of range");
            std::array<std::uint8_t, 16> counts{};
            std::size_t total = 0;
            for (int i = 0; i < 16; ++i) {
                counts[static_cast<std::size_t>(i)] = cursor.Byte(p + 1 + i);
                total += counts[static_cast<std::size_t>(i)];
            }
            if (total > 256 || end - p - 17 < total)
                return Fail(p, "Huffman table out of range");
            std::array<std::uint8_t, 256> values{};
            for (std::size_t i = 0; i < total; ++i)
                values[i] = cursor.Byte(p + 17 + i);
            HuffTable& table = tableClass == 0 ? dcTables_[static_cast<std::size_t>(id)] : acTables_[static_cast<std::size_t>(id)];
            if (!BuildTable(counts, values.data(), total, table))
                return Fail(p, "Huffman table overflows its code space");
            p += 17 + total;
        }
        return Walk::Valid;
    }
    if (code == 0xDD) {
        if (bodyLength != 2)
            return Fail(at, "restart interval segment of the wrong length");
        // Zero turns restart markers off: DecodeScan then never finds one due.
        restartInterval_ = cursor.U16BE(body);
        return Walk::Valid;
    }
    if (code == 0xDA) {
        if (!sawFrame_)
            return Fail(at, "a scan before the frame header");
        const int count = cursor.Byte(body);
        // One count byte, two bytes per component and three closing bytes: 10 for three
        // components.
        if (count < 1 || count > 4 || count > componentCount_ || bodyLength != 4 + 2ull * count)
            return Fail(at, "scan header does not hold together");
        scanCount_ = count;
        bool tablesThere = true;
        for (int s = 0; s < count; ++s) {
            const std::uint8_t id = cursor.Byte(body + 1 + 2ull * s);
            const std::uint8_t tables = cursor.Byte(body + 2 + 2ull * s);
            int index = -1;
            for (int c = 0; c < componentCount_; ++c)
                if (components_[static_cast<std::size_t>(c)].id == id)
                    index = c;
            if (index < 0 || (tables >> 4) > 3 || (tables & 15) > 3)
                return Fail(at, "scan names a component the frame does not have");
            scanComponents_[static_cast<std::size_t>(s)] = index;
            scanDc_[static_cast<std::size_t>(s)] = tables >> 4;
            scanAc_[static_cast<std::size_t>(s)] = tables & 15;
            // Only noted here and judged once it is known that the scan will be decoded, since a
            // progressive scan may name a table it does not use.
            tablesThere = tablesThere && dcTables_[tables >> 4].present && acTables_[tables & 15].present;
        }
        const std::uint8_t spectralStart = cursor.Byte(body + 1 + 2ull * count);
        const std::uint8_t spectralEnd = cursor.Byte(body + 2 + 2ull * count);
        const std::uint8_t approximation = cursor.Byte(body + 3 + 2ull * count);
        // A sequential frame codes each component whole in one scan.
        if (sequentialHuffman_ && (spectralStart != 0 || spectralEnd != 63 || approximation != 0))
            return Fail(at, "a progressive scan in a sequential frame");
        decodable_ = sequentialHuffman_;
        // Each component may be coded once in a sequential frame. The bits gathered here are
        // compared with the full set at the end marker.
        for (int s = 0; s < count && decodable_; ++s) {
            const int bit = 1 << scanComponents_[static_cast<std::size_t>(s)];
            if (componentsScanned_ & bit)
                return Fail(at, "a component coded twice in a sequential frame");
            componentsScanned_ |= bit;
        }
        if (decodable_ && !tablesThere)
            return Fail(at, "scan uses a Huffman table that is not defined");
        if (decodable_) {
            // A component alone in its scan is counted in its own blocks, without the padding to
            // whole MCUs. At width 100 with h = hMax_ = 2 that is 13 blocks across, while a scan
            // of several components has 7 MCUs, or 14 such blocks.
            if (count == 1) {
                const Component& c = components_[static_cast<std::size_t>(scanComponents_[0])];
                const std::uint64_t across = ((std::uint64_t{width_} * c.h + hMax_ - 1) / hMax_ + 7) / 8;
                const std::uint64_t down = ((std::uint64_t{height_} * c.v + vMax_ - 1) / vMax_ + 7) / 8;
                mcusInScan_ = across * down;
            } else {
                // Rounds up to whole MCUs of 8 * hMax_ by 8 * vMax_ pixels: (100 + 16 - 1) / 16 =
                // 7 across for a width of 100.
                const std::uint64_t across = (width_ + 8ull * hMax_ - 1) / (8ull * hMax_);
                mcusInScan_ = across * ((height_ + 8ull * vMax_ - 1) / (8ull * vMax_));
            }
            state_ = EntropyState{};
            // The entropy-coded data starts right behind the segment. DecodeScan works from this
            // position, while SkipScan uses pos_, which Run moves to the same place.
            state_.pos = at + length;
            atMarker_ = false;
            needed_ = false;
        }
        sawScan_ = true;
        phase_ = Phase::Scan;
        return Walk::Valid;
    }
    return Walk::Valid;
}

Walk JpegWalker::Run(CarveCursor& cursor, std::uint64_t pauseAt)
{
    needed_ = false;
    if (phase_ == Phase::Start) {
        if (!CursorHas(cursor, pos_, "\xFF\xD8\xFF"))
            return Fail(pos_, "no start-of-image marker");
        // Three bytes were compared but two are passed: the last 0xFF already belongs to the next
        // marker.
        pos_ += 2;
        phase_ = Phase::Markers;
    }
    while (true) {
        if (phase_ == Phase::Scan) {
            const Walk walk = decodable_ ? DecodeScan(cursor, pauseAt) : SkipScan(cursor, pauseAt);
            if (walk != Walk::Valid)
                return walk;
            continue;
        }
        // The walk has come this far without a fault, so everything before this marker counts as
        // proven.
        proven_ = pos_;
        // Tested before the cursor is asked, so that running into pauseAt is not mistaken for the
        // end of the file.
        if (pos_ + 2 > pauseAt)
            return Walk::Paused;
        if (!cursor.HasRange(pos_, 2))
            return Fail(pos_, cursor.MetUnreadable() ? "unreadable bytes" : "file ends before its end marker");
        if (cursor.Byte(pos_) != 0xFF)
            return Fail(pos_, "no marker where one belongs");
        std::uint8_t code = cursor.Byte(pos_ + 1);
        if (code == 0xFF) {
            pos_ += 1; // fill byte
            continue;
        }
        const std::uint64_t at = pos_;
        if (code == 0xD9) {
            if (!sawScan_)
                return Fail(at, "end marker before any scan");
            // Three components must have left the mask at 7; a lower value means that one never
            // got its scan.
            if (sequentialHuffman_ && componentsScanned_ != (1 << componentCount_) - 1)
                return Fail(at, "end marker before every component was coded");
            end_ = at + 2;
            return Walk::Valid;
        }
        // None of these can stand between segments: stuffing, a second start-of-image, or a
        // restart marker outside a scan.
        if (code == 0x00 || code == 0xD8 || (code >= 0xD0 && code <= 0xD7))
            return Fail(at, "a marker out of place");
        // This marker stands alone, with no length field behind it.
        if (code == 0x01) {
            pos_ += 2;
            continue;
        }
        if (at + 4 > pauseAt)
            return Walk::Paused;
        if (!cursor.HasRange(at + 2, 2))
            return Fail(at, "file ends inside a segment");
        const std::uint16_t length = cursor.U16BE(at + 2);
        if (length < 2)
            return Fail(at, "segment length below its own size");
        // Pausing before ParseSegment leaves pos_ on the marker and nothing taken from the
        // segment, so the resumed walk reads it whole.
        if (at + 2 + length > pauseAt)
            return Walk::Paused;
        if (!cursor.HasRange(at + 2, length))
            return Fail(at, cursor.MetUnreadable() ? "unreadable bytes" : "file ends inside a segment");
        const Walk walk = ParseSegment(cursor, code, at + 2, length);
        if (walk != Walk::Valid)
            return walk;
        pos_ = at + 2 + length;
    }
}

// Runs one JpegWalker over the file and turns its result into a CarveFind. When that fails,
// FindTwoPieces can try the same walk over two separate stretches of the source.
class JpegValidator final : public Validator {
public:
    std::span<const std::string_view> Extensions() const override
    {
        static constexpr std::string_view kExtensions[] = {"jpg", "jpeg"};
        return kExtensions;
    }
    std::size_t HeaderBytes() const override { return 4; }
    bool MatchesHeader(std::span<const std::byte> head) const override
    {
        // SOI, then the first segment's marker: APPn, DQT, DHT, SOFn, COM.
        if (!HeadStartsWith(head, "\xFF\xD8\xFF") || head.size() < 4)
            return false;
        const auto code = static_cast<std::uint8_t>(head[3]);
        return (code >= 0xE0 && code <= 0xEF) || code == 0xDB || code == 0xC4 || code == 0xFE ||
               (code >= 0xC0 && code <= 0xCF && code != 0xC8);
    }

    CarveFind Follow(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit) const override
    {
        CarveCursor cursor(bytes, limit);
        JpegWalker walker(start);
        if (walker.Run(cursor) == Walk::Valid)
            return CarveValid(walker.End() - start, "jpg");
        // Proven is still 0 when the walk fails at the very first marker, so it is raised to start
        // before the unsigned subtraction. The results are lengths from start, while the walker
        // holds offsets.
        const std::uint64_t proven = std::max(walker.Proven(), start) - start;
        return CarveBroken(proven, std::max(walker.FailedAt(), start) - start, walker.Reason(), "jpg");
    }

    std::string ContentName(CarveBytes& bytes, std::uint64_t start, std::uint64_t length) const override
    {
        CarveCursor cursor(bytes, start + length);
        // The EXIF segment comes among the first few segments.
        std::uint64_t at = start + 2;
        // At most 16 segments are looked at, and the loop ends at the first place that does not
        // begin with 0xFF.
        for (int segment = 0; segment < 16 && cursor.HasRange(at, 4) && cursor.Byte(at) == 0xFF; ++segment) {
            const std::uint8_t code = cursor.Byte(at + 1);
            const std::uint16_t size = cursor.U16BE(at + 2);
            // After a scan header comes image data, which cannot be stepped through by lengths.
            if (code == 0xDA || size < 2)
                break;
            if (code == 0xE1 && CursorHas(cursor, at + 4, std::string_view("Exif\0\0", 6))) {
                CarveBytes& inner = cursor.Bytes();
                // A cursor of its own, limited to the segment's end, keeps offsets found inside
                // the EXIF data from leading out of it. The data starts 10 bytes past the marker:
                // 2 for the marker, 2 for the length and 6 for the identifier.
                CarveCursor exif(inner, at + 2 + size);
                return ExifName(exif, at + 10);
            }
            at += 2 + size;
        }
        return {};
    }

    TwoPieceFind FindTwoPieces(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit, const CarveFind& whole,
                               const TwoPieceLimits& limits) const override;
};

// Searches for a file whose tail was stored further on. For each possible end of the first piece,
// the walk over that piece is done once and paused; copies of the walker then try each possible
// start of the second piece. The first joint at which the whole file validates is the result.
TwoPieceFind JpegValidator::FindTwoPieces(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit,
                                          const CarveFind& whole, const TwoPieceLimits& limits) const
{
    TwoPieceFind result;
    const std::uint64_t block = limits.blockSize;
    // A zero block size would divide by zero below, and a file that validated in one piece needs
    // no search.
    if (whole.valid || block == 0 || limit <= start)
        return result;
    limit = std::min(limit, bytes.Size());
    // The first piece ends on a block boundary at or before the fault, and after the headers.
    const std::uint64_t faultAt = start + whole.failedAt;
    // Rounds down in source offsets: with 4096-byte blocks, a fault at 10000 gives 8192 as the
    // first end to try, then 4096.
    std::uint64_t end = (faultAt / block) * block;
    for (unsigned tried = 0; tried < limits.maxEnds && end > start && result.attempts < limits.maxAttempts;
         ++tried, end -= block) {
        const std::uint64_t firstLength = end - start;
        // The walk over the first piece alone, stopped where it wants the piece's end.
        SplicedCarveBytes firstOnly(bytes, start, firstLength, limit);
        CarveCursor firstCursor(firstOnly, firstLength);
        // Offsets in the spliced bytes count from the first piece, so the walker starts at 0 and
        // not at start.
        JpegWalker first(0);
        if (first.Run(firstCursor, firstLength) != Walk::Paused)
            continue; // the fault lies inside this piece already, or it validates alone
        for (std::uint64_t gap = 1; gap <= limits.maxGapBlocks && result.attempts < limits.maxAttempts; ++gap) {
            // The gap is counted in whole blocks from the first piece's end: end 8192 and gap 3
            // give 20480.
            const std::uint64_t secondStart = end + gap * block;
            if (secondStart >= limit)
                break;
            // Counted over all ends together, and before the probe, so quickly rejected joints use
            // up maxAttempts as well.
            ++result.attempts;
            SplicedCarveBytes joined(bytes, start, firstLength, secondStart);
            const std::uint64_t joinedLimit = firstLength + (limit - secondStart);
            // Going on from the paused copy spares decoding the first piece again. This holds
            // because joined begins with the same firstLength bytes that first walked over.
            JpegWalker probe = first;
            {
                // A short probe past the joint first: a wrong second piece fails within a few
                // hundred bytes, mostly on a stray marker or a code no table holds.
                CarveCursor probeCursor(joined, std::min(joinedLimit, firstLength + 2 * block + 4096));
                // Pauses one block past the joint, while the cursor reaches further. Coming that
                // far without a fault is enough to earn the full walk.
                const Walk walk = probe.Run(probeCursor, firstLength + block);
                if (walk == Walk::Failed)
                    continue;
            }
            CarveCursor cursor(joined, joinedLimit);
            // Starts again from the pause in the first piece; the probe's state is not used
            // further.
            JpegWalker full = first;
            if (full.Run(cursor) != Walk::Valid)
                continue;
            const std::uint64_t length = full.End();
            // An end marker inside the first piece would leave the second one empty.
            if (length <= firstLength)
                continue;
            result.found = true;
            result.first = {start, firstLength};
            // The walker's end is the joined length, so what exceeds the first piece is the length
            // of the second. Both pieces are given in source offsets.
            result.second = {secondStart, length - firstLength};
            result.find = CarveValid(length, "jpg");
            return result;
        }
    }
    return result;
}

} // namespace

std::unique_ptr<Validator> MakeJpegValidator()
{
    return std::make_unique<JpegValidator>();
}

} // namespace quendel
