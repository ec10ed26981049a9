#include "src/terms.h"

#include <algorithm>

namespace tessivar {

void merge_terms(Terms& terms) {
  std::stable_sort(terms.begin(), terms.end(),
                   [](const Term& a, const Term& b) { return a.index < b.index; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < terms.size();) {
    Term sum = terms[i];
    std::size_t j = i + 1;
    for (; j < terms.size() && terms[j].index == sum.index; ++j)
      sum.coefficient += terms[j].coefficient;
    if (sum.coefficient != 0.0) terms[kept++] = sum;
    i = j;
  }
  terms.resize(kept);
}

}  // namespace tessivar
