#include "tests/support/uneven_meshes.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>

namespace tessivar::testing {
namespace {

// Appends (a, b, c), turned so that its normal points along outward.
void add_outward(TriMesh& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                 const Vector3& outward) {
  const Vector3& p = mesh.positions[a];
  if (dot(cross(mesh.positions[b] - p, mesh.positions[c] - p), outward) < 0.0) std::swap(b, c);
  mesh.triangles.push_back({a, b, c});
}

std::uint32_t add_vertex(TriMesh& mesh, const Vector3& p) {
  mesh.positions.push_back(p);
  return static_cast<std::uint32_t>(mesh.positions.size() - 1);
}

// Closes the strip between two vertical columns of vertices (each listed bottom to top, both
// spanning the same heights) by always advancing the column whose next vertex is lower: a
// grid where both are equally fine, a fan where one is a single edge.
void zip_columns(TriMesh& mesh, const std::vector<std::uint32_t>& left,
                 const std::vector<std::uint32_t>& right, const Vector3& outward) {
  std::size_t i = 0, j = 0;
  while (i + 1 < left.size() || j + 1 < right.size()) {
    const bool advance_left =
        j + 1 == right.size() ||
        (i + 1 < left.size() && mesh.positions[left[i + 1]].z <= mesh.positions[right[j + 1]].z);
    if (advance_left) {
      add_outward(mesh, left[i], right[j], left[i + 1], outward);
      ++i;
    } else {
      add_outward(mesh, left[i], right[j], right[j + 1], outward);
      ++j;
    }
  }
}

// One corner of a block's floor plan: where it lies and how many rows its vertical edge has.
struct PlanCorner {
  double x = 0.0;
  double y = 0.0;
  int rows = 1;
};

// The prism of height `height` over a convex floor plan (corners counter-clockwise), its walls
// zipped between the corners' columns and its floor and roof fans from the first corner.
TriMesh prism(const std::vector<PlanCorner>& plan, double height) {
  TriMesh mesh;
  std::vector<std::vector<std::uint32_t>> columns;
  for (const PlanCorner& corner : plan) {
    std::vector<std::uint32_t>& column = columns.emplace_back();
    for (int r = 0; r <= corner.rows; ++r)
      column.push_back(add_vertex(mesh, {corner.x, corner.y, height * r / corner.rows}));
  }
  const std::size_t n = plan.size();
  for (std::size_t k = 0; k < n; ++k) {
    const PlanCorner& a = plan[k];
    const PlanCorner& b = plan[(k + 1) % n];
    zip_columns(mesh, columns[k], columns[(k + 1) % n], {b.y - a.y, a.x - b.x, 0.0});
  }
  for (std::size_t k = 1; k + 1 < n; ++k) {
    add_outward(mesh, columns[0].front(), columns[k].front(), columns[k + 1].front(), {0, 0, -1});
    add_outward(mesh, columns[0].back(), columns[k].back(), columns[k + 1].back(), {0, 0, 1});
  }
  return mesh;
}

// Appends the arc of radius r round (cx, cy) from angle `from` to `to` (radians,
// counter-clockwise), `points` corners in all, each with `rows` rows.
void add_arc(std::vector<PlanCorner>& plan, double cx, double cy, double r, double from,
             double to, int points, int rows) {
  for (int k = 0; k < points; ++k) {
    const double phi = from + (to - from) * k / (points - 1);
    plan.push_back({cx + r * std::cos(phi), cy + r * std::sin(phi), rows});
  }
}

}  // namespace

TriMesh grid_topped_box(int n) {
  constexpr double kSide = 10.0;
  TriMesh mesh;
  const auto top = [n](int i, int j) { return static_cast<std::uint32_t>(i * (n + 1) + j); };
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) add_vertex(mesh, {kSide * i / n, kSide * j / n, kSide});
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      add_outward(mesh, top(i, j), top(i + 1, j), top(i + 1, j + 1), {0, 0, 1});
      add_outward(mesh, top(i, j), top(i + 1, j + 1), top(i, j + 1), {0, 0, 1});
    }
  // Bottom corners (x, y) ∈ {0, 10}², numbered 2x/10 + y/10 from here.
  const std::uint32_t bottom = add_vertex(mesh, {0, 0, 0});
  add_vertex(mesh, {0, kSide, 0});
  add_vertex(mesh, {kSide, 0, 0});
  add_vertex(mesh, {kSide, kSide, 0});
  add_outward(mesh, bottom, bottom + 2, bottom + 3, {0, 0, -1});
  add_outward(mesh, bottom, bottom + 3, bottom + 1, {0, 0, -1});
  // A wall from bottom corner a to bottom corner b, its top edge the grid's vertices edge(k).
  const auto wall = [&](std::uint32_t a, std::uint32_t b, auto edge, const Vector3& outward) {
    const int middle = n / 2;
    for (int k = 0; k < middle; ++k) add_outward(mesh, a, edge(k), edge(k + 1), outward);
    add_outward(mesh, a, b, edge(middle), outward);
    for (int k = middle; k < n; ++k) add_outward(mesh, b, edge(k), edge(k + 1), outward);
  };
  wall(bottom, bottom + 2, [&](int k) { return top(k, 0); }, {0, -1, 0});
  wall(bottom + 1, bottom + 3, [&](int k) { return top(k, n); }, {0, 1, 0});
  wall(bottom, bottom + 1, [&](int k) { return top(0, k); }, {-1, 0, 0});
  wall(bottom + 2, bottom + 3, [&](int k) { return top(n, k); }, {1, 0, 0});
  return mesh;
}

std::vector<TriMesh> building_blocks() {
  constexpr double kPi = std::numbers::pi;
  std::vector<TriMesh> blocks;
  // 20 × 10 × 15, the edge at (20, 10) rounded with radius 2.
  std::vector<PlanCorner> plan{{0, 0}, {20, 0}};
  add_arc(plan, 18, 8, 2, 0, kPi / 2, 80, 120);
  plan.push_back({0, 10});
  blocks.push_back(prism(plan, 15));
  // 30 × 12 × 8 with its two back edges rounded with radius 3, 40 units off along x.
  plan = {{40, 0}, {70, 0}};
  add_arc(plan, 67, 9, 3, 0, kPi / 2, 64, 90);
  add_arc(plan, 43, 9, 3, kPi / 2, kPi, 64, 90);
  blocks.push_back(prism(plan, 8));
  // A strip 20 long and 0.03 wide, 3 high, its far end a half round, 20 units off along y.
  plan = {{0, 20}};
  add_arc(plan, 20, 20.015, 0.015, -kPi / 2, kPi / 2, 24, 30);
  plan.push_back({0, 20.03});
  blocks.push_back(prism(plan, 3));
  return blocks;
}

}  // namespace tessivar::testing
