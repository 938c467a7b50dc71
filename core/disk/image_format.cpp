#include "disk/image_format.h"

#include <cstring>

namespace quendel {

namespace {

bool StartsWith(std::span<const std::byte> bytes, std::string_view signature)
{
    return bytes.size() >= signature.size() && std::memcmp(bytes.data(), signature.data(), signature.size()) == 0;
}

// The VHD footer: the cookie "conectix" at its start, and at byte 64 the one's complement of
// the sum of its 512 bytes without the checksum's own four (big-endian, as every VHD field).
constexpr std::string_view kVhdCookie = "conectix";
constexpr std::size_t kVhdFooterSize = 512;
constexpr std::size_t kVhdChecksumOffset = 64;

bool IsVhdFooter(std::span<const std::byte> footer)
{
    if (footer.size() < kVhdFooterSize || !StartsWith(footer, kVhdCookie))
        return false;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < kVhdFooterSize; ++i)
        if (i < kVhdChecksumOffset || i >= kVhdChecksumOffset + 4)
            sum += std::to_integer<std::uint32_t>(footer[i]);
    std::uint32_t stored = 0;
    for (std::size_t i = 0; i < 4; ++i)
        stored = (stored << 8) | std::to_integer<std::uint32_t>(footer[kVhdChecksumOffset + i]);
    return stored == ~sum;
}

} // namespace

std::string_view ImageFormatName(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Raw: return "raw";
    case ImageFormat::Ewf: return "E01";
    case ImageFormat::Ewf2: return "Ex01";
    case ImageFormat::Vhd: return "VHD";
    case ImageFormat::Vhdx: return "VHDX";
    case ImageFormat::Vmdk: return "VMDK";
    case ImageFormat::Qcow: return "qcow2";
    }
    return "raw";
}

ImageFormat RecognizeImageFormat(std::span<const std::byte> head, std::span<const std::byte> tail)
{
    using namespace std::string_view_literals;
    // The signatures hold NUL bytes: their lengths are given, not found.
    struct Signature {
        std::string_view bytes;
        ImageFormat format;
    };
    static constexpr Signature kSignatures[] = {
        {"EVF\x09\x0d\x0a\xff\x00"sv, ImageFormat::Ewf},
        {"EVF2\x0d\x0a\x81\x00"sv, ImageFormat::Ewf2},
        {"vhdxfile"sv, ImageFormat::Vhdx},
        {kVhdCookie, ImageFormat::Vhd}, // a dynamic or differencing disk's copy of its footer
        {"KDMV"sv, ImageFormat::Vmdk},
        {"# Disk DescriptorFile"sv, ImageFormat::Vmdk},
        {"QFI\xfb"sv, ImageFormat::Qcow},
    };
    for (const Signature& signature : kSignatures)
        if (StartsWith(head, signature.bytes))
            return signature.format;
    if (tail.size() >= kVhdFooterSize && IsVhdFooter(tail.last(kVhdFooterSize)))
        return ImageFormat::Vhd;
    return ImageFormat::Raw;
}

} // namespace quendel
