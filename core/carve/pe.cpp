// EXE and DLL (PE): the DOS header's pointer to the PE header, the COFF header, the optional
// header and the section table. The file ends at the last byte of the headers, of any
// section's raw data, or of the certificate table (which sits after the sections, outside
// any). A checksum in the optional header, where the linker set one, is checked.

#include <algorithm>
#include <array>

#include "carve/format_support.h"

namespace quendel {

namespace {

// Works out the file's end from the headers alone, then confirms that the bytes up to it can be
// read, and compares the checksum last because that needs the whole file. The validator holds no
// state, so each call to Follow stands alone. Offsets stored in the file count from its first
// byte, while cursor positions include start.
class PeValidator final : public Validator {
public:
    std::span<const std::string_view> Extensions() const override
    {
        static constexpr std::string_view kExtensions[] = {"exe", "dll", "sys", "efi"};
        return kExtensions;
    }
    // The pointer to the PE header fills the last four of these bytes, 60 to 63.
    std::size_t HeaderBytes() const override { return 64; }
    bool MatchesHeader(std::span<const std::byte> head) const override
    {
        if (!HeadStartsWith(head, "MZ") || head.size() < 64)
            return false;
        const ByteView view(head);
        const std::uint32_t peAt = view.U32(60);
        // The PE header must lie past the 64-byte DOS header, within the first 16 KiB and on a
        // multiple of 4. Follow calls this function too, so the same bounds hold there, and
        // Checksum relies on the alignment.
        return peAt >= 64 && peAt < 16384 && peAt % 4 == 0;
    }

    CarveFind Follow(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit) const override
    {
        CarveCursor cursor(bytes, limit);
        std::array<std::byte, 64> dos{};
        if (!cursor.Copy(start, dos) || !MatchesHeader(dos))
            return CarveBroken(0, 0, "no DOS header", "exe");
        const std::uint64_t pe = start + ByteView(dos).U32(60);
        // The explicit length 4 keeps the two zero bytes in the comparison; built from the literal
        // alone, the view would end after "PE".
        if (!cursor.HasRange(pe, 24) || !CursorHas(cursor, pe, std::string_view("PE\0\0", 4)))
            return CarveBroken(0, 0, "no PE header", "exe");
        const std::uint16_t sections = cursor.U16LE(pe + 6);
        const std::uint16_t optionalSize = cursor.U16LE(pe + 20);
        const std::uint16_t characteristics = cursor.U16LE(pe + 22);
        const std::uint64_t optional = pe + 24;
        const std::uint16_t magic = cursor.U16LE(optional);
        // 0x10B is PE32 and 0x20B is PE32+. Their fixed fields take 96 and 112 bytes before the
        // data directories, so a smaller optional header could not hold the fields read below.
        if (sections == 0 || sections > 96 || (magic != 0x10B && magic != 0x20B) || optionalSize < (magic == 0x10B ? 96 : 112))
            return CarveBroken(0, 0, "PE headers out of range", "exe");
        if (!cursor.HasRange(optional, optionalSize + 40ull * sections))
            return CarveBroken(0, 0, "file ends inside its headers", "exe");
        // The DLL flag is tested before the subsystem, so a DLL with subsystem 10 or 1 is still
        // reported as "dll".
        const std::string extension = (characteristics & 0x2000) ? "dll"
                                      : cursor.U16LE(optional + 68) == 10 ? "efi"
                                      : cursor.U16LE(optional + 68) == 1  ? "sys"
                                                                          : "exe";
        const std::uint32_t fileAlignment = cursor.U32LE(optional + 36);
        const std::uint64_t headers = cursor.U32LE(optional + 60);
        // The end is at least the larger of the stated header size and the end of the section
        // table. With the PE header at 128, an optional header of 224 bytes and 5 sections, the
        // table ends at 128 + 24 + 224 + 200 = 576.
        std::uint64_t end = std::max<std::uint64_t>(headers, optional + optionalSize + 40ull * sections - start);
        // A power of two shares no bit with the number below it: 512 & 511 is 0, but 768 & 767 is
        // 512. Zero is let through.
        if (fileAlignment != 0 && (fileAlignment & (fileAlignment - 1)) != 0)
            return CarveBroken(0, 0, "file alignment is not a power of two", extension);
        const std::uint64_t table = optional + optionalSize;
        for (std::uint16_t i = 0; i < sections; ++i) {
            const std::uint64_t section = table + 40ull * i;
            const std::uint64_t rawSize = cursor.U32LE(section + 16);
            const std::uint64_t rawAt = cursor.U32LE(section + 20);
            // A section without raw data, such as one for zeroed memory, takes no room in the
            // file. Both values are 64-bit here, so their sum cannot wrap.
            if (rawSize != 0 && rawAt != 0)
                end = std::max(end, rawAt + rawSize);
        }
        // The certificate table's "address" is a file offset.
        const std::uint64_t directories = optional + (magic == 0x10B ? 96 : 112);
        const std::uint32_t directoryCount = cursor.U32LE(directories - 4);
        // The certificate table is the fifth directory, so both the stated count and the optional
        // header's size must reach past five 8-byte entries: 136 bytes for PE32, 152 for PE32+.
        if (directoryCount > 4 && optionalSize >= (directories - optional) + 8 * 5) {
            const std::uint64_t certificateAt = cursor.U32LE(directories + 8 * 4);
            const std::uint64_t certificateSize = cursor.U32LE(directories + 8 * 4 + 4);
            if (certificateAt != 0 && certificateSize != 0) {
                // The table may start exactly at the end found so far or after a gap. Either way
                // its own end then becomes the file's end.
                if (certificateAt < end)
                    return CarveBroken(0, 0, "certificate table inside the sections", extension);
                end = certificateAt + certificateSize;
            }
        }
        if (!cursor.HasRange(start, end)) {
            const std::uint64_t have = std::min(cursor.Limit(), start + end);
            return CarveBroken(have - start, have - start,
                               cursor.MetUnreadable() ? "unreadable bytes" : "file ends before its last section",
                               extension);
        }
        const std::uint64_t checksumAt = optional + 64;
        const std::uint32_t stated = cursor.U32LE(checksumAt);
        // Zero means that no checksum was set, and the file is accepted without one.
        if (stated != 0) {
            const auto sum = Checksum(cursor, start, end, checksumAt);
            if (!sum || *sum != stated)
                return CarveBroken(0, end, "PE checksum does not match", extension);
        }
        return CarveValid(end, extension);
    }

private:
    // The image checksum: 16-bit words summed with the carry folded in, the checksum field
    // taken as zero, plus the file's length.
    static std::optional<std::uint32_t> Checksum(CarveCursor& cursor, std::uint64_t start, std::uint64_t length,
                                                 std::uint64_t checksumAt)
    {
        std::uint64_t sum = 0;
        std::array<std::byte, 65536> buffer;
        for (std::uint64_t at = 0; at < length;) {
            // The buffer size is even, so a 16-bit word is not split between two blocks. An odd
            // last byte counts as the low half of a word.
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - at));
            if (cursor.Peek(start + at, std::span(buffer).first(want)) != want)
                return std::nullopt;
            for (std::size_t i = 0; i < want; i += 2) {
                const std::uint64_t offset = start + at + i;
                std::uint32_t word = static_cast<std::uint8_t>(buffer[i]);
                if (i + 1 < want)
                    word |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(buffer[i + 1])) << 8;
                // The field starts a multiple of 4 bytes into the file, so it covers exactly two
                // whole words.
                if (offset >= checksumAt && offset < checksumAt + 4)
                    word = 0;
                sum += word;
                // Folding adds the carry back in at the bottom: 0xFFFF + 0x0002 = 0x10001 becomes
                // 0x0001 + 1 = 2.
                sum = (sum & 0xFFFF) + (sum >> 16);
            }
            at += want;
        }
        sum = (sum & 0xFFFF) + (sum >> 16);
        return static_cast<std::uint32_t>(sum + length);
    }
};

} // namespace

std::unique_ptr<Validator> MakePeValidator()
{
    return std::make_unique<PeValidator>();
}

} // namespace quendel
