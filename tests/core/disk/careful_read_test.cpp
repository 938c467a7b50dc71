// Reading through bad sectors: every readable byte arrives, every unreadable one is zero and
// recorded, and the retries stay few.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <stop_token>
#include <cstring>
#include <numeric>
#include <vector>

#include "core/support/failing_source.h"
#include "disk/careful_read.h"

using namespace quendel;

namespace {

std::shared_ptr<MemorySource> Numbered(std::size_t bytes)
{
    std::vector<std::byte> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<std::byte>(i * 7 + i / 512);
    return std::make_shared<MemorySource>(std::move(data));
}

} // namespace

TEST(ReadCarefully, BadSectorsCostThemselvesOnly)
{
    struct Case {
        const char* what;
        std::vector<std::uint64_t> bad; // sectors
        std::uint64_t offset;
        std::size_t length;
        std::vector<ByteRange> expected; // buffer-relative
    };
    const Case cases[] = {
        {"no bad sector", {}, 0, 1 << 20, {}},
        {"one in the middle", {1000}, 0, 1 << 20, {{1000 * 512, 512}}},
        {"the first", {0}, 0, 1 << 20, {{0, 512}}},
        {"the last", {2047}, 0, 1 << 20, {{2047 * 512, 512}}},
        {"a run of three", {10, 11, 12}, 0, 64 * 512, {{10 * 512, 3 * 512}}},
        {"two apart", {3, 40}, 0, 64 * 512, {{3 * 512, 512}, {40 * 512, 512}}},
        {"a read that starts inside a bad sector", {4}, 4 * 512 + 100, 1000, {{0, 412}}},
        {"a read of one byte of a bad sector", {4}, 4 * 512 + 5, 1, {{0, 1}}},
    };
    for (const Case& c : cases) {
        auto base = Numbered(4 << 20);
        test::FailingSource source(base);
        for (const std::uint64_t sector : c.bad)
            source.Fail(sector);
        std::vector<std::byte> buffer(c.length, std::byte{0xAA});
        UnreadableRanges log;
        std::vector<ByteRange> bad;
        EXPECT_EQ(ReadCarefully(source, c.offset, buffer, &log, &bad), c.expected.empty()) << c.what;
        EXPECT_EQ(bad, c.expected) << c.what;
        std::vector<std::byte> expected(c.length);
        base->ReadAt(c.offset, expected);
        for (const ByteRange& range : c.expected)
            std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(range.offset), range.length, std::byte{0});
        EXPECT_TRUE(buffer == expected) << c.what;
        std::vector<ByteRange> logged;
        for (ByteRange range : c.expected)
            logged.push_back({range.offset + c.offset, range.length});
        EXPECT_EQ(log.Ranges(), logged) << c.what;
        EXPECT_EQ(log.FirstError(), c.expected.empty() ? "" : std::strerror(EIO)) << c.what;
        // Retries in halves: a few dozen reads for one bad sector in a mebibyte, not 2,048.
        EXPECT_LE(source.reads, 1 + 48 * static_cast<int>(c.bad.size())) << c.what;
    }
}

TEST(ReadCarefully, BytesPastTheSourceEndAreUnreadableWithoutRetries)
{
    test::FailingSource source(Numbered(1000));
    std::vector<std::byte> buffer(4096, std::byte{0xAA});
    UnreadableRanges log;
    std::vector<ByteRange> bad;
    EXPECT_FALSE(ReadCarefully(source, 512, buffer, &log, &bad));
    EXPECT_EQ(bad, (std::vector<ByteRange>{{488, 4096 - 488}}));
    EXPECT_EQ(log.FirstError(), kBeyondSourceEnd);
    EXPECT_EQ(source.reads, 1);
    EXPECT_EQ(buffer[487], static_cast<std::byte>((999 * 7 + 1) & 0xFF));
    EXPECT_EQ(buffer[488], std::byte{0});
}

TEST(ReadCarefully, AStopEndsTheRetries)
{
    // A disk whose every sector fails, each read taking seconds: a stop asked for during the
    // first read is met before the next one. What was not tried is no data, and not logged
    // as unreadable.
    const struct {
        const char* what;
        std::vector<std::uint64_t> bad;
        bool stopped;
    } cases[] = {
        {"every sector bad, stopped", {}, true},
        {"one bad sector, stopped", {64}, true},
        {"one bad sector, not stopped", {64}, false}, // the retries: a few dozen reads
    };
    for (const auto& c : cases) {
        test::FailingSource source(Numbered(1 << 20));
        if (c.bad.empty())
            source.Fail(0, 128);
        for (const std::uint64_t sector : c.bad)
            source.Fail(sector);
        std::stop_source stop;
        if (c.stopped)
            source.onRead = [&](std::uint64_t, std::size_t) { stop.request_stop(); };
        std::vector<std::byte> buffer(128 * 512, std::byte{0xAA});
        UnreadableRanges log;
        std::vector<ByteRange> bad;
        EXPECT_FALSE(ReadCarefully(source, 0, buffer, &log, &bad, stop.get_token())) << c.what;
        if (!c.stopped) {
            EXPECT_GT(source.reads, 1) << c.what;
            EXPECT_EQ(bad, (std::vector<ByteRange>{{64 * 512, 512}})) << c.what;
            continue;
        }
        EXPECT_EQ(source.reads, 1) << c.what;
        EXPECT_TRUE(log.Empty()) << c.what;
        // What arrived before the bad sector is data; the rest is zero and not data.
        const std::size_t arrived = c.bad.empty() ? 0 : c.bad.front() * 512;
        EXPECT_EQ(bad, (std::vector<ByteRange>{{arrived, buffer.size() - arrived}})) << c.what;
        EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(arrived), buffer.end(),
                                [](std::byte b) { return b == std::byte{0}; }))
            << c.what;
    }
}

TEST(UnreadableRanges, JoinsWhatTouchesAndKeepsTheFirstError)
{
    UnreadableRanges log;
    log.Add(1024, 512, 0);
    log.Add(4096, 512, EIO);
    log.Add(512, 512, EIO);   // touches the first
    log.Add(1200, 100, EIO);  // inside the first
    log.Add(1536, 2560, EIO); // bridges the two
    log.Add(9000, 0, EIO);    // nothing
    EXPECT_EQ(log.Ranges(), (std::vector<ByteRange>{{512, 4096}}));
    EXPECT_EQ(log.Bytes(), 4096u);
    EXPECT_EQ(log.FirstError(), kBeyondSourceEnd);

    UnreadableRanges other;
    other.Add(10000, 10, EIO);
    log.Add(other);
    EXPECT_EQ(log.Count(), 2u);
    EXPECT_EQ(log.Bytes(), 4106u);
}
