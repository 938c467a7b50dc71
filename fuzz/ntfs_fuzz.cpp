// libFuzzer target for the NTFS reader.
//
// The first byte chooses what the rest of the input is:
//   even: MFT records back to back (1024 bytes each, or 512 when bit 1 is set). Record 0 is
//         decoded: fixups, attribute walk, run lists and VCN mapping, attribute lookups that
//         follow attribute lists into the other records, the joined runs of its data, record
//         info.
//   odd:  a whole volume image, scanned by the scan job (opened as NTFS, as a partition of
//         that type is) with judging on into a results model, through a sink that checks
//         every entry; then the reader's own queries, and the reads a recovery makes for the
//         first files listed, checked against the bytes their runs place there. Whether
//         clusters are allocated is asked a word of the bitmap at a time and again cluster by
//         cluster, over the runs of those files and at the volume's ends: the answers must
//         agree.
//
// Anything the reader does with hostile bytes must end, stay in bounds and throw nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/lznt1.h"
#include "ntfs/ntfs_record.h"
#include "ntfs/ntfs_volume.h"
#include "ntfs/ntfs_volume_impl.h"
#include "results/results_model.h"
#include "scan/scan_job.h"

namespace {

using namespace quendel;
using namespace quendel::fuzz;
using namespace quendel::ntfs;

// Entries a scan may hand over before it is asked to stop.
constexpr std::uint64_t kMaxEntries = 50000;

// Serves the input's records by number, as the volume's live query would: fixups applied
// and the FILE signature present.
class InputRecords final : public RecordProvider {
public:
    InputRecords(std::span<const std::byte> bytes, std::size_t recordSize) : bytes_(bytes), recordSize_(recordSize) {}

    std::size_t Count() const { return bytes_.size() / recordSize_; }

    bool LiveRecord(std::uint32_t n, std::vector<std::byte>& out) override
    {
        if (n >= Count())
            return false;
        out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(n * recordSize_),
                   bytes_.begin() + static_cast<std::ptrdiff_t>((n + 1) * recordSize_));
        return ApplyFixups(out) && HasFileSignature(ByteView(out));
    }

private:
    std::span<const std::byte> bytes_;
    std::size_t recordSize_;
};

// Keeps the optimizer from dropping results that are otherwise unused.
volatile std::uint64_t sink;

void DecodeRecords(std::span<const std::byte> input, std::size_t recordSize)
{
    if (input.size() < recordSize)
        return;
    InputRecords records(input, recordSize);
    std::vector<std::byte> record(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(recordSize));
    if (!ApplyFixups(record))
        return;
    const ByteView view(record);
    sink = HasFileSignature(view);

    AttributeWalker walker(view);
    for (Attribute attr = walker.Next(); attr.Valid(); attr = walker.Next()) {
        sink = attr.Type() + attr.DataSize() + attr.AllocSize() + attr.Value().size();
        if (!attr.NonResident())
            continue;
        const RunList list = DecodeRuns(attr);
        sink = list.runs.size() + list.damaged;
        const std::uint64_t first = attr.FirstVCN();
        const std::uint64_t last = attr.LastVCN();
        for (const std::uint64_t vcn : {first, last, first + (last - first) / 2, last + 1}) {
            if (const auto mapping = VCNToLCN(attr, vcn))
                sink = mapping->lcn + mapping->clustersLeft;
        }
        for (const Run& run : list.runs) {
            if (const auto mapping = VCNToLCN(attr, run.vcn + run.length - 1))
                sink = mapping->lcn;
        }
    }

    AttributeFinder finder(&records);
    for (const std::uint32_t type : {0x10u, 0x20u, 0x30u, 0x80u, 0xB0u}) {
        for (unsigned occurrence = 0; occurrence < 4; ++occurrence) {
            const Attribute found = finder.Find(view, type, occurrence);
            if (found.Valid())
                sink = found.Type() + found.Value().size() + found.Runs().size();
        }
    }
    const DataRuns data = CollectDataRuns(view, 0, finder, &records);
    sink = data.list.runs.size() + data.complete + data.lastVCN;
    RecordInfo info;
    if (DecodeRecordInfo(view, finder, info)) {
        sink = info.names.size() + info.dataSize + info.created + info.modified;
        for (const RecordName& name : info.names)
            Require(IsUtf8(Utf16ToUtf8(name.name)), "a name does not convert to UTF-8");
        for (const RecordStream& stream : info.streams) {
            Require(!stream.name.empty() && IsUtf8(Utf16ToUtf8(stream.name)), "a stream's name is empty or no UTF-8");
            const DataRuns runs = CollectDataRuns(view, 0, finder, &records, stream.name);
            sink = runs.list.runs.size() + runs.complete + stream.dataSize;
        }
    }
}

// The one use of the results model: the scan's entries placed in it. Every file handed over
// is listed in some folder. Returns the first files, for the reads a recovery makes.
std::vector<TFileInfo> ScanIntoModel(ScanJob& job)
{
    ResultsModel model;
    model.DeclareIdSpace(job.IdSpace());
    ModelFeeder feeder(model);
    WorkerControl control;
    control.SetJudging(true);
    CheckingSink checker(control, kMaxEntries, &feeder);
    (void)job.Run(checker, control);
    std::size_t nodes = 0;
    std::size_t files = 0;
    model.ForEachNode([&](FolderHandle node) {
        Require(model.AbsoluteIndex(node) == static_cast<std::int64_t>(nodes), "a walk and the absolute index disagree");
        ++nodes;
        for (FileHandle file = model.FirstFile(node); file != kNoFile; file = model.NextFile(file))
            ++files;
    });
    Require(nodes == model.NodeCount(), "a folder node cannot be reached from the top level");
    Require(files == checker.FileItems(), "the model holds another number of files than were handed over");
    return checker.FirstFiles();
}

// Clusters asked about one at a time; anything outside the volume counts as allocated.
bool AnyUsedOneByOne(NTFSVolume& volume, std::uint64_t first, std::uint64_t count)
{
    for (std::uint64_t k = 0; k < count; ++k) {
        if (first > UINT64_MAX - k || volume.IsClusterUsed(first + k))
            return true;
    }
    return false;
}

void CompareClusterQueries(NTFSVolume& volume, std::uint64_t first, std::uint64_t count)
{
    count = std::min<std::uint64_t>(count, 1024);
    Require(volume.AnyClusterUsed(first, count) == AnyUsedOneByOne(volume, first, count),
            "AnyClusterUsed disagrees with the bitmap bit by bit");
}

// The bytes of a value as its runs place them, found the slow way: each cluster's run by a
// walk over all runs, each byte taken from the image. Sparse, unmapped, outside the volume or
// past the image's end: zero.
std::vector<std::byte> ValueBytesOneByOne(std::span<const std::byte> image, const NTFSVolume& volume,
                                          const std::vector<Run>& runs, std::uint64_t offset, std::size_t size)
{
    std::vector<std::byte> out(size);
    const std::uint64_t clusterSize = volume.ClusterSize();
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint64_t position = offset + i;
        const std::uint64_t vcn = position / clusterSize;
        for (const Run& run : runs) {
            if (vcn < run.vcn || vcn - run.vcn >= run.length)
                continue;
            const std::uint64_t into = vcn - run.vcn;
            if (!run.sparse && run.lcn < volume.TotalClusters() && into < volume.TotalClusters() - run.lcn) {
                const std::uint64_t byte = (run.lcn + into) * clusterSize + position % clusterSize;
                if (byte < image.size())
                    out[i] = image[static_cast<std::size_t>(byte)];
            }
            break;
        }
    }
    return out;
}

// What a recovery reads for a file the scan listed: its record again, the runs of its data
// joined over its extension records, and the first and last bytes of the data through them,
// which must be the bytes the runs place there.
void ReadAsRecovery(std::span<const std::byte> image, NTFSVolume& volume, const TFileInfo& file)
{
    std::vector<std::byte> record;
    if (!volume.ReadMFTRecord(file.Id, record) || !HasFileSignature(ByteView(record)))
        return;
    AttributeFinder finder(&volume, file.Id);
    sink = finder.Find(ByteView(record), attribute::kFileName, 1).Value().size();
    const std::vector<std::uint16_t> stream = StreamNamed(ByteView(record), finder, StreamNamePart(file.Name, file.StreamLength));
    const DataRuns data = CollectDataRuns(ByteView(record), file.Id, finder, &volume, stream);
    if (!data.first.Valid() || !data.first.NonResident())
        return;
    for (const Run& run : data.list.runs) {
        if (!run.sparse)
            CompareClusterQueries(volume, run.lcn, run.length);
    }
    constexpr std::size_t kPiece = 4096;
    const std::uint64_t size = data.first.DataSize();
    for (const std::uint64_t offset : {std::uint64_t{0}, size > kPiece ? size - kPiece : 0}) {
        std::vector<std::byte> piece(kPiece);
        sink = volume.ReadRunBytes(data.list.runs, offset, piece);
        Require(piece == ValueBytesOneByOne(image, volume, data.list.runs, offset, kPiece),
                "ReadRunBytes gives other bytes than the runs place there");
    }
}

void ScanVolume(std::span<const std::byte> input)
{
    ScanJob::Target target;
    target.path = "fuzz";
    target.fileSystem = FileSystemType::NTFS;
    ScanJob::Failure failure;
    const auto job = ScanJob::Open(DiskWith(input), target, failure);
    if (!job)
        return;
    const std::vector<TFileInfo> files = ScanIntoModel(*job);

    // The reader's own queries, on a reader of its own as a recovery takes one. It shares what
    // the scan's open read, which must be what an open of the same bytes reads.
    const RecoverySource source = job->ForRecovery();
    const std::unique_ptr<Volume> reader = source.volume->Reader();
    auto* opened = dynamic_cast<NtfsVolumeImpl*>(reader.get());
    Require(opened != nullptr, "the reader of an NTFS volume is not one");
    NTFSVolume* volume = &opened->Ntfs();
    std::string error;
    const auto again = NTFSVolume::Open(source.volume->Bytes(), error);
    Require(again != nullptr, "a volume the scan opened does not open again");
    const auto sameRun = [](const Run& a, const Run& b) {
        return a.vcn == b.vcn && a.length == b.length && a.lcn == b.lcn && a.sparse == b.sparse;
    };
    Require(volume->ClusterSize() == again->ClusterSize() && volume->RecordSize() == again->RecordSize() &&
                volume->TotalClusters() == again->TotalClusters() && volume->RecordCount() == again->RecordCount() &&
                std::equal(volume->MFTRuns().begin(), volume->MFTRuns().end(), again->MFTRuns().begin(),
                           again->MFTRuns().end(), sameRun) &&
                volume->Damage() == again->Damage(),
            "a reader's geometry differs from the volume's opened again");
    for (std::uint64_t n = 0; n < std::min<std::uint64_t>(volume->RecordCount(), 4096); ++n)
        Require(volume->IsMFTRecordUsed(n) == again->IsMFTRecordUsed(n), "a reader's MFT bitmap differs from the volume's");
    std::vector<std::byte> record;
    for (std::uint32_t n = 0; n < 8; ++n) {
        sink = volume->LiveRecord(n, record);
        sink = volume->IsMFTRecordUsed(n) + volume->IsClusterUsed(n);
    }
    const std::uint64_t clusters = volume->TotalClusters();
    for (const std::uint64_t first : {std::uint64_t{0}, clusters / 2, clusters - std::min<std::uint64_t>(clusters, 70),
                                      clusters - 1, clusters})
        CompareClusterQueries(*volume, first, 200);
    for (const TFileInfo& file : files)
        ReadAsRecovery(input, *volume, file);
}

// The bytes as a compression unit's stored chunks, into a unit of 64 KiB: the output ends
// where the result says, and zeros follow.
void DecompressUnit(std::span<const std::byte> stored)
{
    std::vector<std::byte> out(16 * ntfs::kLZNT1ChunkSize, std::byte{0x5A});
    const ntfs::LZNT1Result result = ntfs::DecompressLZNT1(stored, out);
    Require(result.length <= out.size(), "a decoded unit is longer than its buffer");
    const std::size_t zerosFrom = result.ok ? result.length : std::min(out.size(), result.chunks * ntfs::kLZNT1ChunkSize);
    Require(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(zerosFrom), out.end(), [](std::byte b) { return b == std::byte{0}; }),
            "bytes past the decoded chunks are not zero");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::span<const std::byte> rest = AsBytes(data + 1, size - 1);
    if (data[0] & 1) {
        ScanVolume(rest);
    } else {
        DecodeRecords(rest, (data[0] & 2) ? 512 : 1024);
        DecompressUnit(rest);
    }
    return 0;
}
