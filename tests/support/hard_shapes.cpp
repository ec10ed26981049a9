/*
 * Generates triangle meshes that are hard to remesh, some alone and some laid out among easy
 * solids. Parametric surfaces go through glued_grid, which welds the grid points that a gluing
 * rule identifies, while hollow bodies and books are joined from separate shells by append.
 * assembly spreads the hard pieces over the slots of a grid, and hard_shapes names the results and
 * records how much of the area is hard. Pieces for an assembly are about 2 across, since the
 * grid's pitch is 4 and wider ones are set beside it.
 */
#include "tests/support/hard_shapes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <numbers>
#include <utility>

#include "src/error.h"
#include "src/geometry.h"
#include "tests/support/flawed_meshes.h"
#include "tests/support/meshes.h"
#include "tests/support/thin_parts.h"

namespace tessivar::testing {
namespace {

// Shifts the copied triangles' indices by the vertex count before the copy, so the two parts share
// no vertices even where they touch. `from` must not be `to` itself: growing the vector would
// invalidate the loop over it.
void append(TriMesh& to, const TriMesh& from, const Vector3& offset) {
  const auto base = static_cast<std::uint32_t>(to.positions.size());
  for (const Vector3& p : from.positions) to.positions.push_back(p + offset);
  for (const Triangle& t : from.triangles)
    to.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
}

// Swapping two corners reverses each triangle's winding and so its normal; the positions stay as
// they are.
TriMesh turned_inward(TriMesh mesh) {
  for (Triangle& t : mesh.triangles) std::swap(t[1], t[2]);
  return mesh;
}

struct Box {
  Vector3 lo, hi;
  Vector3 centre() const { return (lo + hi) * 0.5; }
  Vector3 size() const { return hi - lo; }
};

// Starts from the first vertex, so the mesh must have at least one. Vertices that no triangle uses
// count too.
Box box_of(const TriMesh& mesh) {
  Box box{mesh.positions.front(), mesh.positions.front()};
  for (const Vector3& p : mesh.positions) {
    box.lo = {std::min(box.lo.x, p.x), std::min(box.lo.y, p.y), std::min(box.lo.z, p.z)};
    box.hi = {std::max(box.hi.x, p.x), std::max(box.hi.y, p.y), std::max(box.hi.z, p.z)};
  }
  return box;
}

// Two triangles for each square (i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1) of the grid
// 0 ≤ i ≤ nu, 0 ≤ j ≤ nv, placed by place(i, j), after gluing: glue(i, j) names the grid point
// that stands for every point glued to (i, j). A triangle glued onto a vertex twice (round a
// pole) is dropped. Vertices are numbered by first use.
template <class Place, class Glue>
TriMesh glued_grid(int nu, int nv, const Place& place, const Glue& glue) {
  TriMesh mesh;
  std::map<std::pair<int, int>, std::uint32_t> number;
  const auto vertex = [&](int i, int j) {
    const std::pair<int, int> stand = glue(i, j);
    const Vector3 p = place(i, j), q = place(stand.first, stand.second);
    // A wrong gluing would stitch far points together and still give a closed mesh.
    TESSIVAR_CHECK(distance(p, q) <= 1e-9 * (1.0 + norm(p)), "a grid point is glued elsewhere");
    // The size is read before the insertion, so a new point's number is its index in positions,
    // which grows in step with the map.
    const auto [it, made] = number.try_emplace(stand, static_cast<std::uint32_t>(number.size()));
    // The position of the standing point is stored, so rounding differences between glued points
    // do not depend on which of them is met first.
    if (made) mesh.positions.push_back(q);
    return it->second;
  };
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      // The corners run round the square and are looked up in this order, which fixes the vertex
      // numbering. At a pole with i = 0, a and d are one vertex: (a, b, c) stays and (a, c, d) is
      // dropped.
      const std::uint32_t a = vertex(i, j), b = vertex(i + 1, j), c = vertex(i + 1, j + 1),
                          d = vertex(i, j + 1);
      for (const Triangle& t : {Triangle{a, b, c}, Triangle{a, c, d}})
        if (t[0] != t[1] && t[1] != t[2] && t[2] != t[0]) mesh.triangles.push_back(t);
    }
  return mesh;
}

// A disc of `rings` rings round its centre (i = 0) and `segments` squares round, whose rim
// (i = rings) is glued point to its opposite: the projective plane, placed by place(ρ, φ) for
// radius ρ in [0, 1] and angle φ.
template <class Place>
TriMesh projective_disc(std::uint32_t rings, std::uint32_t segments, const Place& place) {
  const int n = static_cast<int>(rings), m = static_cast<int>(segments);
  // Opposite rim points are m / 2 steps apart, so m has to be even, and n >= 2 leaves at least one
  // unglued ring between centre and rim.
  TESSIVAR_CHECK(m % 2 == 0 && m >= 4 && n >= 2, "a projective disc needs an even segment count");
  return glued_grid(
      n, m,
      [&](int i, int j) {
        return place(static_cast<double>(i) / n, 2.0 * std::numbers::pi * j / m);
      },
      [&](int i, int j) {
        if (i == 0) return std::pair{0, 0};
        // On the rim, j and j + m / 2 become one point: with m = 96, j = 50 stands at 2. On inner
        // rings the remainder closes only the full turn, 96 to 0.
        return std::pair{i, i == n ? j % (m / 2) : j % m};
      });
}

// Rotation by `angle` radians about the unit vector `axis` (Rodrigues).
Vector3 rotated(const Vector3& p, const Vector3& axis, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return p * c + cross(axis, p) * s + axis * (dot(axis, p) * (1.0 - c));
}

// Vertex positions p = (x, y, z) moved to x · e1 + y · e2 + z · along, for a frame round
// `along` (unit).
TriMesh turned_to(TriMesh mesh, const Vector3& along) {
  // The helper must not be near parallel to `along`, or the cross product would vanish. If
  // |along.x| < 0.6 its length is over 0.8; otherwise |along.y| is at most 0.8 and the length is
  // at least 0.6.
  const Vector3 helper = std::abs(along.x) < 0.6 ? Vector3{1, 0, 0} : Vector3{0, 1, 0};
  const Vector3 e1 = normalized(cross(helper, along));
  // (e1, e2, along) is right-handed, so the move is a pure rotation and triangles that faced
  // outward still do.
  const Vector3 e2 = cross(along, e1);
  for (Vector3& p : mesh.positions) p = e1 * p.x + e2 * p.y + along * p.z;
  return mesh;
}

}  // namespace

TriMesh scaled_across(const TriMesh& mesh, double across) {
  const Box box = box_of(mesh);
  const Vector3 size = box.size();
  // One factor for all three axes keeps the proportions. The longest side must not be zero; flat
  // meshes are fine as long as one side has length.
  const double scale = across / std::max({size.x, size.y, size.z});
  TriMesh out = mesh;
  for (Vector3& p : out.positions) p = (p - box.centre()) * scale;
  return out;
}

TriMesh icosphere(int subdivisions, double radius) {
  TriMesh mesh = icosahedron();
  for (int round = 0; round < subdivisions; ++round) {
    // Keyed by the edge's sorted ends, so the two triangles at an edge get the same midpoint and
    // the surface stays welded. Edges are new in each round, so the map starts empty.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> middle;
    const auto midpoint = [&](std::uint32_t a, std::uint32_t b) {
      const auto [it, made] =
          middle.try_emplace(std::minmax(a, b), static_cast<std::uint32_t>(mesh.positions.size()));
      if (made) mesh.positions.push_back(normalized(mesh.positions[a] + mesh.positions[b]));
      return it->second;
    };
    std::vector<Triangle> finer;
    for (const auto [a, b, c] : mesh.triangles) {
      const std::uint32_t ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
      // Three corner triangles and the middle one, each wound like the parent, so the surface
      // keeps facing outward.
      finer.insert(finer.end(), {{a, ab, ca}, {ab, b, bc}, {ca, bc, c}, {ab, bc, ca}});
    }
    mesh.triangles = std::move(finer);
  }
  // The rounds work on the unit sphere, where normalizing a midpoint is enough to put it on the
  // surface; the radius is applied once at the end.
  for (Vector3& p : mesh.positions) p = p * radius;
  return mesh;
}

TriMesh gridded_cube(double side, int cells) {
  TriMesh cube = grid_box({side, side, side}, side / cells);
  for (Vector3& p : cube.positions) p = p - Vector3{side, side, side} * 0.5;
  return cube;
}

// The sequence depends on k alone, so assembly and the area sums in hard_shapes get the same
// pieces for the same count. k must not be negative, as the remainder would then miss the first
// two cases.
TriMesh good_piece(int k) {
  switch (k % 3) {
    case 0:
      return icosphere(2, 1.0);
    case 1:
      return gridded_cube(2.0, 4);
    default: {
      TriMesh can = capped_cylinder(1.0, 2.0, 32, 8);
      for (Vector3& p : can.positions) p.z -= 1.0;
      return can;
    }
  }
}

TriMesh hollow_sphere(double wall) {
  TriMesh mesh = icosphere(3, 1.0);
  // The inner shell is a scaled copy of the outer one, so for 0 < wall < 1 the two cannot cross
  // however coarse the facets are. Facing inward, its normals point out of the solid into the
  // hollow.
  append(mesh, turned_inward(icosphere(3, 1.0 - wall)), {});
  return mesh;
}

TriMesh hollow_cube(double wall) {
  TriMesh mesh = gridded_cube(2.0, 8);
  // The wall is taken off at both ends of a side: wall = 0.02 leaves an inner cube of side 1.96,
  // 0.02 from the outer one all round.
  append(mesh, turned_inward(gridded_cube(2.0 - 2.0 * wall, 8)), {});
  return mesh;
}

TriMesh book(int pages, double side, double thickness, double gap, double cell) {
  const TriMesh page = grid_box({side, side, thickness}, cell);
  // There is one gap fewer than pages: 20 pages of 0.1 with gaps of 0.1 are 3.9 high, from z =
  // -1.95 to 1.95. With a single page the gap plays no part.
  const double height = pages * thickness + (pages - 1) * gap;
  TriMesh mesh;
  for (int k = 0; k < pages; ++k)
    append(mesh, page, {-0.5 * side, -0.5 * side, k * (thickness + gap) - 0.5 * height});
  return mesh;
}

TriMesh moebius_band(double radius, double width, std::uint32_t steps, std::uint32_t across,
                     std::uint32_t half_twists) {
  const int n = static_cast<int>(steps), m = static_cast<int>(across);
  const bool swapped = half_twists % 2 == 1;
  return glued_grid(
      n, m,
      [&](int i, int j) {
        const double t = 2.0 * std::numbers::pi * i / n;
        // At i = n the turn is half_twists · π, so an odd count flips the sign of s and an even
        // one restores it.
        const double turn = 0.5 * half_twists * t;
        const double s = width * (static_cast<double>(j) / m - 0.5);
        const double r = radius + s * std::cos(turn);
        return Vector3{r * std::cos(t), r * std::sin(t), s * std::sin(turn)};
      },
      [&](int i, int j) {
        // Round the last step an odd twist brings the band back with its sides swapped.
        if (i < n) return std::pair{i, j};
        // With m = 4 and an odd twist, j = 1 (s = -width / 4) ends where j = 3 (s = width / 4)
        // began. The edges j = 0 and j = m are not glued to each other, so the band keeps a
        // boundary.
        return std::pair{0, swapped ? m - j : j};
      });
}

TriMesh bottle_klein(std::uint32_t round, std::uint32_t around) {
  const int n = static_cast<int>(round), m = static_cast<int>(around);
  TESSIVAR_CHECK(m % 2 == 0, "the bottle needs an even count round its tube");
  return glued_grid(
      n, m,
      [&](int i, int j) {
        const double u = std::numbers::pi * i / n, v = 2.0 * std::numbers::pi * j / m;
        const double cu = std::cos(u), su = std::sin(u), cv = std::cos(v), sv = std::sin(v);
        const double c2 = cu * cu, c4 = c2 * c2, c6 = c4 * c2;
        return Vector3{
            -2.0 / 15.0 * cu * (3 * cv - 30 * su + 90 * c4 * su - 60 * c6 * su + 5 * cu * cv * su),
            -1.0 / 15.0 * su *
                (3 * cv - 3 * c2 * cv - 48 * c4 * cv + 48 * c6 * cv - 60 * su + 5 * cu * cv * su -
                 5 * c2 * cu * cv * su - 80 * c4 * cu * cv * su + 80 * c6 * cu * cv * su),
            2.0 / 15.0 * (3 + 5 * cu * su) * sv};
      },
      [&](int i, int j) {
        // The mouth at u = π is the tube's start at u = 0 met mirrored: v there is π - v.
        if (i < n) return std::pair{i, j % m};
        // The angle π - v is index m / 2 - j, which can be negative, and C++ remainders keep the
        // sign, hence the added m. With m = 32, j = 20 gives -4 and then 28.
        return std::pair{0, ((m / 2 - j) % m + m) % m};
      });
}

TriMesh boy_surface(std::uint32_t rings, std::uint32_t segments) {
  return projective_disc(rings, segments, [](double rho, double phi) {
    const std::complex<double> w = std::polar(rho, phi);
    const std::complex<double> w3 = w * w * w, w6 = w3 * w3;
    // This vanishes inside the disc where w³ = (3 - √5) / 2, at radius about 0.726. With 24 rings,
    // rings 17 and 18 (0.708 and 0.75) pass on either side of it.
    const std::complex<double> under = w6 + std::sqrt(5.0) * w3 - 1.0;
    const double g1 = -1.5 * std::imag(w * (1.0 - w3 * w) / under);
    const double g2 = -1.5 * std::real(w * (1.0 + w3 * w) / under);
    const double g3 = std::imag((1.0 + w6) / under) - 0.5;
    // Dividing by the squared length inverts the surface in the unit sphere, which brings its far
    // parts near the origin. At the centre w = 0, g = (0, 0, -0.5) and its square is 0.25, so the
    // point is (0, 0, -2).
    const double g = g1 * g1 + g2 * g2 + g3 * g3;
    return Vector3{g1 / g, g2 / g, g3 / g};
  });
}

TriMesh cross_cap(std::uint32_t rings, std::uint32_t segments) {
  // The hemisphere is turned first, so that no two grid points meet on the line the surface
  // passes through itself along, nor at its pinch points.
  const Vector3 axis = normalized(Vector3{1, 2, 3});
  return projective_disc(rings, segments, [&](double rho, double phi) {
    // The radius runs from the pole (0) to the equator (1), so opposite rim points are antipodes p
    // and -p. Each coordinate of the map is quadratic in p and equal for both, as the gluing check
    // requires.
    const double theta = 0.5 * std::numbers::pi * rho;
    const Vector3 p =
        rotated({std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)},
                axis, 0.7);
    return Vector3{p.y * p.z, 2.0 * p.x * p.y, p.x * p.x - p.y * p.y};
  });
}

Vector3 random_direction(SplitMix64& generator) {
  // A height drawn evenly from [-1, 1] gives an even spread, because bands of equal height on a
  // sphere have equal area. The height is drawn before the angle; swapping the draws would change
  // the directions a seed yields.
  const double z = 2.0 * generator.next_unit() - 1.0;
  const double phi = 2.0 * std::numbers::pi * generator.next_unit();
  const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
  return {r * std::cos(phi), r * std::sin(phi), z};
}

TriMesh spike_octahedron(double distance, const Vector3& along) {
  return turned_to(pulled_octahedron(distance), along);
}

TriMesh spike_tetrahedron(double distance, const Vector3& along) {
  TriMesh tetra;
  for (int k = 0; k < 3; ++k) {
    const double phi = 2.0 * std::numbers::pi * k / 3;
    tetra.positions.push_back({std::cos(phi), std::sin(phi), 0.0});
  }
  tetra.positions.push_back({0.0, 0.0, distance});
  // The base is wound clockwise seen from the fourth corner and so faces away from it; with a
  // positive distance all four sides face outward.
  tetra.triangles = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
  return turned_to(tetra, along);
}

TriMesh assembly(int good, std::span<const TriMesh> hard) {
  const int h = static_cast<int>(hard.size());
  const int n = good + h;
  int columns = 1;
  while (columns * columns < n) ++columns;
  const int rows = (n + columns - 1) / columns;
  std::vector<int> hard_in(n, -1);
  // For 8 easy and 2 hard pieces, n = 10 and the hard ones take slots 10 / 4 = 2 and 30 / 4 = 7.
  // Since n >= h the steps are at least one slot, so no two share a slot, and the last stays below
  // n.
  for (int k = 0; k < h; ++k) hard_in[(2 * k + 1) * n / (2 * h)] = k;
  TriMesh mesh;
  int next_good = 0;
  double beside = 4.0 * columns;
  for (int slot = 0; slot < n; ++slot) {
    const TriMesh piece = hard_in[slot] < 0 ? good_piece(next_good++) : hard[hard_in[slot]];
    const Box box = box_of(piece);
    Vector3 centre{4.0 * (slot % columns), 4.0 * (slot / columns), 0.0};
    // Height in z is not tested, because the grid lies in the xy plane: the 20-page book, 3.9 high
    // but 2 across, keeps its cell.
    if (box.size().x > 3.0 || box.size().y > 3.0) {
      // The centre is set half a width past `beside`, so the piece's near side starts there. In y,
      // 2 · (rows - 1) is midway between the first row's centre at 0 and the last at 4 · (rows -
      // 1).
      centre = {beside + 0.5 * box.size().x, 2.0 * (rows - 1), 0.0};
      beside += box.size().x + 2.0;
    }
    append(mesh, piece, centre - box.centre());
  }
  return mesh;
}

std::vector<HardShape> hard_shapes() {
  std::vector<HardShape> shapes;
  const auto add = [&](std::string name, TriMesh mesh, double hard_area) {
    shapes.push_back({std::move(name), std::move(mesh), hard_area});
  };
  const auto alone = [&](std::string name, TriMesh mesh) {
    // The area has to be taken before the mesh is moved into add.
    const double area = surface_area(mesh);
    add(std::move(name), std::move(mesh), area);
  };
  const auto good_area = [](int good) {
    double area = 0.0;
    for (int k = 0; k < good; ++k) area += surface_area(good_piece(k));
    return area;
  };
  // The figure-eight bottle scaled to take `share` of an assembly with `good` easy pieces.
  const auto klein_taking = [&](int good, double share) {
    const TriMesh bottle = scaled_across(klein_bottle(48), 2.0);
    // From share = w / (w + g) follows w = share / (1 - share) · g: a share of 0.70 needs 7 / 3 of
    // the easy area. share must be below 1.
    const double wanted = share / (1.0 - share) * good_area(good);
    // Area grows with the square of length, so the bottle, 2 across, is stretched by the root of
    // the area ratio.
    return scaled_across(bottle, 2.0 * std::sqrt(wanted / surface_area(bottle)));
  };
  const auto with = [&](std::string name, int good, std::vector<TriMesh> hard) {
    double area = 0.0;
    for (const TriMesh& piece : hard) area += surface_area(piece);
    add(std::move(name), assembly(good, hard), area);
  };

  const TriMesh hollow_1 = hollow_sphere(0.01), hollow_3 = hollow_sphere(0.03);
  const TriMesh hollow_cube_2 = hollow_cube(0.02);
  const TriMesh book20 = book(20, 2.0, 0.1, 0.1, 0.5);
  const TriMesh plate = book(1, 2.0, 0.004, 0.0, 0.5);
  const TriMesh klein_fig8 = scaled_across(klein_bottle(48), 2.0);
  const TriMesh klein = scaled_across(bottle_klein(64, 32), 2.0);
  const TriMesh boy = scaled_across(boy_surface(24, 96), 2.0);
  const TriMesh cap = scaled_across(cross_cap(24, 96), 2.0);
  const TriMesh small_band = moebius_band(0.8, 0.4, 48, 4, 1);

  TriMesh spheres;
  for (int k = 0; k < 10; ++k)
    append(spheres, icosphere(2, 1.0), {4.0 * (k % 4), 4.0 * (k / 4), 0.0});
  add("spheres10", spheres, 0.0);
  with("good30", 30, {});
  with("good30-hollow-sphere-1pct", 30, {hollow_1});
  with("good40-hollow-cube-2pct", 40, {hollow_cube_2});
  with("good30-book20", 30, {book20});
  with("good24-plate", 24, {plate});
  with("good4-klein70", 4, {klein_taking(4, 0.70)});
  with("good60-klein", 60, {klein_taking(60, 0.009)});
  with("good40-moebius", 40, {small_band});
  with("good8-hollow-sphere-3pct-book", 8, {hollow_3, book20});
  with("good12-plate-klein", 12, {plate, klein_fig8});
  with("good20-boy-cross-cap-hollow-cube", 20, {boy, cap, hollow_cube_2});
  with("good6-klein-bottle-moebius-hollow-sphere-1pct", 6, {klein, small_band, hollow_1});

  alone("hollow-sphere-1pct", hollow_1);
  alone("hollow-sphere-3pct", hollow_3);
  alone("hollow-cube-2pct", hollow_cube_2);
  alone("book20", book20);
  alone("book40", book(40, 100.0, 0.05, 2.0, 25.0));
  alone("plate", plate);
  alone("klein-fig8", klein_fig8);
  alone("klein-bottle", klein);
  alone("boy", boy);
  alone("cross-cap", cap);
  // Squares about as long round as across, at least two across.
  for (const double width : {0.2, 1.0, 3.0})
    for (const std::uint32_t twists : {1u, 3u, 5u}) {
      constexpr std::uint32_t kSteps = 160;
      const double step = 2.0 * std::numbers::pi * 5.0 / kSteps;
      // The step is about 0.196, so widths 0.2, 1 and 3 give 1, 5 and 15 squares, and the first is
      // raised to 2.
      const auto across = std::max(2u, static_cast<std::uint32_t>(std::lround(width / step)));
      char name[64];
      std::snprintf(name, sizeof name, "moebius-r5-w%g-t%u", width, twists);
      alone(name, moebius_band(5.0, width, kSteps, across, twists));
    }
  // A fixed seed keeps the spikes the same from run to run. They share one generator, so adding or
  // reordering spikes changes the directions of those after them.
  SplitMix64 generator{20240601};
  for (const int power : {2, 4, 6}) {
    const std::string name = "spike-octa-1e" + std::to_string(power);
    alone(name, spike_octahedron(std::pow(10.0, power), random_direction(generator)));
  }
  alone("spike-tetra-1e4", spike_tetrahedron(1e4, random_direction(generator)));
  return shapes;
}

}  // namespace tessivar::testing
