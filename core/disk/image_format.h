#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quendel {

// The containers a disk can be kept in besides a raw copy: evidence files and the disks of
// virtual machines. Each is read through its own library.
enum class ImageFormat : std::uint8_t {
    Raw,  // the disk's bytes as they are (a raw image, a block device)
    Ewf,  // Expert Witness Format (EnCase .E01 and its segments)
    Ewf2, // its second version (.Ex01)
    Vhd,  // Microsoft Virtual Hard Disk
    Vhdx, // its successor
    Vmdk, // VMware's virtual disk: a sparse extent or a descriptor file
    Qcow, // QEMU copy-on-write (qcow, qcow2)
};

// "raw", "E01", "Ex01", "VHD", "VHDX", "VMDK", "qcow2".
std::string_view ImageFormatName(ImageFormat format);

// How many bytes of a file's start and of its end the recognition looks at.
inline constexpr std::size_t kImageProbeBytes = 512;

// The format that a file's first bytes (head) and its last 512 bytes (tail) name, by the
// signatures the formats begin with: "EVF\t\r\n\xff\0" (E01), "EVF2\r\n\x81\0" (Ex01),
// "vhdxfile", "KDMV" (a VMDK sparse extent), "# Disk DescriptorFile" (a VMDK descriptor),
// "QFI\xfb" (qcow), and "conectix", the VHD footer, which a dynamic VHD has at its start and
// a fixed one only at its end (there its checksum must hold too, so a raw disk whose last
// sector merely begins with that word stays raw). Raw for anything else, and for spans too
// short to hold a signature.
ImageFormat RecognizeImageFormat(std::span<const std::byte> head, std::span<const std::byte> tail);

} // namespace quendel
