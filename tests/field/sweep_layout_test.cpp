#include "src/field/sweep_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "src/error.h"

namespace tessivar {
namespace {

using Lists = std::vector<std::vector<std::uint32_t>>;

// A layout whose slots are the vertices themselves, every weight 1.0.
SweepLayout layout_of(const Lists& lists) {
  SweepLayout layout;
  layout.offsets.push_back(0);
  for (std::uint32_t v = 0; v < lists.size(); ++v) {
    layout.slot.push_back(v);
    layout.neighbours.insert(layout.neighbours.end(), lists[v].begin(), lists[v].end());
    layout.offsets.push_back(static_cast<std::uint32_t>(layout.neighbours.size()));
  }
  return layout;
}

std::vector<std::vector<std::uint32_t>> waves_of(const SweepWaves& waves) {
  std::vector<std::vector<std::uint32_t>> out;
  for (std::size_t w = 0; w < waves.wave_count(); ++w)
    out.emplace_back(waves.wave(w).begin(), waves.wave(w).end());
  return out;
}

TEST(SweepWavesTest, WavesFollowTheReadsAndWritesOfTheOrder) {
  const Lists path{{1}, {0, 2}, {1, 3}, {2}};
  const struct {
    const char* name;
    Lists lists;
    std::vector<std::uint32_t> order;
    std::vector<std::vector<std::uint32_t>> waves;
  } cases[] = {
      {"path in order", path, {0, 1, 2, 3}, {{0}, {1}, {2}, {3}}},
      {"path interleaved", path, {3, 1, 0, 2}, {{1, 3}, {0, 2}}},
      {"a vertex visited twice", {{}, {}}, {0, 1, 0}, {{0, 1}, {0}}},
      // 0 reads 1 but 1 does not list 0: 1's later write still waits for that read.
      {"one-sided list, reader first", {{1}, {}}, {0, 1}, {{0}, {1}}},
      {"one-sided list, writer first", {{1}, {}}, {1, 0}, {{1}, {0}}},
      {"empty order", path, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(waves_of(SweepWaves::build(layout_of(c.lists), c.order)), c.waves);
  }
  EXPECT_THROW(SweepWaves::build(layout_of(path), std::vector<std::uint32_t>{4}), InvariantBroken);
}

// A Gauss-Seidel style update whose result depends on the exact values each visit reads: the
// waves, spread over the pool, must give what the plain visiting order gives.
TEST(SweepWavesTest, WavesOnThePoolReproduceTheVisitingOrder) {
  constexpr std::uint32_t n = 400000;  // large enough for waves that go to the pool
  std::mt19937 random(7);
  Lists lists(n);
  for (std::uint32_t v = 0; v < n; ++v) {
    const std::uint32_t next = (v + 1) % n, far = random() % n;
    lists[v].push_back(next);
    lists[next].push_back(v);
    if (far != v) {
      lists[v].push_back(far);
      lists[far].push_back(v);
    }
  }
  const SweepLayout layout = layout_of(lists);
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::shuffle(order.begin(), order.end(), random);

  std::vector<std::uint64_t> expected(n), values(n);
  std::iota(expected.begin(), expected.end(), std::uint64_t{1});
  values = expected;
  const auto update = [&](std::vector<std::uint64_t>& x, std::uint32_t s) {
    std::uint64_t h = x[s];
    for (const std::uint32_t j : layout[s]) h = h * 0x9e3779b97f4a7c15ull + x[j];
    x[s] = h;
  };
  const SweepWaves waves = SweepWaves::build(layout, order);
  EXPECT_GT(waves.wave_count(), 1u);
  for (int pass = 0; pass < 3; ++pass) {
    for (const std::uint32_t s : order) update(expected, s);
    visit_waves(layout, waves, values.data(), values.data(),
                [&](std::uint32_t s) { update(values, s); });
  }
  EXPECT_EQ(values, expected);
}

}  // namespace
}  // namespace tessivar
