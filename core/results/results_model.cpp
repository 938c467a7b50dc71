#include "results/results_model.h"

#include <algorithm>
#include <string>

#include "util/text.h"

namespace quendel {

bool FolderNode::Before(const FolderNode* a, const FolderNode* b)
{
    if (a->key_ != b->key_)
        return a->key_ < b->key_;
    return a->sequence_ < b->sequence_;
}

const std::vector<FolderNode*>& FolderNode::Children() const
{
    if (!childrenSorted_) {
        // Sorting by (key, arrival) once gives the order that inserting each node before the
        // first sibling with a greater key would give, without shifting the list per insert.
        std::sort(children_.begin(), children_.end(), Before);
        childrenSorted_ = true;
    }
    return children_;
}

ResultsModel::ResultsModel() : observer_(&defaultObserver_) {}

ResultsModel::~ResultsModel() = default;

void ResultsModel::SetObserver(ResultsObserver* observer)
{
    observer_ = observer != nullptr ? observer : &defaultObserver_;
}

TDirNode ResultsModel::DirNodeFrom(const TFileInfo& entry)
{
    TDirNode data;
    data.Id = entry.Id;
    data.Name = entry.Name;
    data.ParentId = entry.ParentId;
    data.Deleted = entry.Deleted;
    data.Modified = entry.Modified;
    data.Created = entry.Created;
    return data;
}

FolderNode* ResultsModel::NewNode(std::string text, TDirNode data)
{
    auto node = std::make_unique<FolderNode>();
    node->key_ = UpperKey(text);
    node->text_ = std::move(text);
    node->data_ = std::move(data);
    FolderNode* raw = node.get();
    nodes_.push_back(std::move(node));
    return raw;
}

void ResultsModel::AttachSorted(FolderNode* node, FolderNode* parent)
{
    node->sequence_ = nextSequence_++;
    node->parent_ = parent;
    if (parent == nullptr) {
        node->topSlot_ = topLevel_.size();
        topLevel_.push_back(node);
        return;
    }
    auto& siblings = parent->children_;
    if (parent->childrenSorted_ && !siblings.empty() && FolderNode::Before(node, siblings.back()))
        parent->childrenSorted_ = false;
    siblings.push_back(node);
}

void ResultsModel::Detach(FolderNode* node)
{
    if (node->parent_ == nullptr) {
        topLevel_[node->topSlot_] = nullptr;
        if (++topLevelHoles_ * 2 > topLevel_.size())
            CompactTopLevel();
        return;
    }
    // Only a folder record seen twice moves a node that is not on the top.
    auto& siblings = node->parent_->children_;
    siblings.erase(std::find(siblings.begin(), siblings.end(), node));
    node->parent_ = nullptr;
}

void ResultsModel::CompactTopLevel() const
{
    std::size_t kept = 0;
    for (FolderNode* node : topLevel_) {
        if (node != nullptr) {
            node->topSlot_ = kept;
            topLevel_[kept++] = node;
        }
    }
    topLevel_.resize(kept);
    topLevelHoles_ = 0;
}

const std::vector<FolderNode*>& ResultsModel::TopLevel() const
{
    if (topLevelHoles_ != 0)
        CompactTopLevel();
    return topLevel_;
}

FolderNode* ResultsModel::InsertNodeSorted(FolderNode* parent, const std::string& text, TDirNode data)
{
    FolderNode* node = NewNode(text, std::move(data));
    AttachSorted(node, parent);
    return node;
}

void ResultsModel::MoveNodeSorted(FolderNode* node, FolderNode* parent)
{
    for (FolderNode* up = parent; up != nullptr; up = up->parent_) {
        if (up == node)
            return; // would put the node under itself
    }
    Detach(node);
    AttachSorted(node, parent);
    observer_->NodeChanged(node);
}

void ResultsModel::SetImage(FolderNode* node, int image)
{
    if (node->image_ == image)
        return;
    node->image_ = image;
    observer_->NodeChanged(node);
}

void ResultsModel::Expand(FolderNode* node)
{
    if (node->expanded_)
        return;
    node->expanded_ = true;
    observer_->NodeChanged(node);
}

bool ResultsModel::MarkDeletedContent(FolderNode* node)
{
    bool changed = false;
    for (FolderNode* current = node; current != nullptr; current = current->parent_) {
        current->data_.HasDeleted = true;
        if (current->image_ != imgDeletedFolder) {
            if (current->image_ != imgFolderWithDeleted) {
                current->image_ = imgFolderWithDeleted;
                observer_->NodeChanged(current);
            }
            changed = true;
            if (current->parent_ != nullptr && current->parent_ == selected_)
                observer_->UpdateFolderRowKind(current);
        }
    }
    return changed;
}

FolderNode* ResultsModel::FindFolderNode(std::uint32_t id)
{
    if (id == cachedId_ && cachedId_ != 0)
        return cachedNode_;
    const auto found = idIndex_.find(id); // the earliest registered of equal ids
    if (found == idIndex_.end())
        return nullptr;
    cachedId_ = id;
    cachedNode_ = found->second;
    return found->second;
}

void ResultsModel::RegisterFolderNode(std::uint32_t id, FolderNode* node)
{
    idIndex_.emplace_hint(idIndex_.upper_bound(id), id, node);
}

FolderNode* ResultsModel::CreatePlaceholderFolder(std::uint32_t id)
{
    TDirNode data;
    data.Id = id;
    data.Deleted = true;
    FolderNode* node = InsertNodeSorted(nullptr, "$$folder_" + std::to_string(id), std::move(data));
    node->image_ = imgDeletedFolder;
    RegisterFolderNode(id, node);
    observer_->NodeChanged(node);
    return node;
}

FolderNode* ResultsModel::AddFolderUnder(const TFileInfo& entry, FolderNode* parentNode)
{
    FolderNode* node = InsertNodeSorted(parentNode, entry.Name, DirNodeFrom(entry));
    if (parentNode != nullptr && parentNode->text_ == ".")
        Expand(parentNode);
    if (entry.Deleted) {
        node->image_ = imgDeletedFolder;
        observer_->NodeChanged(node);
        if (parentNode != nullptr)
            MarkDeletedContent(parentNode);
    } else {
        node->image_ = imgFolder;
        observer_->NodeChanged(node);
    }
    if (parentNode != nullptr && parentNode == selected_)
        observer_->AddRowForNewEntry(true, node);
    return node;
}

void ResultsModel::AddFileUnder(const TFileInfo& entry, FolderNode* folderNode)
{
    folderNode->data_.Files.push_back(entry);
    if (folderNode == selected_)
        observer_->AddRowForNewEntry(false, nullptr);
    if (entry.Deleted)
        MarkDeletedContent(folderNode);
}

void ResultsModel::AddFileByParentId(const TFileInfo& entry)
{
    FolderNode* node = FindFolderNode(entry.ParentId);
    if (node == nullptr) {
        node = CreatePlaceholderFolder(entry.ParentId);
        if (entry.Deleted)
            node->data_.HasDeleted = true;
    } else if (entry.Deleted && MarkDeletedContent(node)) {
        observer_->RepaintTree();
    }
    node->data_.Files.push_back(entry);
    if (node == selected_)
        observer_->AddRowForNewEntry(false, nullptr);
}

void ResultsModel::AddFolderByParentId(const TFileInfo& entry)
{
    FolderNode* parent = FindFolderNode(entry.ParentId);
    if (parent == nullptr) {
        parent = CreatePlaceholderFolder(entry.ParentId);
        if (entry.Deleted)
            parent->data_.HasDeleted = true;
    }
    FolderNode* own = FindFolderNode(entry.Id);
    const int image = entry.Deleted ? imgDeletedFolder : imgFolder;
    if (own != nullptr) {
        // A placeholder made when a child arrived first takes the folder's own data.
        TDirNode& data = own->data_;
        data.Id = entry.Id;
        data.Name = entry.Name;
        data.ParentId = entry.ParentId;
        data.Deleted = entry.Deleted;
        data.Modified = entry.Modified;
        data.Created = entry.Created;
        own->image_ = image;
        own->text_ = entry.Name;
        own->key_ = UpperKey(entry.Name);
        if (parent->text_ == ".")
            Expand(parent);
        if (own != parent) {
            expansionAllowed_ = false;
            MoveNodeSorted(own, parent);
            expansionAllowed_ = true;
        }
        observer_->NodeChanged(own);
        if (parent == selected_)
            observer_->AddRowForNewEntry(true, own);
    } else {
        own = InsertNodeSorted(parent, entry.Name, DirNodeFrom(entry));
        if (parent->text_ == ".")
            Expand(parent);
        RegisterFolderNode(entry.Id, own);
        own->image_ = image;
        observer_->NodeChanged(own);
        if (parent == selected_)
            observer_->AddRowForNewEntry(true, own);
    }

    bool changed = false;
    if (own->data_.HasDeleted)
        changed = MarkDeletedContent(own);
    else if (own->data_.Deleted && own->parent_ != nullptr)
        changed = MarkDeletedContent(own->parent_);
    if (changed)
        observer_->RepaintTree();
}

void ResultsModel::ClearResults()
{
    selected_ = nullptr;
    topLevel_.clear();
    topLevelHoles_ = 0;
    nodes_.clear();
    idIndex_.clear();
    cachedId_ = 0;
    cachedNode_ = nullptr;
    observer_->RepaintTree();
}

std::int64_t ResultsModel::AbsoluteIndex(const FolderNode* node) const
{
    std::int64_t index = 0;
    std::int64_t found = -1;
    ForEachNode([&](FolderNode* current) {
        if (current == node && found < 0)
            found = index;
        ++index;
    });
    return found;
}

FolderNode* ResultsModel::NodeAtAbsoluteIndex(std::int64_t index) const
{
    std::int64_t position = 0;
    FolderNode* found = nullptr;
    ForEachNode([&](FolderNode* current) {
        if (position++ == index)
            found = current;
    });
    return found;
}

} // namespace quendel
