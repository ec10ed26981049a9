#include "src/remesher/result_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "src/geometry.h"
#include "src/remesh.h"
#include "tests/support/flawed_meshes.h"
#include "tests/support/mesh_edits.h"
#include "tests/support/meshes.h"
#include "tests/support/poly_meshes.h"
#include "tests/support/thin_parts.h"

namespace tessivar {
namespace {

using Faces = std::vector<std::vector<std::uint32_t>>;

std::string soundness(const PolyMesh& result, const TriMesh& input) {
  const Result<void> sound = check_result_sound(result, input);
  return sound ? "sound" : sound.error().message();
}

std::string faults(int crowded, int same_direction, int borders) {
  return "numerical failure: the result is not a sound mesh: " + std::to_string(crowded) +
         " edges used by three faces or more, " + std::to_string(same_direction) +
         " edges used twice in one direction, " + std::to_string(borders) +
         " borders the input does not have";
}

struct SoundnessCase {
  const char* name;
  PolyMesh result;
  TriMesh input;
  std::string expected;
};

PolyMesh with_faces(PolyMesh mesh, Faces faces) {
  mesh.faces = std::move(faces);
  return mesh;
}

TEST(ResultSound, EdgeFaultsAndNewBorders) {
  const PolyMesh cube = testing::quad_cube();
  const TriMesh closed = testing::cube();
  // Two unit squares side by side: one border loop.
  const TriMesh open = {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}},
                        {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}}};
  const PolyMesh open_quads = {open.positions, {{0, 1, 4, 3}, {1, 2, 5, 4}}};

  Faces folded = cube.faces;
  folded.push_back({0, 2, 3, 1});  // a face twice over: its sides twice in one direction
  Faces crowded = cube.faces;
  crowded.push_back({0, 1, 5});  // a third face on two of the cube's edges, and a border 0-5
  Faces holed = cube.faces;
  holed.pop_back();
  Faces two_holes = cube.faces;
  two_holes.erase(two_holes.begin(), two_holes.begin() + 2);  // opposite sides: two loops

  const SoundnessCase cases[] = {
      {"a closed result of a closed input", cube, closed, "sound"},
      {"an unwelded closed input has no border", cube, testing::soup(closed), "sound"},
      {"an open result keeps the input's border", open_quads, open, "sound"},
      {"an open result of a closed input", with_faces(cube, holed), closed, faults(0, 0, 1)},
      {"two holes", with_faces(cube, two_holes), closed, faults(0, 0, 2)},
      {"a new hole in an open input", with_faces(open_quads, {{0, 1, 4, 3}}), open, "sound"},
      {"a face twice in one direction", with_faces(cube, folded), closed, faults(4, 4, 0)},
      {"a third face on two edges", with_faces(cube, crowded), closed, faults(2, 2, 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(soundness(c.result, c.input), c.expected) << c.name;
}

// Flipped input triangles and a crowded edge that the repair takes apart stay in a result where
// the input has them; the same faults elsewhere are the method's own.
TEST(ResultSound, FaultsTheInputBrought) {
  const int n = 8;
  TriMesh flipped = testing::grid(n);  // its first triangle turned over: two inner edges
  std::swap(flipped.triangles[0][1], flipped.triangles[0][2]);
  const PolyMesh quads = testing::quad_grid(n);
  const auto turned = [&quads](std::size_t f) {
    PolyMesh out = quads;
    std::reverse(out.faces[f].begin(), out.faces[f].end());
    return out;
  };

  // Three pages on the spine 0-1: two flat ones that the repair pairs, one upright cut loose.
  const std::vector<Vector3> book = {{0, 0, 0},  {0, 1, 0},  {1, 0, 0}, {1, 1, 0},
                                     {-1, 0, 0}, {-1, 1, 0}, {0, 0, 1}, {0, 1, 1}};
  const TriMesh pages = {book, {{0, 2, 3}, {0, 3, 1}, {0, 1, 5}, {0, 5, 4}, {0, 6, 7}, {0, 7, 1}}};
  PolyMesh taken_apart = {book, {{0, 2, 3, 1}, {0, 1, 5, 4}, {8, 6, 7, 9}}};
  taken_apart.positions.push_back(book[0]);
  taken_apart.positions.push_back(book[1]);
  const PolyMesh crowded = {book, {{0, 2, 3, 1}, {0, 1, 5, 4}, {0, 6, 7, 1}}};
  PolyMesh stray = taken_apart;  // a loose square far away: a border beyond the upright page's
  for (const Vector3& p : {Vector3{5, 5, 5}, Vector3{6, 5, 5}, Vector3{6, 6, 5}, Vector3{5, 6, 5}})
    stray.positions.push_back(p);
  stray.faces.push_back({10, 11, 12, 13});

  const SoundnessCase cases[] = {
      {"a face turned over where the input has one", turned(0), flipped, "sound"},
      {"a face turned over far from it", turned(n * n - 1), flipped, faults(0, 2, 0)},
      {"a page cut loose at a crowded edge", taken_apart, pages, "sound"},
      {"a crowded edge where the input has one", crowded, pages, "sound"},
      {"a border beyond the cut-loose page's", stray, pages, faults(0, 0, 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(soundness(c.result, c.input), c.expected) << c.name;

  const ResultFaults kept = count_result_faults(taken_apart, pages, [&pages] {
    return welded_border_loops(pages);
  });
  EXPECT_EQ(kept.borders, 0u);
  EXPECT_EQ(kept.kept.borders, 1u);
}

// The rectangle [0, 32] x [0, 16] as two squares meeting at x = 16. With a crack, the left
// square keeps the side (16, 0)-(16, 16) while the right one has a vertex at (16, 8) inside it.
TriMesh two_squares(bool cracked) {
  TriMesh mesh{
      {{0, 0, 0}, {16, 0, 0}, {16, 16, 0}, {0, 16, 0}, {32, 0, 0}, {32, 16, 0}, {16, 8, 0}},
      {{1, 4, 6}, {6, 4, 5}, {6, 5, 2}}};
  if (cracked) {
    mesh.triangles.insert(mesh.triangles.end(), {{0, 1, 2}, {0, 2, 3}});
  } else {
    mesh.triangles.insert(mesh.triangles.end(), {{0, 1, 6}, {0, 6, 3}, {3, 6, 2}});
  }
  return mesh;
}

// Unit quads over [0, 32] x [0, 16] whose right half has vertices of its own along x = 16 but
// for the corners: one border loop, running round the outside and up and down the crack,
// whose middle lies more than six edge lengths from the outside.
PolyMesh quads_cracked_in_the_middle() {
  PolyMesh out = testing::quad_grid(32, 16);  // vertex (i, j) is j * 33 + i
  std::vector<std::uint32_t> copy(out.vertex_count(), kNoIndex);
  for (std::uint32_t j = 1; j < 16; ++j) {
    copy[j * 33 + 16] = static_cast<std::uint32_t>(out.positions.size());
    out.positions.push_back(out.positions[j * 33 + 16]);
  }
  for (auto& face : out.faces) {
    const bool right = std::ranges::any_of(face, [](std::uint32_t v) { return v % 33 > 16; });
    for (std::uint32_t& v : face) {
      if (right && copy[v] != kNoIndex) v = copy[v];
    }
  }
  return out;
}

// Two flat halves, [0, 4] x [0, 1] and [0, 4] x [1, 2], that share no vertex: only zero-area
// triangles join them along y = 1, whose vertices on the two sides do not line up.
TriMesh halves_joined_by_flat_triangles() {
  TriMesh mesh;
  const auto add = [&mesh](double x, double y) {
    mesh.positions.push_back({x, y, 0});
    return static_cast<std::uint32_t>(mesh.positions.size() - 1);
  };
  std::vector<std::uint32_t> low, low_seam, high_seam, high;
  for (int i = 0; i <= 4; ++i) {
    low.push_back(add(i, 0));
    low_seam.push_back(add(i, 1));
    high.push_back(add(i, 2));
  }
  for (const double x : {0.0, 0.5, 1.5, 2.5, 3.5, 4.0}) high_seam.push_back(add(x, 1));
  for (std::size_t i = 0; i < 4; ++i) {
    mesh.triangles.push_back({low[i], low[i + 1], low_seam[i + 1]});
    mesh.triangles.push_back({low[i], low_seam[i + 1], low_seam[i]});
  }
  // The upper half: a strip between its seam row and its top row.
  std::size_t a = 0, b = 0;
  while (a + 1 < high_seam.size() || b + 1 < high.size()) {
    const bool step_seam = b + 1 == high.size() ||
                           (a + 1 < high_seam.size() &&
                            mesh.positions[high_seam[a + 1]].x <= mesh.positions[high[b + 1]].x);
    if (step_seam) {
      mesh.triangles.push_back({high_seam[a], high_seam[a + 1], high[b]});
      ++a;
    } else {
      mesh.triangles.push_back({high_seam[a], high[b + 1], high[b]});
      ++b;
    }
  }
  // The seam: zero-area triangles between the two rows on y = 1.
  a = 0, b = 0;
  while (a + 1 < low_seam.size() || b + 1 < high_seam.size()) {
    const bool step_low = b + 1 == high_seam.size() ||
                          (a + 1 < low_seam.size() &&
                           mesh.positions[low_seam[a + 1]].x <= mesh.positions[high_seam[b + 1]].x);
    if (step_low) {
      mesh.triangles.push_back({low_seam[a + 1], low_seam[a], high_seam[b]});
      ++a;
    } else {
      mesh.triangles.push_back({high_seam[b], high_seam[b + 1], low_seam[a]});
      ++b;
    }
  }
  return mesh;
}

// Where a result's borders run: along the input's own borders and cracks, or along those that
// the method's cleaning opens; a border elsewhere is the method's, even within the input's
// count of loops.
// A 30 × 20 rectangle, and a 0.1 square sheet far off, as triangles.
TriMesh coarse_beside_fine_input() {
  return {{{0, 0, 0}, {30, 0, 0}, {30, 20, 0}, {0, 20, 0},
           {40, 0, 0}, {40.1, 0, 0}, {40.1, 0.1, 0}, {40, 0.1, 0}},
          {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}}};
}

// The rectangle of coarse_beside_fine_input meshed by unit quads `margin` inside its border
// (joined from a run at another length), and the sheet by 1600 quads 0.0025 across, which
// pull the result's mean side below a sixth of the margin.
PolyMesh coarse_beside_fine(double margin) {
  PolyMesh coarse = testing::quad_grid(static_cast<int>(30 - 2 * margin),
                                       static_cast<int>(20 - 2 * margin));
  for (Vector3& p : coarse.positions) p = p + Vector3{margin, margin, 0};
  PolyMesh fine = testing::quad_grid(40, 40);
  for (Vector3& p : fine.positions) p = p * 0.0025 + Vector3{40, 0, 0};
  const auto offset = static_cast<std::uint32_t>(coarse.positions.size());
  coarse.positions.insert(coarse.positions.end(), fine.positions.begin(), fine.positions.end());
  for (std::vector<std::uint32_t> face : fine.faces) {
    for (std::uint32_t& v : face) v += offset;
    coarse.faces.push_back(std::move(face));
  }
  return coarse;
}

TEST(ResultSound, BordersRunAlongTheInputs) {
  // Unit quads over each half, apart.
  PolyMesh halves = testing::quad_grid(4, 2);  // vertex (i, j) is j * 5 + i
  for (std::uint32_t i = 0; i <= 4; ++i) halves.positions.push_back(halves.positions[5 + i]);
  for (std::size_t f = 4; f < 8; ++f) {
    for (std::uint32_t& v : halves.faces[f]) {
      if (v / 5 == 1) v = 15 + v % 5;
    }
  }
  const TriMesh rectangle = {{{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}}, {{0, 1, 2}, {0, 2, 3}}};

  const SoundnessCase cases[] = {
      {"a border along the input's crack", quads_cracked_in_the_middle(), two_squares(true),
       "sound"},
      {"a border away from the input's", quads_cracked_in_the_middle(), two_squares(false),
       faults(0, 0, 1)},
      {"halves that only zero-area triangles join", halves, halves_joined_by_flat_triangles(),
       "sound"},
      {"halves of a whole rectangle", halves, rectangle, faults(0, 0, 1)},
      {"a coarse piece's border beside a fine piece", coarse_beside_fine(2.0),
       coarse_beside_fine_input(), "sound"},
      {"a coarse piece's border far from the input's", coarse_beside_fine(8.0),
       coarse_beside_fine_input(), faults(0, 0, 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(soundness(c.result, c.input), c.expected) << c.name;
}

// A copy of the mesh's faces on vertices of their own, turned unless `same_way`: a second
// layer back to back with the first (or over it) that shares no edge with it.
PolyMesh with_second_layer(PolyMesh mesh, bool same_way = false) {
  const auto n = static_cast<std::uint32_t>(mesh.vertex_count());
  const std::size_t faces = mesh.faces.size();
  for (std::uint32_t v = 0; v < n; ++v) mesh.positions.push_back(mesh.positions[v]);
  for (std::size_t f = 0; f < faces; ++f) {
    std::vector<std::uint32_t> back(mesh.faces[f].rbegin(), mesh.faces[f].rend());
    if (same_way) back.assign(mesh.faces[f].begin(), mesh.faces[f].end());
    for (std::uint32_t& v : back) v += n;
    mesh.faces.push_back(std::move(back));
  }
  return mesh;
}

std::string folds(const char* share) {
  return std::string("numerical failure: the result folds onto itself: its faces cover ") +
         share + " times the area of the input";
}

// A result covers the input once. A second layer over it, or over part of it, adds area no
// sound result has; an input that is a sheet of two sides, or whose triangles repeat, is
// judged by the surface it has: both sides count, a repeat once.
TEST(ResultSound, AResultCoversTheInputOnce) {
  const PolyMesh cube = testing::quad_cube();  // the unit cube
  const TriMesh closed = testing::cube();
  // A flat grid and, under it, a second layer joined to it round the rim: a closed pillow.
  const int n = 4;
  const PolyMesh top = testing::quad_grid(n);  // vertex (i, j) is j * (n + 1) + i
  PolyMesh pillow = top;
  std::vector<std::uint32_t> under(top.vertex_count());
  for (std::uint32_t v = 0; v < under.size(); ++v) {
    const std::uint32_t i = v % (n + 1), j = v / (n + 1);
    const bool rim = i == 0 || j == 0 || i == n || j == n;
    under[v] = rim ? v : static_cast<std::uint32_t>(pillow.positions.size());
    if (!rim) pillow.positions.push_back(top.positions[v]);
  }
  for (const auto& face : top.faces) {
    std::vector<std::uint32_t> back;
    for (auto v = face.rbegin(); v != face.rend(); ++v) back.push_back(under[*v]);
    pillow.faces.push_back(std::move(back));
  }
  TriMesh repeated = closed;  // every triangle twice, in the same order
  repeated.triangles.insert(repeated.triangles.end(), closed.triangles.begin(),
                            closed.triangles.end());
  const TriMesh square = testing::closed_square({0, 0, 0}, 1);
  const PolyMesh both_sides = {square.positions, {{0, 1, 2, 3}, {0, 3, 2, 1}}};
  // A closed body written twice, the copy on vertices of its own at the same places (an
  // assembly with a body duplicated): two layers the methods mesh, not a repeat.
  const TriMesh written_twice = testing::joined(closed, closed, {0, 0, 0});
  TriMesh turned_twice = written_twice;
  for (std::size_t t = closed.triangle_count(); t < turned_twice.triangle_count(); ++t)
    std::swap(turned_twice.triangles[t][1], turned_twice.triangles[t][2]);

  const SoundnessCase cases[] = {
      {"a cube twice, back to back", with_second_layer(cube), closed, folds("2")},
      {"a sheet meshed as a closed pillow", pillow, testing::grid(n), folds("2")},
      {"a cube once over its repeated triangles", cube, repeated, "sound"},
      {"a cube twice over its repeated triangles", with_second_layer(cube), repeated, folds("2")},
      {"both sides of a sheet that has two", both_sides, square, "sound"},
      {"an unwelded input is one surface", with_second_layer(cube), testing::soup(closed),
       folds("2")},
      {"both layers of a body written twice", with_second_layer(cube, true), written_twice,
       "sound"},
      {"both layers of a body and a turned copy", with_second_layer(cube), turned_twice, "sound"},
      {"a body written twice meshed four times", with_second_layer(with_second_layer(cube, true)),
       written_twice, folds("2")},
      {"an unwelded body written twice is one surface", with_second_layer(cube, true),
       testing::soup(written_twice), folds("2")},
  };
  for (const auto& c : cases) EXPECT_EQ(soundness(c.result, c.input), c.expected) << c.name;

  EXPECT_DOUBLE_EQ(surface_area_once(repeated), 6.0);
  EXPECT_DOUBLE_EQ(surface_area_once(testing::soup(repeated)), 6.0);
  EXPECT_DOUBLE_EQ(surface_area_once(square), 2.0);
  EXPECT_DOUBLE_EQ(surface_area_once(written_twice), 12.0);
  EXPECT_DOUBLE_EQ(*welded_borders(written_twice).area, 12.0);
  EXPECT_DOUBLE_EQ(*welded_borders(repeated).area, 6.0);
  EXPECT_FALSE(welded_borders(repeated, false).area.has_value());
  // Up to a quarter more than the input passes: relaxed quads stay within a few percent.
  EXPECT_TRUE(check_covers_once(cube, 6.0 / 1.25));
  EXPECT_FALSE(check_covers_once(cube, 6.0 / 1.26));
}

// Pieces are told apart through positions, not vertex numbers, and one no face lies on counts.
TEST(ResultSound, CountsThePiecesLeftOut) {
  const TriMesh cube = testing::cube();
  const TriMesh squares = testing::joined(
      testing::joined(cube, testing::grid(1), {3, 0, 0}), testing::grid(1), {5, 0, 0});
  const PolyMesh quads = testing::quad_cube();
  PolyMesh with_one_square = quads;
  for (const Vector3& p : {Vector3{3, 0, 0}, Vector3{4, 0, 0}, Vector3{4, 1, 0}, Vector3{3, 1, 0}})
    with_one_square.positions.push_back(p);
  with_one_square.faces.push_back({8, 9, 10, 11});
  struct Case {
    const char* name;
    PolyMesh result;
    TriMesh input;
    std::uint64_t pieces;
    std::uint64_t left_out;
  };
  const Case cases[] = {
      {"one piece", quads, cube, 1, 0},
      {"an unwelded cube is one piece", quads, testing::soup(cube), 1, 0},
      {"two squares left out", quads, squares, 3, 2},
      {"one square left out", with_one_square, squares, 3, 1},
      {"nothing meshed", PolyMesh{}, squares, 3, 3},
  };
  for (const Case& c : cases) {
    const PiecesLeftOut counted = count_pieces_left_out(c.result, c.input);
    EXPECT_EQ(counted.pieces, c.pieces) << c.name;
    EXPECT_EQ(counted.left_out, c.left_out) << c.name;
  }
}

// A method that hands back a fixed mesh, whatever it is given.
class FixedMethod final : public Method {
 public:
  explicit FixedMethod(PolyMesh mesh) : mesh_(std::move(mesh)) {}
  MethodKind id() const override { return MethodKind::IntegerGrid; }
  Result<PieceResult> run(const TriMesh&, const RemeshGuides&, const RemeshSettings&,
                          Recorder&) const override {
    PieceResult r;
    r.mesh = mesh_;
    r.totals.statistics = r.mesh.statistics();
    return r;
  }
  Result<HardEdgeLists> find_hard_edges(const TriMesh&, HardEdgeFinderState&, const RemeshGuides&,
                                        const RemeshSettings&) const override {
    return HardEdgeLists{};
  }

 private:
  PolyMesh mesh_;
};

TEST(ResultSound, TheEntryRefusesAnUnsoundResult) {
  PolyMesh folded = testing::quad_cube();
  folded.faces.push_back(folded.faces.front());
  const auto maker = [&folded](MethodKind) { return std::make_unique<FixedMethod>(folded); };
  SilentRecorder recorder;
  const Result<PieceResult> refused =
      remesh(default_settings(), testing::cube(), RemeshGuides{}, recorder, maker);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), faults(4, 4, 0));
  const auto twice = [](MethodKind) {
    return std::make_unique<FixedMethod>(with_second_layer(testing::quad_cube()));
  };
  const Result<PieceResult> two_layers =
      remesh(default_settings(), testing::cube(), RemeshGuides{}, recorder, twice);
  ASSERT_FALSE(two_layers);
  EXPECT_EQ(two_layers.error().message(), folds("2"));

  const auto sound = [](MethodKind) { return std::make_unique<FixedMethod>(testing::quad_cube()); };
  EXPECT_TRUE(remesh(default_settings(), testing::cube(), RemeshGuides{}, recorder, sound));
}

// A cube beside 100 small octahedra: each is lost to a lattice of 100 quads and stood in for by
// its box, which has three and a half times its area. The boxes cover no input and are no fold.
TEST(ResultSound, BoxesStandingInForPiecesAreNoFold) {
  TriMesh beads = testing::cube();
  for (int i = 0; i < 100; ++i) {
    const Vector3 c{2.0 + 0.2 * (i % 10), 0.2 * (i / 10), 0.5};
    const double r = 0.05;
    const auto o = static_cast<std::uint32_t>(beads.positions.size());
    for (const Vector3& d : {Vector3{r, 0, 0}, Vector3{-r, 0, 0}, Vector3{0, r, 0},
                             Vector3{0, -r, 0}, Vector3{0, 0, r}, Vector3{0, 0, -r}})
      beads.positions.push_back(c + d);
    for (const Triangle& t : std::initializer_list<Triangle>{{0, 2, 4},
                                                             {2, 1, 4},
                                                             {1, 3, 4},
                                                             {3, 0, 4},
                                                             {2, 0, 5},
                                                             {1, 2, 5},
                                                             {3, 1, 5},
                                                             {0, 3, 5}})
      beads.triangles.push_back({o + t[0], o + t[1], o + t[2]});
  }
  RemeshSettings settings = default_settings();
  settings.method = MethodKind::InstantMeshes;
  settings.size_target = QuadCountTarget{100};
  SilentRecorder recorder;
  const Result<PieceResult> result = remesh(settings, beads, RemeshGuides{}, recorder);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->totals.pieces_boxed, 100u);
  EXPECT_GT(face_area(result->mesh), 1.25 * surface_area(beads));
  EXPECT_FALSE(check_covers_once(result->mesh, surface_area(beads)));
}

// A method that refuses every mesh.
class RefusingMethod final : public Method {
 public:
  MethodKind id() const override { return MethodKind::IntegerGrid; }
  Result<PieceResult> run(const TriMesh&, const RemeshGuides&, const RemeshSettings&,
                          Recorder&) const override {
    return std::unexpected(Error::invalid_mesh("refused"));
  }
  Result<HardEdgeLists> find_hard_edges(const TriMesh&, HardEdgeFinderState&, const RemeshGuides&,
                                        const RemeshSettings&) const override {
    return HardEdgeLists{};
  }
};

// The entry counts the input's borders while the method runs. On an input with a missing
// vertex the count fails; that failure must not replace the method's own error, and it comes
// back, as the check's, when the method hands out a result.
TEST(ResultSound, TheEntryKeepsTheOrderOfFailures) {
  TriMesh broken = testing::cube();
  broken.triangles.back()[2] = 99;
  SilentRecorder recorder;
  const auto refusing = [](MethodKind) { return std::make_unique<RefusingMethod>(); };
  const Result<PieceResult> refused =
      remesh(default_settings(), broken, RemeshGuides{}, recorder, refusing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), Error::invalid_mesh("refused").message());

  const auto sound = [](MethodKind) { return std::make_unique<FixedMethod>(testing::quad_cube()); };
  EXPECT_THROW(remesh(default_settings(), broken, RemeshGuides{}, recorder, sound),
               InvariantBroken);
}

}  // namespace
}  // namespace tessivar
