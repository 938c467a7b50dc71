#include <gtest/gtest.h>

#include "ntfs/cluster_claims.h"

using namespace quendel::ntfs;

TEST(ClusterClaims, OnlyClustersClaimedTwiceAreShared)
{
    constexpr std::uint64_t kPiece = 1 << 20; // clusters per piece of the claims
    struct Claim {
        std::uint64_t first, count;
    };
    struct Case {
        const char* what;
        std::vector<Claim> claims;
        std::vector<Claim> shared, apart; // ranges that are and are not shared
    };
    const Case cases[] = {
        {"disjoint within a word", {{3, 4}, {7, 5}}, {}, {{0, 64}}},
        {"one cluster across a word's end", {{10, 60}, {69, 131}}, {{69, 1}}, {{0, 69}, {70, 1000}}},
        {"one run inside another", {{100, 300}, {200, 10}}, {{200, 10}, {205, 1}}, {{100, 100}, {210, 190}}},
        {"across a piece's end", {{kPiece - 5, 10}, {kPiece + 4, 1}}, {{kPiece + 4, 1}, {0, 2 * kPiece}},
         {{kPiece - 5, 9}, {kPiece + 5, 10}}},
        {"past the volume's end", {{3 * kPiece - 2, 100}, {3 * kPiece + 1, 5}}, {}, {{3 * kPiece - 2, 100}}},
    };
    for (const Case& c : cases) {
        ClusterClaims claims(3 * kPiece); // three pieces
        for (const Claim& claim : c.claims)
            claims.Claim(claim.first, claim.count);
        for (const Claim& range : c.shared)
            EXPECT_TRUE(claims.AnyShared(range.first, range.count)) << c.what << ": " << range.first << "+" << range.count;
        for (const Claim& range : c.apart)
            EXPECT_FALSE(claims.AnyShared(range.first, range.count)) << c.what << ": " << range.first << "+" << range.count;
    }
}
