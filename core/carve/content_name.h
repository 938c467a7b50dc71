#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "carve/carve_bytes.h"

namespace quendel {

// The longest name taken from a file's content, in bytes of UTF-8.
inline constexpr std::size_t kContentNameMost = 96;

// Text from a file's content made fit to be a file name: invalid UTF-8 and control characters
// dropped, "/" and "\" replaced by "_", runs of blanks joined into one space, blanks and dots
// trimmed at both ends (so the name is never "." or ".." nor hidden), cut to kContentNameMost
// bytes at a character's boundary. Empty when nothing is left.
std::string SafeContentName(std::string_view text);

// Text in Windows-1252 (the code page of most Office summaries and ID3v1 tags) as UTF-8.
std::string Latin1ToUtf8(std::string_view text);

// UTF-16 text (big- or little-endian) as UTF-8; lone surrogates become "?".
std::string Utf16BytesToUtf8(std::string_view bytes, bool bigEndian);

// The name a TIFF structure's EXIF gives a photo: its date and time (DateTimeOriginal, else
// DateTime) and its camera (Model, led by the Make's first word when the Model does not name
// it): "20240501_123045_Canon EOS 80D". tiffStart is the TIFF header's offset ("II*\0" or
// "MM\0*"); offsets in it count from there. Empty when it holds neither.
std::string ExifName(CarveCursor& cursor, std::uint64_t tiffStart);

} // namespace quendel
