#include "src/remesher/kept_pieces.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "src/geometry.h"
#include "src/math.h"
#include "src/relax/polygon_normals.h"
#include "src/remesher/instant_meshes.h"
#include "src/remesher/result_checks.h"
#include "tessivar.h"
#include "tests/support/flawed_meshes.h"
#include "tests/support/mesh_checks.h"
#include "tests/support/meshes.h"
#include "tests/support/real_meshes.h"
#include "tests/support/thin_parts.h"

namespace tessivar {
namespace {

// One 60-unit building among smaller ones; all but the big one are thinner than the lattice of
// a coarse run.
const std::array<Vector3, 5> kBuildings{
    {{60, 60, 60}, {20, 20, 6}, {12, 12, 12}, {5, 5, 5}, {16, 8, 4}}};
constexpr double kGap = 10.0;

TriMesh buildings() { return testing::boxes_in_a_row(kBuildings, kGap, 1.5); }

// Per box of a row, the area of the faces whose centres lie nearest that box (by distance to
// its bounds) over the box's own area: a judge independent of the library's.
std::vector<double> box_shares(std::span<const Vector3> sizes, double gap,
                               std::span<const Vector3> positions,
                               std::span<const std::vector<std::uint32_t>> faces) {
  std::vector<double> low;
  double x = 0.0;
  for (const Vector3& size : sizes) {
    low.push_back(x);
    x += size.x + gap;
  }
  const auto distance = [&](std::size_t b, const Vector3& p) {
    const Vector3 lo{low[b], 0, 0};
    const Vector3 hi = lo + sizes[b];
    const Vector3 out{std::max({lo.x - p.x, 0.0, p.x - hi.x}),
                      std::max({lo.y - p.y, 0.0, p.y - hi.y}),
                      std::max({lo.z - p.z, 0.0, p.z - hi.z})};
    return norm(out);
  };
  std::vector<double> on(sizes.size(), 0.0);
  for (const std::vector<std::uint32_t>& face : faces) {
    Vector3 centre;
    for (const std::uint32_t v : face) centre += positions[v];
    centre *= 1.0 / static_cast<double>(face.size());
    std::size_t nearest = 0;
    for (std::size_t b = 1; b < sizes.size(); ++b) {
      if (distance(b, centre) < distance(nearest, centre)) nearest = b;
    }
    on[nearest] += 0.5 * norm(polygon_area_vector(positions, face));
  }
  std::vector<double> shares;
  for (std::size_t b = 0; b < sizes.size(); ++b) {
    const Vector3& s = sizes[b];
    shares.push_back(on[b] / (2 * (s.x * s.y + s.y * s.z + s.z * s.x)));
  }
  return shares;
}

std::vector<double> box_shares(const PolyMesh& mesh) {
  return box_shares(kBuildings, kGap, mesh.positions, mesh.faces);
}

InstantMeshesInputs quads(std::uint64_t count) { return {.size_target = QuadCountTarget{count}}; }

TEST(KeptPiecesTest, ACoarseRunKeepsEveryBuilding) {
  const TriMesh row = buildings();
  ASSERT_EQ(row.split_into_pieces().size(), kBuildings.size());
  // The fault: the plain run leaves the small buildings at most a few scraps.
  const auto plain = run_instant_meshes(row, quads(200));
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  const std::vector<double> before = box_shares(plain->mesh);
  EXPECT_GT(before[0], 0.5);
  for (std::size_t b = 1; b < before.size(); ++b) EXPECT_LT(before[b], 0.25) << "building " << b;

  const auto kept = run_instant_meshes_keeping_pieces(row, quads(200));
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  const std::vector<double> after = box_shares(kept->mesh);
  for (std::size_t b = 0; b < after.size(); ++b) EXPECT_GE(after[b], 0.5) << "building " << b;
  // The big building's faces are the plain run's.
  EXPECT_NEAR(after[0], before[0], 1e-9);

  const RemeshTotals& totals = kept->totals;
  EXPECT_EQ(totals.pieces, kBuildings.size());
  // The 5-unit cube is below one edge and the 16 × 8 × 4 block has fewer quads than its box;
  // the 20 × 20 × 6 slab and the 12-unit cube are meshed again at a finer length.
  EXPECT_EQ(totals.pieces_boxed, 2u);
  EXPECT_EQ(totals.thin_pieces, 2u);
  EXPECT_GT(totals.quads_for_thin_pieces, 0u);
  EXPECT_EQ(totals.reference_length, plain->totals.reference_length);
  EXPECT_EQ(totals.statistics, kept->mesh.statistics());
  EXPECT_EQ(totals.statistics.quads, totals.statistics.faces);
  EXPECT_TRUE(testing::mesh_sound(kept->mesh));
  const Result<void> sound = check_result_sound(kept->mesh, row);
  EXPECT_TRUE(sound.has_value()) << sound.error().message();

  // The same on one thread.
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  const auto single = run_instant_meshes_keeping_pieces(row, quads(200));
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->mesh.positions, kept->mesh.positions);
  EXPECT_EQ(single->mesh.faces, kept->mesh.faces);
}

TEST(KeptPiecesTest, TheCInterfaceKeepsEveryBuilding) {
  const TriMesh row = buildings();
  std::vector<float> positions;
  for (const Vector3& p : row.positions) {
    positions.insert(positions.end(), {float(p.x), float(p.y), float(p.z)});
  }
  std::vector<std::uint32_t> triangles;
  for (const Triangle& t : row.triangles) triangles.insert(triangles.end(), t.begin(), t.end());
  RemeshResult* r = tessivar_remesh(positions.data(), row.vertex_count(), triangles.data(),
                                    row.triangle_count(), nullptr, 0, nullptr, nullptr, nullptr, 0,
                                    nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                    "method = instant-meshes\nquads = 200", nullptr, nullptr);
  ASSERT_EQ(tessivar_result_ok(r), 1) << tessivar_result_error(r);
  const std::string report = tessivar_result_report(r);
  std::vector<float> out(3 * tessivar_result_vertex_count(r));
  std::vector<std::uint32_t> counts(tessivar_result_face_count(r));
  std::vector<std::uint32_t> corners(tessivar_result_corner_count(r));
  tessivar_result_copy_positions(r, out.data());
  tessivar_result_copy_faces(r, counts.data(), corners.data());
  tessivar_result_free(r);

  std::vector<Vector3> result_positions;
  for (std::size_t i = 0; i < out.size(); i += 3) {
    result_positions.push_back({out[i], out[i + 1], out[i + 2]});
  }
  std::vector<std::vector<std::uint32_t>> faces;
  std::size_t next = 0;
  for (const std::uint32_t n : counts) {
    faces.emplace_back(corners.begin() + next, corners.begin() + next + n);
    next += n;
  }
  for (const double share : box_shares(kBuildings, kGap, result_positions, faces)) {
    EXPECT_GE(share, 0.5);
  }
  EXPECT_NE(report.find("pieces = 5\n"), std::string::npos) << report;
}

// Without a lost piece nothing is done again, bit for bit.
TEST(KeptPiecesTest, RunsThatLoseNoPieceAreUntouched) {
  // Flipped triangles of an unwelded file stay apart from their neighbours by vertex numbers.
  TriMesh flipped_soup = testing::soup(testing::box({30, 20, 4}, 1.0));
  for (std::size_t t = 0; t < flipped_soup.triangles.size(); t += 17)
    std::swap(flipped_soup.triangles[t][1], flipped_soup.triangles[t][2]);
  const std::array<Vector3, 2> twins{{{10, 10, 10}, {10, 10, 10}}};
  const struct {
    const char* name;
    TriMesh mesh;
    std::uint64_t quads;
  } cases[] = {
      {"one piece", testing::box({30, 20, 4}, 1.0), 300},
      {"one piece as a triangle soup", testing::soup(testing::box({30, 20, 4}, 1.0)), 300},
      {"a soup with flipped triangles", flipped_soup, 300},
      {"two cubes", testing::boxes_in_a_row(twins, 5.0, 1.0), 200},
      {"teapot.obj", testing::load_mesh("teapot.obj"), 1000},
      {"thingi10k-1004825.stl", testing::load_mesh("thingi10k-1004825.stl"), 1000},
  };
  for (const auto& c : cases) {
    const auto plain = run_instant_meshes(c.mesh, quads(c.quads));
    ASSERT_TRUE(plain.has_value()) << c.name << ": " << plain.error().message();
    const auto kept = run_instant_meshes_keeping_pieces(c.mesh, quads(c.quads));
    ASSERT_TRUE(kept.has_value()) << c.name << ": " << kept.error().message();
    EXPECT_EQ(kept->mesh.positions, plain->mesh.positions) << c.name;
    EXPECT_EQ(kept->mesh.faces, plain->mesh.faces) << c.name;
    EXPECT_EQ(kept->totals.pieces, 0u) << c.name;
  }
}

// A mesh far smaller than one edge came out with no face; its box stands in for it now.
TEST(KeptPiecesTest, AMeshTooSmallForOneQuadGetsItsBox) {
  const TriMesh cube = testing::box({1, 2, 3}, 0.25);
  ASSERT_EQ(run_instant_meshes(cube, quads(1)).error().message(),
            "numerical failure: came out with no face");
  const auto kept = run_instant_meshes_keeping_pieces(cube, quads(1));
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  EXPECT_EQ(kept->mesh.faces.size(), 6u);
  EXPECT_EQ(kept->mesh.positions.size(), 8u);
  for (const Vector3& p : kept->mesh.positions) {
    EXPECT_TRUE((p.x == 0 || p.x == 1) && (p.y == 0 || p.y == 2) && (p.z == 0 || p.z == 3));
  }
  EXPECT_EQ(kept->totals.pieces, 1u);
  EXPECT_EQ(kept->totals.pieces_boxed, 1u);
  EXPECT_TRUE(check_result_sound(kept->mesh, cube).has_value());
}

// A plate too thin for any length the run may hand out unasked: the error names a size, and
// at that size the plate is kept.
TEST(KeptPiecesTest, PiecesTooThinForTheSizeNameOneThatKeepsThem) {
  const auto cube_and_plate = [](double thickness) {
    const std::array<Vector3, 2> sizes{{{10, 10, 10}, {10, 10, thickness}}};
    return testing::boxes_in_a_row(sizes, 5.0, 0.5);
  };
  const TriMesh plate = cube_and_plate(0.15);
  const auto coarse = run_instant_meshes_keeping_pieces(plate, quads(100));
  ASSERT_FALSE(coarse.has_value());
  EXPECT_EQ(coarse.error().message(),
            "invalid parameters: 1 of 2 pieces would be lost at 100 quads: 400 quads keep them");
  const auto named = run_instant_meshes_keeping_pieces(plate, quads(400));
  ASSERT_TRUE(named.has_value()) << named.error().message();
  EXPECT_EQ(named->totals.thin_pieces, 1u);
  EXPECT_GE(covered_shares(plate.split_into_pieces(), named->mesh)[1], 0.5);

  // The same with an edge length: half of it keeps the plate.
  const double h = std::sqrt(surface_area(plate) / 100);
  const auto by_length =
      run_instant_meshes_keeping_pieces(plate, {.size_target = EdgeLengthTarget{h}});
  ASSERT_FALSE(by_length.has_value());
  EXPECT_EQ(by_length.error().message(),
            "invalid parameters: 1 of 2 pieces would be lost at edge length " + format_real(h) +
                ": edge length " + format_real(h / 2) + " keeps them");
  EXPECT_TRUE(run_instant_meshes_keeping_pieces(plate, {.size_target = EdgeLengthTarget{h / 2}}));

  const auto foil = run_instant_meshes_keeping_pieces(cube_and_plate(0.05), quads(100));
  ASSERT_FALSE(foil.has_value());
  EXPECT_EQ(foil.error().message(),
            "invalid parameters: 1 of 2 pieces would be lost at 100 quads, and still at 400 "
            "quads");
}

TEST(KeptPiecesTest, CoveredSharesCountBackToBackSheetsOnce) {
  // A grid, and the same grid again with its triangles turned: one surface of area 16.
  TriMesh sheet = testing::grid(4);
  const std::size_t n = sheet.triangle_count();
  for (std::size_t t = 0; t < n; ++t) {
    const Triangle tri = sheet.triangles[t];
    sheet.triangles.push_back({tri[0], tri[2], tri[1]});
  }
  const std::vector<MappedMesh> pieces = sheet.split_into_pieces();
  ASSERT_EQ(pieces.size(), 1u);
  PolyMesh half{{{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}}, {{0, 1, 2, 3}}};
  EXPECT_DOUBLE_EQ(covered_shares(pieces, half)[0], 0.5);
  PolyMesh twice = half;
  twice.positions.push_back({4, 4, 0});
  twice.positions.push_back({0, 4, 0});
  twice.faces.push_back({3, 2, 4, 5});
  twice.faces.push_back({3, 2, 4, 5});
  EXPECT_DOUBLE_EQ(covered_shares(pieces, twice)[0], 1.0);  // at most the whole
}

}  // namespace
}  // namespace tessivar
