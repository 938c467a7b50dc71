#include "ntfs/ntfs_record.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "ntfs/ntfs_layout.h"
#include "util/text.h"

namespace quendel::ntfs {

namespace {

constexpr unsigned kMaxListDepth = 4;

// The UTF-16 units of the name of the attribute list entry at `at` (length bytes long);
// empty when it has none or it does not fit the entry.
std::vector<std::uint16_t> EntryName(ByteView entries, std::size_t at, std::size_t length)
{
    const std::size_t units = entries.U8(at + attribute_list::kNameLength);
    const std::size_t offset = entries.U8(at + attribute_list::kNameOffset);
    std::vector<std::uint16_t> name;
    if (units == 0 || offset > length || 2 * units > length - offset || !entries.Fits(at + offset, 2 * units))
        return name;
    name.resize(units);
    for (std::size_t k = 0; k < units; ++k)
        name[k] = entries.U16(at + offset + 2 * k);
    return name;
}

bool EntryNameIs(ByteView entries, std::size_t at, std::size_t length, std::span<const std::uint16_t> name)
{
    const std::size_t units = entries.U8(at + attribute_list::kNameLength);
    if (units != name.size())
        return false;
    if (units == 0)
        return true;
    const std::size_t offset = entries.U8(at + attribute_list::kNameOffset);
    if (offset > length || 2 * units > length - offset || !entries.Fits(at + offset, 2 * units))
        return false;
    for (std::size_t k = 0; k < units; ++k)
        if (entries.U16(at + offset + 2 * k) != name[k])
            return false;
    return true;
}

} // namespace

bool ApplyFixups(std::span<std::byte> record, bool* torn)
{
    const ByteView view(record);
    const std::size_t arrayOffset = view.U16(record::kUpdateSequenceOffset);
    const std::size_t count = view.U16(record::kUpdateSequenceCount);
    if (count == 0 || !view.Fits(arrayOffset, count * 2))
        return false;
    if ((count - 1) * record::kFixupStride > record.size())
        return false;
    const std::uint16_t sequence = view.U16(arrayOffset);
    bool mismatch = false;
    for (std::size_t i = 1; i < count; ++i) {
        const std::size_t target = i * record::kFixupStride - 2;
        mismatch = mismatch || view.U16(target) != sequence;
        std::memcpy(record.data() + target, record.data() + arrayOffset + 2 * i, 2);
    }
    if (torn != nullptr)
        *torn = mismatch;
    return true;
}

bool HasFileSignature(ByteView record)
{
    return record.Fits(0, 4) && record.U32(record::kSignature) == record::kFileSignature;
}

std::uint32_t Attribute::Type() const { return bytes_.U32(attribute::kType); }

bool Attribute::NonResident() const { return bytes_.U8(attribute::kNonResident) != 0; }

ByteView Attribute::Value() const
{
    if (NonResident())
        return ByteView();
    return bytes_.Sub(bytes_.U16(attribute::kValueOffset), bytes_.U32(attribute::kValueLength));
}

std::uint64_t Attribute::FirstVCN() const { return NonResident() ? bytes_.U64(attribute::kFirstVCN) : 0; }

std::uint64_t Attribute::LastVCN() const { return NonResident() ? bytes_.U64(attribute::kLastVCN) : 0; }

std::uint64_t Attribute::DataSize() const
{
    return NonResident() ? bytes_.U64(attribute::kDataSize) : bytes_.U32(attribute::kValueLength);
}

std::uint64_t Attribute::AllocSize() const
{
    return NonResident() ? bytes_.U64(attribute::kAllocatedSize) : bytes_.U32(attribute::kValueLength);
}

std::uint64_t Attribute::InitializedSize() const
{
    return NonResident() ? bytes_.U64(attribute::kInitializedSize) : bytes_.U32(attribute::kValueLength);
}

bool Attribute::Compressed() const
{
    return NonResident() && (bytes_.U16(attribute::kFlags) & attribute::kFlagCompressed) != 0;
}

unsigned Attribute::CompressionUnit() const { return NonResident() ? bytes_.U8(attribute::kCompressionUnit) : 0; }

ByteView Attribute::Runs() const
{
    if (!NonResident())
        return ByteView();
    const std::size_t offset = bytes_.U16(attribute::kRunsOffset);
    if (offset >= bytes_.size())
        return ByteView();
    return bytes_.Sub(offset, bytes_.size() - offset);
}

std::vector<std::uint16_t> Attribute::Name() const
{
    const std::size_t units = bytes_.U8(attribute::kNameLength);
    const std::size_t offset = bytes_.U16(attribute::kNameOffset);
    std::vector<std::uint16_t> name;
    if (units == 0 || !bytes_.Fits(offset, 2 * units))
        return name;
    name.resize(units);
    for (std::size_t k = 0; k < units; ++k)
        name[k] = bytes_.U16(offset + 2 * k);
    return name;
}

bool Attribute::NameIs(std::span<const std::uint16_t> name) const
{
    const std::size_t units = bytes_.U8(attribute::kNameLength);
    if (units != name.size())
        return false;
    const std::size_t offset = bytes_.U16(attribute::kNameOffset);
    if (units == 0)
        return true;
    if (!bytes_.Fits(offset, 2 * units))
        return false;
    for (std::size_t k = 0; k < units; ++k)
        if (bytes_.U16(offset + 2 * k) != name[k])
            return false;
    return true;
}

AttributeWalker::AttributeWalker(ByteView record) : record_(record), offset_(record.U16(record::kFirstAttribute)) {}

Attribute AttributeWalker::Next()
{
    if (!record_.Fits(offset_, 8))
        return Attribute();
    const std::uint32_t type = record_.U32(offset_ + attribute::kType);
    const std::uint32_t length = record_.U32(offset_ + attribute::kLength);
    if (type == attribute::kEnd || length < attribute::kResidentHeaderSize || !record_.Fits(offset_, length)) {
        offset_ = record_.size();
        return Attribute();
    }
    const ByteView bytes = record_.Sub(offset_, length);
    if (bytes.U8(attribute::kNonResident) != 0 && length < attribute::kNonResidentHeaderSize) {
        offset_ = record_.size();
        return Attribute();
    }
    offset_ += length;
    return Attribute(bytes);
}

RunList DecodeRuns(const Attribute& attr)
{
    RunList list;
    const ByteView runs = attr.Runs();
    std::uint64_t vcn = attr.FirstVCN();
    std::int64_t lcn = 0;
    std::size_t at = 0;
    while (true) {
        if (!runs.Fits(at, 1)) {
            list.damaged = true; // no end mark inside the attribute
            break;
        }
        const std::uint8_t header = runs.U8(at);
        if (header == 0)
            break;
        const unsigned lengthSize = header & 0x0F;
        const unsigned offsetSize = header >> 4;
        if (lengthSize == 0 || lengthSize > 8 || offsetSize > 8 || !runs.Fits(at + 1, lengthSize + offsetSize)) {
            list.damaged = true;
            break;
        }
        std::uint64_t length = 0;
        for (unsigned k = lengthSize; k-- > 0;)
            length = (length << 8) | runs.U8(at + 1 + k);
        std::uint64_t rawDelta = 0;
        for (unsigned k = offsetSize; k-- > 0;)
            rawDelta = (rawDelta << 8) | runs.U8(at + 1 + lengthSize + k);
        if (offsetSize > 0 && offsetSize < 8 && (runs.U8(at + lengthSize + offsetSize) & 0x80) != 0)
            rawDelta |= ~std::uint64_t{0} << (8 * offsetSize); // sign-extend
        const auto delta = static_cast<std::int64_t>(rawDelta);
        if (length == 0 || length > (UINT64_MAX >> 1) || vcn > UINT64_MAX - length) {
            list.damaged = true;
            break;
        }
        Run run;
        run.vcn = vcn;
        run.length = length;
        if (offsetSize == 0) {
            run.sparse = true;
        } else {
            if ((delta > 0 && lcn > INT64_MAX - delta) || (delta < 0 && lcn + delta < 0)) {
                list.damaged = true;
                break;
            }
            lcn += delta;
            run.lcn = static_cast<std::uint64_t>(lcn);
        }
        list.runs.push_back(run);
        vcn += length;
        at += 1 + lengthSize + offsetSize;
    }
    return list;
}

std::optional<Mapping> VCNToLCN(const Attribute& attr, std::uint64_t vcn)
{
    if (!attr.NonResident() || vcn < attr.FirstVCN() || vcn > attr.LastVCN())
        return std::nullopt;
    for (const Run& run : DecodeRuns(attr).runs) {
        if (vcn >= run.vcn && vcn - run.vcn < run.length) {
            const std::uint64_t within = vcn - run.vcn;
            return Mapping{run.sparse ? 0 : run.lcn + within, run.length - within};
        }
    }
    return std::nullopt;
}

std::uint64_t OwnReference(ByteView record, std::uint32_t number)
{
    return number | static_cast<std::uint64_t>(record.U16(record::kSequenceNumber)) << 48;
}

Attribute AttributeFinder::Find(ByteView record, std::uint32_t type, unsigned occurrence, bool followList)
{
    std::vector<std::uint32_t> visited;
    if (owner_)
        ownerReference_ = OwnReference(record, *owner_);
    return FindIn(record, owner_, type, occurrence, followList && provider_ != nullptr, 0, visited);
}

Attribute AttributeFinder::FindIn(ByteView record, std::optional<std::uint32_t> self, std::uint32_t type,
                                  unsigned occurrence, bool followList, unsigned depth,
                                  std::vector<std::uint32_t>& visited)
{
    const unsigned wanted = std::max(occurrence, 1u);
    unsigned matched = 0;
    Attribute list;
    AttributeWalker walker(record);
    for (Attribute attr = walker.Next(); attr.Valid(); attr = walker.Next()) {
        if (attr.Type() == type && ++matched == wanted)
            return attr;
        if (followList && attr.Type() == attribute::kAttributeList)
            list = attr;
    }
    if (!list.Valid() || depth >= kMaxListDepth)
        return Attribute();
    auto storage = std::make_unique<std::vector<std::byte>>();
    const ByteView entries = AttributeListEntries(list, provider_, *storage);
    fetched_.push_back(std::move(storage));
    std::size_t at = 0;
    while (entries.Fits(at, attribute_list::kMinimumLength)) {
        const std::uint16_t length = entries.U16(at + attribute_list::kLength);
        const std::uint32_t number = entries.U32(at + attribute_list::kReference);
        // The entry of an attribute held elsewhere: one naming another record than this one.
        // Attribute ids count per record (an extension's second attribute has id 1), so
        // they only stand in for that where the record's own number is not known.
        const bool elsewhere = self ? number != *self : entries.U16(at + attribute_list::kAttributeId) == 0;
        if (entries.U32(at + attribute_list::kType) == type && elsewhere) {
            if (std::find(visited.begin(), visited.end(), number) != visited.end())
                return Attribute();
            visited.push_back(number);
            auto fetched = std::make_unique<std::vector<std::byte>>();
            const bool got = owner_ ? provider_->ExtensionRecord(number, ownerReference_, *fetched)
                                    : provider_->LiveRecord(number, *fetched);
            if (!got)
                return Attribute();
            const ByteView other(*fetched);
            fetched_.push_back(std::move(fetched));
            return FindIn(other, number, type, wanted - matched, followList, depth + 1, visited);
        }
        if (length == 0)
            break;
        at += length;
    }
    return Attribute();
}

std::vector<Attribute> AttributeFinder::FindAll(ByteView record, std::uint32_t type)
{
    // A record with more names than this is damage.
    constexpr std::size_t kMaxRecordsVisited = 16;
    std::vector<Attribute> found;
    Attribute list;
    AttributeWalker walker(record);
    for (Attribute attr = walker.Next(); attr.Valid(); attr = walker.Next()) {
        if (attr.Type() == type)
            found.push_back(attr);
        else if (attr.Type() == attribute::kAttributeList)
            list = attr;
    }
    if (!list.Valid() || provider_ == nullptr)
        return found;
    if (owner_)
        ownerReference_ = OwnReference(record, *owner_);
    auto storage = std::make_unique<std::vector<std::byte>>();
    const ByteView entries = AttributeListEntries(list, provider_, *storage);
    fetched_.push_back(std::move(storage));
    std::vector<std::uint32_t> visited;
    if (owner_)
        visited.push_back(*owner_);
    for (std::size_t at = 0; entries.Fits(at, attribute_list::kMinimumLength);) {
        const std::uint16_t length = entries.U16(at + attribute_list::kLength);
        const std::uint32_t number = entries.U32(at + attribute_list::kReference);
        if (entries.U32(at + attribute_list::kType) == type && visited.size() < kMaxRecordsVisited &&
            std::find(visited.begin(), visited.end(), number) == visited.end()) {
            visited.push_back(number);
            auto fetched = std::make_unique<std::vector<std::byte>>();
            const bool got = owner_ ? provider_->ExtensionRecord(number, ownerReference_, *fetched)
                                    : provider_->LiveRecord(number, *fetched);
            if (got) {
                AttributeWalker other{ByteView(*fetched)};
                for (Attribute attr = other.Next(); attr.Valid(); attr = other.Next())
                    if (attr.Type() == type)
                        found.push_back(attr);
                fetched_.push_back(std::move(fetched));
            }
        }
        if (length == 0)
            break;
        at += length;
    }
    return found;
}

ByteView AttributeFinder::ListEntries(ByteView record)
{
    Attribute list;
    AttributeWalker walker(record);
    for (Attribute attr = walker.Next(); attr.Valid(); attr = walker.Next())
        if (attr.Type() == attribute::kAttributeList)
            list = attr;
    if (!list.Valid())
        return ByteView();
    if (!list.NonResident())
        return list.Value();
    const std::span<const std::byte> bytes = list.Bytes().span();
    if (!std::equal(bytes.begin(), bytes.end(), listAttribute_.begin(), listAttribute_.end())) {
        auto storage = std::make_unique<std::vector<std::byte>>();
        listEntries_ = AttributeListEntries(list, provider_, *storage);
        fetched_.push_back(std::move(storage));
        listAttribute_.assign(bytes.begin(), bytes.end());
    }
    return listEntries_;
}

ByteView AttributeFinder::Fetch(std::uint32_t n)
{
    if (provider_ == nullptr)
        return ByteView();
    auto fetched = std::make_unique<std::vector<std::byte>>();
    const bool got = owner_ ? provider_->ExtensionRecord(n, ownerReference_, *fetched) : provider_->LiveRecord(n, *fetched);
    if (!got)
        return ByteView();
    const ByteView view(*fetched);
    fetched_.push_back(std::move(fetched));
    return view;
}

Attribute AttributeFinder::FindNamed(ByteView record, std::uint32_t type, std::span<const std::uint16_t> name)
{
    Attribute later; // an extent of the name that does not start the value
    AttributeWalker walker(record);
    for (Attribute attr = walker.Next(); attr.Valid(); attr = walker.Next()) {
        if (attr.Type() != type || !attr.NameIs(name))
            continue;
        if (attr.FirstVCN() == 0)
            return attr;
        if (!later.Valid())
            later = attr;
    }
    if (provider_ == nullptr)
        return later;
    if (owner_)
        ownerReference_ = OwnReference(record, *owner_);
    const ByteView entries = ListEntries(record);
    // The extent that starts the value in another record n, if it is there.
    const auto startIn = [&](std::uint32_t n) {
        AttributeWalker other(Fetch(n));
        for (Attribute attr = other.Next(); attr.Valid(); attr = other.Next())
            if (attr.Type() == type && attr.NameIs(name) && attr.FirstVCN() == 0)
                return attr;
        return Attribute();
    };
    // The first other record an entry of the name names, for a list in which no entry
    // states the start VCN 0 (a damaged entry must not cost the file its first extent).
    std::optional<std::uint32_t> named;
    for (std::size_t at = 0; entries.Fits(at, attribute_list::kMinimumLength);) {
        const std::uint16_t length = entries.U16(at + attribute_list::kLength);
        const std::uint32_t number = entries.U32(at + attribute_list::kReference);
        if (entries.U32(at + attribute_list::kType) == type && EntryNameIs(entries, at, length, name) &&
            !(owner_ && number == *owner_)) {
            // The entry that starts the value: found there, or nowhere.
            if (entries.U64(at + attribute_list::kStartVCN) == 0) {
                const Attribute start = startIn(number);
                return start.Valid() ? start : later;
            }
            if (!named)
                named = number;
        }
        if (length == 0)
            break;
        at += length;
    }
    if (named) {
        if (const Attribute start = startIn(*named); start.Valid())
            return start;
    }
    return later;
}

std::vector<std::vector<std::uint16_t>> AttributeFinder::NamesOf(ByteView record, std::uint32_t type)
{
    std::vector<std::vector<std::uint16_t>> names;
    std::set<std::vector<std::uint16_t>> seen;
    const auto add = [&](std::vector<std::uint16_t> name) {
        if (!name.empty() && names.size() < kMaxNames && seen.insert(name).second)
            names.push_back(std::move(name));
    };
    AttributeWalker walker(record);
    for (Attribute attr = walker.Next(); attr.Valid(); attr = walker.Next())
        if (attr.Type() == type)
            add(attr.Name());
    if (provider_ == nullptr)
        return names;
    const ByteView entries = ListEntries(record);
    for (std::size_t at = 0; entries.Fits(at, attribute_list::kMinimumLength) && names.size() < kMaxNames;) {
        const std::uint16_t length = entries.U16(at + attribute_list::kLength);
        if (entries.U32(at + attribute_list::kType) == type)
            add(EntryName(entries, at, length));
        if (length == 0)
            break;
        at += length;
    }
    return names;
}

ByteView AttributeListEntries(const Attribute& list, RecordProvider* provider, std::vector<std::byte>& storage)
{
    if (!list.NonResident())
        return list.Value();
    if (provider == nullptr || !provider->NonResidentList(list, storage))
        return ByteView();
    return ByteView(storage);
}

DataRuns CollectDataRuns(ByteView record, std::uint32_t recordNumber, AttributeFinder& finder,
                         RecordProvider* provider, std::span<const std::uint16_t> stream)
{
    DataRuns result;
    result.first = finder.FindNamed(record, attribute::kData, stream);
    if (!result.first.Valid() || !result.first.NonResident())
        return result;
    result.list = DecodeRuns(result.first);
    result.lastVCN = result.first.LastVCN();

    // Further extents: the $DATA attributes of the name (none: the file's own data, else the
    // stream `stream`) that the list's entries of that type and name name, joined in the
    // order of the entries. An extent is matched by type and name in the record the entry
    // names; an entry's start VCN and attribute id only choose among several there, because
    // damage to a list entry must not cost the file the runs its extent still holds intact.
    const ByteView entries = finder.ListEntries(record);
    std::vector<std::byte> other;
    for (std::size_t at = 0; entries.Fits(at, attribute_list::kMinimumLength);) {
        const std::uint16_t length = entries.U16(at + attribute_list::kLength);
        if (entries.U32(at + attribute_list::kType) == attribute::kData && EntryNameIs(entries, at, length, stream)) {
            const std::uint64_t startVCN = entries.U64(at + attribute_list::kStartVCN);
            const std::uint16_t id = entries.U16(at + attribute_list::kAttributeId);
            const std::uint32_t number = entries.U32(at + attribute_list::kReference);
            // The VCN the next extent starts at; an extent that begins before it is one
            // already joined (the first one's own entry among them).
            if (result.lastVCN == UINT64_MAX)
                break;
            const std::uint64_t next = result.lastVCN + 1;
            ByteView holder = record;
            if (number != recordNumber) {
                bool torn = false;
                if (provider == nullptr ||
                    !provider->ExtensionRecord(number, OwnReference(record, recordNumber), other, &torn)) {
                    result.complete = false;
                    break;
                }
                result.torn = result.torn || torn;
                holder = ByteView(other);
            }
            // The extent the entry names exactly, else the one that goes on where the runs
            // so far end, else the one with the entry's id.
            Attribute extent;
            int best = 0;
            AttributeWalker extents(holder);
            for (Attribute attr = extents.Next(); attr.Valid(); attr = extents.Next()) {
                if (attr.Type() != attribute::kData || !attr.NonResident() || !attr.NameIs(stream) ||
                    attr.FirstVCN() < next)
                    continue;
                const int rank = attr.FirstVCN() == startVCN                ? 3
                                 : attr.FirstVCN() == next                  ? 2
                                 : attr.Bytes().U16(attribute::kId) == id ? 1
                                                                            : 0;
                if (rank > best) {
                    best = rank;
                    extent = attr;
                }
            }
            if (extent.Valid()) {
                const RunList more = DecodeRuns(extent);
                result.list.runs.insert(result.list.runs.end(), more.runs.begin(), more.runs.end());
                result.list.damaged = result.list.damaged || more.damaged;
                result.lastVCN = std::max(result.lastVCN, extent.LastVCN());
            } else if (startVCN >= next) {
                // An entry past what is joined whose extent cannot be had.
                result.complete = false;
                break;
            }
        }
        if (length == 0)
            break;
        at += length;
    }
    return result;
}

std::vector<std::uint16_t> StreamNamed(ByteView record, AttributeFinder& finder, std::string_view name)
{
    if (!name.empty())
        for (std::vector<std::uint16_t>& units : finder.NamesOf(record, attribute::kData))
            if (Utf16ToUtf8(units) == name)
                return std::move(units);
    return {};
}

namespace {

RecordName NameOf(ByteView value)
{
    using namespace filename;
    RecordName result;
    const unsigned length = value.U8(kNameLength);
    result.name.resize(length);
    for (unsigned k = 0; k < length; ++k)
        result.name[k] = value.U16(kName + 2 * k);
    result.parentReference = value.U64(kParentReference);
    return result;
}

} // namespace

bool DecodeRecordInfo(ByteView record, AttributeFinder& finder, RecordInfo& info)
{
    using namespace filename;
    std::vector<ByteView> values;
    for (const Attribute& attr : finder.FindAll(record, attribute::kFileName)) {
        const ByteView value = attr.Value();
        if (value.Fits(kName, 2 * static_cast<std::size_t>(value.U8(kNameLength))))
            values.push_back(value);
    }
    if (values.empty())
        return false;

    // Every name outside the DOS namespace, the first Win32 one first; the 8.3 twin of a long
    // name is no name of its own. A record with DOS names only goes by the longest.
    info.names.clear();
    const auto firstWin32 = std::find_if(values.begin(), values.end(),
                                         [](const ByteView value) { return value.U8(kNamespace) == kWin32Namespace; });
    if (firstWin32 != values.end())
        info.names.push_back(NameOf(*firstWin32));
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it == firstWin32 || it->U8(kNamespace) == kDosNamespace)
            continue;
        RecordName name = NameOf(*it);
        const bool seen = std::any_of(info.names.begin(), info.names.end(), [&](const RecordName& other) {
            return other.parentReference == name.parentReference && other.name == name.name;
        });
        if (!seen)
            info.names.push_back(std::move(name));
    }
    if (info.names.empty()) {
        ByteView longest = values.front();
        for (const ByteView value : values)
            if (value.U8(kNameLength) > longest.U8(kNameLength))
                longest = value;
        info.names.push_back(NameOf(longest));
    }
    info.name = info.names.front().name;
    info.parentReference = info.names.front().parentReference;
    info.flags = record.U16(record::kFlags);

    const Attribute standard = finder.Find(record, attribute::kStandardInformation, 1, false);
    const ByteView times = standard.Valid() ? standard.Value() : ByteView();
    info.created = times.U64(standard_information::kCreationTime);
    info.modified = times.U64(standard_information::kModificationTime);

    const Attribute data = finder.FindNamed(record, attribute::kData, {});
    info.dataSize = data.Valid() ? data.DataSize() : 0;
    info.streams.clear();
    for (std::vector<std::uint16_t>& name : finder.NamesOf(record, attribute::kData)) {
        const Attribute stream = finder.FindNamed(record, attribute::kData, name);
        info.streams.push_back(RecordStream{std::move(name), stream.Valid() ? stream.DataSize() : 0});
    }
    return true;
}

} // namespace quendel::ntfs
