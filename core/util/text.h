#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quendel {

// Appends one Unicode code point to a UTF-8 string.
void AppendUtf8(std::string& out, char32_t codePoint);

// UTF-16 code units (little-endian order already applied) to UTF-8. A unit that cannot be
// converted (a lone surrogate) becomes "?".
std::string Utf16ToUtf8(std::span<const std::uint16_t> units);

// One byte of code page 437 (the vfat default for short names) as UTF-8.
void AppendCp437(std::string& out, std::uint8_t byte);

// The key by which sibling folders are ordered: the text upper-cased character by
// character, compared byte-wise afterwards (UTF-8 keeps code-point order).
std::string UpperKey(std::string_view utf8);

// The characters of UTF-8 text; a byte that starts no valid sequence counts as one character
// of its own value.
std::u32string CodePoints(std::string_view utf8);

// Text from a volume made safe for a terminal, as `ls -b` shows names: control characters
// (C0, DEL and the C1 range U+0080..U+009F) become escapes ("\n", "\t", "\r", "\e",
// "\x7f", "\u0085"...), and a backslash is doubled so that the escapes are unambiguous.
// A name holding an escape sequence can then neither retitle nor clear the terminal, and one
// holding a newline cannot forge a line.
std::string EscapeControls(std::string_view utf8);

// Removes leading and trailing characters with a code of 32 or less (the trimming of the
// fixed-width texts of boot sectors).
std::string_view TrimControlAndBlanks(std::string_view text);

} // namespace quendel
