/*
 * Checks a polygon mesh in one pass over its faces and one over its vertices, and returns at the
 * first failure with the face or vertex at fault. The order of the face checks matters: later ones
 * rely on a face that is not empty and whose vertex numbers are in range.
 */
#include "tests/support/mesh_checks.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace tessivar::testing {

::testing::AssertionResult mesh_sound(const PolyMesh& mesh) {
  std::vector<std::uint8_t> used(mesh.vertex_count(), 0);
  std::set<std::vector<std::uint32_t>> seen;
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const auto& face = mesh.faces[f];
    if (face.size() < 3)
      return ::testing::AssertionFailure() << "face " << f << " has " << face.size() << " corners";
    std::vector<std::uint32_t> sorted = face;
    std::sort(sorted.begin(), sorted.end());
    // After the sort the last number is the largest, so this one test guards every write to used
    // below.
    if (sorted.back() >= mesh.vertex_count())
      return ::testing::AssertionFailure() << "face " << f << " names vertex " << sorted.back();
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
      return ::testing::AssertionFailure() << "face " << f << " repeats a vertex";
    // Sorted corners make {0, 1, 2} and {2, 1, 0} the same key.
    if (!seen.insert(sorted).second)
      return ::testing::AssertionFailure() << "face " << f << " repeats an earlier face";
    for (const std::uint32_t v : face) used[v] = 1;
  }
  const auto unused = std::count(used.begin(), used.end(), 0);
  if (unused != 0) return ::testing::AssertionFailure() << unused << " vertices are unused";
  for (std::size_t v = 0; v < mesh.positions.size(); ++v) {
    const Vector3& p = mesh.positions[v];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
      return ::testing::AssertionFailure() << "vertex " << v << " is not finite";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tessivar::testing
