/*
 * Checks remeshing with a symmetry axis set, where the model is cut at the plane, the positive
 * half is remeshed and the result is mirrored into a whole. A fake method, given to remesh through
 * a maker, copies its input into a Seen record and hands back either that input or a fixed mesh.
 * The tests can so compare what went into the cut run with what became of its output. The Seen
 * must outlive the maker and the method, as both refer to it. The helpers pair vertices by exact
 * position and use that pairing to check faces and edge lists.
 */
#include "src/symmetry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "src/geometry.h"
#include "src/mesh/poly_mesh.h"
#include "src/remesher/stage_ops.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

// What the test method was given.
struct Seen {
  // Tells a failure found before the cut run (0) from one found in or after it (1).
  int runs = 0;
  TriMesh mesh;
  RemeshGuides guides;
  RemeshSettings settings;
};

// A test method: hands back its input triangles as faces (or a fixed mesh when one is set),
// with every result list filled from the triangles, and the given triangle groups as face
// groups. Notes "echo"; fails on seed 7.
class EchoMethod final : public Method {
 public:
  EchoMethod(Seen& seen, std::optional<PolyMesh> fixed) : seen_(seen), fixed_(std::move(fixed)) {}
  MethodKind id() const override { return MethodKind::QuadLayout; }
  Result<PieceResult> run(const TriMesh& mesh, const RemeshGuides& guides,
                          const RemeshSettings& settings, Recorder& recorder) const override {
    // Recorded ahead of the two early returns below, so a run that fails still counts: the "cut
    // run fails" case expects one run.
    ++seen_.runs;
    seen_.mesh = mesh;
    seen_.guides = guides;
    seen_.settings = settings;
    if (auto n = recorder.note("echo"); !n) return std::unexpected(n.error());
    if (settings.seed == 7) return std::unexpected(Error::numerical_failure("the echo failed"));
    PieceResult r;
    if (fixed_) {
      r.mesh = *fixed_;
    } else {
      r.mesh.positions = mesh.positions;
      for (const Triangle& t : mesh.triangles) r.mesh.faces.push_back({t[0], t[1], t[2]});
    }
    RemeshTotals& totals = r.totals;
    // With a fixed mesh the edge lists stay empty, because the input's vertex numbers need not
    // exist in that mesh.
    for (std::uint32_t t = 0; t < mesh.triangle_count() && !fixed_; ++t) {
      const std::uint32_t a = mesh.triangles[t][0], b = mesh.triangles[t][1];
      // The remainder of t by 4 gives each triangle's first edge to one of four lists, so all of
      // them fill up from one input. Triangle 7, for example, adds a curve edge with tag 7 % 3 =
      // 1.
      if (t % 4 == 0) totals.hard_edges.push_back({a, b});
      if (t % 4 == 1) totals.guide_edges.push_back({a, b});
      if (t % 4 == 2) totals.sharp_curve_edges.push_back({a, b});
      if (t % 4 == 3) totals.curve_edges.push_back({a, b, t % 3});
      // Creases run from b to a, against the other lists, and take the weights 0.25, 0.375 or 0.5,
      // so a weight lost or swapped in mirroring shows up.
      if (t % 5 == 0) totals.creases.push_back({b, a, 0.25 + 0.125 * (t % 3)});
    }
    // Groups can stand for faces here because the echo makes one face of each triangle; a list of
    // another length is left out.
    if (guides.triangle_groups && guides.triangle_groups->size() == mesh.triangle_count())
      totals.face_groups = *guides.triangle_groups;
    // A marker pole, recognisable by its triangle number 12345: the pole test looks at whether it
    // was replaced or left alone.
    totals.poles = {ResultPole{std::nullopt, {1, 0, 0}, {9, 9, 9}, 12345, 3}};
    totals.reference_length = 0.25;
    totals.pieces = 3;
    // These are the half's statistics; the first test requires that the whole's take their place.
    r.totals.statistics = r.mesh.statistics();
    return r;
  }
  Result<HardEdgeLists> find_hard_edges(const TriMesh&, HardEdgeFinderState&, const RemeshGuides&,
                                        const RemeshSettings&) const override {
    return HardEdgeLists{};
  }

 private:
  Seen& seen_;
  std::optional<PolyMesh> fixed_;
};

// The requested kind is ignored, so every kind gets the same echo. The fixed mesh is captured by
// value and copied into each method made, while the Seen is shared by reference.
MethodMaker echo(Seen& seen, std::optional<PolyMesh> fixed = std::nullopt) {
  return [&seen, fixed](MethodKind) { return std::make_unique<EchoMethod>(seen, fixed); };
}

RemeshSettings across(Axis axis) {
  RemeshSettings s = default_settings();
  s.symmetry = axis;
  return s;
}

using Point = std::array<double, 3>;
// Coordinates are compared exactly. Since -0.0 and 0.0 are equivalent under <, a vertex on the
// plane finds itself as its own image.
Point key(const Vector3& p) { return {p.x, p.y, p.z}; }

// The whole's vertex at each position, and the mirror image of each vertex by position.
std::vector<std::uint32_t> mirror_vertices(const PolyMesh& mesh, Axis axis) {
  std::map<Point, std::uint32_t> at;
  // Where several vertices share a position, emplace keeps the lowest number, so all of them would
  // get that one as their image.
  for (std::uint32_t v = 0; v < mesh.vertex_count(); ++v) at.emplace(key(mesh.positions[v]), v);
  std::vector<std::uint32_t> image(mesh.vertex_count(), kNoIndex);
  for (std::uint32_t v = 0; v < mesh.vertex_count(); ++v) {
    const auto found = at.find(key(mirrored(mesh.positions[v], axis)));
    if (found != at.end()) image[v] = found->second;
  }
  return image;
}

// Exactly symmetric: every vertex has its image, every face its reversed image.
void expect_exactly_symmetric(const PolyMesh& mesh, Axis axis) {
  const std::vector<std::uint32_t> image = mirror_vertices(mesh, axis);
  // A failed assertion leaves this helper but not the test that called it, which goes on with its
  // own checks.
  for (std::uint32_t v = 0; v < mesh.vertex_count(); ++v)
    ASSERT_NE(image[v], kNoIndex) << "vertex " << v << " has no mirror image";
  std::set<std::vector<std::uint32_t>> faces;
  auto canonical = [](std::vector<std::uint32_t> f) {
    // Starting at the smallest index makes faces comparable whichever corner they begin with,
    // while keeping their direction: {3, 4, 1} becomes {1, 3, 4}, but its reverse becomes {1, 4,
    // 3}.
    std::rotate(f.begin(), std::min_element(f.begin(), f.end()), f.end());
    return f;
  };
  for (const auto& f : mesh.faces) faces.insert(canonical(f));
  for (const auto& f : mesh.faces) {
    // Mirroring turns a face over, so the image's corners are read backwards to keep the
    // orientation consistent over the whole.
    std::vector<std::uint32_t> m(f.rbegin(), f.rend());
    for (std::uint32_t& v : m) v = image[v];
    EXPECT_TRUE(faces.count(canonical(m))) << "a face has no mirror image";
  }
}

// A list of edges is its own mirror image, edge for edge.
template <class Edge>
void expect_mirror_closed(const std::vector<Edge>& edges, const std::vector<std::uint32_t>& image,
                          const char* name) {
  std::set<std::pair<EdgeKey, double>> keys;
  // The tag makes a crease's weight or an edge's curve number part of the comparison, so an image
  // with another value does not count. The requires tests work as plain conditions because Edge is
  // a template parameter; a missing member picks the next branch instead of failing to compile.
  auto tag = [](const Edge& e) {
    if constexpr (requires { e.weight; })
      return e.weight;
    else if constexpr (requires { e.curve; })
      return double(e.curve);
    else
      return 0.0;
  };
  auto ends = [](const Edge& e) {
    if constexpr (requires { e.a; })
      return std::array<std::uint32_t, 2>{e.a, e.b};
    else
      return std::array<std::uint32_t, 2>{e[0], e[1]};
  };
  for (const Edge& e : edges) {
    const auto [a, b] = ends(e);
    // The same edge under two different tags is accepted; only a repeat of both edge and tag
    // fails.
    EXPECT_TRUE(keys.insert({edge_key(a, b), tag(e)}).second) << name << ": repeated edge";
  }
  // A second pass is needed because an edge's image may stand later in the list than the edge
  // itself.
  for (const Edge& e : edges) {
    const auto [a, b] = ends(e);
    EXPECT_TRUE(keys.count({edge_key(image[a], image[b]), tag(e)})) << name << ": no image";
  }
  // An empty list would pass both loops without checking anything.
  EXPECT_FALSE(edges.empty()) << name;
}

TEST(SymmetricRoadTest, CutRunGetsTheCutModelAndItsGuides) {
  const TriMesh sphere = testing::uv_sphere(1.0, 6, 10);
  RemeshGuides guides;
  guides.hard_edge_segments = {{Vector3{0, 0, 1}, Vector3{0.5, 0, 0.8}}};
  guides.poles = {{{0.3, 0.3, 0.9}, 5}};
  guides.curves = {GuideCurve{{{0, 0, 1}, {0, 1, 0}}, 0, 0, 1}};
  guides.painted_weights = std::vector<double>(sphere.vertex_count());
  // Each weight is its vertex's own number, so a value that ends up at the wrong vertex is
  // noticed.
  for (std::size_t v = 0; v < sphere.vertex_count(); ++v) (*guides.painted_weights)[v] = double(v);
  guides.triangle_groups = std::vector<std::uint32_t>(sphere.triangle_count());
  for (std::size_t t = 0; t < sphere.triangle_count(); ++t) (*guides.triangle_groups)[t] = t % 7;

  Seen seen;
  SilentRecorder recorder;
  RemeshSettings settings = across(Axis::X);
  settings.seed = 11;
  const Result<PieceResult> result = remesh(settings, sphere, guides, recorder, echo(seen));
  ASSERT_TRUE(result) << result.error().message();

  // The expected cut is built here with the same tolerance, 1e-6 of the bounding box diagonal, and
  // compared exactly below. A change of that tolerance in the code under test has to be made here
  // too.
  const CutMesh cut =
      cut_at_symmetry_plane(sphere, Axis::X, 1e-6 * bounding_box_diagonal(sphere.positions));
  EXPECT_EQ(seen.runs, 1);
  // The method must see no symmetry axis: it works on an ordinary open mesh, and the mirroring is
  // done around it.
  EXPECT_FALSE(seen.settings.symmetry);
  EXPECT_EQ(seen.settings.seed, 11u);
  EXPECT_EQ(seen.mesh.positions, cut.positions);
  EXPECT_EQ(seen.mesh.triangles, cut.triangles);
  EXPECT_EQ(seen.guides.curves, guides.curves);
  EXPECT_EQ(seen.guides.poles, guides.poles);
  EXPECT_EQ(seen.guides.plane_segments, cut.plane_segments);
  // The order matters in this comparison: the caller's segments come first, then those along the
  // cut.
  std::vector<Segment> hard = guides.hard_edge_segments;
  hard.insert(hard.end(), cut.plane_segments.begin(), cut.plane_segments.end());
  EXPECT_EQ(seen.guides.hard_edge_segments, hard);
  EXPECT_EQ(seen.guides.painted_weights, extend_values_to_cut(cut, *guides.painted_weights));
  EXPECT_EQ(seen.guides.triangle_groups, map_triangle_values(cut, *guides.triangle_groups));

  // Every list and the groups on both halves.
  const PolyMesh& whole = result->mesh;
  expect_exactly_symmetric(whole, Axis::X);
  const std::vector<std::uint32_t> image = mirror_vertices(whole, Axis::X);
  const RemeshTotals& totals = result->totals;
  expect_mirror_closed(totals.hard_edges, image, "hard edges");
  expect_mirror_closed(totals.guide_edges, image, "guide edges");
  expect_mirror_closed(totals.sharp_curve_edges, image, "sharp curve edges");
  expect_mirror_closed(totals.curve_edges, image, "curve edges");
  expect_mirror_closed(totals.creases, image, "creases");
  ASSERT_EQ(totals.face_groups.size(), whole.face_count());
  // The mirrored faces follow the kept ones in the same order, so face f and face half + f are
  // images of each other.
  const std::size_t half = whole.face_count() / 2;
  for (std::size_t f = 0; f < half; ++f)
    EXPECT_EQ(totals.face_groups[f], totals.face_groups[half + f]);
  EXPECT_EQ(totals.statistics, whole.statistics());
  // The half is open along the cut, so zero border edges means that the two halves really were
  // joined there.
  EXPECT_EQ(totals.statistics.border_edges, 0u);
  EXPECT_EQ(totals.pieces, 3u);  // the cut run's counts stay
  EXPECT_EQ(totals.off_the_plane, 0u);
}

TEST(SymmetricRoadTest, QuadLayoutPolesAreFoundAgainOnTheWhole) {
  const TriMesh sphere = testing::uv_sphere(1.0, 6, 10);
  RemeshGuides guides;
  // A request of each valence the whole has at its poles (10) and none elsewhere: requests
  // match only vertices of their valence.
  guides.poles = {{{0, 0, 1.1}, 5}, {{0, 0, 1.1}, 3}};
  Seen seen;
  SilentRecorder recorder;
  const Result<PieceResult> result = remesh(across(Axis::X), sphere, guides, recorder, echo(seen));
  ASSERT_TRUE(result) << result.error().message();
  const PolyMesh& whole = result->mesh;
  const std::vector<ResultPole>& poles = result->totals.poles;
  const ResultValences valences = result_valences(whole);
  std::size_t irregular = 0;
  // An edge count of 0 marks a vertex that no face uses, which is not a pole. The echo gave one
  // pole, so a matching total shows that the list was built anew.
  for (std::uint32_t v = 0; v < whole.vertex_count(); ++v)
    irregular += valences.edge_counts[v] != 4 && valences.edge_counts[v] != 0;
  ASSERT_EQ(poles.size(), irregular);
  // They name input triangles, and come in mirror pairs of the same valence.
  for (const ResultPole& pole : poles) {
    // The bound is the uncut sphere's triangle count, so indices must refer to the caller's mesh
    // and not to the cut one.
    EXPECT_LT(pole.triangle, sphere.triangle_count());
    const Vector3 image = mirrored(pole.position, Axis::X);
    // A pole on the plane is its own partner, so the search runs over the whole list, the pole
    // itself included.
    const auto pair = std::find_if(poles.begin(), poles.end(), [&](const ResultPole& other) {
      return other.valence == pole.valence && norm(other.position - image) < 1e-12;
    });
    EXPECT_NE(pair, poles.end());
    EXPECT_EQ(pole.request, std::nullopt);
  }
  // The other methods' poles stay as their run left them.
  RemeshSettings triangles = across(Axis::X);
  // The echo's id is the same as before; just the method named in the settings differs.
  triangles.method = MethodKind::Triangles;
  const Result<PieceResult> other = remesh(triangles, sphere, guides, recorder, echo(seen));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->totals.poles.size(), 1u);
  EXPECT_EQ(other->totals.poles[0].triangle, 12345u);
}

TEST(SymmetricRoadTest, OffThePlaneCountsLongMovesOnly) {
  // The input: a flat 6 × 8 rectangle, d = 10. The result: 50 quads on the positive side, so
  // the whole has 100 faces and the limit is 0.6 × 10 / √100 = 0.6.
  const TriMesh rectangle{{{-3, 0, 0}, {3, 0, 0}, {3, 8, 0}, {-3, 8, 0}}, {{0, 1, 2}, {0, 2, 3}}};
  // Row j has its left vertex 2j on the plane and its right vertex 2j + 1 at x = 1. Vertices 0, 2,
  // 4 and 6 are then pushed below the plane, but each quad's mean x stays positive, so all 50
  // quads are kept.
  PolyMesh strip;
  for (int j = 0; j <= 50; ++j) {
    strip.positions.push_back({0, 0.1 * j, 0});
    strip.positions.push_back({1, 0.1 * j, 0});
  }
  for (std::uint32_t j = 0; j < 50; ++j)
    strip.faces.push_back({2 * j, 2 * j + 1, 2 * j + 3, 2 * j + 2});
  strip.positions[0].x = -0.6;  // exactly the limit: not counted
  strip.positions[2].x = -0.7;
  strip.positions[4].x = -0.61;
  strip.positions[6].x = -0.5;
  Seen seen;
  SilentRecorder recorder;
  const Result<PieceResult> result =
      remesh(across(Axis::X), rectangle, {}, recorder, echo(seen, strip));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->mesh.face_count(), 100u);
  // The moves onto the plane are 0.6, 0.7, 0.61 and 0.5, and two of them exceed 0.6.
  EXPECT_EQ(result->totals.off_the_plane, 2u);
  // The 51 vertices on the plane are shared and the 51 at x = 1 are doubled, which gives three
  // columns.
  EXPECT_EQ(result->mesh.vertex_count(), 51u * 3);
  // The whole is two quads wide: 50 border edges on each long side and two at each end.
  EXPECT_EQ(result->totals.statistics.border_edges, 2u * 50 + 4);
}

TEST(SymmetricRoadTest, FailuresComeBackUnchanged) {
  const TriMesh sphere = testing::uv_sphere(1.0, 6, 10);
  TriMesh high = sphere;
  // The sphere of radius 1 now lies wholly on the positive side, so there is nothing to cut.
  for (Vector3& p : high.positions) p.x += 5;
  TriMesh infinite = sphere;
  infinite.positions[3].x = std::numeric_limits<double>::infinity();
  // A closed tetrahedron wholly below the plane: a sound result that leaves no half.
  const PolyMesh below{{{-1, 0, 0}, {-2, 0, 0}, {-1, 1, 0}, {-1, 0, 1}},
                       {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}}};
  // Unlike nullopt, which makes the echo return its input, this makes it return a mesh without
  // faces.
  const PolyMesh empty;
  RemeshSettings failing = across(Axis::X);
  // Seed 7 is the one the echo fails on.
  failing.seed = 7;
  const struct {
    const char* name;
    TriMesh mesh;
    RemeshSettings settings;
    std::optional<PolyMesh> fixed;
    int runs;
    std::string message;
  } cases[] = {
      {"one side", high, across(Axis::X), std::nullopt, 0,
       "invalid parameters: symmetry across x: the model is not on both sides of the plane "
       "through its origin"},
      {"infinite coordinate", infinite, across(Axis::X), std::nullopt, 0,
       "invalid mesh: vertex 3 is not finite"},
      {"no triangles", TriMesh{sphere.positions, {}}, across(Axis::X), std::nullopt, 0,
       "invalid mesh: mesh has no triangles"},
      {"cut run fails", sphere, failing, std::nullopt, 1, "numerical failure: the echo failed"},
      {"all below", sphere, across(Axis::X), below, 1, "numerical failure: came out with no face"},
      {"nothing", sphere, across(Axis::X), empty, 1, "numerical failure: came out with no face"},
  };
  for (const auto& c : cases) {
    Seen seen;
    SilentRecorder recorder;
    const Result<PieceResult> result =
        remesh(c.settings, c.mesh, {}, recorder, echo(seen, c.fixed));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
    EXPECT_EQ(seen.runs, c.runs) << c.name;
  }
  // A refused note stops the cut run, and the road with it.
  Seen seen;
  // A nonzero answer from the callback refuses the note; the error must reach the caller as a
  // stop, not as a failure of the method.
  CallbackRecorder refusing([](const char*, void*) -> std::int32_t { return 1; }, nullptr);
  const Result<PieceResult> stopped = remesh(across(Axis::X), sphere, {}, refusing, echo(seen));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), Error::stopped());
}

TEST(SymmetricRoadTest, NgonFacesMergeTheWhole) {
  // The positive half of a flat rectangle as a 2 × 2 grid of quads: mirrored, 8 quads in one
  // plane, which the n-gon merge joins across the symmetry plane.
  const TriMesh rectangle{{{-2, 0, 0}, {2, 0, 0}, {2, 2, 0}, {-2, 2, 0}}, {{0, 1, 2}, {0, 2, 3}}};
  PolyMesh half;
  for (int j = 0; j <= 2; ++j)
    for (int i = 0; i <= 2; ++i) half.positions.push_back({double(i), double(j), 0.0});
  // Vertices are numbered row by row, three to a row, so the quad at i = 1, j = 0 is {1, 2, 5, 4}.
  for (std::uint32_t j = 0; j < 2; ++j)
    for (std::uint32_t i = 0; i < 2; ++i)
      half.faces.push_back({3 * j + i, 3 * j + i + 1, 3 * j + i + 4, 3 * j + i + 3});
  RemeshSettings settings = across(Axis::X);
  settings.faces = FaceKind::Ngons;
  Seen seen;
  SilentRecorder recorder;
  const Result<PieceResult> result = remesh(settings, rectangle, {}, recorder, echo(seen, half));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(seen.runs, 1);
  // The cut run is asked for quads although the caller wants n-gons: merging has to wait for the
  // whole, or no face could cross the plane.
  EXPECT_EQ(seen.settings.faces, FaceKind::Quads);
  EXPECT_LT(result->mesh.face_count(), 8u);
  EXPECT_GT(result->totals.merged_faces, 0u);
  bool across_the_plane = false;
  for (const auto& face : result->mesh.faces) {
    bool below = false, above = false;
    for (const std::uint32_t v : face) {
      // Vertices on the plane count for neither side, so a face that merely touches it is not
      // taken as crossing.
      below = below || result->mesh.positions[v].x < 0;
      above = above || result->mesh.positions[v].x > 0;
    }
    across_the_plane = across_the_plane || (below && above);
  }
  EXPECT_TRUE(across_the_plane);
}

TEST(SymmetricRoadTest, ListsOfAnotherLengthReachTheMethodUnchanged) {
  const TriMesh sphere = testing::uv_sphere(1.0, 6, 10);
  RemeshGuides guides;
  // Neither list fits the sphere's vertex or triangle count, so there is no way to carry it over
  // to the cut mesh.
  guides.painted_weights = std::vector<double>{1, 2, 3};
  guides.triangle_groups = std::vector<std::uint32_t>{4};
  Seen seen;
  SilentRecorder recorder;
  ASSERT_TRUE(remesh(across(Axis::Z), sphere, guides, recorder, echo(seen)));
  EXPECT_EQ(seen.guides.painted_weights, guides.painted_weights);
  EXPECT_EQ(seen.guides.triangle_groups, guides.triangle_groups);
}

}  // namespace
}  // namespace tessivar
