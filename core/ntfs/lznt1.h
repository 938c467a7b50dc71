#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The LZNT1 decoder of NTFS compressed files. A compression unit's stored bytes are a
// sequence of chunks, each standing for 4 KiB of the unit's data:
//
//   header  2 bytes, little-endian: bits 0-11 the chunk's body size minus 1, bits 12-14 the
//           signature 3, bit 15 set when the body is compressed. A zero header ends the unit.
//   body    uncompressed: the bytes themselves. Compressed: groups of a flag byte and up to
//           eight tokens, bit i of the flag (from bit 0) telling whether token i is a literal
//           byte (0) or a two-byte back-reference (1).
//
// A back-reference copies `length` bytes from `offset` bytes back in the chunk's output
// (overlapping copies repeat the bytes). Its 16 bits hold the offset minus 1 above the length
// minus 3; the offset takes 4 bits while the chunk has produced up to 16 bytes, and one bit
// more each time the produced count passes the next power of two (5 bits up to 32, ...,
// 12 bits from 2049 on), the length the remaining bits.
namespace quendel::ntfs {

// Bytes of the unit's data that one chunk stands for.
inline constexpr std::size_t kLZNT1ChunkSize = 4096;

struct LZNT1Result {
    bool ok = false;
    // Bytes of the output the chunks reach: the start of the last chunk decoded plus what it
    // produced. A chunk that decodes to fewer than 4 KiB and is followed by another is
    // filled with zeros up to the next chunk's start.
    std::size_t length = 0;
    // Chunks decoded; on failure also the index of the chunk that could not be decoded.
    std::size_t chunks = 0;
};

// Decodes the chunks in `stored` into `out`, chunk k at byte k * 4 KiB. Decoding ends at a
// zero header, where fewer than two stored bytes are left, or when `out` is full. A chunk
// fails when its signature is not 3, its body reaches past `stored`, a back-reference
// points before the chunk's start or a token reaches past the body, or its output does not
// fit its 4 KiB (or what is left of `out`). Every byte of `out` past the chunks decoded
// (on failure: from the failing chunk's start) is zero. Never reads or writes outside the
// two spans; costs at most one pass over each.
LZNT1Result DecompressLZNT1(std::span<const std::byte> stored, std::span<std::byte> out);

} // namespace quendel::ntfs
