// Runs every carving validator over the input as the bytes being carved, and the two-piece
// search where a find does not validate whole. Stops on a find that reaches past the input,
// a valid find that does not validate again as the same file when the bytes end at its end, a
// name that is not a safe file name, or two pieces that do not validate when joined.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "carve/content_name.h"
#include "carve/registry.h"
#include "fuzz_support.h"

namespace {

using namespace quendel;

void CheckName(const std::string& name)
{
    fuzz::Require(fuzz::IsUtf8(name), "content name is not UTF-8");
    fuzz::Require(name.size() <= kContentNameMost, "content name too long");
    fuzz::Require(name != "." && name != ".." && name.find('/') == std::string::npos, "content name leaves its folder");
    fuzz::Require(name.find('\\') == std::string::npos && EscapeControls(name) == name,
                  "content name holds a control character");
}

void CheckAt(const Validator& validator, CarveBytes& bytes, std::uint64_t start, std::uint64_t size)
{
    const CarveFind find = validator.Validate(bytes, start, size);
    if (std::getenv("QUENDEL_FUZZ_VERBOSE") != nullptr)
        std::fprintf(stderr, "%s at %llu: %s, %llu bytes (fault at %llu) %s\n", std::string(validator.Extension()).c_str(),
                     static_cast<unsigned long long>(start), find.valid ? "valid" : "broken",
                     static_cast<unsigned long long>(find.length), static_cast<unsigned long long>(find.failedAt),
                     find.reason.c_str());
    fuzz::Require(find.length <= size - start, "a find reaches past the input");
    fuzz::Require(find.valid ? find.failedAt == find.length : find.failedAt >= find.length,
                  "fault before what was proven");
    fuzz::Require(find.valid || !find.reason.empty(), "a broken find without a reason");
    fuzz::Require(!find.valid || find.reason.empty(), "a valid find with a reason");
    fuzz::Require(!find.extension.empty(), "a find without an extension");
    if (find.valid) {
        // What the validator proved is the file: the same bytes, ending at its end, validate
        // to the same length.
        const CarveFind again = validator.Validate(bytes, start, start + find.length);
        fuzz::Require(again.valid && again.length == find.length, "a valid find does not stand on its own bytes");
        CheckName(validator.ContentName(bytes, start, find.length));
        return;
    }
    TwoPieceLimits limits;
    limits.blockSize = 64;
    limits.maxEnds = 4;
    limits.maxGapBlocks = 32;
    limits.maxAttempts = 64;
    limits.maxBytesWalked = 1u << 22;
    const TwoPieceFind split = validator.FindTwoPieces(bytes, start, size, find, limits);
    fuzz::Require(split.attempts <= limits.maxAttempts, "the two-piece search tried more than its limit");
    if (!split.found)
        return;
    fuzz::Require(split.first.offset == start && split.first.End() <= split.second.offset &&
                      split.second.End() <= size && split.first.length > 0 && split.second.length > 0,
                  "two pieces out of place");
    fuzz::Require(split.find.valid && split.find.length == split.first.length + split.second.length,
                  "two pieces whose find is not their sum");
    SplicedCarveBytes joined(bytes, split.first.offset, split.first.length, split.second.offset);
    const CarveFind again = validator.Validate(joined, 0, split.find.length);
    fuzz::Require(again.valid && again.length == split.find.length, "two pieces that do not validate joined");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
    MemoryCarveBytes bytes(input);
    for (const Validator* validator : AllValidators()) {
        // Where a header matches in the first blocks (every 64 bytes), and at the start.
        for (std::uint64_t start = 0; start < size && start < 4096; start += 64) {
            const std::size_t want = std::min<std::size_t>(validator->HeaderBytes(), size - start);
            if (start != 0 && !validator->MatchesHeader(input.subspan(start, want)))
                continue;
            CheckAt(*validator, bytes, start, size);
        }
    }
    // Again with a run of bytes in the middle that cannot be read.
    if (size > 1) {
        MemoryCarveBytes failing(input, {{size / 2, 1ull + data[0] * 16ull}});
        for (const Validator* validator : AllValidators())
            CheckAt(*validator, failing, 0, size);
    }
    return 0;
}
