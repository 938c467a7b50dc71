#pragma once

// What the validators share: their factories (for the registry) and small helpers over the
// cursor.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "carve/carve_bytes.h"
#include "carve/validator.h"
#include "util/bytes.h"

namespace quendel {

std::unique_ptr<Validator> MakeJpegValidator();
std::unique_ptr<Validator> MakePngValidator();
std::unique_ptr<Validator> MakeGifValidator();
std::unique_ptr<Validator> MakeBmpValidator();
std::unique_ptr<Validator> MakeTiffValidator();
std::unique_ptr<Validator> MakeIsoMediaValidator();
std::unique_ptr<Validator> MakeRiffValidator();
std::unique_ptr<Validator> MakeMp3Validator();
std::unique_ptr<Validator> MakePdfValidator();
std::unique_ptr<Validator> MakeZipValidator();
std::unique_ptr<Validator> MakeOle2Validator();
std::unique_ptr<Validator> MakeRtfValidator();
std::unique_ptr<Validator> MakeSqliteValidator();
std::unique_ptr<Validator> MakeGzipValidator();
std::unique_ptr<Validator> MakeSevenZipValidator();
std::unique_ptr<Validator> MakeRarValidator();
std::unique_ptr<Validator> MakePeValidator();
std::unique_ptr<Validator> MakeHtmlValidator();
std::unique_ptr<Validator> MakeXmlValidator();
std::unique_ptr<Validator> MakeTextValidator();

inline bool HeadStartsWith(std::span<const std::byte> head, std::string_view literal, std::size_t at = 0)
{
    if (at > head.size() || literal.size() > head.size() - at)
        return false;
    for (std::size_t i = 0; i < literal.size(); ++i)
        if (static_cast<char>(head[at + i]) != literal[i])
            return false;
    return true;
}

// True when the cursor holds the literal at the offset.
bool CursorHas(CarveCursor& cursor, std::uint64_t offset, std::string_view literal);

// CRC-32 (zlib's) of [offset, offset + length); nullopt when any byte is not there.
std::optional<std::uint32_t> CursorCrc32(CarveCursor& cursor, std::uint64_t offset, std::uint64_t length,
                                         std::uint32_t crc = 0);

// Up to `most` bytes at the offset as text (stops where the bytes stop).
std::string CursorText(CarveCursor& cursor, std::uint64_t offset, std::size_t most);

// The offset of the first occurrence of the literal in [from, to), or nullopt.
std::optional<std::uint64_t> CursorFind(CarveCursor& cursor, std::uint64_t from, std::uint64_t to,
                                        std::string_view literal);

// Result of inflating a raw deflate stream (no zlib or gzip wrapper) that starts at an offset.
struct InflateOutcome {
    bool complete = false;      // the stream's final block ended
    std::uint64_t consumed = 0; // compressed bytes up to the stream's end (or the fault)
    std::uint64_t produced = 0; // bytes it inflated to
    std::uint32_t crc = 0;      // CRC-32 of those bytes
};

// Inflates without keeping the output; keep (when given) receives its first bytes, up to
// keepMost. Reads nothing at or past the cursor's limit; stops when more than maxOutput bytes
// come out.
InflateOutcome InflateRaw(CarveCursor& cursor, std::uint64_t offset, std::string* keep = nullptr,
                          std::size_t keepMost = 0, std::uint64_t maxOutput = UINT64_MAX);

} // namespace quendel
