#pragma once

#include <cstdio>
#include <string>

namespace quendel::cli {

enum class SourceInfoFormat { Text, Json };

struct SourceInfoOptions {
    std::string source;
    SourceInfoFormat format = SourceInfoFormat::Text;
};

// Tells what a source is and what it says of itself: its format (raw, block device, E01,
// VHD, VHDX, VMDK, qcow2) with the variant, the size of the disk it holds, the sector size,
// the files it is read from, its parent images, and for evidence files what the examiner
// entered at the acquisition and the hashes stored then. Returns 0, or 1 when the source
// cannot be opened or out cannot be written.
int RunSourceInfo(const SourceInfoOptions& options, std::FILE* out = stdout);

} // namespace quendel::cli
