#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace quendel::ntfs {

// Which clusters of a volume the files handed to it claim, and which of them more than one
// claim holds. Two bits per cluster at most, in pieces made only where a claim falls: the
// deleted files of a volume usually lie in a few regions of it. Claims and look-ups cost a
// word per 64 clusters.
class ClusterClaims {
public:
    explicit ClusterClaims(std::uint64_t totalClusters);

    // Claims count clusters from first (clusters past the volume are ignored); those some
    // earlier claim holds become shared.
    void Claim(std::uint64_t first, std::uint64_t count);
    // Whether any of count clusters from first is shared.
    bool AnyShared(std::uint64_t first, std::uint64_t count) const;

private:
    using Piece = std::vector<std::uint64_t>;
    static constexpr std::uint64_t kWordsPerPiece = 1 << 14; // 2^20 clusters, 128 KiB
    static constexpr std::uint64_t kClustersPerPiece = kWordsPerPiece * 64;

    std::uint64_t totalClusters_;
    // By piece index; a volume's stated size may be absurd, so pieces are only made as needed.
    std::unordered_map<std::uint64_t, Piece> claimed_;
    std::unordered_map<std::uint64_t, Piece> shared_;
};

} // namespace quendel::ntfs
