/*
 * Makes meshes with chosen flaws: zero-area triangles, a side cut loose, boxes that touch in one
 * vertex, triangles with no shared vertices, sheets glued back to back, and one-sided surfaces.
 * The first kinds come from editing or copying the triangles of an ordinary mesh. The bands and
 * bottles are grids of rings whose last ring is joined to the first with its index order reversed
 * where the surface comes back mirrored.
 */
#include "tests/support/flawed_meshes.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

#include "src/error.h"
#include "tests/support/meshes.h"
#include "tests/support/thin_parts.h"

namespace tessivar::testing {

// For each edge a → b, its triangle (a, b, c) is split at the midpoint m into (a, m, c) and (m, b,
// c), and the flat triangle (a, b, m) fills the slit. The flat one runs a → b as the old triangle
// did, so the neighbour across the edge still matches. Edges are handled in turn, so each must
// exist in the mesh as the earlier ones left it.
TriMesh with_flat_triangles(TriMesh mesh, std::span<const std::array<std::uint32_t, 2>> edges) {
  for (const auto& [a, b] : edges) {
    const auto m = static_cast<std::uint32_t>(mesh.positions.size());
    mesh.positions.push_back((mesh.positions[a] + mesh.positions[b]) * 0.5);
    // The match is directed. In a consistently oriented mesh one triangle runs a → b and its
    // neighbour b → a, so the order of the pair decides which of the two is split.
    const auto runs = [&](const Triangle& t) {
      for (int k = 0; k < 3; ++k)
        if (t[k] == a && t[(k + 1) % 3] == b) return true;
      return false;
    };
    const auto it = std::find_if(mesh.triangles.begin(), mesh.triangles.end(), runs);
    TESSIVAR_CHECK(it != mesh.triangles.end(), "a flat triangle's edge is in no triangle");
    // Cyclic turning brings a to the front without changing the facing, so that t[2] is the corner
    // opposite the edge.
    Triangle t = *it;
    while (t[0] != a) t = {t[1], t[2], t[0]};
    *it = {a, m, t[2]};
    // The found triangle is replaced before anything is appended, since push_back may move the
    // storage and invalidate `it`.
    mesh.triangles.push_back({m, b, t[2]});
    mesh.triangles.push_back({a, b, m});
  }
  return mesh;
}

TriMesh box_with_flat_triangles(const Vector3& size) {
  TriMesh box = cube();
  // Scaling moves positions only, so the vertex numbers used in the diagonals stay those of
  // cube().
  for (Vector3& p : box.positions) p = {p.x * size.x, p.y * size.y, p.z * size.z};
  // The diagonal of each side, run a → b by one of its two triangles.
  const std::array<std::uint32_t, 2> diagonals[] = {{1, 2}, {5, 6}, {1, 4}, {3, 6}, {2, 4}, {3, 5}};
  // Each diagonal adds one vertex and two triangles, so the box gains 6 vertices and 12 triangles.
  return with_flat_triangles(std::move(box), diagonals);
}

TriMesh strip_with_flat_triangles() {
  constexpr int kSquares = 40;
  TriMesh strip;
  for (int j = 0; j <= 1; ++j)
    for (int i = 0; i <= kSquares; ++i) strip.positions.push_back({0.25 * i, 0.3 * j, 0.0});
  const auto at = [](int i, int j) { return static_cast<std::uint32_t>(j * (kSquares + 1) + i); };
  std::vector<std::array<std::uint32_t, 2>> diagonals;
  for (int i = 0; i < kSquares; ++i) {
    strip.triangles.push_back({at(i, 0), at(i + 1, 0), at(i + 1, 1)});
    strip.triangles.push_back({at(i, 0), at(i + 1, 1), at(i, 1)});
    // The second triangle of the square runs the diagonal in this direction, so it is the one that
    // gets split. Squares 0, 3, ..., 39 are taken, 14 of the 40.
    if (i % 3 == 0) diagonals.push_back({at(i, 0), at(i + 1, 1)});
  }
  return with_flat_triangles(std::move(strip), diagonals);
}

TriMesh box_with_unwelded_side(const Vector3& size, double edge) {
  TriMesh mesh = box(size, edge);
  std::vector<std::uint32_t> copy(mesh.vertex_count(), kNoIndex);
  for (Triangle& t : mesh.triangles) {
    // Only triangles with all three corners exactly on the plane x = size.x are cut loose. Those
    // that merely touch it keep the old vertices, so the rim exists twice at equal positions.
    if (!std::all_of(t.begin(), t.end(),
                     [&](std::uint32_t v) { return mesh.positions[v].x == size.x; }))
      continue;
    for (std::uint32_t& v : t) {
      // A vertex is copied when first met and the copy reused, which keeps the loose side
      // connected in itself. Old vertices from inside the side stay in the list with no triangle.
      if (copy[v] == kNoIndex) {
        copy[v] = static_cast<std::uint32_t>(mesh.positions.size());
        mesh.positions.push_back(mesh.positions[v]);
      }
      v = copy[v];
    }
  }
  return mesh;
}

TriMesh boxes_sharing_a_vertex(double edge) {
  TriMesh mesh = box({1, 1, 1}, edge);
  const TriMesh second = box({1, 1, 1}, edge);
  const auto offset = static_cast<std::uint32_t>(mesh.vertex_count());
  std::uint32_t shared = kNoIndex;
  for (std::uint32_t v = 0; v < offset; ++v)
    if (mesh.positions[v] == Vector3{1, 1, 1}) shared = v;
  std::vector<std::uint32_t> number(second.vertex_count());
  // The shift by (1, 1, 1) puts the second box's corner (0, 0, 0) on the first box's corner (1, 1,
  // 1), so it takes that vertex's number and adds no position. The remaining vertices get new
  // numbers, even where the boxes would have equal ones before the shift.
  for (std::uint32_t v = 0; v < second.vertex_count(); ++v) {
    if (second.positions[v] == Vector3{0, 0, 0}) {
      number[v] = shared;
      continue;
    }
    number[v] = static_cast<std::uint32_t>(mesh.positions.size());
    mesh.positions.push_back(second.positions[v] + Vector3{1, 1, 1});
  }
  for (const Triangle& t : second.triangles)
    mesh.triangles.push_back({number[t[0]], number[t[1]], number[t[2]]});
  return mesh;
}

TriMesh soup(const TriMesh& mesh) {
  TriMesh out;
  for (const Triangle& t : mesh.triangles) {
    // Each triangle gets its own three vertices, so a mesh of 12 triangles on 8 vertices comes out
    // with 36.
    const auto n = static_cast<std::uint32_t>(out.positions.size());
    for (const std::uint32_t v : t) out.positions.push_back(mesh.positions[v]);
    out.triangles.push_back({n, n + 1, n + 2});
  }
  return out;
}

TriMesh with_back_to_back(TriMesh mesh, std::span<const std::uint32_t> triangles) {
  for (const std::uint32_t t : triangles) {
    TESSIVAR_CHECK(t < mesh.triangle_count(), "a triangle to glue back to back is missing");
    const Triangle a = mesh.triangles[t];
    // Swapping two corners reverses the facing on the same three vertices, so each edge of the
    // triangle is now also run the other way.
    mesh.triangles.push_back({a[0], a[2], a[1]});
  }
  return mesh;
}

TriMesh two_sided_sheet(double width, double height, int columns, int rows) {
  TriMesh sheet;
  for (int j = 0; j <= rows; ++j)
    for (int i = 0; i <= columns; ++i)
      sheet.positions.push_back({width * i / columns, height * j / rows, 0.0});
  const auto at = [&](int i, int j) { return static_cast<std::uint32_t>(j * (columns + 1) + i); };
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < columns; ++i) {
      sheet.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      sheet.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  // The list is filled before gluing, so it names the front triangles only. The back shares their
  // vertices, outline included, which closes the sheet with no volume inside.
  std::vector<std::uint32_t> all(sheet.triangle_count());
  std::iota(all.begin(), all.end(), 0u);
  return with_back_to_back(std::move(sheet), all);
}

TriMesh twisted_band(std::uint32_t steps, std::uint32_t across, std::uint32_t half_twists) {
  return twisted_band(1.0, 0.6, steps, across, half_twists);
}

TriMesh twisted_band(double radius, double width, std::uint32_t steps, std::uint32_t across,
                     std::uint32_t half_twists) {
  TriMesh band;
  const std::uint32_t row = across + 1;
  for (std::uint32_t i = 0; i < steps; ++i) {
    const double t = 2.0 * std::numbers::pi * i / steps;
    // Over one round the cross-section turns by half_twists · π, half as fast as t for a single
    // half twist.
    const double turn = 0.5 * half_twists * t;
    for (std::uint32_t j = 0; j <= across; ++j) {
      // s runs from -width / 2 to width / 2 across the band, so `across` must be at least 1.
      const double s = 0.5 * width * (2.0 * j / across - 1.0);
      const double r = radius + s * std::cos(turn);
      band.positions.push_back({r * std::cos(t), r * std::sin(t), s * std::sin(turn)});
    }
  }
  // After an odd number of half twists cos(turn) is -1 at the end of the round, so offset s
  // arrives where -s began. Column j then meets column across - j of ring 0: with across = 4,
  // column 1 joins column 3.
  const bool swapped = half_twists % 2 == 1;
  for (std::uint32_t i = 0; i < steps; ++i) {
    for (std::uint32_t j = 0; j < across; ++j) {
      const std::uint32_t a = i * row + j, b = a + 1;
      const bool last = i + 1 == steps;
      // Round the last step an odd twist brings the band back with its sides swapped.
      const std::uint32_t c = !last ? a + row : swapped ? across - j : j;
      const std::uint32_t d = !last ? b + row : swapped ? across - j - 1 : j + 1;
      band.triangles.push_back({a, c, d});
      band.triangles.push_back({a, d, b});
    }
  }
  return band;
}

TriMesh klein_bottle(std::uint32_t steps) {
  TriMesh bottle;
  for (std::uint32_t i = 0; i < steps; ++i) {
    const double u = 2.0 * std::numbers::pi * i / steps;
    for (std::uint32_t j = 0; j < steps; ++j) {
      const double v = 2.0 * std::numbers::pi * j / steps;
      // The half angles make the ends meet mirrored: r is 2 + sin(v) at u = 0 and 2 - sin(v) at u
      // = 2π, which is the first with -v for v.
      const double r = 2.0 + std::cos(u / 2) * std::sin(v) - std::sin(u / 2) * std::sin(2 * v);
      bottle.positions.push_back({r * std::cos(u), r * std::sin(u),
                                  std::sin(u / 2) * std::sin(v) + std::cos(u / 2) * std::sin(2 * v)});
    }
  }
  // Round u the surface comes back mirrored: v is met again as -v.
  for (std::uint32_t i = 0; i < steps; ++i) {
    for (std::uint32_t j = 0; j < steps; ++j) {
      const std::uint32_t k = (j + 1) % steps;
      const std::uint32_t a = i * steps + j, b = i * steps + k;
      const bool last = i + 1 == steps;
      // The ring at u = 2π is not stored; ring 0 stands in for it. With 8 steps, j = 3 joins
      // vertex 5, and the remainder sends j = 0 to 0 instead of 8.
      const std::uint32_t c = last ? (steps - j) % steps : a + steps;
      const std::uint32_t d = last ? (steps - k) % steps : (i + 1) * steps + k;
      bottle.triangles.push_back({a, c, d});
      bottle.triangles.push_back({a, d, b});
    }
  }
  return bottle;
}

TriMesh klein_bottle_with_neck(std::uint32_t along, std::uint32_t round) {
  TriMesh bottle;
  for (std::uint32_t i = 0; i < along; ++i) {
    const double u = std::numbers::pi * i / along;
    const double c = std::cos(u), s = std::sin(u);
    const double c2 = c * c, c3 = c2 * c, c4 = c2 * c2, c5 = c4 * c, c6 = c4 * c2, c7 = c6 * c;
    for (std::uint32_t j = 0; j < round; ++j) {
      const double v = 2.0 * std::numbers::pi * j / round;
      const double cv = std::cos(v);
      // At u = 0 this gives x = -0.4 cos(v) and at u = π x = 0.4 cos(v), while y is 0 and z is 0.4
      // sin(v) at both. The end circles therefore coincide when v is read as π - v.
      const double x =
          -2.0 / 15.0 * c * (3 * cv - 30 * s + 90 * c4 * s - 60 * c6 * s + 5 * c * cv * s);
      const double y = -1.0 / 15.0 * s *
                       (3 * cv - 3 * c2 * cv - 48 * c4 * cv + 48 * c6 * cv - 60 * s +
                        5 * c * cv * s - 5 * c3 * cv * s - 80 * c5 * cv * s + 80 * c7 * cv * s);
      const double z = 2.0 / 15.0 * (3 + 5 * c * s) * std::sin(v);
      bottle.positions.push_back({x, y, z});
    }
  }
  // At u = pi the neck meets the ring of u = 0 with v read as pi - v.
  for (std::uint32_t i = 0; i < along; ++i) {
    for (std::uint32_t j = 0; j < round; ++j) {
      const std::uint32_t k = (j + 1) % round;
      const std::uint32_t a = i * round + j, b = i * round + k;
      const bool last = i + 1 == along;
      // round / 2 stands for π, so `round` must be even for the rings to meet vertex on vertex.
      // Adding `round` first keeps the unsigned difference from wrapping: with round = 8, j = 1
      // joins 3 and j = 6 joins 6.
      const std::uint32_t c = last ? (round + round / 2 - j) % round : a + round;
      const std::uint32_t d = last ? (round + round / 2 - k) % round : (i + 1) * round + k;
      bottle.triangles.push_back({a, c, d});
      bottle.triangles.push_back({a, d, b});
    }
  }
  return bottle;
}

}  // namespace tessivar::testing
