/*
 * Brings a sparse linear expression to its normal form in place: the terms are sorted by index,
 * then one pass adds up each run of equal indices and packs the nonzero sums at the front.
 */
#include "src/terms.h"

#include <algorithm>

namespace tessivar {

namespace {

// Stable like std::stable_sort but without its scratch buffer: the lists met here are short
// and mostly sorted already.
constexpr std::size_t kInsertionSortLimit = 32;

bool index_less(const Term& a, const Term& b) { return a.index < b.index; }

void stable_sort_by_index(Terms& terms) {
  if (std::is_sorted(terms.begin(), terms.end(), index_less)) return;
  if (terms.size() > kInsertionSortLimit) {
    std::stable_sort(terms.begin(), terms.end(), index_less);
    return;
  }
  for (std::size_t i = 1; i < terms.size(); ++i) {
    const Term moving = terms[i];
    std::size_t j = i;
    // The strict comparison stops at an equal index, which keeps the sort stable.
    for (; j > 0 && moving.index < terms[j - 1].index; --j) terms[j] = terms[j - 1];
    terms[j] = moving;
  }
}

}  // namespace

void merge_terms(Terms& terms) {
  stable_sort_by_index(terms);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < terms.size();) {
    Term sum = terms[i];
    std::size_t j = i + 1;
    for (; j < terms.size() && terms[j].index == sum.index; ++j)
      sum.coefficient += terms[j].coefficient;
    // kept never passes i, so no unread term is overwritten.
    if (sum.coefficient != 0.0) terms[kept++] = sum;
    i = j;
  }
  terms.resize(kept);
}

}  // namespace tessivar
