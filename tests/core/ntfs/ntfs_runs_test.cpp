/*
 * Checks how DecodeRuns and VCNToLCN read the mapping pairs of a non-resident attribute. Each test
 * writes the pairs as hex, lets DataWithRuns wrap them into a complete attribute and compares the
 * result with numbers worked out by hand. The Attribute is built on a ByteView of the Bytes
 * object, so the bytes are kept in a named variable while it is in use.
 */
#include <gtest/gtest.h>

#include "core/support/ntfs_image_builder.h"
#include "ntfs/ntfs_record.h"

using namespace quendel;
using namespace quendel::ntfs;
using namespace quendel::test;

namespace {

// A non-resident $DATA holding the mapping pairs verbatim.
Bytes DataWithRuns(const std::string& hex, std::uint64_t firstVCN, std::uint64_t lastVCN)
{
    NonResidentSpec spec;
    spec.runs = HexBytes(hex);
    spec.firstVCN = firstVCN;
    spec.lastVCN = lastVCN;
    // lastVCN is inclusive: 47 stands for 48 clusters, or 196608 bytes. The size counts from VCN 0
    // even when firstVCN is higher.
    spec.allocatedSize = (lastVCN + 1) * 4096;
    spec.dataSize = spec.allocatedSize;
    return NonResidentAttribute(spec);
}

void ExpectRun(const Run& run, std::uint64_t vcn, std::uint64_t length, std::uint64_t lcn, bool sparse)
{
    EXPECT_EQ(run.vcn, vcn);
    EXPECT_EQ(run.length, length);
    EXPECT_EQ(run.lcn, lcn);
    EXPECT_EQ(run.sparse, sparse);
}

} // namespace

TEST(NtfsRuns, EachClusterNumberIsASignedDeltaFromThePreviousRun)
{
    // 0x21 announces a one-byte length and a two-byte offset: 0x10 = 16 clusters at 0x0100 = 256.
    // In the next pair the offset 0xE0 is -32 as a signed byte, so its 32 clusters start at 256 -
    // 32 = 224.
    const Bytes bytes = DataWithRuns("21 10 00 01 11 20 E0 00", 0, 47);
    const Attribute data{ByteView(bytes)};
    const RunList list = DecodeRuns(data);
    EXPECT_FALSE(list.damaged);
    ASSERT_EQ(list.runs.size(), 2u);
    ExpectRun(list.runs[0], 0, 16, 256, false);
    ExpectRun(list.runs[1], 16, 32, 224, false);

    struct Case {
        std::uint64_t vcn, lcn, left;
    };
    for (const Case c : {Case{0, 256, 16}, Case{15, 271, 1}, Case{16, 224, 32}, Case{20, 228, 28}, Case{47, 255, 1}}) {
        const auto mapping = VCNToLCN(data, c.vcn);
        ASSERT_TRUE(mapping) << "VCN " << c.vcn;
        EXPECT_EQ(mapping->lcn, c.lcn) << "VCN " << c.vcn;
        EXPECT_EQ(mapping->clustersLeft, c.left) << "VCN " << c.vcn;
    }
    EXPECT_FALSE(VCNToLCN(data, 48));
}

TEST(NtfsRuns, AnExtensionAttributeStartsAtItsFirstVCN)
{
    const Bytes bytes = DataWithRuns("21 10 00 01 11 20 E0 00", 100, 147);
    const Attribute data{ByteView(bytes)};
    const RunList list = DecodeRuns(data);
    ASSERT_EQ(list.runs.size(), 2u);
    ExpectRun(list.runs[0], 100, 16, 256, false);
    ExpectRun(list.runs[1], 116, 32, 224, false);
    EXPECT_FALSE(VCNToLCN(data, 99));
    ASSERT_TRUE(VCNToLCN(data, 120));
    EXPECT_EQ(VCNToLCN(data, 120)->lcn, 228u);
}

TEST(NtfsRuns, ASparseRunHasNoClustersAndKeepsTheDeltaBase)
{
    // 4 at 0x20, 4 sparse, 4 at 0x20 + 0x10.
    const Bytes bytes = DataWithRuns("11 04 20 01 04 11 04 10 00", 0, 11);
    const Attribute data{ByteView(bytes)};
    const RunList list = DecodeRuns(data);
    EXPECT_FALSE(list.damaged);
    ASSERT_EQ(list.runs.size(), 3u);
    ExpectRun(list.runs[0], 0, 4, 32, false);
    ExpectRun(list.runs[1], 4, 4, 0, true);
    ExpectRun(list.runs[2], 8, 4, 48, false);
    // The hole covers VCN 4 to 7, so 3 clusters are left from 5 on. A hole is a successful mapping
    // with lcn 0, unlike a VCN outside the list, which gives no mapping.
    const auto hole = VCNToLCN(data, 5);
    ASSERT_TRUE(hole);
    EXPECT_EQ(hole->lcn, 0u);
    EXPECT_EQ(hole->clustersLeft, 3u);
}

TEST(NtfsRuns, DamagedListsAreFlaggedAndKeepTheRunsBeforeTheFault)
{
    struct Case {
        const char* what;
        const char* runs; // eight bytes end exactly at the attribute's end (no padding)
        std::size_t goodRuns;
    };
    // goodRuns counts the runs completed before the fault, so a list that only lacks its end mark
    // keeps all 3. In the 2^64 case two holes of 2^63 - 1 clusters reach 2^64 - 2, and 2 more
    // clusters no longer fit.
    const Case cases[] = {
        {"length field of size 0", "11 04 20 10 05 00", 1},
        {"length value 0", "11 04 20 11 00 05 00", 1},
        {"length field of 9 bytes", "11 04 20 19 01 01 01 01 01 01 01 01 01 01 00", 1},
        {"offset field of 9 bytes", "11 04 20 91 01 01 01 01 01 01 01 01 01 01 00", 1},
        {"entry runs past the attribute end", "11 04 20 11 04 10 31 05", 2},
        {"no end mark", "11 04 20 11 04 10 01 04", 3},
        {"negative first cluster", "11 04 F0 00", 0},
        {"delta below cluster 0", "11 04 20 11 04 C0 00", 1},
        {"VCNs past 2^64", "08 FF FF FF FF FF FF FF 7F 08 FF FF FF FF FF FF FF 7F 01 02 00", 2},
        {"empty list", "", 0},
    };
    for (const Case& c : cases) {
        const Bytes bytes = DataWithRuns(c.runs, 0, 11);
        const RunList list = DecodeRuns(Attribute(ByteView(bytes)));
        EXPECT_TRUE(list.damaged) << c.what;
        EXPECT_EQ(list.runs.size(), c.goodRuns) << c.what;
    }
}
