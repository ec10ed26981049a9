/*
 * Checks a set of undirected vertex pairs, first by hand-written steps and then against std::set
 * under random inserts and removals. Return values and sizes are compared at each random step,
 * full contents at intervals. The last test covers a separate filter on edge lists, where
 * direction does count.
 */
#include "src/mesh/edge_set.h"

#include <algorithm>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "src/error.h"
#include "src/math.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar {
namespace {

TEST(EdgeSetTest, KeysIgnoreDirection) {
  EdgeSet set;
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.contains(1, 2));
  EXPECT_FALSE(set.erase(1, 2));
  EXPECT_TRUE(set.insert(2, 1));
  EXPECT_FALSE(set.insert(1, 2));
  EXPECT_TRUE(set.contains(1, 2));
  EXPECT_TRUE(set.contains(2, 1));
  EXPECT_TRUE(set.insert(3, 3));
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.erase(1, 2));
  EXPECT_FALSE(set.contains(2, 1));
  EXPECT_EQ(set.size(), 1u);
  // One missing index is accepted as part of a key, but a pair of two is refused with an
  // exception.
  EXPECT_THROW(set.insert(kNoIndex, kNoIndex), InvariantBroken);
  EXPECT_TRUE(set.insert(0, kNoIndex));
}

// Long runs of inserts and removals over a small key range make long probe runs, so removals
// shift many entries back; the set must agree with an ordered reference throughout.
TEST(EdgeSetTest, AgreesWithAReferenceUnderChurn) {
  EdgeSet set;
  std::set<std::pair<std::uint32_t, std::uint32_t>> reference;
  SplitMix64 random{7};
  for (int step = 0; step < 200000; ++step) {
    // 64 vertices give 64 * 65 / 2 = 2080 undirected keys, self pairs included, so 200000 steps
    // revisit the same keys many times.
    const auto a = static_cast<std::uint32_t>(random.next_below(64));
    const auto b = static_cast<std::uint32_t>(random.next_below(64));
    const std::pair key{std::min(a, b), std::max(a, b)};
    // Two inserts to one removal settle at about two thirds of the keys present.
    if (random.next_below(3) == 0) {
      ASSERT_EQ(set.erase(a, b), reference.erase(key) == 1);
    } else {
      ASSERT_EQ(set.insert(a, b), reference.insert(key).second);
    }
    ASSERT_EQ(set.size(), reference.size());
    if (step % 997 == 0) {
      std::vector<std::pair<std::uint32_t, std::uint32_t>> listed;
      set.for_each([&](std::uint32_t x, std::uint32_t y) { listed.emplace_back(x, y); });
      // Sorting removes any dependence on visiting order; pairs must still arrive smaller index
      // first to match the reference keys.
      std::sort(listed.begin(), listed.end());
      ASSERT_TRUE(std::equal(listed.begin(), listed.end(), reference.begin(), reference.end()));
    }
  }
}

TEST(EdgeSetTest, EdgesNotInASetKeepTheirDirection) {
  const std::vector<VertexPair> edges = {{0, 1}, {2, 1}, {3, 0}};
  // Pairs are compared as stored: (1, 2) does not hide (2, 1).
  EXPECT_EQ(collect_edges_not_in_set(edges, std::vector<VertexPair>{{1, 2}, {3, 0}}),
            (std::vector<VertexPair>{{0, 1}, {2, 1}}));
  EXPECT_EQ(collect_edges_not_in_set(edges, {}), edges);
}

}  // namespace
}  // namespace tessivar
