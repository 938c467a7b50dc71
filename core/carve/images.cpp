// PNG (chunks with their CRCs to IEND), GIF (blocks to the trailer, the image data decoded as
// LZW codes) and BMP (the size its header states, checked against its pixel array).

#include <algorithm>
#include <array>
#include <vector>

#include "carve/format_support.h"

namespace quendel {

namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", 8);

// Follow goes from chunk to chunk and moves on only when a chunk's CRC matches. When it reports a
// fault, the start of the chunk at fault is therefore also the end of what has been proven.
class PngValidator final : public Validator {
public:
    std::span<const std::string_view> Extensions() const override
    {
        static constexpr std::string_view kExtensions[] = {"png"};
        return kExtensions;
    }
    std::size_t HeaderBytes() const override { return 16; }
    bool MatchesHeader(std::span<const std::byte> head) const override
    {
        // The second literal holds zero bytes, so its length is given; built from a plain C
        // string, it would end at the first zero, be empty and match any head. It covers IHDR's
        // length (13) and its type, which together with the signature make the 16 bytes of
        // HeaderBytes.
        return HeadStartsWith(head, kPngSignature) && HeadStartsWith(head, std::string_view("\0\0\0\x0DIHDR", 8), 8);
    }

    CarveFind Follow(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit) const override
    {
        CarveCursor cursor(bytes, limit);
        if (!CursorHas(cursor, start, kPngSignature))
            return CarveBroken(0, 0, "no PNG signature", "png");
        std::uint64_t at = start + 8;
        bool first = true;
        bool sawData = false;
        while (true) {
            // Twelve bytes are the least a chunk can take: length, type and CRC, with no data.
            if (!cursor.HasRange(at, 12))
                return CarveBroken(at - start, at - start, Short(cursor, "chunk"), "png");
            const std::uint32_t length = cursor.U32BE(at);
            std::array<char, 4> type{};
            for (std::size_t i = 0; i < 4; ++i) {
                type[i] = static_cast<char>(cursor.Byte(at + 4 + i));
                const bool letter = (type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z');
                if (!letter)
                    return CarveBroken(at - start, at - start, "chunk type is not four letters", "png");
            }
            const std::string_view name(type.data(), 4);
            if (length > 0x7FFFFFFFu)
                return CarveBroken(at - start, at - start, "chunk length out of range", "png");
            if (first && (name != "IHDR" || length != 13))
                return CarveBroken(at - start, at - start, "first chunk is not IHDR", "png");
            first = false;
            // IHDR at offset 8 with length 13 ends at 8 + 12 + 13 = 33, its CRC in bytes 29 to 32.
            // The sum is done in 64 bits, so a large length cannot wrap it.
            const std::uint64_t end = at + 12 + length;
            // The CRC covers the type and the data but not the length field, hence at + 4 and 4 +
            // length.
            const auto crc = CursorCrc32(cursor, at + 4, 4ull + length);
            // The length may reach past the limit, so the reported fault is clamped to the last
            // place that could be read.
            if (!crc || !cursor.HasRange(end - 4, 4))
                return CarveBroken(at - start, std::min(end, cursor.Limit()) - start, Short(cursor, "chunk"), "png");
            if (*crc != cursor.U32BE(end - 4))
                return CarveBroken(at - start, end - start, "CRC of chunk " + std::string(name) + " does not match",
                                   "png");
            sawData = sawData || name == "IDAT";
            at = end;
            if (name == "IEND") {
                if (!sawData)
                    return CarveBroken(at - start, at - start, "no image data", "png");
                return CarveValid(at - start, "png");
            }
        }
    }

private:
    // Tells bytes that could not be read from a file that simply stops, because both make the same
    // range check fail.
    static std::string Short(CarveCursor& cursor, std::string_view what)
    {
        return cursor.MetUnreadable() ? "unreadable bytes" : "file ends inside a " + std::string(what);
    }
};

// GIF's LZW codes of one image: every code must be one the decoder knows, and the codes
// must make exactly the image's pixels. Returns false at the first fault.
class GifLzwCheck {
public:
    // The code size must be 2 to 11, which GifValidator::Follow checks first. At 11 the first free
    // code is 2050 and codes start 12 bits wide, so everything Reset touches fits the 4096
    // entries.
    GifLzwCheck(int minimumCodeSize, std::uint64_t pixels) : minimum_(minimumCodeSize), pixels_(pixels) { Reset(); }

    bool Feed(std::uint8_t byte)
    {
        if (ended_)
            return true; // bytes after the end code up to the block terminator are padding
        // Codes are packed from the low bit up. With 3-bit codes, byte 0x44 gives 4 (its low three
        // bits), then 0, and leaves two bits held for the next byte. Fewer than codeSize_ bits, so
        // at most 11, remain from earlier bytes, and the 32-bit buffer has room for eight more.
        buffer_ |= static_cast<std::uint32_t>(byte) << held_;
        held_ += 8;
        while (held_ >= codeSize_ && !ended_) {
            const std::uint32_t code = buffer_ & ((1u << codeSize_) - 1);
            buffer_ >>= codeSize_;
            held_ -= codeSize_;
            if (!Code(code))
                return false;
        }
        return true;
    }
    // An image that has made all its pixels counts as finished even when no end code followed.
    bool Finished() const { return ended_ || produced_ >= pixels_; }
    bool Overflowed() const { return produced_ > pixels_ + 4096; }

private:
    // Starts a new dictionary: one code per pixel value, then the clear code, the end code and the
    // first free code. For a minimum of 2 these are 0 to 3, 4, 5 and 6, with codes 3 bits wide.
    // Old lengths from next_ up can stay, since Code reads an entry below next_ only after writing
    // it again.
    void Reset()
    {
        codeSize_ = minimum_ + 1;
        next_ = (1u << minimum_) + 2;
        // No code since the clear; the first one after it adds no entry, having nothing to extend.
        previous_ = -1;
        for (std::uint32_t i = 0; i < (1u << minimum_); ++i)
            lengths_[i] = 1;
    }
    // Follows the dictionary by string lengths alone, as counting pixels needs no pixel values.
    // For a minimum of 2, the codes 4, 1, 6, 6 clear, make 1 pixel, make 2 while defining entry 6,
    // then make 2 more while defining entry 7 with length 3. next_ is then 8 and codes grow to 4
    // bits.
    bool Code(std::uint32_t code)
    {
        const std::uint32_t clear = 1u << minimum_;
        if (code == clear) {
            Reset();
            return true;
        }
        if (code == clear + 1) {
            ended_ = true;
            return true;
        }
        // A code equal to next_ names the entry that this very code is about to define. Its string
        // is the previous one plus one pixel, so it needs a previous code.
        if (code > next_ || (code == next_ && previous_ < 0))
            return false;
        const std::uint32_t length =
            code < next_ ? lengths_[code] : lengths_[static_cast<std::uint32_t>(previous_)] + 1;
        if (code >= clear + 2 && code < next_ && lengths_[code] == 0)
            return false;
        produced_ += length;
        // Once 4096 entries exist the dictionary stays as it is and codes stay 12 bits wide until
        // a clear code comes.
        if (previous_ >= 0 && next_ < 4096) {
            lengths_[next_] = lengths_[static_cast<std::uint32_t>(previous_)] + 1;
            ++next_;
            if (next_ == (1u << codeSize_) && codeSize_ < 12)
                ++codeSize_;
        }
        previous_ = static_cast<std::int32_t>(code);
        return true;
    }

    int minimum_;
    std::uint64_t pixels_;
    std::uint32_t codeSize_ = 0;
    std::uint32_t next_ = 0;
    std::int32_t previous_ = -1;
    // Pixels each code expands to, indexed by code.
    std::array<std::uint32_t, 4096> lengths_{};
    std::uint32_t buffer_ = 0;
    std::uint32_t held_ = 0;
    std::uint64_t produced_ = 0;
    bool ended_ = false;
};

// Follow reads the header and then one block after another until the trailer. Extensions are
// stepped over by their sub-block sizes, while image data also goes through a GifLzwCheck made for
// that image.
class GifValidator final : public Validator {
public:
    std::span<const std::string_view> Extensions() const override
    {
        static constexpr std::string_view kExtensions[] = {"gif"};
        return kExtensions;
    }
    std::size_t HeaderBytes() const override { return 6; }
    bool MatchesHeader(std::span<const std::byte> head) const override
    {
        return HeadStartsWith(head, "GIF87a") || HeadStartsWith(head, "GIF89a");
    }

    CarveFind Follow(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit) const override
    {
        CarveCursor cursor(bytes, limit);
        auto broken = [&](std::uint64_t at, std::string reason) {
            if (!cursor.Has(at) && cursor.MetUnreadable())
                reason = "unreadable bytes";
            at = std::min(at, cursor.Limit()); // a colour table may claim more than there is
            return CarveBroken(at - start, at - start, std::move(reason), "gif");
        };
        // Thirteen bytes are the 6-byte signature and the 7-byte screen descriptor, whose flags
        // are read at offset 10.
        if (!cursor.HasRange(start, 13) || !(CursorHas(cursor, start, "GIF87a") || CursorHas(cursor, start, "GIF89a")))
            return broken(start, "no GIF header");
        const std::uint8_t flags = cursor.Byte(start + 10);
        std::uint64_t at = start + 13;
        // The low three bits give the colour table's size: a value of 7 means 3 << 8 = 768 bytes,
        // or 256 colours of three bytes.
        if (flags & 0x80)
            at += 3ull << ((flags & 7) + 1);
        bool sawImage = false;
        while (true) {
            if (!cursor.Has(at))
                return broken(at, "file ends before its trailer");
            const std::uint8_t introducer = cursor.Byte(at);
            if (introducer == 0x3B) {
                if (!sawImage)
                    return broken(at, "no image before the trailer");
                return CarveValid(at + 1 - start, "gif");
            }
            if (introducer == 0x21) {
                // The data starts after the introducer and the label. The label is not looked at,
                // because any extension is walked the same way.
                const auto end = SkipSubBlocks(cursor, at + 2, nullptr);
                if (!end)
                    return broken(at, "extension's data blocks run out");
                at = *end;
                continue;
            }
            if (introducer != 0x2C)
                return broken(at, "a block that is neither image, extension nor trailer");
            // Ten bytes of descriptor and at least one byte behind it.
            if (!cursor.HasRange(at, 11))
                return broken(at, "file ends inside an image descriptor");
            const std::uint64_t width = cursor.U16LE(at + 5);
            const std::uint64_t height = cursor.U16LE(at + 7);
            const std::uint8_t local = cursor.Byte(at + 9);
            at += 10;
            if (local & 0x80)
                at += 3ull << ((local & 7) + 1);
            const std::uint8_t codeSize = cursor.Byte(at);
            if (!cursor.Has(at) || codeSize < 2 || codeSize > 11)
                return broken(at, "LZW code size out of range");
            GifLzwCheck lzw(codeSize, width * height);
            const auto end = SkipSubBlocks(cursor, at + 1, &lzw);
            if (!end)
                return broken(at, "image data does not decode");
            if (!lzw.Finished())
                return broken(*end, "image data ends before its pixels do");
            at = *end;
            sawImage = true;
        }
    }

private:
    // Walks data sub-blocks to the terminator; the offset after it, or nullopt.
    static std::optional<std::uint64_t> SkipSubBlocks(CarveCursor& cursor, std::uint64_t at, GifLzwCheck* lzw)
    {
        // A sub-block's size is one byte, so 255 bytes hold the largest.
        std::array<std::byte, 255> block;
        while (true) {
            if (!cursor.Has(at))
                return std::nullopt;
            const std::uint8_t size = cursor.Byte(at);
            if (size == 0)
                return at + 1;
            if (!cursor.Copy(at + 1, std::span(block).first(size)))
                return std::nullopt;
            if (lzw != nullptr) {
                for (std::size_t i = 0; i < size; ++i)
                    if (!lzw->Feed(static_cast<std::uint8_t>(block[i])))
                        return std::nullopt;
                // Tested after each sub-block, so an image that inflates far beyond its pixels is
                // given up early instead of being walked to its end.
                if (lzw->Overflowed())
                    return std::nullopt;
            }
            // Steps over the size byte and the data: a block of 255 at offset 100 puts the next
            // size byte at 356.
            at += 1ull + size;
        }
    }
};

// The header alone decides the length here: Follow checks that the fields agree with each other
// and that the stated number of bytes is there. It does not look at the pixels themselves.
class BmpValidator final : public Validator {
public:
    std::span<const std::string_view> Extensions() const override
    {
        static constexpr std::string_view kExtensions[] = {"bmp"};
        return kExtensions;
    }
    std::size_t HeaderBytes() const override { return 30; }
    bool MatchesHeader(std::span<const std::byte> head) const override
    {
        if (!HeadStartsWith(head, "BM") || head.size() < 30)
            return false;
        const ByteView view(head);
        const std::uint32_t header = view.U32(14);
        const std::uint16_t planes = view.U16(26);
        return view.U32(6) == 0 && planes == 1 &&
               (header == 12 || header == 40 || header == 52 || header == 56 || header == 64 || header == 108 ||
                header == 124);
    }

    CarveFind Follow(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit) const override
    {
        CarveCursor cursor(bytes, limit);
        std::array<std::byte, 54> raw{};
        if (!cursor.Copy(start, std::span(raw).first(30)) || !MatchesHeader(raw))
            return CarveBroken(0, 0, "no BMP header", "bmp");
        cursor.Copy(start, raw);
        const ByteView view(raw);
        const std::uint64_t size = view.U32(2);
        const std::uint64_t pixels = view.U32(10);
        const std::uint32_t header = view.U32(14);
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::uint16_t depth = 0;
        std::uint32_t compression = 0;
        if (header == 12) {
            width = view.U16(18);
            height = static_cast<std::int16_t>(view.U16(20));
            depth = view.U16(24);
        } else {
            width = static_cast<std::int32_t>(view.U32(18));
            // A negative height marks rows stored from the top down; the sign is dropped when rows
            // are counted. Holding it in 64 bits lets even the lowest 32-bit value be negated.
            height = static_cast<std::int32_t>(view.U32(22));
            depth = view.U16(28);
            compression = view.U32(30);
        }
        const bool depthKnown =
            depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
        // The pixel array has to start after the 14-byte file header and the info header, so at 54
        // or later for a 40-byte one, and before the stated end.
        if (width <= 0 || height == 0 || !depthKnown || pixels < 14u + header || pixels >= size)
            return CarveBroken(0, 0, "BMP header does not hold together", "bmp");
        // Uncompressed rows are padded to four bytes; the pixel array must fit the stated size.
        if (compression == 0 || compression == 3 || compression == 6) {
            // Five pixels of 24 bits are 120 bits, rounded up to four 32-bit words, or 16 bytes.
            // Two such rows from offset 54 need a size of at least 86. With width and height at
            // their 32-bit extremes and a depth of 32, the sum below still stays under 2^64.
            const std::uint64_t row = ((static_cast<std::uint64_t>(width) * depth + 31) / 32) * 4;
            const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
            if (pixels + row * rows > size)
                return CarveBroken(0, 0, "pixel array larger than the file's stated size", "bmp");
        }
        if (!cursor.HasRange(start, size)) {
            // How much of the stated size lies before the limit; this becomes the proven length as
            // well as the place of the fault.
            const std::uint64_t have = std::min(cursor.Limit(), start + size);
            return CarveBroken(have - start, have - start,
                               cursor.MetUnreadable() ? "unreadable bytes" : "file ends before its stated size", "bmp");
        }
        return CarveValid(size, "bmp");
    }
};

} // namespace

std::unique_ptr<Validator> MakePngValidator()
{
    return std::make_unique<PngValidator>();
}

std::unique_ptr<Validator> MakeGifValidator()
{
    return std::make_unique<GifValidator>();
}

std::unique_ptr<Validator> MakeBmpValidator()
{
    return std::make_unique<BmpValidator>();
}

} // namespace quendel
