#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quendel {

// The size text of the file list: "" for a negative size, "%u bytes" up to 1024,
// "%1.2f kb" above 1024, "%1.2f Mb" above 1 MiB, "%1.2f Gb" above 10 GiB, with the given
// decimal separator.
std::string FormatSize(std::int64_t size, std::string_view decimalPoint = ".");

// Reads a size text back: the number up to the first blank times the unit ("Gb", "Mb",
// "kb" anywhere in the text), truncated. Anything that does not read as a number gives 0.
std::int64_t ParseSize(std::string_view text, std::string_view decimalPoint = ".");

} // namespace quendel
