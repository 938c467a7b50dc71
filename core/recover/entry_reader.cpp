#include "recover/entry_reader.h"

#include <algorithm>
#include <cstring>

#include "fat/fat32.h"
#include "ntfs/ntfs_record.h"
#include "ntfs/ntfs_volume.h"
#include "recover/file_data.h"

namespace quendel {

namespace {

constexpr std::size_t kReadPiece = 1 << 20; // data are read in pieces of up to 1 MiB

// Keeps the bytes up to the limit; holes and unmapped parts become zeros there.
class HeadSink final : public DataSink {
public:
    explicit HeadSink(std::size_t limit) : limit_(limit)
    {
        showProgress = false;
        zerosText = "taken as zeros";
        keptText = "on the volume";
    }

    bool Put(std::span<const std::byte> bytes) override
    {
        const std::size_t room = Room();
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(room, bytes.size())));
        end += bytes.size();
        return true;
    }
    void Skip(std::uint64_t n) override
    {
        bytes_.resize(bytes_.size() + static_cast<std::size_t>(std::min<std::uint64_t>(Room(), n)));
        end += n;
    }
    std::uint64_t Wanted() const override { return std::min<std::uint64_t>(length, limit_); }

    std::vector<std::byte>& Bytes() { return bytes_; }

private:
    std::size_t Room() const
    {
        const std::uint64_t wanted = Wanted();
        return bytes_.size() >= wanted ? 0 : static_cast<std::size_t>(wanted - bytes_.size());
    }

    std::size_t limit_;
    std::vector<std::byte> bytes_;
};

// Counts the bytes and keeps none.
class CheckSink final : public DataSink {
public:
    CheckSink()
    {
        zerosText = "taken as zeros";
        keptText = "on the volume";
    }
    bool Put(std::span<const std::byte> bytes) override
    {
        end += bytes.size();
        return true;
    }
    void Skip(std::uint64_t n) override { end += n; }
};

} // namespace

EntryReader::EntryReader(RecoverySource source) : source_(std::move(source)) {}

EntryReader::~EntryReader() = default;

bool EntryReader::Open(std::string& error)
{
    if (!tried_) {
        tried_ = true;
        if (source_.fileSystem == FileSystemType::NTFS)
            ntfs_ = ntfs::NTFSVolume::Open(source_.volume, openError_);
        else
            fat_ = TFAT32::Create(source_.volume, 0, openError_);
    }
    error = openError_;
    return fat_ || ntfs_;
}

bool EntryReader::Copy(const TFileInfo& entry, DataSink& sink, std::span<std::byte> buffer, WorkerControl& control,
                       std::string& problem)
{
    if (ntfs_) {
        std::vector<std::byte> record;
        ntfs::AttributeFinder finder(ntfs_.get(), entry.Id);
        std::vector<std::uint16_t> stream;
        const ntfs::Attribute data = ScannedNTFSData(*ntfs_, entry, record, finder, stream, problem);
        if (!data.Valid())
            return false;
        CopyNTFSData(*ntfs_, ntfs::CollectDataRuns(ByteView(record), entry.Id, finder, ntfs_.get(), stream), sink, buffer,
                     control);
    } else {
        const FatPlan plan = PlanFATFile(*fat_, entry, &control);
        if (plan.length == 0 && entry.Size > 0) {
            problem = plan.damage;
            return false;
        }
        CopyFATFile(*fat_, plan, sink, buffer, control);
    }
    if (sink.cut == DataSink::Cut::Stopped) {
        problem = "stopped";
        return false;
    }
    if (sink.cut == DataSink::Cut::NoData) {
        problem = sink.damage;
        return false;
    }
    return true;
}

EntryBytes EntryReader::ReadHead(const TFileInfo& entry, std::size_t limit, WorkerControl& control)
{
    EntryBytes out;
    out.size = static_cast<std::uint64_t>(std::max<std::int64_t>(entry.Size, 0));
    out.truncated = out.size > limit;
    std::string error;
    if (!Open(error)) {
        out.problem = error.empty() ? "the volume cannot be opened" : error;
        return out;
    }
    if (buffer_.empty())
        buffer_.resize(kReadPiece);
    // No more than the limit is ever read: the buffer bounds each piece, the sink the rest.
    const std::span<std::byte> buffer(buffer_.data(), std::min(buffer_.size(), std::max<std::size_t>(limit, 1)));

    HeadSink sink(limit);
    if (!Copy(entry, sink, buffer, control, out.problem))
        return out;
    // NTFS: the record's own size; the entry's may be one the scan took from a name.
    if (ntfs_) {
        out.size = sink.claimed;
        out.truncated = out.size > limit;
    }
    out.bytes = std::move(sink.Bytes());
    out.damaged = !sink.damage.empty();
    out.problem = sink.damage;
    return out;
}

EntryReadCheck EntryReader::CheckData(const TFileInfo& entry, WorkerControl& control)
{
    EntryReadCheck out;
    std::string error;
    if (!Open(error)) {
        out.problem = error.empty() ? "the volume cannot be opened" : error;
        return out;
    }
    if (buffer_.empty())
        buffer_.resize(kReadPiece);
    CheckSink sink;
    if (!Copy(entry, sink, buffer_, control, out.problem))
        return out;
    out.read = true;
    out.unreadable = sink.unreadable;
    out.damage = sink.damage;
    return out;
}

std::string UnreadableClause(const EntryReadCheck& check)
{
    if (!check.read || check.unreadable == 0)
        return "";
    return "; " + std::to_string(check.unreadable) + " of its bytes cannot be read (a recovery writes zeros there)";
}

EntryBytes ReadEntryHead(const RecoverySource& source, const TFileInfo& entry, std::size_t limit, WorkerControl& control)
{
    EntryReader reader(source);
    return reader.ReadHead(entry, limit, control);
}

} // namespace quendel
