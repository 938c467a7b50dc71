#pragma once

#include <cstddef>
#include <cstdint>

// Offsets and codes of the NTFS structures the reader uses.
namespace quendel::ntfs {

namespace boot {
constexpr std::size_t kBytesPerSector = 0x0B;    // 2
constexpr std::size_t kSectorsPerCluster = 0x0D; // 1
constexpr std::size_t kOemName = 0x03;           // 8, "NTFS    "
constexpr std::size_t kTotalSectors = 0x28;      // 8
constexpr std::size_t kMFTCluster = 0x30;        // 8
constexpr std::size_t kMFTMirrorCluster = 0x38;  // 8
constexpr std::size_t kClustersPerRecord = 0x40; // 4 (a signed byte and three zero bytes)
} // namespace boot

namespace record {
constexpr std::size_t kSignature = 0x00;          // "FILE"
constexpr std::size_t kUpdateSequenceOffset = 0x04;
constexpr std::size_t kUpdateSequenceCount = 0x06;
constexpr std::size_t kSequenceNumber = 0x10;     // 2, moves on each time the record is freed
constexpr std::size_t kFirstAttribute = 0x14;
constexpr std::size_t kFlags = 0x16;
constexpr std::size_t kBaseRecord = 0x20;         // 8, zero in a base record
constexpr std::uint64_t kReferenceNumberMask = 0x0000FFFFFFFFFFFF; // a file reference's record number
constexpr std::uint32_t kFileSignature = 0x454C4946; // "FILE"
constexpr std::uint16_t kFlagInUse = 0x0001;
constexpr std::uint16_t kFlagDirectory = 0x0002;
constexpr std::size_t kFixupStride = 512;
} // namespace record

namespace attribute {
constexpr std::size_t kType = 0x00;
constexpr std::size_t kLength = 0x04;
constexpr std::size_t kNonResident = 0x08;
constexpr std::size_t kNameLength = 0x09;        // 1, in UTF-16 units
constexpr std::size_t kNameOffset = 0x0A;        // 2, from the attribute's start
constexpr std::size_t kFlags = 0x0C;              // 2
constexpr std::size_t kId = 0x0E;                 // 2, unique within its record
// Resident
constexpr std::size_t kValueLength = 0x10;
constexpr std::size_t kValueOffset = 0x14;
constexpr std::size_t kResidentHeaderSize = 0x18;
// Non-resident
constexpr std::size_t kFirstVCN = 0x10;
constexpr std::size_t kLastVCN = 0x18;
constexpr std::size_t kRunsOffset = 0x20;
constexpr std::size_t kCompressionUnit = 0x22;    // 1: the unit is 2^value clusters
constexpr std::size_t kAllocatedSize = 0x28;
constexpr std::size_t kDataSize = 0x30;
constexpr std::size_t kInitializedSize = 0x38;
constexpr std::size_t kNonResidentHeaderSize = 0x40;

constexpr std::uint16_t kFlagCompressed = 0x0001; // LZNT1

constexpr std::uint32_t kEnd = 0xFFFFFFFF;
constexpr std::uint32_t kStandardInformation = 0x10;
constexpr std::uint32_t kAttributeList = 0x20;
constexpr std::uint32_t kFileName = 0x30;
constexpr std::uint32_t kData = 0x80;
constexpr std::uint32_t kBitmap = 0xB0;
} // namespace attribute

namespace filename {
constexpr std::size_t kParentReference = 0x00;
constexpr std::size_t kNameLength = 0x40;
constexpr std::size_t kNamespace = 0x41;
constexpr std::size_t kName = 0x42;
constexpr std::uint8_t kPosixNamespace = 0;
constexpr std::uint8_t kWin32Namespace = 1;
constexpr std::uint8_t kDosNamespace = 2;
} // namespace filename

namespace standard_information {
constexpr std::size_t kCreationTime = 0x00;
constexpr std::size_t kModificationTime = 0x08;
constexpr std::size_t kRecordChangeTime = 0x10;
constexpr std::size_t kAccessTime = 0x18;
constexpr std::size_t kFileAttributes = 0x20; // 4
} // namespace standard_information

namespace attribute_list {
constexpr std::size_t kType = 0x00;
constexpr std::size_t kLength = 0x04;
constexpr std::size_t kNameLength = 0x06;        // 1, in UTF-16 units
constexpr std::size_t kNameOffset = 0x07;        // 1, from the entry's start
constexpr std::size_t kStartVCN = 0x08;
constexpr std::size_t kReference = 0x10;
constexpr std::size_t kAttributeId = 0x18;
constexpr std::size_t kMinimumLength = 0x1A;
} // namespace attribute_list

constexpr std::uint32_t kRootRecord = 5;
constexpr std::uint32_t kBitmapRecord = 6;

} // namespace quendel::ntfs
