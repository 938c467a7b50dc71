#pragma once

#include <cstddef>
#include <cstdint>

// Offsets and constants of the exFAT boot region and of its 32-byte directory entries.
namespace quendel::exfat {

namespace boot {
constexpr std::size_t kJump = 0;                    // 3: EB 76 90
constexpr std::size_t kFileSystemName = 3;          // 8: "EXFAT   "
constexpr std::size_t kMustBeZero = 11;             // 53
constexpr std::size_t kMustBeZeroLength = 53;
constexpr std::size_t kPartitionOffset = 64;        // 8: sectors, informational
constexpr std::size_t kVolumeLength = 72;           // 8: sectors
constexpr std::size_t kFatOffset = 80;              // 4: sectors
constexpr std::size_t kFatLength = 84;              // 4: sectors
constexpr std::size_t kClusterHeapOffset = 88;      // 4: sectors
constexpr std::size_t kClusterCount = 92;           // 4
constexpr std::size_t kRootCluster = 96;            // 4
constexpr std::size_t kSerialNumber = 100;          // 4
constexpr std::size_t kRevision = 104;              // 2: minor, major
constexpr std::size_t kVolumeFlags = 106;           // 2: left out of the checksum
constexpr std::size_t kBytesPerSectorShift = 108;   // 1: 9..12
constexpr std::size_t kSectorsPerClusterShift = 109; // 1: up to 25 - the sector shift
constexpr std::size_t kNumberOfFats = 110;          // 1: 1 or 2 (TexFAT)
constexpr std::size_t kPercentInUse = 112;          // 1: left out of the checksum
constexpr std::size_t kSignature = 510;             // 2: 55 AA

constexpr std::uint16_t kVolumeFlagActiveFat = 0x0001;
constexpr std::uint16_t kVolumeFlagDirty = 0x0002;

// The boot region: the boot sector, eight extended boot sectors, the OEM parameters, a
// reserved sector and the checksum sector that repeats the region's checksum.
constexpr std::uint32_t kRegionSectors = 12;
constexpr std::uint32_t kChecksummedSectors = 11;
constexpr std::uint32_t kChecksumSector = 11;
constexpr std::uint32_t kBackupRegion = 12; // the backup region's first sector
} // namespace boot

namespace entry {
constexpr std::size_t kSize = 32;
constexpr std::size_t kType = 0;

// The type byte: bit 7 in use, bit 6 secondary, bit 5 benign, bits 0-4 the code.
constexpr std::uint8_t kInUse = 0x80;
constexpr std::uint8_t kSecondary = 0x40;
constexpr std::uint8_t kEndOfDirectory = 0x00;

constexpr std::uint8_t kAllocationBitmap = 0x81;
constexpr std::uint8_t kUpcaseTable = 0x82;
constexpr std::uint8_t kVolumeLabel = 0x83;
constexpr std::uint8_t kFile = 0x85;
constexpr std::uint8_t kVolumeGuid = 0xA0;
constexpr std::uint8_t kStreamExtension = 0xC0;
constexpr std::uint8_t kFileName = 0xC1;

// File entry.
constexpr std::size_t kSecondaryCount = 1;   // 1
constexpr std::size_t kSetChecksum = 2;      // 2: left out of the set's own checksum
constexpr std::size_t kAttributes = 4;       // 2
constexpr std::size_t kCreated = 8;          // 4: a FAT date (high half) and time (low half)
constexpr std::size_t kModified = 12;        // 4
constexpr std::size_t kAccessed = 16;        // 4
constexpr std::size_t kCreated10ms = 20;     // 1: 0..199, added to the two-second time
constexpr std::size_t kModified10ms = 21;    // 1
constexpr std::size_t kCreatedUtcOffset = 22;  // 1: bit 7 valid, bits 0-6 signed quarter hours
constexpr std::size_t kModifiedUtcOffset = 23; // 1
constexpr std::size_t kAccessedUtcOffset = 24; // 1

constexpr std::uint16_t kAttrReadOnly = 0x01;
constexpr std::uint16_t kAttrHidden = 0x02;
constexpr std::uint16_t kAttrSystem = 0x04;
constexpr std::uint16_t kAttrDirectory = 0x10;
constexpr std::uint16_t kAttrArchive = 0x20;

// Stream extension entry.
constexpr std::size_t kSecondaryFlags = 1;   // 1: bit 0 allocation possible, bit 1 no FAT chain
constexpr std::size_t kNameLength = 3;       // 1: UTF-16 units
constexpr std::size_t kNameHash = 4;         // 2
constexpr std::size_t kValidDataLength = 8;  // 8
constexpr std::size_t kFirstCluster = 20;    // 4
constexpr std::size_t kDataLength = 24;      // 8

constexpr std::uint8_t kFlagAllocationPossible = 0x01;
constexpr std::uint8_t kFlagNoFatChain = 0x02;

// File name entry: 15 UTF-16 units from byte 2.
constexpr std::size_t kNameUnits = 2;
constexpr std::size_t kUnitsPerNameEntry = 15;
constexpr std::size_t kMaxNameLength = 255;

// Allocation bitmap and up-case table entries: where their data lies.
constexpr std::size_t kBitmapFlags = 1;      // 1: bit 0 the second FAT's bitmap (TexFAT)
constexpr std::size_t kUpcaseChecksum = 4;   // 4
constexpr std::size_t kClusterOfData = 20;   // 4
constexpr std::size_t kLengthOfData = 24;    // 8

// Volume label entry.
constexpr std::size_t kLabelLength = 1;      // 1: UTF-16 units, up to 11
constexpr std::size_t kLabel = 2;            // 22
constexpr std::size_t kMaxLabelLength = 11;
} // namespace entry

// FAT entries: 32 bits each, clusters numbered from 2.
constexpr std::uint32_t kFirstDataCluster = 2;
constexpr std::uint32_t kBadCluster = 0xFFFFFFF7;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFF;

} // namespace quendel::exfat
