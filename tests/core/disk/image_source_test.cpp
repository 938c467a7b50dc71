/*
 * Checks that disk images in several container formats are recognized and read back as exactly the
 * bytes of the disk inside them. The first tests call the helpers for signatures, library error
 * texts and parent paths directly. The ImageFiles fixture writes one raw disk per suite and has
 * qemu-img and ewfacquire convert it on demand; its tests open the results with OpenSource and
 * compare them with the bytes kept in memory. They also cover damage, missing segments, backing
 * files, error texts and two threads on one source. The last test compares partition tables read
 * from a file and from memory. Where an outside tool is missing, cases are left out or the test is
 * skipped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/support/shell_tools.h"
#include "core/support/temp_dir.h"
#include "disk/careful_read.h"
#include "disk/image_source.h"
#include "disk/partition_table.h"

using namespace quendel;
using quendel::test::Quoted;
using quendel::test::RunCommand;
using quendel::test::TempDir;
namespace fs = std::filesystem;

// libewf (Debian's 20140813) loses the memory of each chunk of a missing segment that it
// reads; EwfSource reads a few of them to find where they begin, and the leak checker of the
// sanitizer build is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libewf_chunk_data_initialize\n"; }

namespace {

// Only a view: the text must outlive the span, which string literals do. The callers use sv
// literals because signatures contain zero bytes, at which a plain C string would end.
std::span<const std::byte> Bytes(std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); }

// A VHD footer with its checksum right or wrong.
std::vector<std::byte> VhdFooter(bool checksumHolds)
{
    std::vector<std::byte> footer(512);
    std::memcpy(footer.data(), "conectix", 8);
    footer[20] = std::byte{0x11}; // something for the sum to count
    // Added up while the checksum field, bytes 64 to 67, is still zero, so the field does not
    // count itself.
    std::uint32_t sum = 0;
    for (const std::byte b : footer)
        sum += std::to_integer<std::uint32_t>(b);
    // The checksum is the one's complement of the sum. "conectix" adds up to 861 and the byte 0x11
    // makes it 878 (0x36E), so the right value is 0xFFFFFC91; the wrong one is a single step
    // higher.
    std::uint32_t checksum = ~sum + (checksumHolds ? 0 : 1);
    // Written from the last byte back to the first, which stores it big-endian: FF FF FC 91.
    for (int i = 3; i >= 0; --i, checksum >>= 8)
        footer[64 + static_cast<std::size_t>(i)] = static_cast<std::byte>(checksum & 0xFF);
    return footer;
}

// Pairs the start of a file with its end. Near misses stand beside the good signatures, and
// whatever is not recognized counts as Raw instead of failing.
TEST(ImageFormat, IsToldByTheFirstBytesAndTheVhdFooter)
{
    using namespace std::string_view_literals;
    std::vector<std::byte> fatBoot(512);
    // Eleven bytes, the three of the jump and the eight of the name. This is how an ordinary FAT
    // volume begins, so this head alone says nothing about a container.
    std::memcpy(fatBoot.data(), "\xEB\x3C\x90MSDOS5.0", 11);
    const std::vector<std::byte> goodFooter = VhdFooter(true);
    const std::vector<std::byte> badFooter = VhdFooter(false);
    struct Case {
        const char* what;
        std::span<const std::byte> head;
        std::span<const std::byte> tail;
        ImageFormat expected;
    };
    // A fixed VHD starts with the disk's own first sector and can only be told by its footer; that
    // is why the three footer cases share the FAT head and differ only in the tail.
    const Case cases[] = {
        {"E01", Bytes("EVF\x09\x0d\x0a\xff\x00\x01"sv), {}, ImageFormat::Ewf},
        {"Ex01", Bytes("EVF2\x0d\x0a\x81\x00"sv), {}, ImageFormat::Ewf2},
        {"VHDX", Bytes("vhdxfile"sv), {}, ImageFormat::Vhdx},
        {"a dynamic VHD's footer copy", Bytes("conectix\0\0\0\2"sv), {}, ImageFormat::Vhd},
        {"a VMDK sparse extent", Bytes("KDMV\1\0\0\0"sv), {}, ImageFormat::Vmdk},
        {"a VMDK descriptor", Bytes("# Disk DescriptorFile\nversion=1\n"sv), {}, ImageFormat::Vmdk},
        {"qcow2", Bytes("QFI\xfb\0\0\0\3"sv), {}, ImageFormat::Qcow},
        {"a fixed VHD: its footer at the end", fatBoot, goodFooter, ImageFormat::Vhd},
        {"a footer whose checksum fails", fatBoot, badFooter, ImageFormat::Raw},
        {"a footer cut short", fatBoot, std::span(goodFooter).first(511), ImageFormat::Raw},
        {"a FAT boot sector", fatBoot, fatBoot, ImageFormat::Raw},
        {"a logical evidence file (no disk inside)", Bytes("LVF\x09\x0d\x0a\xff\x00"sv), {}, ImageFormat::Raw},
        {"an E01 signature one byte off", Bytes("EVF\x09\x0d\x0a\xfe\x00"sv), {}, ImageFormat::Raw},
        {"a signature cut short", Bytes("QFI"sv), {}, ImageFormat::Raw},
        {"nothing", {}, {}, ImageFormat::Raw},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecognizeImageFormat(c.head, c.tail), c.expected) << c.what;
}

TEST(ImageLibraryText, IsTheCauseWithoutTheFunctionsName)
{
    struct Case {
        const char* backtrace;
        const char* expected;
    };
    // Of several lines the first one counts, as it holds the cause. The function's name and the
    // closing full stop go, while a later colon, as before the path, stays. Words with spaces
    // before a colon are no function name, so the third text is kept whole apart from its line
    // break.
    const Case cases[] = {
        {"libcfile_file_open_with_error_code: no such file: /x/disk-flat.vmdk.\n"
         "libvmdk_handle_open_extent_data_files: unable to open extent data file: disk-flat.vmdk.\n",
         "no such file: /x/disk-flat.vmdk"},
        {"libvhdi_file_footer_read_data: unsupported signature.", "unsupported signature"},
        {"unable to read: no function named\n", "unable to read: no function named"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::CauseOfBacktrace(c.backtrace), c.expected) << c.backtrace;
}

TEST(ParentFile, IsFoundAsTheImagesToolFindsIt)
{
    TempDir dir;
    fs::create_directories(dir.path() / "vms" / "child");
    // The contents don't matter, the files only have to exist: "../missing.qcow2" gives empty text
    // because nothing is there.
    for (const fs::path& file : {dir.path() / "vms" / "base.qcow2", dir.path() / "vms" / "child" / "beside.vhd"})
        std::ofstream(file) << "x";
    // This file is never created; only its folder is needed to resolve the stored names.
    const std::string child = (dir.path() / "vms" / "child" / "disk.img").string();
    const std::string base = (dir.path() / "vms" / "base.qcow2").string();
    const std::string beside = (dir.path() / "vms" / "child" / "beside.vhd").string();
    struct Case {
        std::string stored;
        std::string expected;
    };
    // The results are clean absolute paths: "../base.qcow2", seen from vms/child, comes back as
    // the path of vms/base.qcow2 without the "..".
    const Case cases[] = {
        {"../base.qcow2", base},
        {base, base},
        {"beside.vhd", beside},
        {".\\beside.vhd", beside},
        {"C:\\Hyper-V\\beside.vhd", beside}, // another machine's path: its last part, beside the child
        {"D:/vms/beside.vhd", beside},
        {"../missing.qcow2", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::FindParentFile(child, c.stored), c.expected) << c.stored;
}

// A raw disk of 4 MiB whose every 8-byte word holds its own offset, so that a byte read from
// the wrong place shows; and the same disk in each format, made by the formats' own tools.
class ImageFiles : public ::testing::Test {
protected:
    // 4194304 bytes, or 8192 sectors, which makes 128 chunks of the size below.
    static constexpr std::size_t kDiskBytes = 4u << 20;
    static constexpr std::size_t kChunkBytes = 64 * 512; // ewfacquire's chunk: 64 sectors

    // Runs once before the first test of the suite, which is why everything it fills is static.
    // The tests share the raw disk and its bytes and must not change either.
    static void SetUpTestSuite()
    {
        dir_ = new TempDir("quendel-images");
        raw_ = dir_->path() / "disk.raw";
        content_.resize(kDiskBytes);
        // No two words are alike, so a chunk's bytes occur at one place of the disk only. The
        // checksum test relies on this to find its chunk inside the E01 file.
        for (std::size_t at = 0; at < kDiskBytes; at += 8) {
            const std::uint64_t word = at;
            std::memcpy(content_.data() + at, &word, 8);
        }
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before an outside tool reads it.
        std::ofstream(raw_, std::ios::binary)
            .write(reinterpret_cast<const char*>(content_.data()), static_cast<std::streamsize>(content_.size()));
        // Asked once and remembered, so that a missing tool doesn't have to be started again for
        // every image.
        haveQemu_ = RunCommand("qemu-img --version");
        haveEwf_ = RunCommand("ewfacquire -V");
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    // The disk converted by qemu-img; empty when qemu-img is missing.
    static fs::path Qemu(const std::string& name, const std::string& options)
    {
        // An image that exists is returned without running the tool, whatever the options say. A
        // name must therefore always go with the same options, and a test that damages or removes
        // files needs a name of its own.
        const fs::path image = dir_->path() / name;
        if (!fs::exists(image) &&
            (!haveQemu_ || !RunCommand("qemu-img convert -f raw " + options + " " + Quoted(raw_) + " " + Quoted(image))))
            return {};
        return image;
    }
    // The disk acquired by ewfacquire into NAME.E01 (and further segments); empty when it is missing.
    static fs::path Ewf(const std::string& name, const std::string& options = "")
    {
        // ewfacquire takes the target without its extension and adds .E01 itself. The extension is
        // appended here, not replaced, so a dot in the name would survive. As in Qemu, an existing
        // image is used again.
        const fs::path base = dir_->path() / name;
        fs::path first = base;
        first += ".E01";
        if (!fs::exists(first) &&
            (!haveEwf_ || !RunCommand("ewfacquire -u -q " + options + " -t " + Quoted(base) + " " + Quoted(raw_))))
            return {};
        return first;
    }

    // A pointer, so the folder is made when the suite starts and removed from use in
    // TearDownTestSuite, not when the program loads.
    static TempDir* dir_;
    static fs::path raw_;
    static std::vector<std::byte> content_;
    static bool haveQemu_;
    static bool haveEwf_;
};

TempDir* ImageFiles::dir_ = nullptr;
fs::path ImageFiles::raw_;
std::vector<std::byte> ImageFiles::content_;
bool ImageFiles::haveQemu_ = false;
bool ImageFiles::haveEwf_ = false;

TEST_F(ImageFiles, EveryFormatReadsEveryByteAsTheRawDiskHoldsIt)
{
    struct Case {
        fs::path image;
        ImageFormat format;
        const char* variant;
    };
    // The images are made while this array is being filled. An empty path marks a format whose
    // tool is missing or failed, and the loop passes over it. For the VHDs, force_size=on keeps
    // the exact size, which qemu-img would otherwise round to a disk geometry.
    const Case cases[] = {
        {raw_, ImageFormat::Raw, ""},
        {Ewf("plain"), ImageFormat::Ewf, "EnCase 6"},
        {Ewf("compressed", "-c deflate:best"), ImageFormat::Ewf, "EnCase 6"},
        {Ewf("segmented", "-S 1048576"), ImageFormat::Ewf, "EnCase 6"},
        {Qemu("dynamic.vhd", "-O vpc -o force_size=on"), ImageFormat::Vhd, "dynamic"},
        {Qemu("fixed.vhd", "-O vpc -o subformat=fixed,force_size=on"), ImageFormat::Vhd, "fixed"},
        {Qemu("disk.vhdx", "-O vhdx"), ImageFormat::Vhdx, "dynamic"},
        {Qemu("sparse.vmdk", "-O vmdk"), ImageFormat::Vmdk, "monolithicSparse"},
        {Qemu("flat.vmdk", "-O vmdk -o subformat=monolithicFlat"), ImageFormat::Vmdk, "monolithicFlat"},
        {Qemu("stream.vmdk", "-O vmdk -o subformat=streamOptimized"), ImageFormat::Vmdk, "streamOptimized"},
        {Qemu("disk.qcow2", "-O qcow2"), ImageFormat::Qcow, "version 3"},
        {Qemu("compressed.qcow2", "-O qcow2 -c"), ImageFormat::Qcow, "version 3"},
    };
    int made = 0;
    for (const Case& c : cases) {
        if (c.image.empty())
            continue;
        ++made;
        SCOPED_TRACE(c.image.filename().string());
        Result<std::unique_ptr<SectorSource>> opened = OpenSource(c.image.string());
        ASSERT_TRUE(opened) << opened.error().text;
        SectorSource& source = **opened;
        const ImageInfo* info = source.Image();
        // A raw disk has no image information at all, so a null pointer is the expected answer for
        // it and stands for Raw with an empty variant.
        EXPECT_EQ(info == nullptr ? ImageFormat::Raw : info->format, c.format);
        EXPECT_EQ(info == nullptr ? "" : info->variant, c.variant);
        // Must hold before the reads below, whose offsets are worked out from kDiskBytes.
        ASSERT_EQ(source.Size(), kDiskBytes);
        // Pieces that start and end inside sectors and chunks, and one past the end.
        std::vector<std::byte> read(kDiskBytes);
        // Odd, so the starts drift through sectors and chunks. The disk takes 42 pieces: 41 full
        // ones reach 4100123, and the last has 94181 bytes.
        constexpr std::size_t kPiece = 100'003;
        for (std::size_t at = 0; at < kDiskBytes; at += kPiece) {
            const std::size_t count = std::min(kPiece, kDiskBytes - at);
            const ReadResult result = source.ReadAt(at, std::span(read).subspan(at, count));
            ASSERT_EQ(result.bytes, count) << "at " << at << ": " << source.ErrorText(result.error);
        }
        EXPECT_TRUE(read == content_);
        std::array<std::byte, 512> past{};
        // Asks for 512 bytes where 100 are left. A read over the end is short but no error, which
        // lets a caller tell the end of the disk from a failed read.
        const ReadResult end = source.ReadAt(kDiskBytes - 100, past);
        EXPECT_EQ(end.bytes, 100u);
        EXPECT_EQ(end.error, 0);
    }
    // The raw disk is always there, so a count of one means that no converted image was tested.
    if (made == 1)
        GTEST_SKIP() << "qemu-img and ewfacquire are missing";
}

TEST_F(ImageFiles, AnEvidenceFileSaysWhatTheExaminerEntered)
{
    // The options set, in this order, the case number, evidence number, examiner, description and
    // notes, and ask for a SHA-1 besides the MD5.
    const fs::path image = Ewf("described", "-C 2027-114 -E HD-3 -e \"A. Examiner\" -D \"laptop disk\" -N none -d sha1");
    if (image.empty())
        GTEST_SKIP() << "ewfacquire is missing";
    fs::path second = image;
    second.replace_extension(".E02");
    Result<std::unique_ptr<SectorSource>> opened = OpenSource(image.string());
    ASSERT_TRUE(opened) << opened.error().text;
    const ImageInfo* info = (*opened)->Image();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->caseNumber, "2027-114");
    EXPECT_EQ(info->evidenceNumber, "HD-3");
    EXPECT_EQ(info->examiner, "A. Examiner");
    EXPECT_EQ(info->description, "laptop disk");
    EXPECT_EQ(info->notes, "none");
    // Only the length is checked, since the time is that of the test run; the form in the example
    // has 19 characters.
    EXPECT_EQ(info->acquisitionDate.size(), 19u) << info->acquisitionDate; // 2027-01-05T05:37:03
    std::string md5;
    ASSERT_TRUE(RunCommand("md5sum " + Quoted(raw_), &md5));
    // md5sum prints the digest, then the file's name; the first 32 characters are the digest, as
    // the first 40 are for SHA-1 below. Both are taken from the raw disk, so the stored values
    // must describe the disk and not the E01 file.
    EXPECT_EQ(info->md5, md5.substr(0, 32));
    std::string sha1;
    ASSERT_TRUE(RunCommand("sha1sum " + Quoted(raw_), &sha1));
    EXPECT_EQ(info->sha1, sha1.substr(0, 40));
    EXPECT_EQ(info->files, std::vector<std::string>{image.string()});
    EXPECT_FALSE(info->incomplete);
}

// Every byte of the disk read carefully: what could not be read, in ranges, and the rest.
struct CarefulCopy {
    std::vector<std::byte> bytes;
    std::vector<ByteRange> unreadable;
    std::string firstError;
};

// Reads in blocks of 1 MiB, as far as the source's size goes. A failed part doesn't end the loop:
// it is noted and the reading goes on behind it.
CarefulCopy ReadAllCarefully(SectorSource& source)
{
    CarefulCopy copy;
    copy.bytes.resize(static_cast<std::size_t>(source.Size()));
    // One log for all blocks, so the ranges cover the whole disk and the first error is the first
    // of the entire pass.
    UnreadableRanges log;
    constexpr std::size_t kBlock = 1u << 20;
    for (std::size_t at = 0; at < copy.bytes.size(); at += kBlock)
        ReadCarefully(source, at, std::span(copy.bytes).subspan(at, std::min(kBlock, copy.bytes.size() - at)), &log);
    copy.unreadable = log.Ranges();
    copy.firstError = log.FirstError();
    return copy;
}

TEST_F(ImageFiles, AChunkThatFailsItsChecksumReadsAsAFailedReadOfThatChunk)
{
    // This image is changed on disk, so no other test may use its name.
    const fs::path good = Ewf("damaged");
    if (good.empty())
        GTEST_SKIP() << "ewfacquire is missing";
    // The chunk of the disk's bytes from 1 MiB on, found in the file (chunks are stored as they
    // are), gets one byte changed.
    constexpr std::size_t kDamaged = 1u << 20;
    std::vector<char> file(fs::file_size(good));
    std::fstream stream(good, std::ios::in | std::ios::out | std::ios::binary);
    stream.read(file.data(), static_cast<std::streamsize>(file.size()));
    const auto chunk = reinterpret_cast<const char*>(content_.data()) + kDamaged;
    // Finds where the container keeps the chunk; this works only because the image is made without
    // compression.
    const auto found = std::search(file.begin(), file.end(), chunk, chunk + kChunkBytes);
    ASSERT_NE(found, file.end());
    stream.seekp(found - file.begin() + 1000);
    // XOR with a value other than zero is sure to change the byte. The place is 1000 bytes into
    // the chunk, well inside its 32768, so the data is hit and not the stored checksum.
    stream.put(static_cast<char>(*(found + 1000) ^ 0x5A));
    // Brings the change to disk before the image is opened.
    stream.close();

    Result<std::unique_ptr<SectorSource>> opened = OpenSource(good.string());
    ASSERT_TRUE(opened) << opened.error().text;
    const CarefulCopy copy = ReadAllCarefully(**opened);
    // One bad byte costs its whole chunk: exactly one range, from 1048576 on and 32768 bytes long.
    EXPECT_EQ(copy.unreadable, (std::vector<ByteRange>{{kDamaged, kChunkBytes}}));
    EXPECT_NE(copy.firstError.find(std::strerror(EIO)), std::string::npos) << copy.firstError;
    EXPECT_NE(copy.firstError.find("checksum"), std::string::npos) << copy.firstError;
    // The rest as it was; the chunk as zeros, never its damaged bytes.
    std::vector<std::byte> expected = content_;
    std::fill_n(expected.begin() + kDamaged, kChunkBytes, std::byte{0});
    EXPECT_TRUE(copy.bytes == expected);
}

// Segments of 1 MiB split the disk over several files. The third is removed before the set is
// opened, so the gap lies in the middle and the first two segments stay readable.
TEST_F(ImageFiles, ASegmentThatIsMissingMakesTheSetIncompleteAndItsBytesUnreadable)
{
    const fs::path first = Ewf("gapped", "-S 1048576");
    if (first.empty())
        GTEST_SKIP() << "ewfacquire is missing";
    fs::path third = first;
    third.replace_extension(".E03");
    ASSERT_TRUE(fs::exists(third));
    fs::remove(third);
    Result<std::unique_ptr<SectorSource>> opened = OpenSource(first.string());
    ASSERT_TRUE(opened) << opened.error().text;
    const ImageInfo* info = (*opened)->Image();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->incomplete);
    EXPECT_EQ(info->files.size(), 2u); // the segments before the gap
    const CarefulCopy copy = ReadAllCarefully(**opened);
    ASSERT_FALSE(copy.unreadable.empty());
    // Everything from the gap on is lost, and nothing before it.
    const std::uint64_t lost = copy.unreadable.front().offset;
    EXPECT_GT(lost, 0u);
    EXPECT_EQ(copy.unreadable.back().End(), kDiskBytes);
    EXPECT_TRUE(std::equal(copy.bytes.begin(), copy.bytes.begin() + static_cast<std::ptrdiff_t>(lost), content_.begin()));
#if !defined(__SANITIZE_ADDRESS__)
    // libewf loses the memory of each chunk of a missing segment that it reads: the source asks
    // it for them no more than finding where they begin takes, however often they are read.
    const auto inUse = [] {
        // Bytes in use on the heap plus those in separately mapped blocks, as large allocations go
        // to the latter. Under AddressSanitizer another allocator is at work and these counters
        // say nothing, hence the condition around this part.
        const struct mallinfo2 now = ::mallinfo2();
        return static_cast<std::int64_t>(now.uordblks + now.hblkhd);
    };
    const std::int64_t before = inUse();
    for (int pass = 0; pass < 20; ++pass)
        ReadAllCarefully(**opened);
    // Twenty passes may add less than 8 MiB, about 419430 bytes or 12 chunks each. Asking the
    // library for the missing chunks again in every pass would go well past that.
    EXPECT_LT(inUse() - before, std::int64_t{8} << 20);
#endif
}

TEST_F(ImageFiles, AnOverlayIsReadThroughItsBackingFiles)
{
    const fs::path base = Qemu("base.qcow2", "-O qcow2");
    if (base.empty())
        GTEST_SKIP() << "qemu-img is missing";
    fs::create_directories(dir_->path() / "snapshots");
    const fs::path overlay = dir_->path() / "snapshots" / "overlay.qcow2";
    // The backing name is stored relative to the overlay's folder, not to the working directory,
    // which is why it begins with "../". Below, parents must hold the resolved path.
    ASSERT_TRUE(RunCommand("qemu-img create -q -f qcow2 -b ../base.qcow2 -F qcow2 " + Quoted(overlay)));
    // Within one cluster, and across clusters (64 KiB) from inside one.
    ASSERT_TRUE(RunCommand("qemu-io -c 'write -P 0x5a 65536 4096' -c 'write -P 0x33 200000 70000' " + Quoted(overlay)));
    {
        // The block closes the source before its backing file is renamed.
        Result<std::unique_ptr<SectorSource>> opened = OpenSource(overlay.string());
        ASSERT_TRUE(opened) << opened.error().text;
        const ImageInfo* info = (*opened)->Image();
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->parents, std::vector<std::string>{base.string()});
        const CarefulCopy copy = ReadAllCarefully(**opened);
        EXPECT_TRUE(copy.unreadable.empty()) << copy.firstError;
        std::vector<std::byte> expected = content_;
        std::fill_n(expected.begin() + 65536, 4096, std::byte{0x5a});
        std::fill_n(expected.begin() + 200000, 70000, std::byte{0x33});
        EXPECT_TRUE(copy.bytes == expected);
    }
    // Without its backing file the overlay holds only what changed: it is not read at all.
    fs::rename(base, dir_->path() / "moved.qcow2");
    Result<std::unique_ptr<SectorSource>> orphan = OpenSource(overlay.string());
    // Put back before the checks, so that a failing one can't leave the base away from its place.
    fs::rename(dir_->path() / "moved.qcow2", base);
    ASSERT_FALSE(orphan);
    // Code 0 means that no system error lies behind the failure; the text alone carries the
    // reason.
    EXPECT_EQ(orphan.error().code, 0);
    EXPECT_NE(orphan.error().text.find("its backing file \"../base.qcow2\" is not there"), std::string::npos)
        << orphan.error().text;
}

TEST_F(ImageFiles, WhatKeepsAnImageFromBeingReadIsSaidInTheLibrarysWords)
{
    const fs::path qcow = Qemu("whole.qcow2", "-O qcow2");
    const fs::path vmdk = Qemu("described.vmdk", "-O vmdk -o subformat=monolithicFlat");
    if (qcow.empty() || vmdk.empty())
        GTEST_SKIP() << "qemu-img is missing";
    // 300 bytes keep the signature, so the file is still taken for qcow2 and fails later, when
    // libqcow reads the header.
    const fs::path cut = dir_->path() / "cut.qcow2";
    ASSERT_TRUE(RunCommand("head -c 300 " + Quoted(qcow) + " > " + Quoted(cut)));
    // The descriptor without the extent file it names.
    const fs::path lone = dir_->path() / "lone";
    // A folder of its own, since the extent file is looked for beside the descriptor and would be
    // found in the original place.
    fs::create_directories(lone);
    fs::copy_file(vmdk, lone / "described.vmdk");
    const fs::path newer = dir_->path() / "newer.Ex01";
    // The length is given because the data contains zero bytes: 8 of signature and 8 more.
    std::ofstream(newer, std::ios::binary).write("EVF2\r\n\x81\0\1\0\0\0\0\0\0\0", 16);
    struct Case {
        fs::path image;
        std::string begins;
        std::string holds;
    };
    const Case cases[] = {
        {cut, "Cannot open the qcow2 image \"" + cut.string() + "\": libqcow: ", "header"},
        {lone / "described.vmdk", "Cannot open the VMDK image", "described-flat.vmdk"},
        {newer, "Cannot open the Ex01 image", "second version of the format"},
    };
    for (const Case& c : cases) {
        Result<std::unique_ptr<SectorSource>> opened = OpenSource(c.image.string());
        ASSERT_FALSE(opened) << c.image;
        EXPECT_EQ(opened.error().code, 0);
        // rfind with position 0 tests only the start of the text, so the message must begin with
        // these words; the next line looks for the others anywhere.
        EXPECT_EQ(opened.error().text.rfind(c.begins, 0), 0u) << opened.error().text;
        EXPECT_NE(opened.error().text.find(c.holds), std::string::npos) << opened.error().text;
    }
    Result<std::unique_ptr<SectorSource>> missing = OpenSource((dir_->path() / "nothing.E01").string());
    ASSERT_FALSE(missing);
    // A file that doesn't exist keeps its system error, unlike the images above, which exist but
    // can't be understood.
    EXPECT_EQ(missing.error().code, ENOENT);
}

// The scan and an on-demand read of the window share one source: their reads take turns
// (libewf's reads at an offset are a seek and a read, and two at once corrupt its state).
TEST_F(ImageFiles, TwoThreadsReadOneImageAtOnce)
{
    for (const fs::path& image : {Ewf("shared"), Qemu("shared.qcow2", "-O qcow2 -c")}) {
        if (image.empty())
            continue;
        SCOPED_TRACE(image.filename().string());
        Result<std::unique_ptr<SectorSource>> opened = OpenSource(image.string());
        ASSERT_TRUE(opened) << opened.error().text;
        SectorSource& source = **opened;
        // One counter per thread, so they need no lock. They are compared only after both threads
        // have been joined.
        std::array<int, 2> wrong{};
        std::vector<std::thread> readers;
        for (int t = 0; t < 2; ++t) {
            readers.emplace_back([&, t] {
                // Fixed seeds, 1 and 2, give each thread its own sequence of offsets and make a
                // run repeatable.
                std::mt19937 random(static_cast<unsigned>(t + 1));
                std::vector<std::byte> piece(3000);
                for (int i = 0; i < 3000; ++i) {
                    // The remainder is taken first, then the offset is rounded down to a multiple
                    // of 8. The largest is 4191296, and 3000 bytes from there end at 4194296,
                    // still inside the disk, so a short read is always a failure.
                    const std::size_t at = random() % (kDiskBytes - piece.size()) & ~std::size_t{7};
                    if (source.ReadAt(at, piece).bytes != piece.size() ||
                        std::memcmp(piece.data(), content_.data() + at, piece.size()) != 0)
                        ++wrong[static_cast<std::size_t>(t)];
                }
            });
        }
        for (std::thread& reader : readers)
            reader.join();
        EXPECT_EQ(wrong, (std::array<int, 2>{0, 0}));
    }
}

// libblkid reads only descriptors: the table of an image in another format comes from a copy
// of the sectors a table can lie in, and must read as the raw disk's.
TEST(ListPartitions, ReadsTheTableOfASourceThatIsNoFileAsOfItsRawDisk)
{
    if (!RunCommand("sfdisk --version"))
        GTEST_SKIP() << "sfdisk is missing";
    TempDir dir;
    struct Layout {
        const char* name;
        const char* table;
    };
    // The MBR layout has an extended partition over sectors 8192 to 49151, and the three after it
    // start inside. Their tables lie along the disk and not only in its first sector, so a copy of
    // the start alone would miss them. GPT covers the other kind of table.
    const Layout layouts[] = {
        {"mbr", "label: dos\nstart=2048, size=4096, type=6\nstart=8192, size=40960, type=5\n"
                "start=10240, size=4096, type=7\nstart=16384, size=4096, type=b\nstart=22528, size=2048, type=c\n"},
        {"gpt", "label: gpt\nstart=2048, size=8192, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"
                "start=12288, size=8192, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n"},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const fs::path disk = dir.path() / layout.name;
        // sfdisk writes only the table; the rest of the 32 MiB stays a hole in the file. The
        // partitions hold no file systems, and only the table is compared.
        ASSERT_TRUE(RunCommand("truncate -s 32M " + Quoted(disk) + " && printf '" + layout.table + "' | sfdisk -q " +
                               Quoted(disk)));
        std::ifstream in(disk, std::ios::binary);
        std::vector<std::byte> bytes(fs::file_size(disk));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        DiskPartitions fromFile;
        DiskPartitions fromMemory;
        std::string error;
        ASSERT_TRUE(ListPartitions(disk.string(), fromFile, error)) << error;
        // Takes over the bytes, so the vector is not to be used after this.
        MemorySource memory(std::move(bytes));
        ASSERT_TRUE(ListPartitions(memory, fromMemory, error)) << error;
        // Two empty lists would also be equal, so the file must give at least one partition for
        // the comparison to mean something.
        ASSERT_FALSE(fromFile.partitions.empty());
        EXPECT_EQ(fromMemory.table, fromFile.table);
        ASSERT_EQ(fromMemory.partitions.size(), fromFile.partitions.size());
        for (std::size_t i = 0; i < fromFile.partitions.size(); ++i) {
            const DiskPartition& a = fromFile.partitions[i];
            const DiskPartition& b = fromMemory.partitions[i];
            // Ties the fields together to compare all five in one check: number, start, length,
            // type and whether it is logical.
            EXPECT_EQ(std::tie(a.number, a.start, a.length, a.type, a.logical),
                      std::tie(b.number, b.start, b.length, b.type, b.logical));
        }
    }
}

} // namespace
