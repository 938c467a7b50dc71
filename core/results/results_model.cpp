#include "results/results_model.h"

#include <algorithm>
#include <string>

#include "util/text.h"

namespace quendel {

namespace {

constexpr std::string_view kPlaceholderName = "Unknown";

} // namespace

TFileInfo FileEntry::ToFileInfo() const
{
    TFileInfo info;
    info.Id = Id;
    info.ParentId = ParentId;
    info.Name = std::string(Name);
    info.Size = Size;
    info.Modified = Modified;
    info.Created = Created;
    info.Condition = Condition;
    info.Deleted = Deleted;
    info.Reason = Reason;
    info.StreamLength = StreamLength;
    return info;
}

ResultsModel::ResultsModel() : observer_(&defaultObserver_) {}

ResultsModel::~ResultsModel() = default;

void ResultsModel::SetObserver(ResultsObserver* observer)
{
    observer_ = observer != nullptr ? observer : &defaultObserver_;
}

void ResultsModel::DeclareIdSpace(std::uint32_t count) { idSpace_ = count; }

TDirNode ResultsModel::Data(FolderHandle folder) const
{
    const FolderRecord& record = Folder(folder);
    TDirNode data;
    data.Id = record.id;
    data.ParentId = record.parentId;
    data.Placeholder = (record.flags & kPlaceholder) != 0;
    data.Name = data.Placeholder ? kPlaceholderName : names_.Get(record.text);
    data.Modified = FileTime::FromRaw(record.modified);
    data.Created = FileTime::FromRaw(record.created);
    data.Sequence = record.sequence;
    data.Deleted = (record.flags & kDeleted) != 0;
    data.HasDeleted = (record.flags & kHasDeleted) != 0;
    data.NotRead = (record.flags & kNotRead) != 0;
    return data;
}

FileEntry ResultsModel::FileData(FileHandle file) const
{
    const auto index = static_cast<std::uint32_t>(file);
    const FileRecord& record = files_[index];
    const std::uint64_t bits = FileBits(record);
    FileEntry entry;
    entry.Id = record.id;
    entry.ParentId = (bits & kFileParentId) != 0 ? parentIds_.at(index) : folders_[record.folder].id;
    entry.Name = names_.Get(record.name);
    entry.Size = (bits & kFileSize) != 0 ? sizes_.at(index) : static_cast<std::int64_t>(record.sizeAndBits & kSizeMask);
    entry.Modified = FileTime::FromRaw(record.modified);
    entry.Created = FileTime::FromRaw(record.created);
    entry.Condition = static_cast<std::uint8_t>(bits >> kFileConditionShift & 3);
    entry.Deleted = (bits & kFileDeleted) != 0;
    entry.Reason = static_cast<std::uint8_t>(bits >> kFileReasonShift & kFileReasonMask);
    entry.StreamLength = (bits & kFileStream) != 0 ? streams_.at(index) : 0;
    return entry;
}

// ---- Building ---------------------------------------------------------------------------

std::uint32_t ResultsModel::NewFolder(const TFileInfo& entry, std::string_view text, std::uint8_t flags)
{
    const auto index = static_cast<std::uint32_t>(folders_.size());
    FolderRecord record{};
    record.modified = entry.Modified.Raw();
    record.created = entry.Created.Raw();
    record.text = names_.Add(text);
    record.id = entry.Id;
    record.parentId = entry.ParentId;
    record.parent = kNone;
    record.firstFile = kNone;
    record.lastFile = kNone;
    record.setLink = index;
    record.setLength = PathUnits(text);
    record.setLongest = record.setLength;
    record.childList = kNone;
    record.sequence = entry.Sequence;
    record.flags = flags;
    folders_.push_back(record);
    preorderValid_ = false;
    return index;
}

void ResultsModel::AppendFile(const TFileInfo& entry, std::uint32_t folder)
{
    const auto index = static_cast<std::uint32_t>(files_.size());
    std::uint64_t bits = (entry.Deleted ? kFileDeleted : 0) | std::uint64_t{entry.Condition & 3u} << kFileConditionShift |
                         std::uint64_t{entry.Reason & kFileReasonMask} << kFileReasonShift;
    std::uint64_t size = static_cast<std::uint64_t>(entry.Size);
    if (entry.Size < 0 || size > kSizeMask) {
        bits |= kFileSize;
        sizes_.emplace(index, entry.Size);
        size = 0;
    }
    if (entry.ParentId != folders_[folder].id) {
        bits |= kFileParentId;
        parentIds_.emplace(index, entry.ParentId);
    }
    if (entry.StreamLength != 0) {
        bits |= kFileStream;
        streams_.emplace(index, entry.StreamLength);
    }
    FileRecord record{};
    record.modified = entry.Modified.Raw();
    record.created = entry.Created.Raw();
    record.sizeAndBits = size | bits << kBitsShift;
    record.name = names_.Add(entry.Name);
    record.id = entry.Id;
    record.next = kNone;
    record.folder = folder;
    files_.push_back(record);
    FolderRecord& owner = folders_[folder];
    if (owner.lastFile == kNone)
        owner.firstFile = index;
    else
        files_[owner.lastFile].next = index;
    owner.lastFile = index;
    ++owner.fileCount;
    fileIndexValid_ = false;
    observer_->FileAdded(FolderHandle{folder}, FileHandle{index});
}

void ResultsModel::Attach(std::uint32_t folder, std::uint32_t parent)
{
    preorderValid_ = false;
    if (parent != kNone) {
        std::int64_t offset = 0;
        const std::uint32_t set = FindSet(parent, offset);
        FolderRecord& top = folders_[set];
        const std::int64_t length = top.setLength + offset + folders_[folder].setLength;
        if (length > kMaxPathUnits) {
            parent = kNone; // longer than any volume's path: kept on the top level
        } else {
            FolderRecord& record = folders_[folder];
            record.setLink = set;
            record.setOffset = static_cast<std::int32_t>(length - top.setLength);
            top.setLongest = std::max(top.setLongest, static_cast<std::uint32_t>(length));
        }
    }
    if (parent == kNone) {
        FolderRecord& record = folders_[folder];
        record.parent = kNone;
        record.row = static_cast<std::uint32_t>(topLevel_.size());
        topLevel_.push_back(folder);
        return;
    }
    AppendChild(folder, parent);
}

void ResultsModel::AppendChild(std::uint32_t folder, std::uint32_t parent)
{
    folders_[folder].parent = parent;
    FolderRecord& owner = folders_[parent];
    if (owner.childList == kNone) {
        owner.childList = static_cast<std::uint32_t>(childLists_.size());
        childLists_.emplace_back();
    }
    childLists_[owner.childList].children.push_back(folder);
}

void ResultsModel::DetachFromTop(std::uint32_t folder)
{
    preorderValid_ = false;
    topLevel_[folders_[folder].row] = kNone;
    if (++topLevelHoles_ * 2 > topLevel_.size())
        CompactTopLevel();
}

void ResultsModel::CompactTopLevel() const
{
    std::size_t kept = 0;
    for (const std::uint32_t folder : topLevel_) {
        if (folder != kNone) {
            folders_[folder].row = static_cast<std::uint32_t>(kept);
            topLevel_[kept++] = folder;
        }
    }
    topLevel_.resize(kept);
    topLevelHoles_ = 0;
}

const ResultsModel::ChildList* ResultsModel::SortedChildren(std::uint32_t folder) const
{
    const std::uint32_t listIndex = folders_[folder].childList;
    if (listIndex == kNone)
        return nullptr;
    ChildList& list = childLists_[listIndex];
    auto& children = list.children;
    if (list.sorted == children.size())
        return &list;
    // Children only ever join a list at its end, so the sorted head stays sorted: the new
    // tail is sorted on its own (stable: equal keys keep their arrival order) and each of its
    // children goes after the last of the head whose key is not greater. Only the tail's
    // keys and those the binary searches look at are made.
    const std::size_t head = list.sorted;
    std::vector<std::pair<std::string, std::uint32_t>> tail;
    tail.reserve(children.size() - head);
    for (std::size_t i = head; i < children.size(); ++i)
        tail.emplace_back(UpperKey(names_.Get(folders_[children[i]].text)), children[i]);
    std::stable_sort(tail.begin(), tail.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::uint32_t> merged;
    merged.reserve(children.size());
    std::size_t taken = 0; // of the head
    for (const auto& [key, child] : tail) {
        const auto end = std::upper_bound(children.begin() + static_cast<std::ptrdiff_t>(taken),
                                          children.begin() + static_cast<std::ptrdiff_t>(head), key,
                                          [&](const std::string& wanted, std::uint32_t sibling) {
                                              return wanted < UpperKey(names_.Get(folders_[sibling].text));
                                          });
        const auto upTo = static_cast<std::size_t>(end - children.begin());
        merged.insert(merged.end(), children.begin() + static_cast<std::ptrdiff_t>(taken), end);
        taken = upTo;
        merged.push_back(child);
    }
    merged.insert(merged.end(), children.begin() + static_cast<std::ptrdiff_t>(taken),
                  children.begin() + static_cast<std::ptrdiff_t>(head));
    children.swap(merged);
    for (std::size_t i = 0; i < children.size(); ++i)
        folders_[children[i]].row = static_cast<std::uint32_t>(i);
    list.sorted = static_cast<std::uint32_t>(children.size());
    return &list;
}

// ---- Path lengths: union-find over the trees --------------------------------------------
//
// Every tree of the forest is one set. A folder links toward its set's representative and
// knows its path length relative to where it links; the representative knows its own path
// length and the longest one in the tree. A placeholder's subtree that moves under its
// parent joins the parent's set in one step, so nothing is rewritten per moved folder, and
// whether a folder sits in another's subtree is whether both have one representative.

std::uint32_t ResultsModel::PathUnits(std::string_view name)
{
    std::uint32_t units = 1; // the separator
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        units += (byte & 0xC0) != 0x80 ? 1 : 0; // a character begins
        units += byte >= 0xF0 ? 1 : 0;          // beyond the BMP: a surrogate pair
    }
    return units;
}

std::uint32_t ResultsModel::FindSet(std::uint32_t folder, std::int64_t& offset)
{
    std::uint32_t top = folder;
    std::int64_t total = 0;
    while (folders_[top].setLink != top) {
        total += folders_[top].setOffset;
        top = folders_[top].setLink;
    }
    // Path compression: every folder on the way now links to the representative directly.
    std::int64_t remaining = total;
    for (std::uint32_t current = folder; current != top;) {
        FolderRecord& record = folders_[current];
        const std::uint32_t next = record.setLink;
        const std::int64_t step = record.setOffset;
        record.setLink = top;
        record.setOffset = static_cast<std::int32_t>(remaining);
        remaining -= step;
        current = next;
    }
    offset = total;
    return top;
}

std::int64_t ResultsModel::PathLength(std::uint32_t folder)
{
    std::int64_t offset = 0;
    const std::uint32_t top = FindSet(folder, offset);
    return offset + folders_[top].setLength;
}

void ResultsModel::JoinTrees(std::uint32_t root, std::int64_t parentLength, std::uint32_t parentSet)
{
    // Every folder of root's tree gets the parent's path length in front of its own.
    std::int64_t rootOffset = 0;
    const std::uint32_t rootSet = FindSet(root, rootOffset);
    FolderRecord& joined = folders_[rootSet];
    FolderRecord& into = folders_[parentSet];
    joined.setLink = parentSet;
    joined.setOffset = static_cast<std::int32_t>(joined.setLength + parentLength - into.setLength);
    into.setLongest = std::max(into.setLongest, static_cast<std::uint32_t>(joined.setLongest + parentLength));
}

// ---- Id index ----------------------------------------------------------------------------

std::uint32_t ResultsModel::Primary(std::uint32_t id) const
{
    if (const std::size_t page = id >> kPageBits; page < dense_.size() && dense_[page] != nullptr) {
        const std::uint32_t found = dense_[page][id & ((1u << kPageBits) - 1)];
        if (found != kNone)
            return found;
    }
    if (sparse_.empty())
        return kNone;
    const auto found = sparse_.find(id);
    return found == sparse_.end() ? kNone : found->second;
}

FolderHandle ResultsModel::FindFolderNode(std::uint32_t id) const { return FolderHandle{Primary(id)}; }

void ResultsModel::RegisterFolderNode(std::uint32_t id, std::uint16_t sequence, std::uint32_t folder)
{
    if (Primary(id) != kNone) {
        further_.emplace(std::pair{id, sequence}, folder);
        return;
    }
    // The dense index covers only the declared id space, so a damaged reference far out
    // costs a map entry, not a page.
    if (id < idSpace_) {
        const std::size_t page = id >> kPageBits;
        if (page >= dense_.size())
            dense_.resize(page + 1);
        if (dense_[page] == nullptr) {
            dense_[page] = std::make_unique_for_overwrite<std::uint32_t[]>(std::size_t{1} << kPageBits);
            std::fill_n(dense_[page].get(), std::size_t{1} << kPageBits, kNone);
        }
        dense_[page][id & ((1u << kPageBits) - 1)] = folder;
        return;
    }
    sparse_.emplace(id, folder);
}

bool ResultsModel::Matches(const FolderRecord& folder, std::uint16_t parentSequence) const
{
    if (parentSequence == 0 || folder.sequence == 0 || folder.sequence == parentSequence)
        return true;
    // NTFS moves a record's sequence number on when it frees the record: a deleted folder's
    // children name the number it had while they were alive. A placeholder's number is the
    // one its first child named, so only an equal number finds it.
    return (folder.flags & (kDeleted | kPlaceholder)) == kDeleted &&
           static_cast<std::uint16_t>(parentSequence + 1) == folder.sequence;
}

std::uint32_t ResultsModel::FindParent(std::uint32_t id, std::uint16_t sequence) const
{
    const std::uint32_t primary = Primary(id);
    if (primary == kNone)
        return kNone;
    if (Matches(folders_[primary], sequence))
        return primary;
    if (further_.empty())
        return kNone;
    for (const std::uint16_t probe : {sequence, static_cast<std::uint16_t>(sequence + 1), std::uint16_t{0}}) {
        const auto found = further_.find(std::pair{id, probe});
        if (found != further_.end() && Matches(folders_[found->second], sequence))
            return found->second;
    }
    return kNone;
}

std::uint32_t ResultsModel::FindOwn(const TFileInfo& entry) const
{
    // A placeholder was made for the sequence number its first child named; the folder's
    // record takes it over when that child would have been placed in the folder. A folder
    // of the same record seen before is the same folder when the numbers are equal.
    const auto agrees = [&](std::uint32_t folder) {
        const FolderRecord& record = folders_[folder];
        const std::uint16_t named = record.sequence;
        if (named == 0 || entry.Sequence == 0 || named == entry.Sequence)
            return true;
        return (record.flags & kPlaceholder) != 0 && entry.Deleted &&
               static_cast<std::uint16_t>(named + 1) == entry.Sequence;
    };
    const std::uint32_t primary = Primary(entry.Id);
    if (primary == kNone)
        return kNone;
    if (agrees(primary))
        return primary;
    if (further_.empty())
        return kNone;
    for (const std::uint16_t probe :
         {entry.Sequence, static_cast<std::uint16_t>(entry.Sequence - 1), std::uint16_t{0}}) {
        const auto found = further_.find(std::pair{entry.Id, probe});
        if (found != further_.end() && agrees(found->second))
            return found->second;
    }
    return kNone;
}

std::uint32_t ResultsModel::CreatePlaceholderFolder(std::uint32_t id, std::uint16_t sequence, bool deletedChild)
{
    TFileInfo entry;
    entry.Id = id;
    entry.Sequence = sequence;
    const std::uint32_t folder = NewFolder(entry, "$$folder_" + std::to_string(id), kDeleted | kPlaceholder);
    Attach(folder, kNone);
    RegisterFolderNode(id, sequence, folder);
    observer_->FolderCreated(FolderHandle{folder});
    if (deletedChild)
        MarkFrom(folder);
    return folder;
}

// ---- Deleted marks -----------------------------------------------------------------------

// Every folder above a marked folder is marked too, so the walk up ends at the first folder
// already marked: each folder is passed once per scan, whatever the depth.
void ResultsModel::MarkFrom(std::uint32_t folder)
{
    for (std::uint32_t current = folder; current != kNone; current = folders_[current].parent) {
        FolderRecord& record = folders_[current];
        if ((record.flags & kHasDeleted) != 0)
            return;
        record.flags |= kHasDeleted;
        observer_->DeletedContentGained(FolderHandle{current});
    }
}

void ResultsModel::RenameFolder(FolderHandle folder, std::string_view text)
{
    Folder(folder).text = names_.Add(text);
}

bool ResultsModel::MarkDeletedContent(FolderHandle folder)
{
    if (folder == kNoFolder || HasDeleted(folder))
        return false;
    MarkFrom(static_cast<std::uint32_t>(folder));
    return true;
}

void ResultsModel::MarkNotRead(FolderHandle folder)
{
    if (folder == kNoFolder || static_cast<std::size_t>(folder) >= folders_.size() || NotRead(folder))
        return;
    Folder(folder).flags |= kNotRead;
    observer_->FolderNotRead(folder);
}

void ResultsModel::MarkPlaceholdersNotRead(std::uint32_t id)
{
    const auto mark = [this](std::uint32_t folder) {
        if ((folders_[folder].flags & kPlaceholder) != 0)
            MarkNotRead(FolderHandle{folder});
    };
    if (const std::uint32_t primary = Primary(id); primary != kNone)
        mark(primary);
    for (auto it = further_.lower_bound(std::pair{id, std::uint16_t{0}}); it != further_.end() && it->first.first == id;
         ++it)
        mark(it->second);
}

// ---- Adders ------------------------------------------------------------------------------

FolderHandle ResultsModel::AddFolderUnder(const TFileInfo& entry, FolderHandle parent)
{
    const std::uint32_t folder = NewFolder(entry, entry.Name, entry.Deleted ? kDeleted : 0);
    Attach(folder, static_cast<std::uint32_t>(parent));
    observer_->FolderCreated(FolderHandle{folder});
    if (entry.Deleted && folders_[folder].parent != kNone)
        MarkFrom(folders_[folder].parent);
    return FolderHandle{folder};
}

void ResultsModel::AddFileUnder(const TFileInfo& entry, FolderHandle folder)
{
    AppendFile(entry, static_cast<std::uint32_t>(folder));
    if (entry.Deleted)
        MarkFrom(static_cast<std::uint32_t>(folder));
}

void ResultsModel::AddFileByParentId(const TFileInfo& entry)
{
    std::uint32_t folder = FindParent(entry.ParentId, entry.ParentSequence);
    if (folder == kNone)
        folder = CreatePlaceholderFolder(entry.ParentId, entry.ParentSequence, entry.Deleted);
    else if (entry.Deleted)
        MarkFrom(folder);
    AppendFile(entry, folder);
}

void ResultsModel::AddFolderByParentId(const TFileInfo& entry)
{
    std::uint32_t parent = FindParent(entry.ParentId, entry.ParentSequence);
    if (parent == kNone)
        parent = CreatePlaceholderFolder(entry.ParentId, entry.ParentSequence, entry.Deleted);
    const std::uint8_t deleted = entry.Deleted ? kDeleted : 0;

    std::uint32_t own = FindOwn(entry);
    if (own != kNone) {
        // A placeholder made when a child arrived first takes the folder's own data; its
        // files and deleted-content mark stay. (A folder record seen twice does the same.)
        FolderRecord& record = folders_[own];
        if (record.parent != kNone) // renamed in place: its siblings are sorted again
            childLists_[folders_[record.parent].childList].sorted = 0;
        const std::uint16_t oldSequence = record.sequence;
        const auto oldUnits = static_cast<std::int64_t>(PathUnits(names_.Get(record.text)));
        record.id = entry.Id;
        record.parentId = entry.ParentId;
        record.text = names_.Add(entry.Name);
        record.modified = entry.Modified.Raw();
        record.created = entry.Created.Raw();
        record.sequence = entry.Sequence;
        record.flags = static_cast<std::uint8_t>((record.flags & kHasDeleted) | deleted);
        if (oldSequence != entry.Sequence && Primary(entry.Id) != own) {
            // Found again under its own sequence number from now on.
            const auto key = std::pair{entry.Id, oldSequence};
            if (auto found = further_.find(key); found != further_.end() && found->second == own &&
                                                 !further_.contains(std::pair{entry.Id, entry.Sequence})) {
                further_.erase(found);
                further_.emplace(std::pair{entry.Id, entry.Sequence}, own);
            }
        }
        preorderValid_ = false;
        // The placeholder is on the top level. Its new name changes the path length of its
        // whole tree, which is its set. It moves under its parent unless that would close a
        // loop (the parent is in its own subtree) or make a path too long. (A folder seen
        // twice that is not on the top level keeps the path lengths it had.)
        if (record.parent == kNone) {
            std::int64_t ownOffset = 0;
            const std::uint32_t ownSet = FindSet(own, ownOffset);
            const std::int64_t change = static_cast<std::int64_t>(PathUnits(entry.Name)) - oldUnits;
            FolderRecord& top = folders_[ownSet];
            top.setLength = static_cast<std::uint32_t>(top.setLength + change);
            top.setLongest = static_cast<std::uint32_t>(top.setLongest + change);
        }
        if (own != parent && folders_[own].parent == kNone) {
            std::int64_t parentOffset = 0;
            std::int64_t ownOffset = 0;
            const std::uint32_t parentSet = FindSet(parent, parentOffset);
            const std::uint32_t ownSet = FindSet(own, ownOffset);
            const std::int64_t parentLength = parentOffset + folders_[parentSet].setLength;
            if (parentSet != ownSet && parentLength + folders_[ownSet].setLongest <= kMaxPathUnits) {
                DetachFromTop(own);
                AppendChild(own, parent);
                JoinTrees(own, parentLength, parentSet);
            }
        }
        observer_->FolderTakenOver(FolderHandle{own});
    } else {
        own = NewFolder(entry, entry.Name, deleted);
        Attach(own, parent);
        RegisterFolderNode(entry.Id, entry.Sequence, own);
        observer_->FolderCreated(FolderHandle{own});
    }

    const FolderRecord& record = folders_[own];
    if ((record.flags & (kHasDeleted | kDeleted)) != 0 && record.parent != kNone)
        MarkFrom(record.parent);
}

void ResultsModel::ClearResults()
{
    files_.clear();
    folders_.clear();
    names_.Clear();
    childLists_.clear();
    childLists_.shrink_to_fit();
    topLevel_.clear();
    topLevel_.shrink_to_fit();
    topLevelHoles_ = 0;
    dense_.clear();
    dense_.shrink_to_fit();
    sparse_.clear();
    further_.clear();
    sizes_.clear();
    parentIds_.clear();
    streams_.clear();
    preorder_.clear();
    preorder_.shrink_to_fit();
    preorderValid_ = false;
    fileIndex_.clear();
    fileIndex_.shrink_to_fit();
    fileIndexValid_ = false;
}

// ---- Reading -----------------------------------------------------------------------------

std::size_t ResultsModel::ChildCount(FolderHandle folder) const
{
    if (folder == kNoFolder)
        return topLevel_.size() - topLevelHoles_;
    const std::uint32_t list = Folder(folder).childList;
    return list == kNone ? 0 : childLists_[list].children.size();
}

FolderHandle ResultsModel::Child(FolderHandle folder, std::size_t row) const
{
    if (folder == kNoFolder) {
        if (topLevelHoles_ != 0)
            CompactTopLevel();
        return row < topLevel_.size() ? FolderHandle{topLevel_[row]} : kNoFolder;
    }
    const ChildList* list = SortedChildren(static_cast<std::uint32_t>(folder));
    return list != nullptr && row < list->children.size() ? FolderHandle{list->children[row]} : kNoFolder;
}

std::size_t ResultsModel::Row(FolderHandle folder) const
{
    const std::uint32_t parent = Folder(folder).parent;
    if (parent == kNone) {
        if (topLevelHoles_ != 0)
            CompactTopLevel();
    } else {
        SortedChildren(parent);
    }
    return Folder(folder).row;
}

FileHandle ResultsModel::FileAt(FolderHandle folder, std::size_t index) const
{
    const FolderRecord& record = Folder(folder);
    if (index >= record.fileCount)
        return kNoFile;
    BuildFileIndex();
    return FileHandle{fileIndex_[record.fileBegin + index]};
}

void ResultsModel::BuildFileIndex() const
{
    if (fileIndexValid_)
        return;
    fileIndex_.resize(files_.size());
    std::size_t position = 0;
    for (std::size_t folder = 0; folder < folders_.size(); ++folder) {
        FolderRecord& record = folders_[folder];
        record.fileBegin = static_cast<std::uint32_t>(position);
        for (std::uint32_t file = record.firstFile; file != kNone; file = files_[file].next)
            fileIndex_[position++] = file;
    }
    fileIndexValid_ = true;
}

void ResultsModel::BuildPreorder() const
{
    if (preorderValid_)
        return;
    preorder_.clear();
    preorder_.reserve(folders_.size());
    // An explicit stack of (folder, next child row): no recursion, whatever the depth.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
    const std::size_t tops = ChildCount(kNoFolder);
    for (std::size_t t = 0; t < tops; ++t) {
        stack.emplace_back(static_cast<std::uint32_t>(Child(kNoFolder, t)), 0);
        folders_[stack.back().first].preorder = static_cast<std::uint32_t>(preorder_.size());
        preorder_.push_back(stack.back().first);
        while (!stack.empty()) {
            auto& [folder, next] = stack.back();
            const ChildList* list = SortedChildren(folder);
            if (list == nullptr || next == list->children.size()) {
                stack.pop_back();
                continue;
            }
            const std::uint32_t child = list->children[next++];
            folders_[child].preorder = static_cast<std::uint32_t>(preorder_.size());
            preorder_.push_back(child);
            stack.emplace_back(child, 0);
        }
    }
    preorderValid_ = true;
}

std::int64_t ResultsModel::AbsoluteIndex(FolderHandle folder) const
{
    if (folder == kNoFolder || static_cast<std::uint32_t>(folder) >= folders_.size())
        return -1;
    BuildPreorder();
    return Folder(folder).preorder;
}

FolderHandle ResultsModel::NodeAtAbsoluteIndex(std::int64_t index) const
{
    BuildPreorder();
    if (index < 0 || static_cast<std::uint64_t>(index) >= preorder_.size())
        return kNoFolder;
    return FolderHandle{preorder_[static_cast<std::size_t>(index)]};
}

void ResultsModel::BuildIndexes() const
{
    if (topLevelHoles_ != 0)
        CompactTopLevel();
    for (std::size_t folder = 0; folder < folders_.size(); ++folder)
        SortedChildren(static_cast<std::uint32_t>(folder));
    BuildPreorder();
    BuildFileIndex();
}

std::size_t ResultsModel::MemoryBytes() const
{
    std::size_t bytes = files_.MemoryBytes() + folders_.MemoryBytes() + names_.MemoryBytes();
    bytes += childLists_.capacity() * sizeof(ChildList);
    for (const ChildList& list : childLists_)
        bytes += list.children.capacity() * sizeof(std::uint32_t);
    bytes += dense_.capacity() * sizeof(void*);
    for (const auto& page : dense_)
        bytes += page != nullptr ? (std::size_t{1} << kPageBits) * sizeof(std::uint32_t) : 0;
    bytes += (topLevel_.capacity() + preorder_.capacity() + fileIndex_.capacity()) * sizeof(std::uint32_t);
    bytes += (sparse_.size() + further_.size() + sizes_.size() + parentIds_.size() + streams_.size()) * 48; // a map node, about
    return bytes;
}

} // namespace quendel
