#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/support/ntfs_image_builder.h"
#include "ntfs/lznt1.h"

using namespace quendel;
using namespace quendel::ntfs;
using namespace quendel::test;

namespace {

Bytes Text(std::string_view text)
{
    Bytes out;
    for (const char c : text)
        out.push_back(static_cast<std::byte>(c));
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A compressed chunk around a body: header 0xB000 | (size - 1).
Bytes CompressedChunk(const Bytes& body)
{
    const std::size_t word = 0xB000 | (body.size() - 1);
    return Join({Bytes{static_cast<std::byte>(word & 0xFF), static_cast<std::byte>(word >> 8)}, body});
}

// Bytes 0..n-1 of a pattern that repeats no shorter than 251 bytes.
Bytes Pattern(std::size_t n, unsigned seed = 1)
{
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::byte>((i * 7 + seed) % 251);
    return out;
}

// "Zab" and "ab" repeated up to 2048 bytes: what the split-boundary cases build first.
Bytes ZabPrefix()
{
    Bytes out = Text("Z");
    while (out.size() < 2048)
        out.push_back(static_cast<std::byte>(out.size() % 2 == 1 ? 'a' : 'b'));
    return out;
}

// The example of LZNT1 in Microsoft's documentation of the format (MS-XCA): 142 bytes of
// text and its terminating NUL, compressed by Windows into one 59-byte chunk.
const std::string kExampleText = "F# F# G A A G F# E D D E F# F# E E F# F# G A A G F# E D D E F# E D D E E F# D E F# G F# "
                                 "D E F# G F# E D E A F# F# G A A G F# E D D E F# E D D";
const char* const kExampleStored = "38 b0 88 46 23 20 00 20 47 20 41 00 10 a2 47 01 a0 45 20 44 00 08 45 01 50 79 00 c0 "
                                   "45 20 05 24 13 88 05 b4 02 4a 44 ef 03 58 02 8c 09 16 01 48 45 00 be 00 9e 00 04 01 "
                                   "18 90 00";

Bytes ExampleText()
{
    Bytes out = Text(kExampleText);
    out.push_back(std::byte{0});
    return out;
}

struct Decoded {
    LZNT1Result result;
    Bytes out;
};

// Decodes into an output of `size` bytes that starts full of 0xEE, so that bytes the decoder
// leaves alone show.
Decoded Decode(const Bytes& stored, std::size_t size = 65536)
{
    Decoded d;
    d.out.assign(size, std::byte{0xEE});
    d.result = DecompressLZNT1(stored, d.out);
    return d;
}

// The output holds `expected` from byte 0 and zeros after it.
::testing::AssertionResult Holds(const Bytes& out, const Bytes& expected)
{
    if (out.size() < expected.size())
        return ::testing::AssertionFailure() << "output shorter than expected";
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::byte want = i < expected.size() ? expected[i] : std::byte{0};
        if (out[i] != want)
            return ::testing::AssertionFailure() << "byte " << i << " is " << static_cast<int>(out[i]) << ", expected "
                                                 << static_cast<int>(want);
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(LZNT1, DecodesLiteralsBackReferencesAndStoredChunks)
{
    const Bytes zab = ZabPrefix();
    struct Case {
        const char* what;
        Bytes stored;
        Bytes expected;
        std::size_t chunks;
    };
    const Case cases[] = {
        {"Windows's example", HexBytes(kExampleStored), ExampleText(), 1},
        {"literals only, two flag groups",
         CompressedChunk(Join({HexBytes("00"), Text("ABCDEFGH"), HexBytes("00"), Text("IJ")})), Text("ABCDEFGHIJ"), 1},
        {"a flag byte with no tokens after it ends the chunk",
         CompressedChunk(Join({HexBytes("00"), Text("ABCDEFGH"), HexBytes("FF")})), Text("ABCDEFGH"), 1},
        // After 16 bytes the offset still has 4 bits: 0xF000 is offset 16, length 3.
        {"back-reference after 16 bytes",
         CompressedChunk(Join({HexBytes("00"), Text("01234567"), HexBytes("00"), Text("89ABCDEF"), HexBytes("01 00 F0")})),
         Text("0123456789ABCDEF012"), 1},
        // After 17 bytes it has 5: 0x8000 is offset 17, length 3 (with 4 bits it would be 9).
        {"back-reference after 17 bytes",
         CompressedChunk(
             Join({HexBytes("00"), Text("01234567"), HexBytes("00"), Text("89ABCDEF"), HexBytes("02"), Text("G"), HexBytes("00 80")})),
         Text("0123456789ABCDEFG012"), 1},
        // One byte repeated by an overlapping copy of the longest length (4095 + 3 - 3 = 0xFFC)
        // fills the chunk exactly.
        {"an overlapping copy fills the chunk", CompressedChunk(HexBytes("02 41 FC 0F")), Bytes(4096, std::byte{'A'}), 1},
        // "Zab", then offset 2 length 2045 (0x17FA) up to 2048 bytes; then after 2048 bytes
        // the offset has 11 bits: 0xFFE0 is offset 2048, length 3, back to "Zab".
        {"back-reference after 2048 bytes", CompressedChunk(Join({HexBytes("18"), Text("Zab"), HexBytes("FA 17 E0 FF")})),
         Join({zab, Text("Zab")}), 1},
        // One literal more: 2049 bytes, the offset has 12 bits: 0x8000 is offset 2049, length 3.
        {"back-reference after 2049 bytes",
         CompressedChunk(Join({HexBytes("28"), Text("Zab"), HexBytes("FA 17"), Text("c"), HexBytes("00 80")})),
         Join({zab, Text("c"), Text("Zab")}), 1},
        {"an uncompressed chunk", Join({HexBytes("FF 3F"), Pattern(4096)}), Pattern(4096), 1},
        // A chunk that decodes short is followed by zeros: the next one starts at 4 KiB.
        {"a short chunk, then an uncompressed one",
         Join({CompressedChunk(Join({HexBytes("00"), Text("ABC")})), HexBytes("FF 3F"), Pattern(4096, 9)}),
         Join({Text("ABC"), Bytes(4093, std::byte{0}), Pattern(4096, 9)}), 2},
        {"a short uncompressed chunk ends the data", Join({HexBytes("FF 3F"), Pattern(4096), HexBytes("09 30"), Text("0123456789")}),
         Join({Pattern(4096), Text("0123456789")}), 2},
        {"a zero header ends the unit", Join({CompressedChunk(Join({HexBytes("00"), Text("xyz")})), HexBytes("00 00"),
                                              CompressedChunk(Join({HexBytes("00"), Text("not read")}))}),
         Text("xyz"), 1},
        {"one byte left is no header", Join({CompressedChunk(Join({HexBytes("00"), Text("xyz")})), HexBytes("B0")}), Text("xyz"), 1},
        {"nothing stored", Bytes{}, Bytes{}, 0},
    };
    for (const Case& c : cases) {
        const Decoded d = Decode(c.stored);
        EXPECT_TRUE(d.result.ok) << c.what;
        EXPECT_EQ(d.result.length, c.expected.size()) << c.what;
        EXPECT_EQ(d.result.chunks, c.chunks) << c.what;
        EXPECT_TRUE(Holds(d.out, c.expected)) << c.what;
    }
}

TEST(LZNT1, StopsWhenTheUnitIsFull)
{
    // Sixteen stored chunks fill a 64 KiB unit; what follows them is not looked at.
    Bytes stored;
    Bytes expected;
    for (unsigned k = 0; k < 16; ++k) {
        stored = Join({stored, HexBytes("FF 3F"), Pattern(4096, k)});
        expected = Join({expected, Pattern(4096, k)});
    }
    stored = Join({stored, HexBytes("FF 0F 12 34")});
    const Decoded d = Decode(stored);
    EXPECT_TRUE(d.result.ok);
    EXPECT_EQ(d.result.chunks, 16u);
    EXPECT_TRUE(Holds(d.out, expected));
}

TEST(LZNT1, FailsCleanlyOnChunksThatCannotBeDecoded)
{
    const Bytes good = CompressedChunk(Join({HexBytes("00"), Text("good")}));
    struct Case {
        const char* what;
        Bytes stored;
        std::size_t outSize;
        std::size_t failedChunk;
    };
    const Case cases[] = {
        {"signature 0 instead of 3", HexBytes("03 80 00 41 42 43"), 65536, 0},
        {"signature 7", HexBytes("03 F0 00 41 42 43"), 65536, 0},
        {"body past the stored bytes", HexBytes("10 B0 00 41 42 43"), 65536, 0},
        {"a back-reference before any byte", CompressedChunk(HexBytes("01 00 00")), 65536, 0},
        // After one byte, 0x1000 is offset 2.
        {"a back-reference before the chunk's start", CompressedChunk(HexBytes("02 41 00 10")), 65536, 0},
        {"a back-reference cut by the chunk's end", CompressedChunk(HexBytes("02 41 00")), 65536, 0},
        {"a copy past 4 KiB", CompressedChunk(HexBytes("04 41 42 FC 0F")), 65536, 0},
        {"a literal past 4 KiB", CompressedChunk(HexBytes("02 41 FC 0F 42")), 65536, 0},
        {"a stored chunk larger than the output", Join({HexBytes("FF 3F"), Pattern(4096)}), 100, 0},
        {"a compressed chunk larger than the output", CompressedChunk(HexBytes("02 41 FC 0F")), 2000, 0},
        {"a good chunk, then a bad one", Join({good, HexBytes("03 B0 01 00 00 00")}), 65536, 1},
    };
    for (const Case& c : cases) {
        const Decoded d = Decode(c.stored, c.outSize);
        EXPECT_FALSE(d.result.ok) << c.what;
        EXPECT_EQ(d.result.chunks, c.failedChunk) << c.what;
        // The chunks before the failing one keep their bytes; from its start on all is zero.
        EXPECT_TRUE(Holds(d.out, c.failedChunk == 0 ? Bytes{} : Join({Text("good")}))) << c.what;
    }
}

TEST(LZNT1, EveryCutOfAChunkFailsAndNothingIsReadPastTheCut)
{
    // Each prefix is copied into a buffer of its own size, so a read past it is a heap
    // overflow the sanitizer build reports.
    const Bytes whole = HexBytes(kExampleStored);
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        const Decoded d = Decode(cut, 4096);
        if (n < 2) {
            EXPECT_TRUE(d.result.ok) << n;
            EXPECT_EQ(d.result.length, 0u) << n;
        } else {
            EXPECT_EQ(d.result.ok, n == whole.size()) << n;
        }
    }
}

TEST(LZNT1, HostileBytesStayInBounds)
{
    // Random stored bytes with valid-looking headers sprinkled in, decoded into outputs of
    // odd sizes. The result stays within the output and the rest of it is zero; the sanitizer
    // build reports any access outside the two buffers.
    std::mt19937 random(20240611);
    for (int round = 0; round < 3000; ++round) {
        Bytes stored(random() % 9000);
        for (std::byte& b : stored)
            b = static_cast<std::byte>(random());
        for (std::size_t at = 0; at + 1 < stored.size(); at += 1 + random() % 3000) {
            const unsigned header = (random() % 2 == 0 ? 0xB000 : 0x3000) | (random() % 0x1000);
            stored[at] = static_cast<std::byte>(header & 0xFF);
            stored[at + 1] = static_cast<std::byte>(header >> 8);
        }
        const std::size_t sizes[] = {65536, 4096, 5000, 1};
        const Decoded d = Decode(stored, sizes[round % 4]);
        ASSERT_LE(d.result.length, d.out.size());
        const std::size_t zeroFrom = d.result.ok ? d.result.length : std::min(d.out.size(), d.result.chunks * kLZNT1ChunkSize);
        for (std::size_t i = zeroFrom; i < d.out.size(); ++i)
            ASSERT_EQ(d.out[i], std::byte{0}) << "round " << round << " byte " << i;
    }
}
