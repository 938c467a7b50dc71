#include "results/scan_batch.h"

#include "results/results_model.h"

namespace quendel {

void ModelFeeder::Deliver(std::vector<ScanItem>& batch)
{
    for (const ScanItem& item : batch) {
        const FolderHandle parent = item.parentHandle < handles_.size() ? handles_[item.parentHandle] : kNoFolder;
        switch (item.kind) {
        case ScanItem::Kind::FolderUnder:
            handles_.push_back(model_.AddFolderUnder(item.entry, parent));
            break;
        case ScanItem::Kind::FileUnder:
            if (parent != kNoFolder)
                model_.AddFileUnder(item.entry, parent);
            break;
        case ScanItem::Kind::FolderByParentId:
            model_.AddFolderByParentId(item.entry);
            break;
        case ScanItem::Kind::FileByParentId:
            model_.AddFileByParentId(item.entry);
            break;
        case ScanItem::Kind::FolderNotRead:
            model_.MarkNotRead(parent);
            break;
        case ScanItem::Kind::FolderNotReadById:
            model_.MarkPlaceholdersNotRead(item.entry.Id);
            break;
        }
    }
}

std::uint32_t ScanBatcher::Add(ScanItem::Kind kind, std::uint32_t parentHandle, const TFileInfo& entry)
{
    batch_.push_back(ScanItem{kind, parentHandle, entry});
    const std::uint32_t handle = kind == ScanItem::Kind::FolderUnder ? nextHandle_++ : 0;
    if (batch_.size() >= kBatchSize || ((batch_.size() & 63) == 0 &&
                                        std::chrono::steady_clock::now() - lastDelivery_ >= kMaxDelay))
        Flush();
    return handle;
}

void ScanBatcher::Flush()
{
    if (!batch_.empty())
        sink_.Deliver(batch_);
    batch_.clear();
    lastDelivery_ = std::chrono::steady_clock::now();
}

} // namespace quendel
