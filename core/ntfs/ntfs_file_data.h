#pragma once

// How a found NTFS file's bytes come out of the volume: its $DATA found again in its record as
// the scan saw it, and the copy of the value (resident, over its runs with holes and unmapped
// parts, or compressed) into a sink.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "results/file_info.h"
#include "util/bytes.h"
#include "util/worker_control.h"
#include "volume/data_sink.h"

namespace quendel {

namespace ntfs {
class Attribute;
class AttributeFinder;
struct DataRuns;
class NTFSVolume;
} // namespace ntfs

// Why ScannedNTFSData found nothing when the record is the file's but has no $DATA.
inline constexpr std::string_view kNoDataAttribute = "it holds no data";

// The $DATA of the file the scan saw, looked up in its record as the volume holds it now:
// the record must still carry the file's name and, for a named stream's entry, the stream
// (whose UTF-16 name goes into stream; it stays empty for the file's own data). record and
// finder hold what the data needs (finder built for file.Id over the volume). Empty with why
// set when there is none.
ntfs::Attribute ScannedNTFSData(ntfs::NTFSVolume& volume, const TFileInfo& file, std::vector<std::byte>& record,
                                ntfs::AttributeFinder& finder, std::vector<std::uint16_t>& stream, std::string& why);
// An NTFS value: resident, over its runs (sparse runs, unmapped parts and bytes past the
// initialized size as zeros), or compressed (decompressed).
void CopyNTFSData(ntfs::NTFSVolume& volume, const ntfs::DataRuns& extents, DataSink& sink, std::span<std::byte> buffer,
                  WorkerControl& control);

} // namespace quendel
