#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/support/ntfs_image_builder.h"
#include "ntfs/ntfs_record.h"
#include "ntfs/ntfs_volume.h"

using namespace quendel;
using namespace quendel::ntfs;
using namespace quendel::test;

namespace {

void Set16(Bytes& bytes, std::size_t offset, std::uint16_t value)
{
    bytes.at(offset) = static_cast<std::byte>(value & 0xFF);
    bytes.at(offset + 1) = static_cast<std::byte>(value >> 8);
}

void Set32(Bytes& bytes, std::size_t offset, std::uint32_t value)
{
    Set16(bytes, offset, static_cast<std::uint16_t>(value & 0xFFFF));
    Set16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// Serves fixed-up records by number and counts the queries.
class MapProvider final : public RecordProvider {
public:
    void Put(std::uint32_t n, RecordBuilder record) { records_[n] = record.Number(n).Plain(); }
    bool LiveRecord(std::uint32_t n, std::vector<std::byte>& out) override
    {
        ++queries;
        const auto found = records_.find(n);
        if (found == records_.end())
            return false;
        out = found->second;
        return true;
    }
    int queries = 0;

private:
    std::map<std::uint32_t, Bytes> records_;
};

std::u16string NameOf(const RecordInfo& info) { return std::u16string(info.name.begin(), info.name.end()); }

} // namespace

// --- Fixups ------------------------------------------------------------------------

TEST(NtfsFixups, ReplaceTheLastTwoBytesOfEachBlockEvenWhenTheSequenceNumberDoesNotMatch)
{
    Bytes record(1024, std::byte{0x11});
    Set32(record, 0, 0x454C4946); // FILE
    Set16(record, 0x04, 0x30);
    Set16(record, 0x06, 3);
    Set16(record, 0x30, 0x0007);  // sequence number
    Set16(record, 0x32, 0xBEEF);  // saved end of block 1
    Set16(record, 0x34, 0xCAFE);  // saved end of block 2
    Set16(record, 510, 0x0007);   // matches
    Set16(record, 1022, 0x1234);  // torn: does not match, replaced all the same
    Bytes expected = record;
    Set16(expected, 510, 0xBEEF);
    Set16(expected, 1022, 0xCAFE);

    bool torn = false;
    ASSERT_TRUE(ApplyFixups(record, &torn));
    EXPECT_EQ(record, expected);
    EXPECT_TRUE(torn);
}

TEST(NtfsFixups, ReportATornBlockWhereverItIs)
{
    // Which block's end, if any, holds another value than the sequence number.
    for (const int tornBlock : {0, 1, 2, 4, 8}) {
        RecordBuilder builder(4096);
        builder.FileName(u"x");
        Bytes image = builder.Image();
        if (tornBlock != 0)
            Set16(image, tornBlock * 512 - 2, 0x5A5A);
        bool torn = tornBlock == 0;
        ASSERT_TRUE(ApplyFixups(image, &torn)) << tornBlock;
        EXPECT_EQ(torn, tornBlock != 0) << tornBlock;
    }
}

TEST(NtfsFixups, UndoWhatAVolumeStores)
{
    for (const std::uint32_t size : {1024u, 4096u}) {
        RecordBuilder builder(size);
        // A value that crosses the end of the first block.
        builder.StandardInformation(1, 2).ResidentData(Bytes(600, std::byte{0x5A})).FileName(u"x");
        Bytes image = builder.Image();
        ASSERT_NE(image, builder.Plain());
        ASSERT_TRUE(ApplyFixups(image)) << size;
        EXPECT_EQ(image, builder.Plain()) << size;
    }
}

TEST(NtfsFixups, RefuseAnArrayThatDoesNotFitTheRecord)
{
    struct Case {
        const char* what;
        std::uint16_t offset, count;
    };
    const Case cases[] = {
        {"no entries", 0x30, 0},
        {"more blocks than the record has", 0x30, 4},
        {"array past the end", 1020, 3},
        {"offset far past the end", 0xFFFF, 3},
        {"count far too large", 0x30, 0x8000},
    };
    for (const Case& c : cases) {
        Bytes record = RecordBuilder(1024).FileName(u"x").Image();
        Set16(record, 0x04, c.offset);
        Set16(record, 0x06, c.count);
        const Bytes before = record;
        EXPECT_FALSE(ApplyFixups(record)) << c.what;
        EXPECT_EQ(record, before) << c.what << ": a refused record must stay as read";
    }
}

// --- Attribute walk and lookup -------------------------------------------------------

TEST(NtfsAttributes, TheWalkStopsAtAGarbageLength)
{
    struct Case {
        const char* what;
        std::uint32_t length; // of the second attribute
        bool nonResident;
    };
    const Case cases[] = {
        {"zero", 0, false},
        {"shorter than a header", 8, false},
        {"shorter than a non-resident header", 0x30, true},
        {"beyond the record", 0x1000, false},
        {"to the 4 GiB limit", 0xFFFFFFF8, false},
    };
    for (const Case& c : cases) {
        RecordBuilder builder(1024);
        builder.StandardInformation(1, 2).ResidentData(Bytes(16, std::byte{1})).FileName(u"after");
        Bytes record = builder.Plain();
        const std::size_t second = builder.AttributeOffset(1);
        Set32(record, second + 4, c.length);
        record.at(second + 8) = std::byte{c.nonResident ? std::uint8_t{1} : std::uint8_t{0}};
        // Keep the record exactly its size so that a read past it is caught by the sanitizer.
        const auto exact = std::make_unique<std::byte[]>(record.size());
        std::copy(record.begin(), record.end(), exact.get());
        const ByteView view(std::span<const std::byte>(exact.get(), record.size()));

        AttributeWalker walker(view);
        EXPECT_EQ(walker.Next().Type(), 0x10u) << c.what;
        EXPECT_FALSE(walker.Next().Valid()) << c.what;
        EXPECT_FALSE(walker.Next().Valid()) << c.what;
        AttributeFinder finder(nullptr);
        EXPECT_FALSE(finder.Find(view, 0x30, 1).Valid()) << c.what;
    }
}

TEST(NtfsAttributes, AFirstAttributeOffsetOutsideTheRecordYieldsNothing)
{
    for (const std::uint16_t offset : {std::uint16_t{1020}, std::uint16_t{1024}, std::uint16_t{0xFFFF}}) {
        Bytes record = RecordBuilder(1024).FileName(u"x").Plain();
        Set16(record, 0x14, offset);
        AttributeWalker walker{ByteView(record)};
        EXPECT_FALSE(walker.Next().Valid()) << offset;
    }
}

TEST(NtfsAttributes, OccurrenceZeroAndOneBothMeanTheFirst)
{
    const Bytes record =
        RecordBuilder(1024).FileName(u"first", NameSpace::Dos).FileName(u"second", NameSpace::Win32).Plain();
    AttributeFinder finder(nullptr);
    const Attribute zero = finder.Find(ByteView(record), 0x30, 0);
    const Attribute one = finder.Find(ByteView(record), 0x30, 1);
    const Attribute two = finder.Find(ByteView(record), 0x30, 2);
    ASSERT_TRUE(zero.Valid());
    EXPECT_EQ(zero.Bytes().span().data(), one.Bytes().span().data());
    ASSERT_TRUE(two.Valid());
    EXPECT_NE(two.Bytes().span().data(), one.Bytes().span().data());
    EXPECT_EQ(two.Value().U8(0x41), 1u); // the Win32 one
    EXPECT_FALSE(finder.Find(ByteView(record), 0x30, 3).Valid());
}

TEST(NtfsAttributes, AListIsFollowedToTheRecordItNames)
{
    MapProvider provider;
    const ListEntry entry{0x80, 11};
    provider.Put(11, RecordBuilder(1024).BaseRecord(10).ResidentData(Bytes(77, std::byte{3})));
    const Bytes base = RecordBuilder(1024).FileName(u"base").AttributeList(std::span(&entry, 1)).Plain();

    AttributeFinder finder(&provider);
    const Attribute data = finder.Find(ByteView(base), 0x80, 1);
    ASSERT_TRUE(data.Valid());
    EXPECT_EQ(data.DataSize(), 77u);
    EXPECT_FALSE(AttributeFinder(&provider).Find(ByteView(base), 0x80, 1, false).Valid());
}

TEST(NtfsAttributes, AListIsFollowedToAnAttributeThatIsNotTheFirstOfItsRecord)
{
    // Record 9 holds the file's name and then its data: the data's id there is 1.
    NtfsImage image(NtfsGeometry{});
    const ListEntry entries[] = {{0x30, 9, 0}, {0x80, 9, 1}};
    image.PutRecord(8, image.NewRecord().StandardInformation(1, 2).AttributeList(entries), true);
    image.PutRecord(9, image.NewRecord().BaseRecord(8 | 1ull << 48).FileName(u"base").ResidentData(Bytes(33, std::byte{4})), true);
    std::string error;
    auto volume = NTFSVolume::Open(image.Source(), error);
    ASSERT_TRUE(volume) << error;
    Bytes base;
    ASSERT_TRUE(volume->ReadMFTRecord(8, base));
    AttributeFinder finder(volume.get(), 8);
    const Attribute data = finder.Find(ByteView(base), 0x80, 1);
    ASSERT_TRUE(data.Valid());
    EXPECT_EQ(data.DataSize(), 33u);
}

TEST(NtfsAttributes, ListsThatNameEachOtherEnd)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> links; // record → the record its list names
    };
    const Case cases[] = {
        {"a record naming itself", {{10, 10}}},
        {"two records naming each other", {{10, 11}, {11, 10}}},
        {"a ring of three", {{10, 11}, {11, 12}, {12, 10}}},
        {"a long chain", {{10, 11}, {11, 12}, {12, 13}, {13, 14}, {14, 15}, {15, 16}, {16, 17}, {17, 18}, {18, 19}}},
    };
    for (const Case& c : cases) {
        MapProvider provider;
        for (const auto& [from, to] : c.links) {
            const ListEntry entry{0x80, to};
            provider.Put(from, RecordBuilder(1024).FileName(u"x").AttributeList(std::span(&entry, 1)));
        }
        Bytes base;
        provider.LiveRecord(10, base);
        provider.queries = 0;
        AttributeFinder finder(&provider);
        EXPECT_FALSE(finder.Find(ByteView(base), 0x80, 1).Valid()) << c.what;
        EXPECT_LE(provider.queries, 8) << c.what;
    }
}

TEST(NtfsAttributes, AListEntryToARecordMarkedFreeIsNotFollowed)
{
    for (const bool extensionInUse : {true, false}) {
        NtfsImage image(NtfsGeometry{});
        const ListEntry entry{0x80, 9};
        image.PutRecord(8, image.NewRecord().FileName(u"base").AttributeList(std::span(&entry, 1)), true);
        image.PutRecord(9, image.NewRecord().BaseRecord(8).ResidentData(Bytes(33, std::byte{4})), extensionInUse);
        std::string error;
        auto volume = NTFSVolume::Open(image.Source(), error);
        ASSERT_TRUE(volume) << error;
        Bytes base;
        ASSERT_TRUE(volume->ReadMFTRecord(8, base));
        AttributeFinder finder(volume.get());
        const Attribute data = finder.Find(ByteView(base), 0x80, 1);
        EXPECT_EQ(data.Valid(), extensionInUse);
        if (data.Valid()) {
            EXPECT_EQ(data.DataSize(), 33u);
        }
    }
}

// --- Record info -----------------------------------------------------------------------

TEST(NtfsRecordInfo, NameChoiceAmongNamespaces)
{
    using Name = std::pair<std::u16string, NameSpace>;
    struct Case {
        std::vector<Name> names;
        std::u16string expected;
    };
    const std::u16string longName = u"A rather long name.txt";
    const std::u16string dosName = u"ARATHE~1.TXT";
    const Case cases[] = {
        {{{longName, NameSpace::Win32}, {dosName, NameSpace::Dos}}, longName},
        {{{dosName, NameSpace::Dos}, {longName, NameSpace::Win32}}, longName},
        {{{u"ab", NameSpace::Win32}, {dosName, NameSpace::Dos}}, u"ab"}, // Win32 wins over a longer DOS name
        {{{dosName, NameSpace::Dos}, {u"ab", NameSpace::Win32}}, u"ab"},
        {{{longName, NameSpace::Posix}, {dosName, NameSpace::Dos}}, longName},
        {{{dosName, NameSpace::Dos}, {longName, NameSpace::Posix}}, longName},
        // The 8.3 twin is no name of its own, however long it is.
        {{{u"ab", NameSpace::Posix}, {dosName, NameSpace::Dos}}, u"ab"},
        {{{dosName, NameSpace::Dos}, {u"ab", NameSpace::Posix}}, u"ab"},
        {{{u"AB", NameSpace::Dos}, {dosName, NameSpace::Dos}}, dosName},
        {{{u"both.txt", NameSpace::Win32AndDos}}, u"both.txt"},
    };
    for (const Case& c : cases) {
        RecordBuilder builder(1024);
        for (const Name& name : c.names)
            builder.FileName(name.first, name.second);
        const Bytes record = builder.Plain();
        AttributeFinder finder(nullptr);
        RecordInfo info;
        ASSERT_TRUE(DecodeRecordInfo(ByteView(record), finder, info));
        EXPECT_EQ(NameOf(info), c.expected);
    }
}

TEST(NtfsRecordInfo, TakesTimesParentAndTheFull64BitDataSize)
{
    const std::uint64_t size = 5ull * 1024 * 1024 * 1024 + 3; // more than 4 GiB
    const std::uint64_t parent = (std::uint64_t{7} << 48) | 1234;
    const Extent extent{(size + 4095) / 4096, 100};
    const Bytes record = RecordBuilder(1024)
                             .Flags(kRecordInUse)
                             .StandardInformation(111111, 222222)
                             .FileName(u"big.iso", NameSpace::Win32, parent)
                             .NonResidentData(std::span(&extent, 1), size, 4096)
                             .Plain();
    AttributeFinder finder(nullptr);
    RecordInfo info;
    ASSERT_TRUE(DecodeRecordInfo(ByteView(record), finder, info));
    EXPECT_EQ(NameOf(info), u"big.iso");
    EXPECT_EQ(info.dataSize, size);
    EXPECT_EQ(info.parentReference, parent);
    EXPECT_EQ(info.created, 111111u);
    EXPECT_EQ(info.modified, 222222u);
    EXPECT_EQ(info.flags, kRecordInUse);
}

TEST(NtfsRecordInfo, MissingPartsGiveZerosNotLeftovers)
{
    RecordInfo info;
    info.created = info.modified = info.dataSize = 99;
    info.name = {'o', 'l', 'd', 'n', 'a', 'm', 'e'};
    const Bytes record = RecordBuilder(1024).Flags(0).FileName(u"new").Plain(); // no $STANDARD_INFORMATION, no $DATA
    AttributeFinder finder(nullptr);
    ASSERT_TRUE(DecodeRecordInfo(ByteView(record), finder, info));
    EXPECT_EQ(NameOf(info), u"new");
    EXPECT_EQ(info.created, 0u);
    EXPECT_EQ(info.modified, 0u);
    EXPECT_EQ(info.dataSize, 0u);
    EXPECT_EQ(info.flags, 0u);
}

TEST(NtfsRecordInfo, RecordsWithoutAUsableNameAreRefused)
{
    RecordBuilder truncatedName(1024);
    Bytes value = FileNameValue(u"abcdef", NameSpace::Win32);
    value.resize(value.size() - 4); // the name length promises more units than the value holds
    truncatedName.Add(ResidentAttribute(0x30, value));
    const Bytes cases[] = {
        RecordBuilder(1024).StandardInformation(1, 2).ResidentData(Bytes(5)).Plain(),
        truncatedName.Plain(),
    };
    for (const Bytes& record : cases) {
        AttributeFinder finder(nullptr);
        RecordInfo info;
        EXPECT_FALSE(DecodeRecordInfo(ByteView(record), finder, info));
    }
}

TEST(NtfsRecordInfo, AHardLinkedRecordIsListedUnderEveryNameButNotItsDosTwin)
{
    const std::uint64_t here = (std::uint64_t{3} << 48) | 40;
    const std::uint64_t there = (std::uint64_t{1} << 48) | 41;
    const Bytes record = RecordBuilder(1024)
                             .FileName(u"posix link", NameSpace::Posix, here)
                             .FileName(u"Report for the year.txt", NameSpace::Win32, here)
                             .FileName(u"REPORT~1.TXT", NameSpace::Dos, here)
                             .FileName(u"elsewhere.txt", NameSpace::Win32AndDos, there)
                             .FileName(u"posix link", NameSpace::Posix, here) // the same name twice
                             .Plain();
    AttributeFinder finder(nullptr);
    RecordInfo info;
    ASSERT_TRUE(DecodeRecordInfo(ByteView(record), finder, info));
    std::vector<std::pair<std::u16string, std::uint64_t>> names;
    for (const RecordName& name : info.names)
        names.emplace_back(std::u16string(name.name.begin(), name.name.end()), name.parentReference);
    const std::vector<std::pair<std::u16string, std::uint64_t>> expected = {
        {u"Report for the year.txt", here}, {u"posix link", here}, {u"elsewhere.txt", there}};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(NameOf(info), u"Report for the year.txt");
    EXPECT_EQ(info.parentReference, here);
}

// --- Named streams ---------------------------------------------------------------------

TEST(NtfsRecordInfo, TheDataSizeIsTheUnnamedDataAndEachNamedStreamIsListedOnce)
{
    using Streams = std::vector<std::pair<std::u16string, std::uint64_t>>;
    struct Case {
        const char* what;
        std::function<Bytes(MapProvider&)> build; // record 10, and the records its list names
        std::uint64_t dataSize;
        Streams streams;
    };
    const Bytes data(77, std::byte{1});
    const Bytes small(5, std::byte{2});
    const auto base = [] { return RecordBuilder(1024).FileName(u"file.dat"); };
    const Case cases[] = {
        {"a resident stream after the data",
         [&](MapProvider&) { return base().ResidentData(data).ResidentData(small, u"ADS").Plain(); }, 77, {{u"ADS", 5}}},
        {"a stream standing before the data",
         [&](MapProvider&) { return base().ResidentData(small, u"ADS").ResidentData(data).Plain(); }, 77, {{u"ADS", 5}}},
        {"a stream and no unnamed data, as $Secure has",
         [&](MapProvider&) {
             const Extent run{65, 100};
             return base().NonResidentData(std::span(&run, 1), 263140, 4096, u"$SDS").Plain();
         },
         0, {{u"$SDS", 263140}}},
        {"the unnamed data in an extension record, a stream in the base",
         [&](MapProvider& records) {
             const ListEntry list[] = {{ntfs_type::kData, 11}, {ntfs_type::kData, 10, 0, 0, u"ADS"}};
             records.Put(11, RecordBuilder(1024).BaseRecord(10).ResidentData(data));
             return base().AttributeList(list).ResidentData(small, u"ADS").Plain();
         },
         77, {{u"ADS", 5}}},
        {"a stream in two extents and one that only the list names",
         [&](MapProvider& records) {
             const ListEntry list[] = {{ntfs_type::kData, 10},
                                       {ntfs_type::kData, 10, 0, 0, u"big"},
                                       {ntfs_type::kData, 11, 0, 2, u"big"},
                                       {ntfs_type::kData, 12, 0, 0, u"far"}};
             const Extent tail{1, 300};
             NonResidentSpec more;
             more.name = u"big";
             more.runs = EncodeRuns(std::span(&tail, 1));
             more.firstVCN = more.lastVCN = 2;
             records.Put(11, RecordBuilder(1024).BaseRecord(10).Add(NonResidentAttribute(more)));
             records.Put(12, RecordBuilder(1024).BaseRecord(10).ResidentData(Bytes(33), u"far"));
             const Extent head{2, 200};
             return base()
                 .AttributeList(list)
                 .ResidentData(data)
                 .Add(NonResidentAttribute(ntfs_type::kData, std::span(&head, 1), 10000, 4096, u"big"))
                 .Plain();
         },
         77, {{u"big", 10000}, {u"far", 33}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapProvider provider;
        const Bytes record = c.build(provider);
        AttributeFinder finder(&provider);
        RecordInfo info;
        ASSERT_TRUE(DecodeRecordInfo(ByteView(record), finder, info));
        EXPECT_EQ(info.dataSize, c.dataSize);
        Streams streams;
        for (const RecordStream& stream : info.streams)
            streams.emplace_back(std::u16string(stream.name.begin(), stream.name.end()), stream.dataSize);
        EXPECT_EQ(streams, c.streams);
    }
}

TEST(NtfsAttributes, AStreamsRunsAreJoinedFromItsOwnExtentsOnly)
{
    // Record 10 holds the first two clusters of its data and of its stream "big"; record 11
    // the stream's third, record 12 the data's.
    MapProvider provider;
    const ListEntry list[] = {{ntfs_type::kData, 10}, {ntfs_type::kData, 12, 0, 2},
                              {ntfs_type::kData, 10, 0, 0, u"big"}, {ntfs_type::kData, 11, 0, 2, u"big"}};
    const auto extent = [](std::uint64_t lcn, std::u16string name) {
        const Extent tail{1, lcn};
        NonResidentSpec more;
        more.name = std::move(name);
        more.runs = EncodeRuns(std::span(&tail, 1));
        more.firstVCN = more.lastVCN = 2;
        return NonResidentAttribute(more);
    };
    provider.Put(11, RecordBuilder(1024).BaseRecord(10).Add(extent(300, u"big")));
    provider.Put(12, RecordBuilder(1024).BaseRecord(10).Add(extent(400, u"")));
    const Extent dataHead{2, 100};
    const Extent streamHead{2, 200};
    const Bytes record =
        RecordBuilder(1024)
            .FileName(u"file.dat")
            .AttributeList(list)
            .Add(NonResidentAttribute(ntfs_type::kData, std::span(&dataHead, 1), 12000, 4096))
            .Add(NonResidentAttribute(ntfs_type::kData, std::span(&streamHead, 1), 9000, 4096, u"big"))
            .Plain();
    const std::u16string big = u"big";
    const std::vector<std::uint16_t> bigUnits(big.begin(), big.end());
    const std::pair<std::vector<std::uint16_t>, std::vector<std::uint64_t>> cases[] = {
        {{}, {100, 101, 400}},
        {bigUnits, {200, 201, 300}},
    };
    for (const auto& [stream, clusters] : cases) {
        AttributeFinder finder(&provider);
        const DataRuns runs = CollectDataRuns(ByteView(record), 10, finder, &provider, stream);
        ASSERT_TRUE(runs.first.Valid());
        EXPECT_EQ(runs.first.DataSize(), stream.empty() ? 12000u : 9000u);
        EXPECT_TRUE(runs.complete);
        EXPECT_FALSE(runs.list.damaged);
        EXPECT_EQ(runs.lastVCN, 2u);
        std::vector<std::uint64_t> mapped;
        for (const ntfs::Run& run : runs.list.runs)
            for (std::uint64_t k = 0; k < run.length; ++k)
                mapped.push_back(run.lcn + k);
        EXPECT_EQ(mapped, clusters);
    }
}
