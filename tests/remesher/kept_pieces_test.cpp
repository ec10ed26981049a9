#include "src/remesher/kept_pieces.h"

#include "src/judgement.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "src/geometry.h"
#include "src/math.h"
#include "src/mesh/orient.h"
#include "src/mesh/seal.h"
#include "src/metrics/turned_over.h"
#include "src/relax/polygon_normals.h"
#include "src/remesher/instant_meshes.h"
#include "src/remesher/piece_loop.h"
#include "src/remesher/pipeline_ops.h"
#include "src/remesher/result_checks.h"
#include "tessivar.h"
#include "tests/support/cad_meshes.h"
#include "tests/support/flawed_meshes.h"
#include "tests/support/mesh_checks.h"
#include "tests/support/mesh_edits.h"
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

// A mesh run at a quad count, and the refusal it gets; kept when the message is empty.
struct RunCase {
  const char* name;
  TriMesh mesh;
  std::uint64_t quads;
  std::string message;
};

// The case's run when it is kept as the case expects; else checks its refusal's message.
std::optional<PieceResult> kept_as_expected(const RunCase& c) {
  auto run = run_instant_meshes_keeping_pieces(c.mesh, quads(c.quads));
  if (c.message.empty()) {
    if (run) return std::move(*run);
    ADD_FAILURE() << c.name << ": " << run.error().message();
  } else if (run) {
    ADD_FAILURE() << c.name << ": " << run->mesh.face_count() << " faces, "
                  << run->totals.turned_over << " turned";
  } else {
    EXPECT_EQ(run.error().message(), c.message) << c.name;
  }
  return std::nullopt;
}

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
  const std::array<Vector3, 2> twins{{{10, 10, 10}, {10, 10, 10}}};
  const struct {
    const char* name;
    TriMesh mesh;
    std::uint64_t quads;
  } cases[] = {
      {"one piece", testing::box({30, 20, 4}, 1.0), 300},
      {"one piece as a triangle soup", testing::soup(testing::box({30, 20, 4}, 1.0)), 300},
      {"two cubes", testing::boxes_in_a_row(twins, 5.0, 1.0), 200},
      {"thingi10k-68254.stl", testing::load_mesh("thingi10k-68254.stl"), 4000},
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

// A plate too thin for the finer runs the size allows is left out and counted, the cube kept.
// Where the plate holds most of the mesh, the run is refused, saying how far the runs went.
TEST(KeptPiecesTest, PiecesTooThinForTheSizeAreLeftOutOrMeshedFiner) {
  const auto cube_and_plate = [](double side, double thickness) {
    const std::array<Vector3, 2> sizes{{{10, 10, 10}, {side, side, thickness}}};
    return testing::boxes_in_a_row(sizes, 5.0, 0.5);
  };
  const TriMesh plate = cube_and_plate(10, 0.15);
  const double h = std::sqrt(surface_area(plate) / 100);
  for (const InstantMeshesInputs& inputs :
       {quads(100), quads(1600), InstantMeshesInputs{.size_target = EdgeLengthTarget{h}}}) {
    const auto coarse = run_instant_meshes_keeping_pieces(plate, inputs);
    ASSERT_TRUE(coarse.has_value()) << coarse.error().message();
    EXPECT_EQ(coarse->totals.pieces, 2u);
    EXPECT_EQ(coarse->totals.pieces_failed, 1u);
    const std::vector<double> shares = kept_shares(plate.split_into_pieces(), coarse->mesh);
    EXPECT_GE(shares[0], 0.8);
    EXPECT_EQ(shares[1], 0.0);
  }

  const auto most = run_instant_meshes_keeping_pieces(cube_and_plate(30, 0.15), quads(100));
  ASSERT_FALSE(most.has_value());
  EXPECT_EQ(most.error().message().rfind(
                "invalid parameters: 1 of 2 pieces would be lost at 100 quads, 0.752 of the "
                "mesh's area; the largest: still when meshed alone with up to 400 quads",
                0),
            0u)
      << most.error().message();
}

// A mesh of one piece that the lattice misses is meshed again like a lost piece, not handed
// back as a few scraps. Flipped triangles of an unwelded file stay apart from their neighbours
// by vertex numbers, yet they are patches of one piece.
TEST(KeptPiecesTest, AOnePieceMeshIsJudgedLikeAPiece) {
  TriMesh flipped_soup = testing::soup(testing::box({30, 20, 4}, 1.0));
  for (std::size_t t = 0; t < flipped_soup.triangles.size(); t += 17)
    std::swap(flipped_soup.triangles[t][1], flipped_soup.triangles[t][2]);
  const struct {
    const char* name;
    TriMesh mesh;
    std::uint64_t quads;
  } cases[] = {
      {"a soup with flipped triangles", flipped_soup, 300},
  };
  for (const auto& c : cases) {
    // The run alone misses most of the mesh.
    const auto plain = run_instant_meshes(c.mesh, quads(c.quads));
    const std::vector<MappedMesh> pieces = {{c.mesh, {}}};
    if (plain) {
      ASSERT_LT(kept_shares(pieces, plain->mesh)[0], 0.5) << c.name;
    }

    const auto kept = run_instant_meshes_keeping_pieces(c.mesh, quads(c.quads));
    ASSERT_TRUE(kept.has_value()) << c.name << ": " << kept.error().message();
    EXPECT_GE(kept_shares(pieces, kept->mesh)[0], 0.5) << c.name;
    EXPECT_EQ(kept->totals.pieces, 1u) << c.name;
    EXPECT_EQ(kept->totals.thin_pieces, 1u) << c.name;
    const Result<void> sound = check_result_sound(kept->mesh, c.mesh);
    EXPECT_TRUE(sound.has_value()) << c.name << ": " << sound.error().message();
  }
}

// Parts far thinner than the edge length are refused before their work mesh is made, whole
// or piece by piece, and meshed alone at finer lengths only while those are thick enough and
// their work meshes stay small; wires among other pieces are left out and counted.
TEST(KeptPiecesTest, ThinPartsAreRefusedBeforeTheirWorkMeshIsMade) {
  const TriMesh wire = testing::box({150, 0.01, 0.01}, 1000);
  ASSERT_EQ(wire.triangle_count(), 12u);
  const TriMesh pipe = testing::tube(0.05, 100, 32, 1, true);
  ASSERT_EQ(pipe.triangle_count(), 128u);
  const std::array<Vector3, 1> one{{{10, 10, 10}}};
  const TriMesh cube_and_wires = testing::joined(
      testing::joined(testing::boxes_in_a_row(one, 0, 0.5), wire, {20, 0, 0}), wire, {20, 5, 0});
  const struct {
    const char* name;
    TriMesh mesh;
    std::string message;
  } cases[] = {
      {"wire", wire,
       "invalid parameters: the mesh would be lost at 1000 quads: meshed alone, the surface is "
       "thin all along, 0.04 round: fewer than 3 quads of 0.0387 go round it; 4 cells of its "
       "lattice round take quads of 0.005 or less"},
      {"pipe", pipe,
       "invalid parameters: the mesh would be lost at 1000 quads: meshed alone, the surface is "
       "thin all along, 0.313 round: fewer than 3 quads of 0.125 go round it; 4 cells of its "
       "lattice round take quads of 0.0391 or less; its quads cover 0.00108 of its area facing "
       "its way, 0.5 of theirs turned against it and keep 0.0000000000000000000163 of its "
       "volume; its quads turn over across its wall, 0.0995 thick where half of it is as thin "
       "(quads of 0.177)"},
  };
  for (const auto& c : cases) {
    const auto run = run_instant_meshes_keeping_pieces(c.mesh, quads(1000));
    ASSERT_FALSE(run.has_value()) << c.name;
    EXPECT_EQ(run.error().message(), c.message) << c.name;
  }
  const auto wires_left = run_instant_meshes_keeping_pieces(cube_and_wires, quads(1000));
  ASSERT_TRUE(wires_left.has_value()) << wires_left.error().message();
  EXPECT_EQ(wires_left->totals.pieces_failed, 2u);
  EXPECT_GE(kept_shares(cube_and_wires.split_into_pieces(), wires_left->mesh)[0], 0.9);
}

// A piece thin at the size asked that no finer run keeps within four times the quads asked is
// refused, saying what the last run lost: the rod's lattice, a few cells round it, cuts its
// corners off. A tube held at a finer length within the limit is kept.
TEST(KeptPiecesTest, AFinerRunIsKeptOnlyWithinFourTimesTheQuads) {
  const RunCase cases[] = {
      {"rod", testing::grid_box({150, 0.3, 0.3}, 0.5), 1000,
       "invalid parameters: the mesh would be lost at 1000 quads: meshed alone, the surface is "
       "thin all along, 1.2 round: fewer than 3 quads of 0.424 go round it; 4 cells of its "
       "lattice round take quads of 0.15 or less; its quads cover 0.785 of its area facing its "
       "way and keep 0.681 of its volume; its wall is 0.3 thick where half of it is as thin "
       "(quads of 0.424)"},
      {"tube", testing::tube(0.2, 10, 32, 1, true), 200, ""},
  };
  for (const RunCase& c : cases) {
    const std::optional<PieceResult> run = kept_as_expected(c);
    if (!run) continue;
    EXPECT_EQ(run->totals.thin_pieces, 1u) << c.name;
    EXPECT_LE(run->mesh.face_count(), 4 * c.quads) << c.name;
  }
}

// A thin piece refused at the size asked, and at the next finer length, is still meshed where
// a finer one passes: a refused length does not end its runs. The cube is meshed with the
// whole run, untouched by the rod.
TEST(KeptPiecesTest, AThinPieceGoesOnToAFinerLength) {
  const std::array<Vector3, 1> one{{{4, 4, 4}}};
  const TriMesh rod = testing::grid_box({30, 0.24, 0.24}, 0.5);  // 0.96 round
  const TriMesh mesh = testing::joined(testing::boxes_in_a_row(one, 0, 0.5), rod, {6, 0, 0});
  const double h = std::sqrt(surface_area(mesh) / 528);
  // Thin at h and h / sqrt(2), not at h / 2.
  ASSERT_FALSE(check_thick_enough(rod, h).has_value());
  ASSERT_FALSE(check_thick_enough(rod, h / std::sqrt(2.0)).has_value());
  ASSERT_TRUE(check_thick_enough(rod, h / 2).has_value());
  const auto run = run_instant_meshes_keeping_pieces(mesh, quads(528));
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(run->totals.thin_pieces, 1u);
  const std::vector<double> shares = kept_shares(mesh.split_into_pieces(), run->mesh);
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_GE(shares[0], 0.8);
  EXPECT_GE(shares[1], 0.5);
  EXPECT_TRUE(check_result_sound(run->mesh, mesh).has_value());
}

// A can a few quads round is thin; the ladder looks a step or two further for a run that keeps
// three quarters of it, its ends with it, untwisted and with its volume.
TEST(KeptPiecesTest, AThinPieceMeshedAgainKeepsItsEnds) {
  const TriMesh tower = testing::faceted_tower(0, 0, 0.2, 10, 100);
  const auto run = run_instant_meshes_keeping_pieces(tower, quads(200));
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(run->totals.thin_pieces, 1u);
  EXPECT_EQ(run->totals.turned_over, 0u);
  const std::vector<MappedMesh> pieces = {{tower, {}}};
  EXPECT_GE(kept_shares(pieces, run->mesh)[0], 0.75);
  EXPECT_TRUE(check_result_sound(run->mesh, tower).has_value());
}

// A plate lying against a cube is lost at this size, and the whole run joined some of its
// scraps to the cube's faces: kept beside the plate's own mesh they would be there twice.
// Every connected part of the result lies on one of the two.
TEST(KeptPiecesTest, NoPartOfTheResultSpansTwoPieces) {
  const Vector3 plate_at{10, 0.25, 0.25};
  const Vector3 plate_size{10, 10, 0.3};
  const TriMesh mesh =
      testing::joined(testing::box({10, 10, 10}, 0.5), testing::box(plate_size, 0.5), plate_at);
  const auto run = run_instant_meshes_keeping_pieces(mesh, quads(1000));
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(run->totals.thin_pieces, 2u);  // the plate, and the cube its scraps hung on
  const PolyMesh& result = run->mesh;
  std::vector<std::uint32_t> part(result.vertex_count());
  for (std::uint32_t v = 0; v < part.size(); ++v) part[v] = v;
  const auto root = [&](std::uint32_t v) {
    while (part[v] != v) v = part[v] = part[part[v]];
    return v;
  };
  for (const std::vector<std::uint32_t>& face : result.faces)
    for (const std::uint32_t v : face) part[root(v)] = root(face[0]);
  // Per part, the face area nearer the cube and nearer the plate (by distance to their boxes).
  std::vector<std::array<double, 2>> on(result.vertex_count(), {0.0, 0.0});
  for (const std::vector<std::uint32_t>& face : result.faces) {
    Vector3 c;
    for (const std::uint32_t v : face) c += result.positions[v];
    c *= 1.0 / static_cast<double>(face.size());
    const auto outside = [&](const Vector3& lo, const Vector3& hi) {
      return norm(Vector3{std::max({lo.x - c.x, 0.0, c.x - hi.x}),
                          std::max({lo.y - c.y, 0.0, c.y - hi.y}),
                          std::max({lo.z - c.z, 0.0, c.z - hi.z})});
    };
    const bool plate = outside(plate_at, plate_at + plate_size) < outside({0, 0, 0}, {10, 10, 10});
    on[root(face[0])][plate ? 1 : 0] += 0.5 * norm(polygon_area_vector(result.positions, face));
  }
  for (const std::array<double, 2>& areas : on) EXPECT_EQ(std::min(areas[0], areas[1]), 0.0);
  EXPECT_TRUE(check_result_sound(result, mesh).has_value());
}

// A closed sheet of no thickness too small for a quad is stood in for by a closed box.
TEST(KeptPiecesTest, AClosedFlatPieceStaysClosed) {
  const std::array<Vector3, 1> one{{{10, 10, 10}}};
  const TriMesh mesh = testing::joined(testing::boxes_in_a_row(one, 0, 0.5),
                                       testing::closed_square({0, 0, 0}, 1), {20, 0, 5});
  for (const std::uint64_t count : {100, 1000}) {
    const auto run = run_instant_meshes_keeping_pieces(mesh, quads(count));
    ASSERT_TRUE(run.has_value()) << count << ": " << run.error().message();
    EXPECT_EQ(run->totals.pieces_boxed, 1u) << count;
    const Result<void> sound = check_result_sound(run->mesh, mesh);
    EXPECT_TRUE(sound.has_value()) << count << ": " << sound.error().message();
  }
}

// A closed disc far thinner than the quads asked: the lattice reaches across its wall and the
// run turns over on it. It is meshed finer or refused with its wall named, never kept turned.
TEST(KeptPiecesTest, ATurnedRunOfOnePieceIsNotKept) {
  const TriMesh disc = testing::capped_cylinder(10, 0.4, 48, 1);
  const Bvh index = Bvh::from_mesh(disc);
  // The share of a result's area turned against the disc, and its count of turned faces.
  const auto turned = [&](const PolyMesh& result) {
    double area = 0.0;
    double total = 0.0;
    std::uint64_t count = 0;
    for (const FaceOnReference& f : faces_on_reference(index, result)) {
      total += f.area;
      if (f.turned) area += f.area, ++count;
    }
    return std::pair{area / total, count};
  };
  const auto plain = run_instant_meshes(disc, quads(300));
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  ASSERT_GT(turned(plain->mesh).first, 0.1);
  ASSERT_GE(face_area(plain->mesh), 0.5 * surface_area(disc));  // it looked covered

  const auto run = run_instant_meshes_keeping_pieces(disc, quads(300));
  if (!run) {
    const std::string message = run.error().message();
    EXPECT_NE(message.find("its quads turn over across its wall, 0.4 thick"), std::string::npos)
        << message;
    return;
  }
  EXPECT_LE(turned(run->mesh).first, 0.1);
  EXPECT_EQ(run->totals.turned_over, turned(run->mesh).second);
}

// The share of the result's area, its quads halved, turned against the input triangle nearest
// each half, the input turned to agree with itself.
double halves_turned(const TriMesh& input, const PolyMesh& result) {
  TriMesh surface = input;
  orient_consistently(surface);
  const TriMesh halves = result.triangulate();
  PolyMesh split{.positions = halves.positions, .faces = {}};
  for (const Triangle& t : halves.triangles) split.faces.push_back({t[0], t[1], t[2]});
  double area = 0.0, turned = 0.0;
  for (const FaceOnReference& f : faces_on_reference(Bvh::from_mesh(surface), split)) {
    area += f.area;
    if (f.turned) turned += f.area;
  }
  return turned / area;
}

// A whole run of one piece with more than 2 % of its quads' halves turned against it (judged by
// an independent measure here: nearest triangle only, no allowance for a misread wall) was kept
// up to a tenth: couplingdown at 1000 quads came back with 1022 quads, 3 % turned and 87 % of
// its area; the blade with 3274 quads, 4 % turned, 79 % of its area and 75 % of its volume. Now
// it is meshed finer or refused.
TEST(KeptPiecesTest, AOnePieceRunTurnedOverIsMeshedFinerOrRefused) {
  const TriMesh coupling = testing::load_mesh("couplingdown.off");
  const auto finer = run_instant_meshes_keeping_pieces(coupling, quads(1000));
  ASSERT_TRUE(finer.has_value()) << finer.error().message();
  EXPECT_GT(finer->mesh.face_count(), 1500u);
  EXPECT_LE(halves_turned(coupling, finer->mesh), 0.02);
  EXPECT_GE(kept_shares(coupling.split_into_pieces(), finer->mesh)[0], 0.85);

  const auto lost = run_instant_meshes_keeping_pieces(testing::load_mesh("blade.off"), quads(1000));
  ASSERT_FALSE(lost.has_value());
  EXPECT_NE(lost.error().message().find("the mesh would be lost at 1000 quads: still when "
                                        "meshed alone with up to 4000 quads; its quads cover"),
            std::string::npos)
      << lost.error().message();
}

// Ten bodies overlapping one another at 1000 quads: the whole run turned 6 % of its area
// against them and kept 78 %. The pieces so turned are meshed again alone.
TEST(KeptPiecesTest, PiecesOfARunTurnedOverAreMeshedAgain) {
  const TriMesh bodies = testing::load_mesh("thingi10k-1004825.stl");
  const auto plain = run_instant_meshes(bodies, quads(1000));
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  const auto run = run_instant_meshes_keeping_pieces(bodies, quads(1000));
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_GT(run->totals.thin_pieces, 0u);
  EXPECT_GT(halves_turned(bodies, plain->mesh), 0.05);
  EXPECT_LT(halves_turned(bodies, run->mesh), 0.02);
  EXPECT_GT(face_area(run->mesh), 1.1 * face_area(plain->mesh));
}

// Thin cans whose finer runs keep them only in part, turned across their wall, or with their
// corners cut off: short of three quarters, with a face turned, or short of 0.8 of its volume,
// such a run has lost the part. A finer one that keeps it is taken; with none, the can is
// refused as thin, in its own figures.
TEST(KeptPiecesTest, AThinPartIsKeptUntwistedOrRefused) {
  TriMesh cans = testing::faceted_tower(0, 0, 0.5, 8, 16);
  for (int i = 1; i < 12; ++i)
    cans = testing::joined(cans, testing::faceted_tower(0, 0, 0.5, 8, 16), {2.0 * i, 0, 0});
  const RunCase cases[] = {
      {"rim-fanned can turned at the first finer length", testing::rim_fanned_can(0.2, 5, 100), 30,
       "invalid parameters: the mesh would be lost at 30 quads: meshed alone, the surface is thin "
       "all along, 1.26 round: fewer than 3 quads of 0.467 go round it; 4 cells of its lattice "
       "round take quads of 0.157 or less; its quads cover 0.888 of its area facing its way and "
       "keep 0.742 of its volume; its wall is 0.4 thick where half of it is as thin (quads of "
       "0.467)"},
      {"rim-fanned can a little finer", testing::rim_fanned_can(0.2, 5, 100), 150, ""},
      {"centre-capped can turned at every finer length", testing::faceted_tower(0, 0, 0.2, 10, 100),
       60,
       "invalid parameters: the mesh would be lost at 60 quads: meshed alone, the surface is thin "
       "all along, 1.26 round: fewer than 3 quads of 0.462 go round it; 4 cells of its lattice "
       "round take quads of 0.157 or less; its quads cover 0.863 of its area facing its way and "
       "keep 0.64 of its volume; its wall is 0.4 thick where half of it is as thin (quads of "
       "0.462)"},
      // At quads of that size, four cells of the lattice go round it.
      {"centre-capped can at the count advised", testing::faceted_tower(0, 0, 0.2, 10, 100), 520,
       ""},
      // Four quads of the size asked go round it, but only two cells of the lattice: the run at
      // that size kept it with faces turned; finer ones cut its corners off, until one makes
      // more quads than the ladder allows.
      {"centre-capped can, two cells round", testing::faceted_tower(0, 0, 0.2, 20, 100), 190,
       "invalid parameters: the mesh would be lost at 190 quads: meshed alone, this method's "
       "quads first hold it at 0.183, 806 of them, over the 760 a run may make; its quads cover "
       "0.862 of its area facing its way and keep 0.63 of its volume; 1.26 round, fewer than 4 "
       "cells of its lattice (0.731) go round it; 4 round take quads of 0.157 or less"},
      {"centre-capped can, a little over two cells round",
       testing::faceted_tower(0, 0, 0.2, 20, 100), 230, ""},
      // A little over three cells round: the run at that size closed round it with faces turned.
      {"rod, a little over three cells round", testing::tube(0.01, 1, 64, 1, true), 650, ""},
      // Each can of many too: the whole run kept them all, four turned across.
      {"twelve cans side by side, three cells round each", cans, 1000, ""},
      // Thin at the size asked: a step finer kept each, some with faces turned, one step further
      // untwisted.
      {"twelve cans side by side, too thin for the size asked", cans, 300, ""},
      // Two cells round it too, but what the lattice reaches across is its wall.
      {"plate thinner than its quads", testing::box({40, 2, 0.002}, 100), 200,
       "invalid parameters: the mesh would be lost at 200 quads: still when meshed alone with up "
       "to 800 quads; its quads cover 0.09 of its area facing its way, 0.25 of theirs turned "
       "against it and keep 0.0339 of its volume; its quads turn over across its wall, 0.002 "
       "thick where half of it is as thin (quads of 0.895); 4 round, fewer than 4 cells of its "
       "lattice (1.79) go round it; 4 round take quads of 0.501 or less"},
  };
  for (const RunCase& c : cases) {
    const std::optional<PieceResult> run = kept_as_expected(c);
    if (!run) continue;
    EXPECT_EQ(run->totals.turned_over, 0u) << c.name;
    const std::vector<MappedMesh> pieces = {{c.mesh, {}}};
    EXPECT_GE(kept_shares(pieces, run->mesh)[0], 0.75) << c.name;
  }
}

// A cube hollowed by a copy of itself facing in: two pieces, one inside the other. The lattice
// crosses a wall thinner than its quads, and meshed again together, finer, still does: refused
// with the wall named. A wall as thick as the quads is meshed, none crossing.
TEST(KeptPiecesTest, AHollowBodyIsNotMeshedAcrossItsWall) {
  const auto hollow = [](double wall) {
    TriMesh inner = testing::cube();
    Vector3 centre;
    for (const Vector3& v : inner.positions) centre += v;
    centre *= 1.0 / static_cast<double>(inner.positions.size());
    for (Vector3& v : inner.positions) v = centre + (v - centre) * (1.0 - wall);
    for (Triangle& t : inner.triangles) std::swap(t[1], t[2]);
    return testing::joined(testing::cube(), inner, {0, 0, 0});
  };
  const RunCase cases[] = {
      {"1 % wall", hollow(0.01), 1000,
       "invalid parameters: 2 of 2 pieces would be lost at 1000 quads, 1 of the mesh's area; the "
       "largest: meshed alone, the quads of one cross another; its quads cover 0.789 of its "
       "area facing its way, 0.0834 of theirs turned against it; its quads turn over across "
       "its wall, 0.005 thick where half of it is as thin (quads of 0.109)"},
      {"10 % wall", hollow(0.1), 1000, ""},
  };
  for (const RunCase& c : cases) {
    const std::optional<PieceResult> run = kept_as_expected(c);
    if (!run) continue;
    // Judged by halves of the quads against the shells as written.
    const TriMesh halves = run->mesh.triangulate();
    PolyMesh split{.positions = halves.positions, .faces = {}};
    for (const Triangle& t : halves.triangles) split.faces.push_back({t[0], t[1], t[2]});
    double turned = 0.0, total = 0.0;
    for (const FaceOnReference& f : faces_on_reference(Bvh::from_mesh(c.mesh), split)) {
      total += f.area;
      if (f.turned) turned += f.area;
    }
    EXPECT_LE(turned, 0.02 * total) << c.name;
    EXPECT_GE(total, 0.9 * surface_area(c.mesh)) << c.name;
  }
}

// A lattice of closed struts w × w, one cell of side `cell` each way, each strut running from
// -w/2 to cell + w/2 and overlapping the others at the corners.
TriMesh strut_lattice(double cell, double w) {
  TriMesh lattice;
  bool first = true;
  for (int a = 0; a < 2; ++a) {
    for (int b = 0; b < 2; ++b) {
      const double u = a * cell - w / 2, v = b * cell - w / 2, from = -w / 2;
      const std::array<std::pair<Vector3, Vector3>, 3> struts{{
          {{cell + w, w, w}, {from, u, v}},
          {{w, cell + w, w}, {u, from, v}},
          {{w, w, cell + w}, {u, v, from}},
      }};
      for (const auto& [size, at] : struts) {
        const TriMesh strut = testing::box(size, cell + w);
        if (first) {
          lattice = testing::joined(TriMesh{}, strut, at);
          first = false;
        } else {
          lattice = testing::joined(lattice, strut, at);
        }
      }
    }
  }
  return lattice;
}

// Per connected part of the result, its enclosed volume over that of the piece whose box is
// nearest its own.
std::vector<double> part_volumes(std::span<const MappedMesh> pieces, const PolyMesh& result) {
  const auto box_of = [](std::span<const Vector3> at) {
    Vector3 lo = at[0], hi = at[0];
    for (const Vector3& v : at) {
      lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
      hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
    }
    return std::pair{lo, hi};
  };
  std::vector<double> shares;
  for (const MappedMesh& part : result.triangulate().split_into_pieces()) {
    const auto [lo, hi] = box_of(part.mesh.positions);
    std::size_t nearest = 0;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      const auto [plo, phi] = box_of(pieces[p].mesh.positions);
      const double d = norm(lo - plo) + norm(hi - phi);
      if (d < best) best = d, nearest = p;
    }
    shares.push_back(thrice_enclosed_volume(part.mesh) /
                     thrice_enclosed_volume(pieces[nearest].mesh));
  }
  return shares;
}

// Struts of a lattice, thin at the size asked, were kept at the first finer length that covered
// them, their corners cut off: 0.68 to 0.77 of a strut's volume. They are meshed finer until
// each encloses its own; a piece no step keeps so is lost, naming what it encloses.
TEST(KeptPiecesTest, AClosedPieceIsKeptOnlyWithItsVolume) {
  const TriMesh lattice = strut_lattice(10, 1);
  const std::vector<MappedMesh> pieces = lattice.split_into_pieces();
  ASSERT_EQ(pieces.size(), 12u);
  const auto run = run_instant_meshes_keeping_pieces(lattice, quads(100));
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(run->totals.thin_pieces, 12u);
  // Struts that share a corner's position are one piece as the method welds them, judged
  // together; each strut alone keeps most of its own volume.
  const std::vector<double> shares = part_volumes(pieces, run->mesh);
  EXPECT_EQ(shares.size(), 12u);
  for (const double share : shares) {
    EXPECT_GE(share, 0.75);
    EXPECT_LE(share, 1.25);
  }
  // Parts of a file that split apart as written: the whole run closed round 0.78 of them.
  const TriMesh parts = testing::load_mesh("thingi10k-68254.stl");
  const auto kept = run_instant_meshes_keeping_pieces(parts, quads(1000));
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  EXPECT_GT(kept->totals.thin_pieces, 0u);
  const double volume =
      std::abs(thrice_enclosed_volume(kept->mesh.triangulate()) /
               thrice_enclosed_volume(sealed_without_degenerate_triangles(parts)));
  EXPECT_GE(volume, 0.8);
  EXPECT_LE(volume, 1.25);
}

// A one-sided piece has no side for quads to face, yet a run may mesh it: it is judged by its
// folds. A Klein bottle's lattice folds at every length tried, and it is refused naming the
// fold; a band beside a cube is meshed, and a small one stood in for by its box.
TEST(KeptPiecesTest, AOneSidedPieceIsJudgedByItsFolds) {
  const TriMesh band = testing::twisted_band(64, 4, 1);
  const TriMesh bottle = testing::klein_bottle(24);
  const std::array<Vector3, 1> one{{{4, 4, 4}}};
  const TriMesh cube = testing::boxes_in_a_row(one, 0, 0.5);
  const auto scaled = [](TriMesh mesh, double by) {
    for (Vector3& v : mesh.positions) v *= by;
    return mesh;
  };
  const RunCase cases[] = {
      {"Klein bottle", bottle, 1000,
       "invalid parameters: the mesh would be lost at 1000 quads: still when meshed alone with "
       "up to 4000 quads; its quads cover 1 of its area, 0.0486 of theirs folded"},
      {"Moebius band beside a cube", testing::joined(cube, scaled(band, 2.0), {8, 0, 0}), 300, ""},
      {"small Moebius band beside a cube", testing::joined(cube, scaled(band, 0.1), {8, 0, 0}), 300,
       ""},
  };
  for (const RunCase& c : cases) {
    const std::optional<PieceResult> run = kept_as_expected(c);
    if (!run) continue;
    const bool small = std::string(c.name).starts_with("small");
    EXPECT_EQ(run->totals.pieces_boxed, small ? 1u : 0u) << c.name;
    if (small) continue;
    const RunJudgement judged = judge_run(c.mesh.split_into_pieces(), run->mesh);
    EXPECT_TRUE(judged.pieces[1].one_sided) << c.name;
    EXPECT_FALSE(judged.any_failed()) << c.name;
  }
}

}  // namespace
}  // namespace tessivar
