#include "volume/entry_reader.h"

#include <algorithm>
#include <cstring>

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

EntryReader::EntryReader(const RecoverySource& source) : volume_(source.volume->Reader()) {}

EntryReader::~EntryReader() = default;

bool EntryReader::Copy(const TFileInfo& entry, DataSink& sink, std::span<std::byte> buffer, WorkerControl& control,
                       std::string& problem)
{
    LocatedData located = volume_->Locate(entry, control);
    if (located.outcome != LocatedData::Outcome::Found) {
        problem = std::move(located.why);
        return false;
    }
    located.data->Copy(sink, buffer, control);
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
    if (buffer_.empty())
        buffer_.resize(kReadPiece);
    // No more than the limit is ever read: the buffer bounds each piece, the sink the rest.
    const std::span<std::byte> buffer(buffer_.data(), std::min(buffer_.size(), std::max<std::size_t>(limit, 1)));

    HeadSink sink(limit);
    if (!Copy(entry, sink, buffer, control, out.problem))
        return out;
    // The size the volume gives now: on NTFS the record's own, where the scan may have taken
    // the entry's from a name.
    out.size = sink.claimed;
    out.truncated = out.size > limit;
    out.bytes = std::move(sink.Bytes());
    out.damaged = !sink.damage.empty();
    out.problem = sink.damage;
    return out;
}

EntryReadCheck EntryReader::CheckData(const TFileInfo& entry, WorkerControl& control)
{
    EntryReadCheck out;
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
