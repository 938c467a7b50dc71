#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "carve/carve_bytes.h"

namespace quendel {

// What a validator found at a header: whether the bytes from there make a whole, valid file,
// and where it ends.
struct CarveFind {
    // The file is whole and its structure checks out to its end.
    bool valid = false;
    // Valid: the file's length, from its first byte to the byte after its true end. Not valid:
    // how far from the start the bytes were proven to belong to the file (what a ".broken"
    // copy would hold).
    std::uint64_t length = 0;
    // Not valid: the offset from the start where the first fault was seen (a second piece of
    // the file is looked for before it). At least `length`.
    std::uint64_t failedAt = 0;
    // The type told from the content ("docx" for a ZIP holding a Word document, "cr2" for a
    // TIFF made by a Canon camera); the validator's first extension when nothing tells more.
    std::string extension;
    // Why the find is not valid, in a few words ("CRC of chunk IDAT does not match"); empty
    // when valid.
    std::string reason;
};

inline CarveFind CarveValid(std::uint64_t length, std::string extension)
{
    CarveFind find;
    find.valid = true;
    find.length = length;
    find.failedAt = length;
    find.extension = std::move(extension);
    return find;
}

inline CarveFind CarveBroken(std::uint64_t proven, std::uint64_t failedAt, std::string reason, std::string extension)
{
    CarveFind find;
    find.length = proven;
    find.failedAt = failedAt < proven ? proven : failedAt;
    find.reason = std::move(reason);
    find.extension = std::move(extension);
    return find;
}

// A byte range of the carved region.
struct CarvePiece {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t End() const { return offset + length; }
    friend bool operator==(const CarvePiece&, const CarvePiece&) = default;
};

// How much work the search for a file's second piece may do. The first piece ends on a block
// boundary at or before where the whole-file validation failed; the second starts on a block
// boundary 1 to maxGapBlocks blocks after it. Each pairing tried counts one attempt.
//
// JPEG tries up to maxEnds boundaries back from the fault and every gap for each; a pairing
// is first decoded a block past the joint (from where the first piece left the decoder) and
// only walked to the end when that holds. ZIP reads the gap from the end of central directory
// records after the fault (the directory's offset against where it stands, up to eight
// records) and tries the boundaries from the fault back to the local header of the entry it
// was met in; each attempt walks the archive, so maxBytesWalked bounds them too.
struct TwoPieceLimits {
    std::uint64_t blockSize = 512;
    unsigned maxEnds = 8;
    std::uint64_t maxGapBlocks = 4096;
    unsigned maxAttempts = 16384;
    // Bytes all attempts together may walk: a type whose every attempt walks the whole file
    // (ZIP) tries fewer joints for a large file.
    std::uint64_t maxBytesWalked = 1ull << 30;
};

// A file found in two pieces: `find` is what the validator said of the two joined, its length
// the sum of both pieces.
struct TwoPieceFind {
    bool found = false;
    CarvePiece first;
    CarvePiece second;
    CarveFind find;
    unsigned attempts = 0;
};

// One file type the carver knows. The engine knows no type: it asks every selected validator
// whether a block starts with its header, then has the validator find the file's end.
class Validator {
public:
    virtual ~Validator() = default;

    // Extensions this validator answers to, the usual one first ("jpg", "jpeg").
    virtual std::span<const std::string_view> Extensions() const = 0;

    // How many bytes at a block's start MatchesHeader wants (fewer are given at the end of the
    // region; the check then answers from what it has).
    virtual std::size_t HeaderBytes() const = 0;

    // A cheap look at the first bytes of a block: could a file of this type start here? Called
    // at every block start, so it must be fast and read nothing else.
    virtual bool MatchesHeader(std::span<const std::byte> head) const = 0;

    // Follows the file's structure from start to its true end, reading no byte at or past
    // limit. Memory stays bounded whatever the file's size. Bytes the structure does not
    // reach (a BMP's pixels, the samples in an mdat box) are not read: a valid find may still
    // hold sectors that cannot be read, and the copy that writes it must say so. A find never
    // reaches past limit.
    CarveFind Validate(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit) const
    {
        limit = limit < bytes.Size() ? limit : bytes.Size();
        if (start >= limit)
            return CarveBroken(0, 0, "no bytes to look at", std::string(Extension()));
        CarveFind find = Follow(bytes, start, limit);
        const std::uint64_t most = limit - start;
        if (find.length > most || find.failedAt > most) {
            // What a structure claims past the bytes is not proven; a valid find cannot be.
            find.valid = find.valid && find.length <= most;
            find.length = find.length < most ? find.length : most;
            find.failedAt = find.failedAt < most ? find.failedAt : most;
            if (!find.valid && find.reason.empty())
                find.reason = "file ends before its structure does";
        }
        return find;
    }

    // The name the content gives the file (a photo's date and camera, a document's title),
    // without an extension, made safe (SafeContentName); empty when it holds none. Called on a
    // valid find only.
    virtual std::string ContentName(CarveBytes& bytes, std::uint64_t start, std::uint64_t length) const
    {
        (void)bytes, (void)start, (void)length;
        return {};
    }

    // Looks for the file in two pieces after Validate found it broken (`whole`): a first piece
    // from start, a gap of other data, and a second piece to the file's end, within limits.
    // Types that cannot tell a wrong joint from a right one do not look (found stays false).
    virtual TwoPieceFind FindTwoPieces(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit,
                                       const CarveFind& whole, const TwoPieceLimits& limits) const
    {
        (void)bytes, (void)start, (void)limit, (void)whole, (void)limits;
        return {};
    }

    std::string_view Extension() const { return Extensions().front(); }

protected:
    // The validator's own walk behind Validate.
    virtual CarveFind Follow(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit) const = 0;
};

} // namespace quendel
