#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/bytes.h"

namespace quendel::ntfs {

// Applies the update sequence array of a record read raw: entry i replaces the last two
// bytes of the i-th 512-byte block. False when the array or a block does not fit the record.
// A block whose last two bytes do not hold the update sequence number was not written with
// the rest (a torn write: it may hold another write's bytes); the fixups are applied all the
// same, and torn (when given) says so.
bool ApplyFixups(std::span<std::byte> record, bool* torn = nullptr);

bool HasFileSignature(ByteView record);

// The file reference of record `number` as its header states it: the number, and the
// sequence number in the top 16 bits.
std::uint64_t OwnReference(ByteView record, std::uint32_t number);

// One attribute of a record, bounded by its own length.
class Attribute {
public:
    Attribute() = default;
    explicit Attribute(ByteView bytes) : bytes_(bytes) {}

    bool Valid() const { return bytes_.size() != 0; }
    std::uint32_t Type() const;
    bool NonResident() const;
    // Resident value (empty when its offset and length do not fit the attribute).
    ByteView Value() const;
    std::uint64_t FirstVCN() const;
    std::uint64_t LastVCN() const;
    // Data size of a non-resident attribute, value length of a resident one.
    std::uint64_t DataSize() const;
    // Allocated size of a non-resident attribute, value length of a resident one.
    std::uint64_t AllocSize() const;
    // Initialized size of a non-resident attribute (bytes past it read as zeros), value
    // length of a resident one.
    std::uint64_t InitializedSize() const;
    // Whether the value is stored LZNT1-compressed (a non-resident attribute only).
    bool Compressed() const;
    // The compression unit of a non-resident attribute: 2 to this power clusters.
    unsigned CompressionUnit() const;
    // The mapping pairs of a non-resident attribute.
    ByteView Runs() const;
    // The attribute's name in UTF-16 units (a named $DATA is a named stream of its file);
    // empty when it has none or the name does not fit the attribute.
    std::vector<std::uint16_t> Name() const;
    // Whether the attribute's name is `name`; an empty name asks for an unnamed attribute.
    bool NameIs(std::span<const std::uint16_t> name) const;
    ByteView Bytes() const { return bytes_; }

private:
    ByteView bytes_;
};

// Walks the attributes of a record image from the header's first-attribute offset. The walk
// ends at the end mark, at a length too small for an attribute header, or where an attribute
// would reach beyond the record.
class AttributeWalker {
public:
    explicit AttributeWalker(ByteView record);
    // The next attribute, or an invalid one at the end.
    Attribute Next();

private:
    ByteView record_;
    std::size_t offset_;
};

// A run of clusters of a non-resident value. lcn 0 with sparse set: no clusters on the
// volume, reads as zeros.
struct Run {
    std::uint64_t vcn = 0;
    std::uint64_t length = 0;
    std::uint64_t lcn = 0;
    bool sparse = false;
};

struct RunList {
    std::vector<Run> runs;
    bool damaged = false; // the list ended on a malformed entry or a negative cluster
};

// Decodes the mapping pairs of a non-resident attribute, starting at its first VCN.
RunList DecodeRuns(const Attribute& attribute);

struct Mapping {
    std::uint64_t lcn = 0; // 0: sparse
    std::uint64_t clustersLeft = 0;
};

// Maps one VCN of a non-resident attribute; nothing when it lies outside the attribute's
// VCN range or the runs end first.
std::optional<Mapping> VCNToLCN(const Attribute& attribute, std::uint64_t vcn);

// Gives records by number, for following attribute lists.
class RecordProvider {
public:
    virtual ~RecordProvider() = default;
    // Fills out with record n, fixups applied, when it is in use; false otherwise (the live
    // record query).
    virtual bool LiveRecord(std::uint32_t n, std::vector<std::byte>& out) = 0;
    // Fills out with record n, named by an attribute list of the record `owner` (a file
    // reference: record number in the low 48 bits, the owner's sequence number above): the
    // owner itself, or an extension record of the owner. torn (when given) tells whether its
    // update sequence showed a torn write. The default asks the live query.
    virtual bool ExtensionRecord(std::uint32_t n, std::uint64_t owner, std::vector<std::byte>& out,
                                 bool* torn = nullptr)
    {
        (void)owner;
        if (torn != nullptr)
            *torn = false;
        return LiveRecord(n, out);
    }
    // Fills out with the value of a non-resident attribute list (a bounded read); false when
    // it cannot be read whole.
    virtual bool NonResidentList(const Attribute& list, std::vector<std::byte>& out)
    {
        (void)list, (void)out;
        return false;
    }
};

// The entries of an attribute list: its resident value, or its non-resident value read
// through the provider into storage.
ByteView AttributeListEntries(const Attribute& list, RecordProvider* provider, std::vector<std::byte>& storage);

// Finds attributes, following a resident attribute list through a record provider. Records
// fetched for a lookup are kept by the finder, so the attributes it returns stay valid while
// it lives. Lookups through lists are bounded in depth and never revisit a record.
class AttributeFinder {
public:
    // owner: the number of the record whose attributes are looked up. With it, the records
    // its lists name are asked for as its extension records (RecordProvider::ExtensionRecord);
    // without it, from the live query.
    explicit AttributeFinder(RecordProvider* provider, std::optional<std::uint32_t> owner = std::nullopt)
        : provider_(provider), owner_(owner)
    {
    }

    // The occurrence-th attribute of the type (0 and 1 both mean the first). Without a
    // provider, or with followList false, attribute lists are not followed.
    Attribute Find(ByteView record, std::uint32_t type, unsigned occurrence, bool followList = true);

    // Every attribute of the type: the record's own, then those of the records its attribute
    // list names (each record fetched once, at most a bounded number of them).
    std::vector<Attribute> FindAll(ByteView record, std::uint32_t type);

    // The attribute of the type with the name (empty: the unnamed one, a file's own $DATA),
    // where its value starts (first VCN 0): in the record, else in the record its attribute
    // list names for it (when no entry of the name states VCN 0, the first other record an
    // entry of the name names); failing both, the record's first extent of that name.
    // Attribute ids are not looked at; names are.
    Attribute FindNamed(ByteView record, std::uint32_t type, std::span<const std::uint16_t> name);

    // The names of the record's named attributes of the type, each once: those in the record,
    // then those its attribute list names (for $DATA: the file's named streams), at most
    // kMaxNames of them (more is damage). No other record is read.
    static constexpr std::size_t kMaxNames = 256;
    std::vector<std::vector<std::uint16_t>> NamesOf(ByteView record, std::uint32_t type);

    // The entries of the record's attribute list; empty without one. A non-resident list is
    // read once and kept while the finder lives, for as long as it is asked about the same.
    ByteView ListEntries(ByteView record);

private:
    // self: the number of the record searched, when known.
    Attribute FindIn(ByteView record, std::optional<std::uint32_t> self, std::uint32_t type, unsigned occurrence,
                     bool followList, unsigned depth, std::vector<std::uint32_t>& visited);
    // Record n as the owner's extension (or live, without an owner), kept while the finder
    // lives; empty when it cannot be had.
    ByteView Fetch(std::uint32_t n);

    RecordProvider* provider_;
    std::optional<std::uint32_t> owner_;
    std::uint64_t ownerReference_ = 0; // the owner's number and sequence, for the current lookup
    std::vector<std::unique_ptr<std::vector<std::byte>>> fetched_;
    std::vector<std::byte> listAttribute_; // the non-resident list last read, as its attribute stands
    ByteView listEntries_;                 // and its entries
};

// The runs of a record's $DATA value, the unnamed one or the named stream `stream`, joined
// from every extent of that name that an attribute list names (a very fragmented file keeps
// its later runs in extension records). An extent is the $DATA of that name in the record an
// entry names; the entry's start VCN and attribute id only choose among several there, so a
// damaged entry does not lose its extent. `first` is the attribute FindNamed gives;
// `complete` is false when an extent could not be read; `lastVCN` is the last VCN of the last
// extent joined.
struct DataRuns {
    Attribute first;
    RunList list;
    bool complete = true;
    std::uint64_t lastVCN = 0;
    bool torn = false; // an extension record that holds an extent was torn (ApplyFixups)
};

DataRuns CollectDataRuns(ByteView record, std::uint32_t recordNumber, AttributeFinder& finder,
                         RecordProvider* provider, std::span<const std::uint16_t> stream = {});

// The UTF-16 name of the record's named $DATA whose UTF-8 form is `name`, as a scan lists
// it; empty when the record has no stream of that name.
std::vector<std::uint16_t> StreamNamed(ByteView record, AttributeFinder& finder, std::string_view name);

// One name of a record: a $FILE_NAME's name and the folder it lies in.
struct RecordName {
    std::vector<std::uint16_t> name; // UTF-16 units
    std::uint64_t parentReference = 0;
};

// A named $DATA of a record: an alternate data stream of the file.
struct RecordStream {
    std::vector<std::uint16_t> name; // UTF-16 units, never empty
    std::uint64_t dataSize = 0;
};

// What the scan takes from one record.
struct RecordInfo {
    std::vector<std::uint16_t> name; // UTF-16 units
    std::uint64_t parentReference = 0;
    // Every name the record is listed under: each name in the Win32 or POSIX namespace
    // (a hard-linked file has several, maybe in several folders), the first Win32 one first,
    // the rest in attribute order; the 8.3 twin of a long name is not among them. A record
    // with DOS names only has the longest.
    std::vector<RecordName> names;
    std::uint16_t flags = 0;
    std::uint64_t created = 0;  // FILETIME
    std::uint64_t modified = 0; // FILETIME
    std::uint64_t dataSize = 0; // of the unnamed $DATA
    std::vector<RecordStream> streams; // the named $DATA attributes, each once
};

// Decodes a record image (fixups applied): the names it is listed under, the first of them
// its name (the first Win32-namespace name, else the first POSIX one, else the longest DOS
// one), with its parent; flags, times, the data size of its unnamed $DATA and its named
// streams. False when the record has no usable $FILE_NAME.
bool DecodeRecordInfo(ByteView record, AttributeFinder& finder, RecordInfo& info);

} // namespace quendel::ntfs
