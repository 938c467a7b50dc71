#pragma once

#include <cstddef>
#include <cstdint>

// Offsets of the FAT boot sector and of 32-byte directory entries.
namespace quendel::fat {

namespace boot {
constexpr std::size_t kBytesPerSector = 0x0B;     // 2
constexpr std::size_t kSectorsPerCluster = 0x0D;  // 1
constexpr std::size_t kReservedSectors = 0x0E;    // 2
constexpr std::size_t kNumberOfFATs = 0x10;       // 1
constexpr std::size_t kRootEntries = 0x11;        // 2
constexpr std::size_t kTotalSectors16 = 0x13;     // 2
constexpr std::size_t kSectorsPerFAT16 = 0x16;    // 2
constexpr std::size_t kTotalSectors32 = 0x20;     // 4
constexpr std::size_t kSectorsPerFAT32 = 0x24;    // 4
constexpr std::size_t kRootCluster32 = 0x2C;      // 4
constexpr std::size_t kTypeText16 = 0x36;         // 8
constexpr std::size_t kTypeText32 = 0x52;         // 8
constexpr std::size_t kTypeTextLength = 8;
} // namespace boot

namespace dirent {
constexpr std::size_t kSize = 32;
constexpr std::size_t kName = 0;           // 8
constexpr std::size_t kExtension = 8;      // 3
constexpr std::size_t kAttributes = 11;    // 1
constexpr std::size_t kCaseFlags = 12;     // 1: 0x08 base in lower case, 0x10 extension in lower case
constexpr std::size_t kCreationHundredths = 13; // 1: 10 ms steps, 0-199, past the creation time
constexpr std::size_t kCreationTime = 14;  // 2
constexpr std::size_t kCreationDate = 16;  // 2
constexpr std::size_t kAccessDate = 18;    // 2: the date only
constexpr std::size_t kClusterHigh = 20;   // 2
constexpr std::size_t kWriteTime = 22;     // 2
constexpr std::size_t kWriteDate = 24;     // 2
constexpr std::size_t kClusterLow = 26;    // 2
constexpr std::size_t kFileSize = 28;      // 4

constexpr std::uint8_t kAttrVolumeLabel = 0x08;
constexpr std::uint8_t kAttrDirectory = 0x10;
constexpr std::uint8_t kAttrLongName = 0x0F;
constexpr std::uint8_t kCaseLowerBase = 0x08;
constexpr std::uint8_t kCaseLowerExtension = 0x10;

constexpr std::uint8_t kFreeSlot = 0x00;
constexpr std::uint8_t kDeletedMark = 0xE5;
constexpr std::uint8_t kLastLongSlot = 0x40; // in a long-name slot's order byte: the name's last part
constexpr std::uint8_t kEscapedE5 = 0x05; // a live name whose first byte really is 0xE5

// Long-name slot: UTF-16 pieces of 5, 6 and 2 units.
constexpr std::size_t kLongPiece1 = 1;
constexpr std::size_t kLongPiece2 = 14;
constexpr std::size_t kLongPiece3 = 28;
} // namespace dirent

} // namespace quendel::fat
