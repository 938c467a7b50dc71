#include "ntfs/lznt1.h"

#include <algorithm>
#include <optional>

namespace quendel::ntfs {

namespace {

constexpr std::uint16_t kChunkCompressed = 0x8000;
constexpr std::uint16_t kChunkSignatureMask = 0x7000;
constexpr std::uint16_t kChunkSignature = 0x3000;
constexpr std::uint16_t kChunkSizeMask = 0x0FFF;

std::uint16_t U16At(std::span<const std::byte> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned>(bytes[at]) | static_cast<unsigned>(bytes[at + 1]) << 8);
}

// Bits of a back-reference that hold the length, when `produced` bytes of the chunk are out:
// 12 up to 16 bytes, one less each time the count passes a power of two, 4 from 2049 on.
unsigned LengthBits(std::size_t produced)
{
    unsigned bits = 12;
    for (std::size_t p = produced - 1; p >= 16 && bits > 4; p >>= 1)
        --bits;
    return bits;
}

// Decodes one compressed chunk body into window; the bytes produced, nothing when it fails.
std::optional<std::size_t> DecodeChunk(std::span<const std::byte> body, std::span<std::byte> window)
{
    std::size_t in = 0;
    std::size_t out = 0;
    while (in < body.size()) {
        unsigned flags = static_cast<unsigned>(body[in++]);
        for (unsigned token = 0; token < 8 && in < body.size(); ++token, flags >>= 1) {
            if ((flags & 1) == 0) {
                if (out == window.size())
                    return std::nullopt;
                window[out++] = body[in++];
                continue;
            }
            // A back-reference needs two bytes of the body and something to refer to.
            if (body.size() - in < 2 || out == 0)
                return std::nullopt;
            const unsigned word = U16At(body, in);
            in += 2;
            const unsigned lengthBits = LengthBits(out);
            const std::size_t offset = (word >> lengthBits) + 1;
            const std::size_t length = (word & ((1u << lengthBits) - 1)) + 3;
            if (offset > out || length > window.size() - out)
                return std::nullopt;
            // Byte by byte: a copy that overlaps its own output repeats the bytes.
            for (std::size_t k = 0; k < length; ++k, ++out)
                window[out] = window[out - offset];
        }
    }
    return out;
}

} // namespace

LZNT1Result DecompressLZNT1(std::span<const std::byte> stored, std::span<std::byte> out)
{
    LZNT1Result result;
    std::size_t in = 0;
    bool failed = false;
    while (true) {
        const std::size_t start = result.chunks * kLZNT1ChunkSize;
        if (start >= out.size() || stored.size() - in < 2)
            break;
        const std::uint16_t header = U16At(stored, in);
        if (header == 0)
            break;
        const std::size_t bodySize = static_cast<std::size_t>(header & kChunkSizeMask) + 1;
        const std::span<std::byte> window = out.subspan(start, std::min(kLZNT1ChunkSize, out.size() - start));
        if ((header & kChunkSignatureMask) != kChunkSignature || bodySize > stored.size() - in - 2) {
            failed = true;
            break;
        }
        const std::span<const std::byte> body = stored.subspan(in + 2, bodySize);
        std::size_t produced = 0;
        if ((header & kChunkCompressed) != 0) {
            const std::optional<std::size_t> decoded = DecodeChunk(body, window);
            if (!decoded) {
                failed = true;
                break;
            }
            produced = *decoded;
        } else {
            // Stored as is; a full chunk holds 4 KiB, the last one of a unit may hold less.
            if (body.size() > window.size()) {
                failed = true;
                break;
            }
            std::copy(body.begin(), body.end(), window.begin());
            produced = body.size();
        }
        std::fill(window.begin() + static_cast<std::ptrdiff_t>(produced), window.end(), std::byte{0});
        result.length = start + produced;
        in += 2 + bodySize;
        ++result.chunks;
    }
    // Past the decoded chunks (on failure from the failing chunk's start) the output is zero.
    const std::size_t zeroFrom = failed ? std::min(out.size(), result.chunks * kLZNT1ChunkSize) : result.length;
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(zeroFrom), out.end(), std::byte{0});
    result.ok = !failed;
    return result;
}

} // namespace quendel::ntfs
