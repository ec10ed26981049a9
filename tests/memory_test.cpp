#include "src/memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

namespace tessivar {
namespace {

// The advice is only a hint: whatever the size and alignment of the range, every byte inside
// and around it keeps its value, whether it was written before or after the call.
TEST(AdviseLargePagesTest, KeepsEveryByteInAndAroundTheRange) {
  constexpr std::size_t kMegabyte = std::size_t{1} << 20;
  const struct {
    std::size_t offset;  // start of the advised range in the buffer
    std::size_t bytes;   // its length
  } cases[] = {
      {0, 0},
      {1, 1},
      {3, 4 * kMegabyte - 1},               // below the size worth advising
      {0, 8 * kMegabyte},                   // large enough
      {12345, 8 * kMegabyte + 54321},       // unaligned at both ends
      {2 * kMegabyte - 1, 10 * kMegabyte},  // starts just below a large-page boundary
  };
  for (const auto& c : cases) {
    const std::size_t size = c.offset + c.bytes + 3 * kMegabyte;
    std::vector<std::uint8_t> buffer(size);
    // The first half is written before the call, the rest after it.
    for (std::size_t i = 0; i < size / 2; ++i) buffer[i] = static_cast<std::uint8_t>(i * 7 + 1);
    advise_large_pages(buffer.data() + c.offset, c.bytes);
    for (std::size_t i = size / 2; i < size; ++i) buffer[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < size; ++i)
      wrong += buffer[i] != static_cast<std::uint8_t>(i * 7 + 1) ? 1 : 0;
    EXPECT_EQ(wrong, 0u) << "offset " << c.offset << ", bytes " << c.bytes;
  }
  advise_large_pages(nullptr, 16 * kMegabyte);  // nothing to advise, nothing happens
}

TEST(ReserveFreshTest, ReservesLikeReserveAndKeepsTheEntries) {
  const struct {
    std::size_t entries;  // written before the call
    std::size_t asked;
  } cases[] = {
      {0, 0}, {0, 10}, {5, 3}, {5, 5}, {1000, 4000000}, {3000000, 2000000}, {3000000, 5000000},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> v(c.entries);
    std::iota(v.begin(), v.end(), 7u);
    const std::size_t before = v.capacity();
    const std::uint32_t* data = v.data();
    reserve_fresh(v, c.asked);
    EXPECT_EQ(v.size(), c.entries);
    EXPECT_GE(v.capacity(), c.asked);
    if (c.asked <= before) {
      EXPECT_EQ(v.capacity(), before) << "asked " << c.asked;
      EXPECT_EQ(v.data(), data) << "asked " << c.asked;
    }
    for (std::size_t i = 0; i < c.entries; ++i) ASSERT_EQ(v[i], 7u + i) << "entry " << i;
    v.resize(c.asked + c.entries, 1u);
    for (std::size_t i = c.entries; i < v.size(); ++i) ASSERT_EQ(v[i], 1u) << "entry " << i;
  }
}

}  // namespace
}  // namespace tessivar
