#include "ntfs/cluster_claims.h"

#include <algorithm>

namespace quendel::ntfs {

namespace {

// The bits of a word from bit `from` to bit `to` (exclusive), 0 <= from < to <= 64.
std::uint64_t Mask(unsigned from, unsigned to)
{
    const std::uint64_t high = to == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1;
    return high & ~((std::uint64_t{1} << from) - 1);
}

} // namespace

ClusterClaims::ClusterClaims(std::uint64_t totalClusters) : totalClusters_(totalClusters) {}

void ClusterClaims::Claim(std::uint64_t first, std::uint64_t count)
{
    if (first >= totalClusters_)
        return;
    const std::uint64_t end = first + std::min(count, totalClusters_ - first);
    for (std::uint64_t cluster = first; cluster < end;) {
        // One piece at a time, then word by word inside it.
        const std::uint64_t index = cluster / kClustersPerPiece;
        const std::uint64_t stop = std::min(end, (index + 1) * kClustersPerPiece);
        Piece& claimed = claimed_[index];
        if (claimed.empty())
            claimed.resize(kWordsPerPiece);
        Piece* shared = nullptr;
        for (; cluster < stop;) {
            const std::uint64_t within = cluster % kClustersPerPiece;
            const auto from = static_cast<unsigned>(within % 64);
            const auto to = static_cast<unsigned>(std::min<std::uint64_t>(64, from + (stop - cluster)));
            const std::uint64_t mask = Mask(from, to);
            std::uint64_t& word = claimed[static_cast<std::size_t>(within / 64)];
            if (const std::uint64_t again = word & mask; again != 0) {
                if (shared == nullptr) {
                    shared = &shared_[index];
                    if (shared->empty())
                        shared->resize(kWordsPerPiece);
                }
                (*shared)[static_cast<std::size_t>(within / 64)] |= again;
            }
            word |= mask;
            cluster += to - from;
        }
    }
}

bool ClusterClaims::AnyShared(std::uint64_t first, std::uint64_t count) const
{
    if (first >= totalClusters_)
        return false;
    const std::uint64_t end = first + std::min(count, totalClusters_ - first);
    for (std::uint64_t cluster = first; cluster < end;) {
        const std::uint64_t index = cluster / kClustersPerPiece;
        const std::uint64_t stop = std::min(end, (index + 1) * kClustersPerPiece);
        const auto found = shared_.find(index);
        if (found == shared_.end()) {
            cluster = stop; // nothing shared in this piece
            continue;
        }
        for (; cluster < stop;) {
            const std::uint64_t within = cluster % kClustersPerPiece;
            const auto from = static_cast<unsigned>(within % 64);
            const auto to = static_cast<unsigned>(std::min<std::uint64_t>(64, from + (stop - cluster)));
            if ((found->second[static_cast<std::size_t>(within / 64)] & Mask(from, to)) != 0)
                return true;
            cluster += to - from;
        }
    }
    return false;
}

} // namespace quendel::ntfs
