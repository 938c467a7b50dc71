#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "results/file_info.h"

namespace quendel {

// Image codes shared by the folder trees and the file list.
enum ImageCode : int {
    imgFolder = 0,
    imgFile = 1,
    imgDeletedFolder = 2,
    imgDeletedFile = 3,
    imgFolderWithDeleted = 4,
    imgSortDown = 5,
    imgSortUp = 6,
};

// The data of one folder node.
struct TDirNode {
    std::uint32_t Id = 0;
    std::uint32_t ParentId = 0;
    std::string Name = "Unknown";
    FileTime Modified;
    FileTime Created;
    bool Deleted = false;
    std::vector<TFileInfo> Files; // in arrival order
    bool HasDeleted = false;
    std::int32_t TwinIndex = -1;
};

class FolderNode;

// What the model tells its view while entries arrive. The GUI implements it; the default
// does nothing, which is all a command-line listing needs.
class ResultsObserver {
public:
    virtual ~ResultsObserver() = default;
    // An entry was added to the folder whose contents the file list shows. For a folder,
    // node is the new folder's node; for a file it is null.
    virtual void AddRowForNewEntry(bool isFolder, FolderNode* node) { (void)isFolder, (void)node; }
    // A folder row of the file list turned from imgFolder to imgFolderWithDeleted.
    virtual void UpdateFolderRowKind(FolderNode* node) { (void)node; }
    // Nodes changed their images in a way the tree must repaint.
    virtual void RepaintTree() {}
    // A node was created, moved, or changed its text or image.
    virtual void NodeChanged(FolderNode* node) { (void)node; }
};

// One folder of the tree. Children are kept in the order the model builds: top-level nodes
// in arrival order, siblings by their upper-cased text, equal texts in arrival order.
class FolderNode {
public:
    const std::string& Text() const { return text_; }
    int ImageIndex() const { return image_; }
    const TDirNode& Data() const { return data_; }
    TDirNode& Data() { return data_; }
    FolderNode* Parent() const { return parent_; }
    bool Expanded() const { return expanded_; }
    void SetExpanded(bool expanded) { expanded_ = expanded; }

    // The children in order.
    const std::vector<FolderNode*>& Children() const;

private:
    friend class ResultsModel;

    static bool Before(const FolderNode* a, const FolderNode* b);

    std::string text_;
    std::string key_;          // upper-cased text
    std::uint64_t sequence_ = 0; // arrival order among equal keys
    std::size_t topSlot_ = 0;    // position in the model's top-level list while there
    int image_ = imgFolder;
    TDirNode data_;
    FolderNode* parent_ = nullptr;
    bool expanded_ = false;
    mutable std::vector<FolderNode*> children_;
    mutable bool childrenSorted_ = true;
};

// The results of one scan: a tree of folder nodes, each with its files, the id index of
// folders found by MFT reference, and the view state the adders consult (the selected node).
class ResultsModel {
public:
    ResultsModel();
    ~ResultsModel();
    ResultsModel(const ResultsModel&) = delete;
    ResultsModel& operator=(const ResultsModel&) = delete;

    void SetObserver(ResultsObserver* observer);

    // The four adders.
    FolderNode* AddFolderUnder(const TFileInfo& entry, FolderNode* parentNode);
    void AddFileUnder(const TFileInfo& entry, FolderNode* folderNode);
    void AddFolderByParentId(const TFileInfo& entry);
    void AddFileByParentId(const TFileInfo& entry);

    void ClearResults();

    const std::vector<FolderNode*>& TopLevel() const;
    bool Empty() const { return topLevel_.size() == topLevelHoles_; }
    std::size_t NodeCount() const { return nodes_.size(); }

    // Selection: the folder whose contents the file list shows.
    FolderNode* SelectedNode() const { return selected_; }
    void SetSelectedNode(FolderNode* node) { selected_ = node; }

    bool ExpansionAllowed() const { return expansionAllowed_; }

    // Depth-first, pre-order position of a node over the whole tree, and back.
    std::int64_t AbsoluteIndex(const FolderNode* node) const;
    FolderNode* NodeAtAbsoluteIndex(std::int64_t index) const;

    // Calls visit(node) for every node in absolute-index order.
    template <typename Visit>
    void ForEachNode(Visit&& visit) const
    {
        for (FolderNode* top : TopLevel())
            VisitSubtree(top, visit);
    }

    // Exposed for tests and the filtered view.
    FolderNode* FindFolderNode(std::uint32_t id);
    bool MarkDeletedContent(FolderNode* node);

private:
    template <typename Visit>
    static void VisitSubtree(FolderNode* node, Visit& visit)
    {
        visit(node);
        for (FolderNode* child : node->Children())
            VisitSubtree(child, visit);
    }

    FolderNode* NewNode(std::string text, TDirNode data);
    FolderNode* InsertNodeSorted(FolderNode* parent, const std::string& text, TDirNode data);
    void MoveNodeSorted(FolderNode* node, FolderNode* parent);
    void AttachSorted(FolderNode* node, FolderNode* parent);
    void Detach(FolderNode* node);
    void CompactTopLevel() const;
    void RegisterFolderNode(std::uint32_t id, FolderNode* node);
    FolderNode* CreatePlaceholderFolder(std::uint32_t id);
    void SetImage(FolderNode* node, int image);
    void Expand(FolderNode* node);
    static TDirNode DirNodeFrom(const TFileInfo& entry);

    std::vector<std::unique_ptr<FolderNode>> nodes_;
    // Top-level nodes in arrival order. A node taken off the top (a placeholder whose folder
    // record arrived) leaves a null slot until the list is compacted, so that costs O(1)
    // amortized instead of a search and a shift of the whole list.
    mutable std::vector<FolderNode*> topLevel_;
    mutable std::size_t topLevelHoles_ = 0;
    std::multimap<std::uint32_t, FolderNode*> idIndex_;
    std::uint32_t cachedId_ = 0;
    FolderNode* cachedNode_ = nullptr;
    FolderNode* selected_ = nullptr;
    bool expansionAllowed_ = true;
    std::uint64_t nextSequence_ = 0;
    ResultsObserver defaultObserver_;
    ResultsObserver* observer_;
};

} // namespace quendel
