#include "ntfs/ntfs_file_data.h"

#include <algorithm>

#include "ntfs/compressed_reader.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_record.h"
#include "ntfs/ntfs_volume.h"
#include "util/text.h"

namespace quendel {

namespace {

// The initialized size of a non-resident attribute: bytes past it read as zeros.
constexpr std::size_t kInitializedSize = 0x38;

// Before each piece of an NTFS value: false when the copy ends here (all wanted, a stop, or
// the rest past the initialized size, left as zeros).
bool NextPiece(DataSink& sink, std::uint64_t initialized, WorkerControl& control)
{
    if (sink.end >= sink.Wanted())
        return false;
    control.PassPauseGate();
    if (control.StopRequested()) {
        sink.cut = DataSink::Cut::Stopped;
        return false;
    }
    if (sink.end >= initialized) {
        sink.Skip(sink.Wanted() - sink.end); // past the initialized size: zeros
        return false;
    }
    return true;
}

void CopyCompressed(ntfs::NTFSVolume& volume, const ntfs::Attribute& data, const std::vector<ntfs::Run>& runs,
                    std::uint64_t initialized, DataSink& sink, std::span<std::byte> buffer, WorkerControl& control)
{
    // Unit by unit through the decoder, which keeps the last unit it decoded; sparse units,
    // and what could not be read or decoded, come out as zeros.
    ntfs::CompressedReader reader(volume, data, runs);
    while (NextPiece(sink, initialized, control)) {
        const std::uint64_t at = sink.end;
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), std::min(initialized, sink.Wanted()) - at));
        const std::span<std::byte> piece = buffer.first(n);
        ntfs::CompressedReader::Report report;
        if (!reader.Read(at, piece, &report)) {
            if (StoppedDuringRead(sink, control))
                return;
            sink.Damaged("parts could not be read or decompressed and were " + std::string(sink.zerosText));
            for (const ByteRange& range : report.damaged)
                sink.unreadable += range.length;
        }
        if (!sink.Put(piece))
            return;
        ShowCopyProgress(sink, control);
    }
}

} // namespace

ntfs::Attribute ScannedNTFSData(ntfs::NTFSVolume& volume, const TFileInfo& file, std::vector<std::byte>& record,
                                ntfs::AttributeFinder& finder, std::vector<std::uint16_t>& stream, std::string& why)
{
    bool matches = false;
    ntfs::Attribute data;
    stream.clear();
    const std::string_view ownName = FileNamePart(file.Name, file.StreamLength);
    if (volume.ReadMFTRecord(file.Id, record) && ntfs::HasFileSignature(ByteView(record))) {
        // Every name of the record, those its attribute list keeps in other records too.
        for (const ntfs::Attribute& fileName : finder.FindAll(ByteView(record), ntfs::attribute::kFileName)) {
            const ByteView value = fileName.Value();
            const unsigned length = value.U8(ntfs::filename::kNameLength);
            if (!value.Fits(ntfs::filename::kName, 2 * static_cast<std::size_t>(length)))
                continue;
            std::vector<std::uint16_t> units(length);
            for (unsigned u = 0; u < length; ++u)
                units[u] = value.U16(ntfs::filename::kName + 2 * u);
            if (Utf16ToUtf8(units) == ownName) {
                matches = true;
                break;
            }
        }
        if (matches && file.StreamLength != 0) {
            stream = ntfs::StreamNamed(ByteView(record), finder, StreamNamePart(file.Name, file.StreamLength));
            if (stream.empty()) {
                why = "its file's record no longer holds the stream";
                return data;
            }
        }
        if (matches)
            data = finder.FindNamed(ByteView(record), ntfs::attribute::kData, stream);
    }
    if (!matches)
        why = "its record now holds another file";
    else if (!data.Valid())
        why = kNoDataAttribute;
    return data;
}

void CopyNTFSData(ntfs::NTFSVolume& volume, const ntfs::DataRuns& extents, DataSink& sink, std::span<std::byte> buffer,
                  WorkerControl& control)
{
    const ntfs::Attribute& data = extents.first;
    sink.claimed = data.DataSize();
    if (!data.NonResident()) {
        const ByteView value = data.Value();
        sink.length = std::min<std::uint64_t>(value.size(), sink.claimed);
        if (sink.length < sink.claimed)
            sink.Damaged("its record holds " + ByteCountText(sink.length) + " of it");
        sink.Put(value.span().first(static_cast<std::size_t>(std::min(sink.length, sink.Wanted()))));
        return;
    }
    const std::uint64_t clusterSize = volume.ClusterSize();
    const std::uint64_t totalClusters = volume.TotalClusters();
    // Clusters past the volume's end are not the file's, even when the source goes on there
    // (a partition followed by another): a run is cut at the end, what it lost is unmapped.
    // Runs whose byte offsets cannot be expressed are dropped.
    std::vector<ntfs::Run> runs;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> lost; // bytes of runs cut at the volume's end
    for (ntfs::Run run : extents.list.runs) {
        if (run.length == 0 || run.vcn > UINT64_MAX / clusterSize - run.length)
            continue;
        if (!run.sparse && (run.lcn >= totalClusters || run.length > totalClusters - run.lcn)) {
            const std::uint64_t inside = run.lcn >= totalClusters ? 0 : totalClusters - run.lcn;
            lost.emplace_back((run.vcn + inside) * clusterSize, (run.vcn + run.length) * clusterSize);
            run.length = inside;
            if (run.length == 0)
                continue;
        }
        runs.push_back(run);
    }
    std::sort(runs.begin(), runs.end(), [](const ntfs::Run& a, const ntfs::Run& b) { return a.vcn < b.vcn; });
    {
        // Runs that map a cluster twice give the file some bytes twice, or more times: what
        // comes out can be far larger than what the volume holds of it.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> clusters; // first, end
        for (const ntfs::Run& run : runs)
            if (!run.sparse)
                clusters.emplace_back(run.lcn, run.lcn + run.length);
        std::sort(clusters.begin(), clusters.end());
        for (std::size_t k = 1; k < clusters.size(); ++k) {
            if (clusters[k].first < clusters[k - 1].second) {
                sink.Damaged("its runs map the same clusters more than once, so parts of it repeat other parts");
                break;
            }
            clusters[k].second = std::max(clusters[k].second, clusters[k - 1].second);
        }
    }
    // The file gets no more than its runs reach: what lies past them is nowhere on the volume.
    // A sparse run counts only inside the allocated size: past it, it holds nothing of the file.
    const ByteView header = data.Bytes();
    const std::uint64_t allocated =
        header.Fits(ntfs::attribute::kAllocatedSize, 8) ? header.U64(ntfs::attribute::kAllocatedSize) : UINT64_MAX;
    std::uint64_t mappedEnd = 0;
    for (const ntfs::Run& run : runs) {
        const std::uint64_t end = (run.vcn + run.length) * clusterSize;
        mappedEnd = std::max(mappedEnd, run.sparse ? std::min(end, allocated) : end);
    }
    sink.length = std::min(sink.claimed, mappedEnd);
    if (sink.length < sink.claimed) {
        // Cut short: nothing stands for the bytes past the length. Why, in the words of the
        // first cause that holds: the runs went on past the volume's end, the list of runs
        // lost its end, or the size is more than the runs ever held.
        const bool pastEnd = std::any_of(lost.begin(), lost.end(), [&](const auto& range) {
            return range.second > sink.length && range.first < sink.claimed;
        });
        const std::string kept = " (" + ByteCountText(sink.length) + " " + std::string(sink.keptText) + ")";
        if (pastEnd)
            sink.Damaged("parts of it lie past the volume's end" + kept);
        else if (!extents.complete || extents.list.damaged)
            sink.Damaged("parts of its list of clusters are missing" + kept);
        else
            sink.Damaged("its runs hold " + ByteCountText(sink.length) + " of the " + ByteCountText(sink.claimed) + " it claims");
    }
    if (sink.length == 0 && sink.claimed != 0) {
        sink.cut = DataSink::Cut::NoData;
        return;
    }
    const std::uint64_t initialized =
        header.Fits(kInitializedSize, 8) ? std::min(header.U64(kInitializedSize), sink.length) : sink.length;
    if (data.Compressed()) {
        CopyCompressed(volume, data, runs, initialized, sink, buffer, control);
        return;
    }

    // The value as a stream over the runs: sparse runs, unmapped gaps and bytes past the
    // initialized size are zeros; only mapped clusters are read.
    std::size_t next = 0; // the first run that may hold the current offset
    while (NextPiece(sink, initialized, control)) {
        const std::uint64_t at = sink.end;
        while (next < runs.size() && (runs[next].vcn + runs[next].length) * clusterSize <= at)
            ++next;
        if (next == runs.size() || runs[next].vcn * clusterSize > at) {
            const std::uint64_t gapEnd = next == runs.size() ? sink.length : std::min(sink.length, runs[next].vcn * clusterSize);
            // The gap's zeros, said with their cause: the runs' start is missing from the
            // list, a run was cut at the volume's end, or nothing maps them.
            const bool cutAtEnd = std::any_of(lost.begin(), lost.end(),
                                              [&](const auto& range) { return range.first < gapEnd && at < range.second; });
            if (at / clusterSize < data.FirstVCN())
                sink.Damaged("parts of its list of clusters are missing, " + std::string(sink.zerosText));
            else if (cutAtEnd)
                sink.Damaged("parts of it lie past the volume's end, " + std::string(sink.zerosText));
            else
                sink.Damaged("parts of it are mapped nowhere, " + std::string(sink.zerosText));
            sink.Skip(gapEnd - at);
            continue;
        }
        const ntfs::Run& run = runs[next];
        const std::uint64_t runEnd = std::min((run.vcn + run.length) * clusterSize, initialized);
        if (run.sparse) {
            sink.Skip(runEnd - at);
            continue;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), std::min(runEnd, sink.Wanted()) - at));
        const std::span<std::byte> piece = buffer.first(n);
        std::vector<ByteRange> bad;
        if (!volume.ReadRunBytes(runs, at, piece, &bad)) {
            if (StoppedDuringRead(sink, control))
                return;
            sink.Damaged("parts could not be read and were " + std::string(sink.zerosText));
            for (const ByteRange& range : bad)
                sink.unreadable += range.length;
        }
        if (!sink.Put(piece))
            return;
        ShowCopyProgress(sink, control);
    }
}

} // namespace quendel
