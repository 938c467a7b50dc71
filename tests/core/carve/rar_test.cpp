// RAR archives, built here by the published layouts of RAR 4 and RAR 5 (no tool that writes
// RAR is free to ship): stored files, whose data the validator checks by CRC.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zlib.h>

#include "carve/registry.h"

namespace quendel {
namespace {

using Bytes = std::vector<std::byte>;

void Put(Bytes& out, std::string_view text)
{
    for (const char c : text)
        out.push_back(static_cast<std::byte>(c));
}
void PutLE(Bytes& out, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
}
void PutVint(Bytes& out, std::uint64_t value)
{
    do {
        std::uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value != 0)
            byte |= 0x80;
        out.push_back(static_cast<std::byte>(byte));
    } while (value != 0);
}
std::uint32_t Crc(const Bytes& bytes, std::size_t from = 0)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + from), static_cast<uInt>(bytes.size() - from)));
}

const std::string kFiles[] = {"first file's text\n", std::string(700, 'x') + "end"};

// RAR 5: each header is its CRC-32, its size, then type, flags and fields.
Bytes Rar5()
{
    Bytes out;
    Put(out, std::string_view("Rar!\x1A\x07\x01\x00", 8));
    auto header = [&](const Bytes& fields, const Bytes& data) {
        Bytes sized;
        PutVint(sized, fields.size());
        sized.insert(sized.end(), fields.begin(), fields.end());
        PutLE(out, Crc(sized), 4);
        out.insert(out.end(), sized.begin(), sized.end());
        out.insert(out.end(), data.begin(), data.end());
    };
    Bytes main;
    PutVint(main, 1); // main archive header
    PutVint(main, 0); // header flags
    PutVint(main, 0); // archive flags
    header(main, {});
    for (const std::string& text : kFiles) {
        Bytes data;
        Put(data, text);
        Bytes file;
        PutVint(file, 2);    // file header
        PutVint(file, 2);    // a data area follows
        PutVint(file, data.size());
        PutVint(file, 4);    // file flags: data CRC present
        PutVint(file, data.size());
        PutVint(file, 0x20); // attributes
        PutLE(file, Crc(data), 4);
        PutVint(file, 0);    // compression: stored
        PutVint(file, 1);    // host OS: Unix
        PutVint(file, 8);
        Put(file, "file.txt");
        header(file, data);
    }
    Bytes end;
    PutVint(end, 5); // end of archive
    PutVint(end, 0);
    PutVint(end, 0);
    header(end, {});
    return out;
}

// RAR 4: blocks of CRC-16 (the low half of a CRC-32), type, flags, size, then fields.
Bytes Rar4()
{
    Bytes out;
    Put(out, std::string_view("Rar!\x1A\x07\x00", 7));
    auto block = [&](std::uint8_t type, std::uint16_t flags, const Bytes& fields, const Bytes& data) {
        Bytes body;
        body.push_back(static_cast<std::byte>(type));
        PutLE(body, flags, 2);
        PutLE(body, 7 + fields.size(), 2);
        body.insert(body.end(), fields.begin(), fields.end());
        PutLE(out, Crc(body) & 0xFFFF, 2);
        out.insert(out.end(), body.begin(), body.end());
        out.insert(out.end(), data.begin(), data.end());
    };
    Bytes archive;
    PutLE(archive, 0, 6);
    block(0x73, 0, archive, {});
    for (const std::string& text : kFiles) {
        Bytes data;
        Put(data, text);
        Bytes file;
        PutLE(file, data.size(), 4); // packed size
        PutLE(file, data.size(), 4); // unpacked size
        file.push_back(std::byte{3}); // host OS: Unix
        PutLE(file, Crc(data), 4);
        PutLE(file, 0x5A000000, 4);  // time
        file.push_back(std::byte{20});
        file.push_back(std::byte{0x30}); // stored
        PutLE(file, 8, 2);
        PutLE(file, 0x20, 4);
        Put(file, "file.txt");
        block(0x74, 0x8000, file, data);
    }
    block(0x7B, 0x4000, {}, {});
    return out;
}

TEST(CarveRar, StoredArchivesOfBothVersions)
{
    const Validator& rar = *ValidatorFor("rar");
    for (const Bytes& archive : {Rar4(), Rar5()}) {
        ASSERT_TRUE(rar.MatchesHeader(std::span(archive).first(rar.HeaderBytes())));
        // Whole, with other data after it.
        Bytes region = archive;
        region.insert(region.end(), 700, std::byte{0x52});
        MemoryCarveBytes whole(region);
        const CarveFind find = rar.Validate(whole, 0, region.size());
        EXPECT_TRUE(find.valid) << find.reason;
        EXPECT_EQ(find.length, archive.size());

        // Cut before the end-of-archive block, zeros after.
        Bytes cut(archive.begin(), archive.end() - 12);
        cut.insert(cut.end(), 512, std::byte{0});
        MemoryCarveBytes cutBytes(cut);
        EXPECT_FALSE(rar.Validate(cutBytes, 0, cut.size()).valid);

        // A stored file's data damaged: its CRC tells; a header damaged: its CRC tells.
        for (const std::size_t at : {archive.size() - 400, std::size_t{22}}) {
            Bytes damaged = archive;
            damaged[at] ^= std::byte{0x20};
            MemoryCarveBytes damagedBytes(damaged);
            EXPECT_FALSE(rar.Validate(damagedBytes, 0, damaged.size()).valid) << "damaged at " << at;
        }
    }
}

} // namespace
} // namespace quendel
