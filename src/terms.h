// Sparse linear expressions over numbered unknowns (map unknowns, arc lengths) and their one
// normal form.
#pragma once

#include <cstdint>
#include <vector>

namespace tessivar {

struct Term {
  std::uint64_t index = 0;
  double coefficient = 0.0;

  bool operator==(const Term&) const = default;
};

using Terms = std::vector<Term>;

// The normal form: sorted by unknown (stable), the coefficients of equal unknowns added in
// order, and the terms whose sum is exactly zero dropped (a NaN sum stays).
void merge_terms(Terms& terms);

}  // namespace tessivar
