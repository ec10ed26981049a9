#include "src/remesher/result_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "src/remesh.h"
#include "tests/support/flawed_meshes.h"
#include "tests/support/meshes.h"
#include "tests/support/poly_meshes.h"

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

  const auto sound = [](MethodKind) { return std::make_unique<FixedMethod>(testing::quad_cube()); };
  EXPECT_TRUE(remesh(default_settings(), testing::cube(), RemeshGuides{}, recorder, sound));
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
