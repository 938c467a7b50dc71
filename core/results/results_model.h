#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "results/chunked_array.h"
#include "results/file_info.h"
#include "results/name_arena.h"

namespace quendel {

// Handles of the folders and files of a ResultsModel: their positions in its arrays, in the
// order the model received them. They stay valid until ClearResults.
enum class FolderHandle : std::uint32_t {};
enum class FileHandle : std::uint32_t {};
inline constexpr FolderHandle kNoFolder{UINT32_MAX};
inline constexpr FileHandle kNoFile{UINT32_MAX};

// The data of one folder, read out of the store.
struct TDirNode {
    std::uint32_t Id = 0;
    std::uint32_t ParentId = 0; // 0 in a placeholder
    std::string_view Name;      // "Unknown" in a placeholder
    FileTime Modified;
    FileTime Created;
    std::uint16_t Sequence = 0;
    bool Deleted = false;    // the folder itself is deleted; set in a placeholder
    bool HasDeleted = false; // a deleted file or folder was added in it or below it
    bool Placeholder = false;
    bool NotRead = false; // the scan was stopped before it read the folder's contents
};

// One file, read out of the store; Name points into the store.
struct FileEntry {
    std::uint32_t Id = 0;
    std::uint32_t ParentId = 0;
    std::string_view Name;
    std::int64_t Size = 0;
    FileTime Modified;
    FileTime Created;
    std::uint8_t Condition = kConditionNotJudged;
    bool Deleted = false;
    std::uint8_t Reason = kReasonNone;
    std::uint16_t StreamLength = 0; // see TFileInfo

    TFileInfo ToFileInfo() const;
};

// What the model tells its view while entries arrive. The default does nothing, which is
// all a command-line listing needs.
class ResultsObserver {
public:
    virtual ~ResultsObserver() = default;
    // A folder node was made (a folder entry or a placeholder), under model.Parent(folder).
    virtual void FolderCreated(FolderHandle folder) { (void)folder; }
    // A placeholder took its folder record's data (name, deleted mark) and, unless it stays
    // on the top level, moved under its parent with its subtree.
    virtual void FolderTakenOver(FolderHandle folder) { (void)folder; }
    // A file was appended to the folder's files.
    virtual void FileAdded(FolderHandle folder, FileHandle file) { (void)folder, (void)file; }
    // The folder's HasDeleted mark was set (it is told once per folder).
    virtual void DeletedContentGained(FolderHandle folder) { (void)folder; }
    // The folder was marked as not read (told once per folder, when a stopped scan ends).
    virtual void FolderNotRead(FolderHandle folder) { (void)folder; }
};

// The results of one scan: folders as an ordered tree, each folder with its files, and the
// index of folders by record number that the NTFS adders place entries with. Only one
// thread changes it; reading works some tables out when first asked, see BuildIndexes.
//
// Order: top-level folders in arrival order; siblings by their upper-cased text, equal texts
// in arrival order (a moved folder arrives when it moves); files in arrival order.
//
// Layout. Files are fixed 40-byte records in a chunked array, their names in a chunked
// arena (the name's bytes and a one- or two-byte length); a folder's files are a list
// linked through the records while entries arrive, and FileAt reads a contiguous index of
// every folder's files (4 bytes a file) that is built once when it is first asked for after
// a change. Folders are fixed 80-byte records in a chunked array too; a folder with
// subfolders keeps them as a list of handles (4 bytes each), sorted when first read after
// a change: folders are few beside files, and a list per folder lets the tree show any
// folder's children in order while entries still arrive. The id index is a vector by record
// number over the id space the scan declares (in pages made when a folder's id first falls
// into them), with a map for ids outside it and for further folders of an id already taken
// (lost parents whose record now holds another folder).
class ResultsModel {
public:
    // The longest path a folder may have, in UTF-16 units with one separator per level:
    // NTFS's own limit, which FAT's is far below. No real volume goes beyond it; a longer
    // path comes from damage (a chain of records each naming the next as its parent, say,
    // 300,000 deep). A folder whose path would be longer, or a placeholder whose subtree
    // would be when its record takes it over, stays on the top level with its own name and
    // its subtree, as a folder with an unknown parent does. That keeps every path, and so
    // every row of a listing, short, and a listing's time linear in its entries; it also
    // bounds the depth (16,384 levels at most).
    static constexpr std::uint32_t kMaxPathUnits = 32767;

    ResultsModel();
    ~ResultsModel();
    ResultsModel(const ResultsModel&) = delete;
    ResultsModel& operator=(const ResultsModel&) = delete;

    void SetObserver(ResultsObserver* observer);

    // Ids below count go into the dense index (NTFS: the MFT record count). Called before
    // the scan; ids outside it still work, through a map.
    void DeclareIdSpace(std::uint32_t count);

    // The four adders.
    FolderHandle AddFolderUnder(const TFileInfo& entry, FolderHandle parent);
    void AddFileUnder(const TFileInfo& entry, FolderHandle folder);
    void AddFolderByParentId(const TFileInfo& entry);
    void AddFileByParentId(const TFileInfo& entry);

    void ClearResults();

    // Folders. kNoFolder stands for the (unnamed) level above the top level: its children
    // are the top-level folders.
    std::size_t NodeCount() const { return folders_.size(); }
    bool Empty() const { return folders_.size() == 0; }
    std::string_view Text(FolderHandle folder) const { return names_.Get(Folder(folder).text); }
    TDirNode Data(FolderHandle folder) const;
    bool Deleted(FolderHandle folder) const { return (Folder(folder).flags & kDeleted) != 0; }
    bool HasDeleted(FolderHandle folder) const { return (Folder(folder).flags & kHasDeleted) != 0; }
    bool NotRead(FolderHandle folder) const { return (Folder(folder).flags & kNotRead) != 0; }
    FolderHandle Parent(FolderHandle folder) const { return FolderHandle{Folder(folder).parent}; }
    // Top level, and the volume's root ".": its contents land directly in paths.
    bool IsRoot(FolderHandle folder) const { return Parent(folder) == kNoFolder && Text(folder) == "."; }

    std::size_t ChildCount(FolderHandle folder) const;
    FolderHandle Child(FolderHandle folder, std::size_t row) const;
    // The folder's position among its siblings (or on the top level).
    std::size_t Row(FolderHandle folder) const;

    // Files.
    std::size_t FileTotal() const { return files_.size(); }
    std::size_t FileCount(FolderHandle folder) const { return Folder(folder).fileCount; }
    // Walk of a folder's files in arrival order; usable while entries arrive.
    FileHandle FirstFile(FolderHandle folder) const { return FileHandle{Folder(folder).firstFile}; }
    FileHandle NextFile(FileHandle file) const { return FileHandle{File(file).next}; }
    // The folder's i-th file (constant time once the index has been built).
    FileHandle FileAt(FolderHandle folder, std::size_t index) const;
    FolderHandle FolderOf(FileHandle file) const { return FolderHandle{File(file).folder}; }
    FileEntry FileData(FileHandle file) const;
    std::string_view FileName(FileHandle file) const { return names_.Get(File(file).name); }
    bool FileDeleted(FileHandle file) const { return (FileBits(File(file)) & kFileDeleted) != 0; }

    // Depth-first, pre-order position of a folder over the whole tree, and back.
    std::int64_t AbsoluteIndex(FolderHandle folder) const;
    FolderHandle NodeAtAbsoluteIndex(std::int64_t index) const;

    // Calls visit(folder) for every folder in absolute-index order.
    template <typename Visit>
    void ForEachNode(Visit&& visit) const
    {
        BuildPreorder();
        for (const std::uint32_t folder : preorder_)
            visit(FolderHandle{folder});
    }

    // The first folder entered for the id, or kNoFolder.
    FolderHandle FindFolderNode(std::uint32_t id) const;
    // Gives a folder another text (a user's rename in a view). It keeps its place among its
    // siblings; the next entries added under its parent may not find it in sorted order, so
    // rename only in a finished tree.
    void RenameFolder(FolderHandle folder, std::string_view text);
    // Sets HasDeleted on the folder and its ancestors; true when a folder's mark was new.
    bool MarkDeletedContent(FolderHandle folder);
    // Marks a folder whose contents a stopped scan never read (its listing may also have been
    // cut short), so that it is not taken for an empty one.
    void MarkNotRead(FolderHandle folder);
    // Marks every placeholder of the id: a folder known only as its entries' parent, whose own
    // record the scan stopped before. A folder whose record was read is left as it is.
    void MarkPlaceholdersNotRead(std::uint32_t id);

    // Works out every table that reading otherwise works out when first asked (sibling order,
    // pre-order, file positions). Reading never writes after it until the next change, so
    // other threads may read the model while its owner does too (a recovery beside the
    // window); call it when a scan has ended.
    void BuildIndexes() const;

    // Bytes the store holds (records, names, index), for benchmarks and tests.
    std::size_t MemoryBytes() const;

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    enum : std::uint8_t { kDeleted = 1, kHasDeleted = 2, kPlaceholder = 4, kNotRead = 8 };

    // One file in 40 bytes. The size shares its word with the flags: sizes from 0 to
    // 2^47 - 1 are kept there, any other in sizes_. The parent id is the folder's id (the
    // adders place a file by it) unless the parentId flag says it is kept in parentIds_. A
    // named stream's entry, rare beside files, keeps its stream length in streams_.
    struct FileRecord {
        std::uint64_t modified; // FileTime::Raw()
        std::uint64_t created;
        std::uint64_t sizeAndBits;
        NameRef name;
        std::uint32_t id;
        std::uint32_t next; // the folder's next file, kNone at the end
        std::uint32_t folder;
    };
    static_assert(sizeof(FileRecord) == 40);
    static constexpr unsigned kBitsShift = 48;
    static constexpr std::uint64_t kSizeMask = (std::uint64_t{1} << 47) - 1;
    static constexpr std::uint64_t kFileDeleted = 1;
    static constexpr unsigned kFileConditionShift = 1; // two bits
    static constexpr std::uint64_t kFileParentId = 8;  // the parent id is in parentIds_
    static constexpr std::uint64_t kFileSize = 16;     // the size is in sizes_
    static constexpr unsigned kFileReasonShift = 5;    // six bits
    static constexpr std::uint64_t kFileReasonMask = 63;
    static constexpr std::uint64_t kFileStream = 1 << 11; // a named stream: its length is in streams_
    static_assert(kReasonLast <= kFileReasonMask);
    static std::uint64_t FileBits(const FileRecord& record) { return record.sizeAndBits >> kBitsShift; }

    struct FolderRecord {
        std::uint64_t modified;
        std::uint64_t created;
        NameRef text; // the node's text: the name, or "$$folder_<id>" in a placeholder
        std::uint32_t id;
        std::uint32_t parentId;
        std::uint32_t parent;    // kNone on the top level
        std::uint32_t row;       // position among the siblings (top level: slot in topLevel_)
        std::uint32_t firstFile; // the files, linked through FileRecord::next
        std::uint32_t lastFile;
        std::uint32_t fileCount;
        std::uint32_t fileBegin; // into fileIndex_
        std::uint32_t preorder;  // into preorder_
        // Union-find over the trees, for the depth of a folder and the height of a tree in
        // near-constant time although subtrees move: link toward the set's representative,
        // and the depth difference to it.
        std::uint32_t setLink;
        std::int32_t setOffset;
        std::uint32_t setLength;  // at a representative: its own path length
        std::uint32_t setLongest; // at a representative: the longest path length in its tree
        std::uint32_t childList;  // into childLists_, kNone without subfolders
        std::uint16_t sequence;
        std::uint8_t flags;
    };
    static_assert(sizeof(FolderRecord) == 80);

    // The subfolders of one folder: sorted up to sorted, then in the order they arrived.
    struct ChildList {
        std::vector<std::uint32_t> children;
        std::uint32_t sorted = 0;
    };

    const FolderRecord& Folder(FolderHandle folder) const { return folders_[static_cast<std::uint32_t>(folder)]; }
    FolderRecord& Folder(FolderHandle folder) { return folders_[static_cast<std::uint32_t>(folder)]; }
    const FileRecord& File(FileHandle file) const { return files_[static_cast<std::uint32_t>(file)]; }

    std::uint32_t NewFolder(const TFileInfo& entry, std::string_view text, std::uint8_t flags);
    void AppendFile(const TFileInfo& entry, std::uint32_t folder);
    // Puts a folder that is on no level yet at the end of the top level or among parent's
    // children (kept at the top when its path would be longer than kMaxPathUnits).
    void Attach(std::uint32_t folder, std::uint32_t parent);
    void AppendChild(std::uint32_t folder, std::uint32_t parent); // at the end of parent's list
    void DetachFromTop(std::uint32_t folder);
    void CompactTopLevel() const;
    const ChildList* SortedChildren(std::uint32_t folder) const;
    std::uint32_t CreatePlaceholderFolder(std::uint32_t id, std::uint16_t sequence, bool deletedChild);
    std::uint32_t FindParent(std::uint32_t id, std::uint16_t sequence) const;
    std::uint32_t FindOwn(const TFileInfo& entry) const;
    void RegisterFolderNode(std::uint32_t id, std::uint16_t sequence, std::uint32_t folder);
    std::uint32_t Primary(std::uint32_t id) const;
    void MarkFrom(std::uint32_t folder);

    // Union-find.
    std::uint32_t FindSet(std::uint32_t folder, std::int64_t& offset);
    std::int64_t PathLength(std::uint32_t folder);
    void JoinTrees(std::uint32_t root, std::int64_t parentLength, std::uint32_t parentSet);
    static std::uint32_t PathUnits(std::string_view name); // the name's UTF-16 units and a separator
    bool Matches(const FolderRecord& folder, std::uint16_t parentSequence) const;

    void BuildPreorder() const;
    void BuildFileIndex() const;

    ChunkedArray<FileRecord> files_;
    // Mutable for what is worked out when first read: rows, pre-order and file positions.
    mutable ChunkedArray<FolderRecord, 10> folders_;
    NameArena names_;
    std::map<std::uint32_t, std::int64_t> sizes_;      // by file: sizes outside the record's range
    std::map<std::uint32_t, std::uint32_t> parentIds_; // by file: parent ids other than the folder's
    std::map<std::uint32_t, std::uint16_t> streams_;   // by file: stream lengths of named streams' entries
    mutable std::vector<ChildList> childLists_;
    mutable std::vector<std::uint32_t> topLevel_; // kNone: a folder that left the top level
    mutable std::size_t topLevelHoles_ = 0;

    // Id index: the first folder of each id, by id below the declared space, else in a map;
    // the further folders of an id by (id, sequence). The dense part is a vector of pages of
    // ids, a page made when a folder's id first falls into it: folders often sit together in
    // a few stretches of the MFT, so most pages are never made.
    static constexpr unsigned kPageBits = 12;
    std::vector<std::unique_ptr<std::uint32_t[]>> dense_;
    std::uint32_t idSpace_ = 0;
    std::map<std::uint32_t, std::uint32_t> sparse_;
    std::map<std::pair<std::uint32_t, std::uint16_t>, std::uint32_t> further_;

    mutable std::vector<std::uint32_t> preorder_;
    mutable bool preorderValid_ = false;
    mutable std::vector<std::uint32_t> fileIndex_;
    mutable bool fileIndexValid_ = false;

    ResultsObserver defaultObserver_;
    ResultsObserver* observer_;
};

} // namespace quendel
