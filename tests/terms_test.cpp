#include "src/terms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace tessivar {
namespace {

// The normal form as its contract states it, with the library's sort.
Terms reference_merge(Terms terms) {
  std::stable_sort(terms.begin(), terms.end(),
                   [](const Term& a, const Term& b) { return a.index < b.index; });
  Terms out;
  for (std::size_t i = 0; i < terms.size();) {
    Term sum = terms[i];
    std::size_t j = i + 1;
    for (; j < terms.size() && terms[j].index == sum.index; ++j)
      sum.coefficient += terms[j].coefficient;
    if (sum.coefficient != 0.0) out.push_back(sum);
    i = j;
  }
  return out;
}

bool same_bits(const Terms& a, const Terms& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].index != b[i].index ||
        std::memcmp(&a[i].coefficient, &b[i].coefficient, sizeof(double)) != 0)
      return false;
  }
  return true;
}

// The order in which equal unknowns are added shows in the rounding: every length, sorted or
// not, short or beyond the insertion-sort range, gives the reference's bits.
TEST(MergeTerms, AddsEqualUnknownsInTheirOrderAtEveryLength) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> coefficient(-1.0, 1.0);
  for (const std::size_t size : {0u, 1u, 2u, 5u, 31u, 32u, 33u, 200u}) {
    for (const std::uint64_t spread : {3u, 1000u}) {
      for (const bool sorted : {false, true}) {
        Terms terms;
        for (std::size_t i = 0; i < size; ++i) {
          const double c = i % 7 == 3 ? 0.0 : coefficient(random) * 1e-3 + (i % 5 == 0 ? 1e6 : 0);
          terms.push_back({random() % spread, c});
        }
        if (sorted) {
          std::stable_sort(terms.begin(), terms.end(),
                           [](const Term& a, const Term& b) { return a.index < b.index; });
        }
        Terms merged = terms;
        merge_terms(merged);
        EXPECT_TRUE(same_bits(merged, reference_merge(terms)))
            << "size " << size << ", spread " << spread << ", sorted " << sorted;
      }
    }
  }
}

}  // namespace
}  // namespace tessivar
