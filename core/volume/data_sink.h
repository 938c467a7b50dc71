#pragma once

// Where an entry's bytes go when they are copied out of a volume: recovery writes them into a
// file, the entry reader keeps the first of them in memory. Every file system copies through
// the same sink and the same rules (holes and unreadable parts as zeros, a stop ends the copy,
// the first damage is what the user is told), so both see the same bytes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/worker_control.h"

namespace quendel {

// Where a file's bytes go, in order from its start.
class DataSink {
public:
    enum class Cut : std::uint8_t { None, NoData, Stopped, WriteError, OutputFull };

    virtual ~DataSink() = default;

    // Appends bytes; false once nothing more can go in.
    virtual bool Put(std::span<const std::byte> bytes) = 0;
    // n bytes of zeros, not read from anywhere (holes, unmapped parts).
    virtual void Skip(std::uint64_t n) = 0;
    // The offset up to which bytes are wanted: the length, or less when only the start is.
    virtual std::uint64_t Wanted() const { return length; }

    void Damaged(std::string why)
    {
        if (damage.empty())
            damage = std::move(why);
    }

    std::uint64_t claimed = 0; // the size its entry gives
    std::uint64_t length = 0;  // the bytes it gets: the claim, bounded by what the volume holds
    std::uint64_t end = 0;     // its length so far, holes included
    std::string damage;        // why it is damaged (the first reason); empty when whole
    std::uint64_t unreadable = 0; // bytes the volume could not give (or could not be decompressed): zeros there
    Cut cut = Cut::None;
    bool showProgress = true;  // the copy sets the worker's progress through the file
    // How the damage texts say what became of the bytes: "parts could not be read and were
    // written as zeros (8192 bytes written)".
    std::string_view zerosText = "written as zeros";
    std::string_view keptText = "written";
};

// "1 byte", "8192 bytes": how the damage texts count.
std::string ByteCountText(std::uint64_t n);

// Sets the worker's progress through the file, when the sink shows it.
void ShowCopyProgress(const DataSink& sink, WorkerControl& control);

// After a read that did not give every byte: a stop asked for meanwhile may have left them
// untried (the retries of a failing disk are skipped then), so the copy ends as stopped
// instead of passing the zeros off as damage. True when it ends.
bool StoppedDuringRead(DataSink& sink, WorkerControl& control);

} // namespace quendel
