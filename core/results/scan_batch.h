#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <vector>

#include "results/file_info.h"
#include "results/results_model.h"

namespace quendel {

// One entry handed from a scan to the results model, with the adder that places it.
// Folders added with FolderUnder get handles 1, 2, 3 ... in the order they are handed over;
// FolderUnder and FileUnder name their parent by such a handle (0: no parent).
// A scan that is stopped ends with the folders it handed over but did not read: FolderNotRead
// names one by its handle (in parentHandle), FolderNotReadById names by entry.Id the folder
// the entries placed by their parent's id named but whose own record was not reached.
struct ScanItem {
    enum class Kind : std::uint8_t {
        FolderUnder,
        FileUnder,
        FolderByParentId,
        FileByParentId,
        FolderNotRead,
        FolderNotReadById,
    };
    Kind kind = Kind::FileUnder;
    std::uint32_t parentHandle = 0;
    TFileInfo entry;
};

// Receives batches of entries from a scan worker. Deliver returns once the batch has been
// placed (for the GUI: the worker waits while the GUI thread applies it).
class ScanSink {
public:
    virtual ~ScanSink() = default;
    virtual void Deliver(std::vector<ScanItem>& batch) = 0;
};

// Applies batches to a results model on the calling thread.
class ModelFeeder final : public ScanSink {
public:
    explicit ModelFeeder(ResultsModel& model) : model_(model) {}
    void Deliver(std::vector<ScanItem>& batch) override;

private:
    ResultsModel& model_;
    std::vector<FolderHandle> handles_{kNoFolder};
};

// Collects a worker's entries and delivers them in batches: when the batch is full, when
// some time has passed since the last delivery (so a slow volume still shows its finds),
// and at the end.
class ScanBatcher {
public:
    explicit ScanBatcher(ScanSink& sink) : sink_(sink) { batch_.reserve(kBatchSize); }
    // What is queued is delivered, unless an exception is on its way out: the scan has
    // failed, and the sink may be what threw.
    ~ScanBatcher()
    {
        if (std::uncaught_exceptions() == 0)
            Flush();
    }

    // Queues an entry; returns the handle a FolderUnder item receives (0 for other kinds).
    std::uint32_t Add(ScanItem::Kind kind, std::uint32_t parentHandle, const TFileInfo& entry);
    void Flush();

private:
    static constexpr std::size_t kBatchSize = 4096;
    static constexpr auto kMaxDelay = std::chrono::milliseconds(100);

    ScanSink& sink_;
    std::vector<ScanItem> batch_;
    std::uint32_t nextHandle_ = 1;
    std::chrono::steady_clock::time_point lastDelivery_ = std::chrono::steady_clock::now();
};

} // namespace quendel
