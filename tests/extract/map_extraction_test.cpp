// From the opening stages of a real mesh through the integer-grid map to its faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "src/extract/faces.h"
#include "src/extract/graph.h"
#include "src/geometry.h"
#include "src/parametrization/integer.h"
#include "src/remesher/preamble.h"
#include "tests/support/fields.h"
#include "tests/support/meshes.h"
#include "tests/support/real_meshes.h"

namespace tessivar {
namespace {

struct Extraction {
  SeamlessMap map;
  ExtractedFaces faces;
  std::size_t work_triangles = 0;
  double map_seconds = 0.0;
  double extraction_seconds = 0.0;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The extraction sequence of the integer-grid chain on a map of the mesh.
ExtractedFaces faces_of(const TriMesh& mesh, std::span<const std::array<double, 2>> uv) {
  ExtractedGraph graph = ExtractedGraph::from_map(mesh, vertex_normals(mesh), uv);
  graph.remove_sparse_vertices();
  graph.prune_dangling();
  graph.sort_neighbours();
  return extract_faces(graph, 8);
}

// The opening stages at the default 2000 quads on a work mesh of `triangles`, the map, and the
// extraction sequence of the integer-grid chain.
Extraction extract(const std::string& name, std::uint64_t triangles) {
  testing::ListRecorder recorder(false);
  RemeshTotals totals;
  StageClock::time_point clock = StageClock::now();
  const auto opening = run_stage_preamble(
      testing::load_mesh(name), default_settings(), WorkMeshBudget{10.0, triangles, triangles},
      std::nullopt, true, 0.0, AcuteCornerMode::CornersHeld, totals, clock, recorder);
  if (!opening) throw std::runtime_error(opening.error().message());
  const WorkSurface& surface = opening->surface;
  Extraction out;
  out.work_triangles = surface.mesh.triangle_count();
  auto start = std::chrono::steady_clock::now();
  auto map =
      IntegerParametrizer{}.parametrize(surface, opening->cross_field, opening->edge_length, 40);
  if (!map) throw std::runtime_error(map.error().message());
  out.map = std::move(*map);
  out.map_seconds = seconds_since(start);

  start = std::chrono::steady_clock::now();
  out.faces = faces_of(surface.mesh, out.map.uv);
  out.extraction_seconds = seconds_since(start);
  return out;
}

struct Shares {
  double quads = 0.0;
  double regular = 0.0;  // of the inner vertices, those with four edges
};

Shares shares_of(const PolyMesh& mesh) {
  const PolyMeshStatistics s = mesh.statistics();
  std::uint64_t inner = 0;
  for (const auto& [valence, count] : s.valence_histogram) inner += count;
  const auto four = s.valence_histogram.find(4);
  return {double(s.quads) / double(std::max<std::uint64_t>(s.faces, 1)),
          double(four == s.valence_histogram.end() ? 0 : four->second) /
              double(std::max<std::uint64_t>(inner, 1))};
}

// Every face of 3 to 8 corners names an existing vertex, every vertex is used and finite.
void expect_whole(const PolyMesh& mesh) {
  std::vector<std::uint8_t> used(mesh.vertex_count(), 0);
  for (const auto& face : mesh.faces) {
    ASSERT_GE(face.size(), 3u);
    ASSERT_LE(face.size(), 8u);
    for (const std::uint32_t v : face) {
      ASSERT_LT(v, mesh.vertex_count());
      used[v] = 1;
    }
  }
  EXPECT_EQ(std::count(used.begin(), used.end(), 0), 0) << "unused vertices";
  for (const Vector3& p : mesh.positions) EXPECT_TRUE(is_finite(p));
}

// Whole, no face repeated (in either direction), no edge used more than twice.
void expect_sound(const PolyMesh& mesh) {
  expect_whole(mesh);
  std::set<std::vector<std::uint32_t>> seen;
  for (const auto& face : mesh.faces) {
    auto c = face;
    std::sort(c.begin(), c.end());
    EXPECT_TRUE(seen.insert(c).second) << "a repeated face";
  }
  EXPECT_EQ(mesh.statistics().non_manifold_edges, 0u);
}

class MapExtraction : public ::testing::TestWithParam<const char*> {};

// Mostly quads, mostly regular, sound as a polygon mesh, near the asked count.
TEST_P(MapExtraction, GivesAValidMeshOfMostlyQuads) {
  const Extraction e = extract(GetParam(), 8000);
  const PolyMesh& mesh = e.faces.mesh;
  expect_sound(mesh);
  const Shares shares = shares_of(mesh);
  EXPECT_GT(shares.quads, 0.9);
  EXPECT_GT(shares.regular, 0.8);
  EXPECT_GT(mesh.face_count(), 1000u);
  EXPECT_LT(mesh.face_count(), 4000u);
  if (std::getenv("TESSIVAR_EXTRACTION_NUMBERS") != nullptr) {
    std::printf(
        "%s: %zu work triangles, %zu faces, %.3f quads, %.3f regular, %llu skipped, "
        "without lines %d, %llu folded, map %.2f s, extraction %.2f s\n",
        GetParam(), e.work_triangles, mesh.face_count(), shares.quads, shares.regular,
        static_cast<unsigned long long>(e.faces.skipped), e.map.report.without_lines,
        static_cast<unsigned long long>(e.map.report.folded_at_end), e.map_seconds,
        e.extraction_seconds);
  }
}

// Folded, scrambled, NaN, infinite and empty maps give a (possibly empty) mesh whose faces
// name existing vertices; repeated faces are left to the chain's clean-up.
TEST(MapExtraction, BadMapsGiveSoundMeshes) {
  const TriMesh sphere = testing::uv_sphere(1.0, 10, 14);
  const std::size_t corners = 3 * sphere.triangle_count();
  std::vector<std::array<double, 2>> planar(corners), folded(corners), scrambled(corners),
      holes(corners), wild(corners);
  SplitMix64 random{7};
  for (std::size_t c = 0; c < corners; ++c) {
    const Vector3& p = sphere.positions[sphere.triangles[c / 3][c % 3]];
    planar[c] = {4 * p.x, 4 * p.y};  // the two halves of the sphere fold onto each other
    folded[c] = (c / 3) % 2 ? planar[c] : std::array<double, 2>{-planar[c][0], planar[c][1]};
    scrambled[c] = {8 * random.next_unit() - 4, 8 * random.next_unit() - 4};
    holes[c] = c % 5 == 0 ? std::array<double, 2>{NAN, planar[c][1]} : planar[c];
    wild[c] = c % 7 == 0 ? std::array<double, 2>{INFINITY, -1e300} : planar[c];
  }
  for (const auto* uv : {&planar, &folded, &scrambled, &holes, &wild}) {
    const ExtractedFaces faces = faces_of(sphere, *uv);
    expect_whole(faces.mesh);
  }
  EXPECT_EQ(faces_of(TriMesh{}, {}).mesh.face_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(RealMeshes, MapExtraction, ::testing::Values("spot.obj", "fandisk.obj"));

}  // namespace
}  // namespace tessivar
