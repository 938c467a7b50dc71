// The content check: a name's extension against libmagic's reading of the file's first bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/support/ntfs_image_builder.h"
#include "scan/content_check.h"

using namespace quendel;

namespace {

std::vector<std::byte> Raw(std::string_view text)
{
    std::vector<std::byte> out(text.size());
    std::memcpy(out.data(), text.data(), text.size());
    return out;
}

// Real headers: a JFIF JPEG's start, a whole 1x1 PNG's signature and IHDR, a PDF's start,
// and a whole ZIP archive as zip(1) writes it (one stored file, "t.txt").
const std::vector<std::byte> kJpeg = test::HexBytes("ff d8 ff e0 00 10 4a 46 49 46 00 01 01 00 00 01 00 01 00 00");
const std::vector<std::byte> kPng =
    test::HexBytes("89 50 4e 47 0d 0a 1a 0a 00 00 00 0d 49 48 44 52 00 00 00 01 00 00 00 01 08 06 00 00 00 1f 15 c4 89");
const std::vector<std::byte> kPdf = Raw("%PDF-1.4\n1 0 obj\n<<>>\nendobj\n");
const std::vector<std::byte> kZip = test::HexBytes(
    "504b03040a00000000008926905d20303a36060000000600000005001c00742e74787455540900030219226b0219226b75780b0001040000"
    "0000040000000068656c6c6f0a504b01021e030a00000000008926905d20303a360600000006000000050018000000000001000000a48100"
    "000000742e74787455540500030219226b75780b000104000000000400000000504b050600000000010001004b000000450000000000");
const std::vector<std::byte> kGzip = test::HexBytes("1f 8b 08 00 00 00 00 00 00 03");
const std::vector<std::byte> kText = Raw("Minutes of the meeting, second draft.\nNothing was decided.\n");

// Bytes with no mark of any format.
std::vector<std::byte> Noise()
{
    std::vector<std::byte> out(4096);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::byte>((i * 131 + 400 + (i >> 8) * 3) & 0xFF);
    return out;
}

} // namespace

TEST(ContentCheck, TheExtensionIsHeldAgainstTheFirstBytes)
{
    struct Case {
        const char* name;
        std::vector<std::byte> bytes;
        ContentVerdict verdict;
        const char* reason = "";
    };
    const Case cases[] = {
        {"photo.jpg", kJpeg, ContentVerdict::Matches},
        {"PHOTO.JPEG", kJpeg, ContentVerdict::Matches},
        {"photo.JPG", kText, ContentVerdict::Differs, "content does not match .jpg"},
        {"photo.jpg", kPng, ContentVerdict::Differs, "content does not match .jpg"},
        {"photo.jpg", Noise(), ContentVerdict::Differs, "content does not match .jpg"},
        {"image.png", kPng, ContentVerdict::Matches},
        {"image.png", kJpeg, ContentVerdict::Differs, "content does not match .png"},
        {"paper.pdf", kPdf, ContentVerdict::Matches},
        {"paper.pdf", kZip, ContentVerdict::Differs, "content does not match .pdf"},
        {"bundle.zip", kZip, ContentVerdict::Matches},
        {"report.docx", kZip, ContentVerdict::Matches},
        {"report.docx", kPdf, ContentVerdict::Differs, "content does not match .docx"},
        {"backup.tar.gz", kGzip, ContentVerdict::Matches},
        {"notes.txt", kText, ContentVerdict::Matches},
        {"notes.txt", kPng, ContentVerdict::Differs, "content does not match .txt"},
        {"setup.exe", kText, ContentVerdict::Differs, "content does not match .exe"},
        // Overwritten or wiped: zeros, whatever the extension promises.
        {"wiped.jpg", std::vector<std::byte>(4096), ContentVerdict::Differs, "content is zeros"},
        {"wiped.txt", std::vector<std::byte>(10), ContentVerdict::Differs, "content is zeros"},
        // Nothing promised, nothing to read, or a format libmagic cannot tell from its start.
        {"data.xyz", kText, ContentVerdict::Unknown},
        {"data.xyz", std::vector<std::byte>(4096), ContentVerdict::Unknown},
        {"README", kJpeg, ContentVerdict::Unknown},
        {".jpg", kText, ContentVerdict::Unknown},
        {"empty.jpg", {}, ContentVerdict::Unknown},
        {"song.mp3", Noise(), ContentVerdict::Unknown},
    };
    ContentChecker checker;
    ASSERT_TRUE(checker.Usable()) << checker.Error();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ContentResult result = checker.Check(c.name, c.bytes);
        EXPECT_EQ(ContentVerdictText(result.verdict), std::string(ContentVerdictText(c.verdict))) << result.mime;
        EXPECT_EQ(result.reason, c.reason);
    }
}
