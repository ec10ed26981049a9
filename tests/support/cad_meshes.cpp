/*
 * Builds the shapes by index arithmetic from a few shared pieces: strip_cube turns six copies of
 * strip_square, faceted_tower shifts a tube, and faceted_city joins towers and blocks. Pieces
 * joined by append share no vertices and stay separate parts; where sides are meant to meet,
 * welded then merges equal positions. cad_shapes gathers finished meshes under fixed names.
 */
#include "tests/support/cad_meshes.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>

#include "tests/support/thin_parts.h"

namespace tessivar::testing {
namespace {

// The offset is read before the insertion, so that vertex 0 of `from` lands on it: with 8 vertices
// already in `to`, triangle {0, 2, 3} becomes {8, 10, 11}. The two must be different meshes, since
// a vector cannot be inserted into itself this way.
void append(TriMesh& to, const TriMesh& from) {
  const auto base = static_cast<std::uint32_t>(to.positions.size());
  to.positions.insert(to.positions.end(), from.positions.begin(), from.positions.end());
  for (const auto& t : from.triangles) to.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
}

// Quad a, b, c, d (counter-clockwise seen from outside) as two triangles.
void add_quad(TriMesh& m, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  m.triangles.push_back({a, b, c});
  m.triangles.push_back({a, c, d});
}

// Vertices at bitwise equal positions made one, so the sides share their edges.
TriMesh welded(const TriMesh& m) {
  std::map<std::array<double, 3>, std::uint32_t> index;
  std::vector<std::uint32_t> to(m.positions.size());
  TriMesh out;
  for (std::size_t v = 0; v < m.positions.size(); ++v) {
    const Vector3& p = m.positions[v];
    // out.positions.size() is the number a new vertex would get. For a position met before,
    // try_emplace keeps the old entry, and `at` gives the number of its first occurrence.
    const auto [at, added] =
        index.try_emplace({p.x, p.y, p.z}, static_cast<std::uint32_t>(out.positions.size()));
    if (added) out.positions.push_back(p);
    to[v] = at->second;
  }
  for (const auto& t : m.triangles) out.triangles.push_back({to[t[0]], to[t[1]], to[t[2]]});
  return out;
}

}  // namespace

TriMesh strip_square(int strips) {
  TriMesh m;
  for (int i = 0; i <= strips; ++i) {
    // At i == strips the quotient is exactly 1, so corners of different sides compare equal when
    // strip_cube welds them.
    const double x = static_cast<double>(i) / strips;
    m.positions.push_back({x, 0, 0});
    m.positions.push_back({x, 1, 0});
  }
  for (int i = 0; i < strips; ++i) {
    // Cut i has its lower end at vertex 2i and its upper end at 2i + 1, so strip 1 is the quad 2,
    // 4, 5, 3.
    const auto a = static_cast<std::uint32_t>(2 * i);
    add_quad(m, a, a + 2, a + 3, a + 1);
  }
  return m;
}

TriMesh fan_disc(int sectors) {
  TriMesh m;
  m.positions.push_back({0, 0, 0});
  for (int s = 0; s < sectors; ++s) {
    const double phi = 2 * std::numbers::pi * s / sectors;
    m.positions.push_back({std::cos(phi), std::sin(phi), 0});
  }
  for (int s = 0; s < sectors; ++s) {
    // The remainder closes the fan: with 1000 sectors the last triangle is {0, 1000, 1}.
    m.triangles.push_back({0, static_cast<std::uint32_t>(1 + s),
                           static_cast<std::uint32_t>(1 + (s + 1) % sectors)});
  }
  return m;
}

TriMesh strip_cube(int strips) {
  // Each side is the strip square turned onto it: (u, v) on the side, facing out.
  struct Side {
    Vector3 origin, u, v;
  };
  // In each row u × v is the outward normal, which carries the +z facing of the square to the
  // outside: the first row, for z = 0, has y × x = -z. Swapping u and v in a row would turn that
  // side inside out.
  const std::array<Side, 6> sides{{{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}},
                                   {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
                                   {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
                                   {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
                                   {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                                   {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}};
  TriMesh cube;
  const TriMesh square = strip_square(strips);
  for (const Side& side : sides) {
    TriMesh face = square;
    for (Vector3& p : face.positions) p = side.origin + p.x * side.u + p.y * side.v;
    append(cube, face);
  }
  // Up to here each corner of the cube exists three times, once for each side that meets there;
  // welding leaves one.
  return welded(cube);
}

TriMesh faceted_tower(double x, double y, double radius, double height, int sides) {
  TriMesh m = tube(radius, height, sides, 1, true);
  for (Vector3& p : m.positions) p += Vector3{x, y, 0};
  return m;
}

TriMesh rim_fanned_can(double radius, double height, int sides) {
  TriMesh m;
  for (int i = 0; i < sides; ++i) {
    const double phi = 2 * std::numbers::pi * i / sides;
    m.positions.push_back({radius * std::cos(phi), radius * std::sin(phi), 0});
    m.positions.push_back({radius * std::cos(phi), radius * std::sin(phi), height});
  }
  const auto bottom = [](int i) { return static_cast<std::uint32_t>(2 * i); };
  const auto top = [](int i) { return static_cast<std::uint32_t>(2 * i + 1); };
  for (int i = 0; i < sides; ++i) {
    const int j = (i + 1) % sides;
    add_quad(m, bottom(i), bottom(j), top(j), top(i));
  }
  // Both caps fan from rim position 0, so i stops at sides - 2 and each cap gets sides - 2
  // triangles. The bottom takes i + 1 before i to face -z. With 4 sides its triangles are {0, 4,
  // 2} and {0, 6, 4}.
  for (int i = 1; i + 1 < sides; ++i) {
    m.triangles.push_back({bottom(0), bottom(i + 1), bottom(i)});
    m.triangles.push_back({top(0), top(i), top(i + 1)});
  }
  return m;
}

TriMesh block(double x, double y, double w, double d, double h) {
  TriMesh m;
  for (int c = 0; c < 8; ++c) {
    // The bits of c pick the corner: 1 adds w, 2 adds d, 4 lifts to h. Corner 5 is thus (x + w, y,
    // h), and the quads below depend on this numbering.
    m.positions.push_back({x + ((c & 1) != 0 ? w : 0), y + ((c & 2) != 0 ? d : 0),
                           (c & 4) != 0 ? h : 0});
  }
  add_quad(m, 0, 2, 3, 1);  // bottom
  add_quad(m, 4, 5, 7, 6);  // top
  add_quad(m, 0, 1, 5, 4);  // y = 0
  add_quad(m, 2, 6, 7, 3);  // y = d
  add_quad(m, 0, 4, 6, 2);  // x = 0
  add_quad(m, 1, 3, 7, 5);  // x = w
  return m;
}

TriMesh faceted_city() {
  // (radius, height, facets) of the towers, on the lots named by tower_lot.
  struct Tower {
    int lot;
    double radius, height;
    int sides;
  };
  const std::array<Tower, 7> towers{{{2, 4.5, 40, 940},
                                     {5, 3.0, 25, 600},
                                     {9, 6.0, 30, 720},
                                     {13, 2.5, 55, 400},
                                     {17, 4.0, 18, 512},
                                     {21, 3.5, 35, 200},
                                     {26, 5.0, 22, 800}}};
  TriMesh city;
  int tower = 0;
  int buildings = 0;
  for (int lot = 0; lot < 30 && buildings < 26; ++lot) {
    if (lot % 7 == 3) continue;  // squares left open
    // Lots run six to a row along x, so lot 8 has its origin at (50, 25).
    const double x = 25.0 * (lot % 6);
    const double y = 25.0 * (lot / 6);
    if (tower < static_cast<int>(towers.size()) && towers[tower].lot == lot) {
      const Tower& t = towers[tower++];
      append(city, faceted_tower(x + 10, y + 10, t.radius, t.height, t.sides));
    } else {
      // Sizes that vary from lot to lot without a pattern the methods could lean on.
      const double w = 8 + (lot * 7) % 11;
      const double d = 6 + (lot * 5) % 13;
      const double h = 6 + (lot * 13) % 37;
      // The remainders keep w and d at 18 or less, so a block ends by x + 20 and y + 21, inside
      // its lot of 25 by 25. Larger sizes could make neighbours touch and no longer be separate
      // pieces.
      append(city, block(x + 2, y + 3, w, d, h));
    }
    ++buildings;
  }
  return city;
}

std::vector<NamedMesh> cad_shapes() {
  std::vector<NamedMesh> shapes;
  shapes.push_back({"can-360", faceted_tower(0, 0, 1, 2, 360)});
  // This tower and the next differ only in facet count: at radius 4.5, 940 facets are about 0.03
  // wide and 200 about 0.14, against a height of 40.
  shapes.push_back({"tower-940", faceted_tower(0, 0, 4.5, 40, 940)});
  shapes.push_back({"tower-200", faceted_tower(0, 0, 4.5, 40, 200)});
  shapes.push_back({"square-500-strips", strip_square(500)});
  shapes.push_back({"disc-1000-sectors", fan_disc(1000)});
  shapes.push_back({"cube-300-strips", strip_cube(300)});
  shapes.push_back({"pipe-100", tube(0.5, 100, 32, 1, true)});
  shapes.push_back({"city-26", faceted_city()});
  return shapes;
}

}  // namespace tessivar::testing
