// Symmetric remeshing through tessivar_remesh on shared meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "examples/mesh_files.h"
#include "tessivar.h"
#include "tests/support/real_meshes.h"

namespace {

mesh_files::TriangleArrays read(const std::string& name) {
  mesh_files::TriangleArrays mesh;
  std::string error;
  EXPECT_TRUE(mesh_files::read_triangle_mesh(tessivar::testing::mesh_path(name), mesh, error))
      << error;
  return mesh;
}

struct Output {
  bool ok = false;
  std::string error;
  std::string report;
  std::vector<std::array<float, 3>> positions;
  std::vector<std::vector<std::uint32_t>> faces;
  double seconds = 0.0;
};

Output remesh(const mesh_files::TriangleArrays& mesh, const std::string& settings) {
  const auto start = std::chrono::steady_clock::now();
  RemeshResult* r = tessivar_remesh(
      mesh.positions.data(), mesh.positions.size() / 3, mesh.triangles.data(),
      mesh.triangles.size() / 3, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
      nullptr, 0, nullptr, nullptr, 0, nullptr, settings.c_str(), nullptr, nullptr);
  Output out;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.ok = tessivar_result_ok(r) == 1;
  out.error = tessivar_result_error(r);
  out.report = tessivar_result_report(r);
  std::vector<float> xyz(3 * tessivar_result_vertex_count(r));
  tessivar_result_copy_positions(r, xyz.data());
  for (std::size_t i = 0; i < xyz.size(); i += 3)
    out.positions.push_back({xyz[i], xyz[i + 1], xyz[i + 2]});
  std::vector<std::uint32_t> counts(tessivar_result_face_count(r));
  std::vector<std::uint32_t> corners(tessivar_result_corner_count(r));
  tessivar_result_copy_faces(r, counts.data(), corners.data());
  std::size_t next = 0;
  for (const std::uint32_t n : counts) {
    out.faces.emplace_back(corners.begin() + next, corners.begin() + next + n);
    next += n;
  }
  tessivar_result_free(r);
  return out;
}

using Point = std::array<float, 3>;

// A face as its corner positions, turned to start at the least: vertices that share a
// position (left by a method) stand for each other.
std::vector<Point> face_key(std::vector<Point> corners) {
  std::rotate(corners.begin(), std::min_element(corners.begin(), corners.end()), corners.end());
  return corners;
}

// Every vertex's mirror image (the axis coordinate negated, the others bit for bit) is a
// vertex, every face's reversed image a face; returns the number of vertices that share their
// position with another.
std::size_t expect_exactly_symmetric(const Output& out, int axis) {
  std::set<Point> at;
  std::size_t coincident = 0, without_image = 0;
  for (const Point& p : out.positions) coincident += !at.insert(p).second;
  auto image = [axis](Point p) {
    p[axis] = -p[axis];
    return p;
  };
  for (const Point& p : out.positions) without_image += !at.count(image(p));
  EXPECT_EQ(without_image, 0u);
  std::set<std::vector<Point>> faces;
  std::size_t missing = 0;
  for (const auto& f : out.faces) {
    std::vector<Point> corners;
    for (const std::uint32_t v : f) corners.push_back(out.positions[v]);
    faces.insert(face_key(corners));
  }
  for (const auto& f : out.faces) {
    std::vector<Point> corners;
    for (auto v = f.rbegin(); v != f.rend(); ++v) corners.push_back(image(out.positions[*v]));
    missing += !faces.count(face_key(corners));
  }
  EXPECT_EQ(missing, 0u);
  return coincident;
}

// How many edges one face uses (open seams) and how many three or more use.
std::pair<std::size_t, std::size_t> odd_edges(const Output& out) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
  for (const auto& f : out.faces)
    for (std::size_t k = 0; k < f.size(); ++k) {
      const std::uint32_t a = f[k], b = f[(k + 1) % f.size()];
      ++uses[{std::min(a, b), std::max(a, b)}];
    }
  std::size_t border = 0, crowded = 0;
  for (const auto& [e, n] : uses) {
    border += n == 1;
    crowded += n > 2;
  }
  return {border, crowded};
}

struct Case {
  const char* mesh;
  const char* axis;
  const char* method;
  bool plain_run = true;  // else the whole is compared with the quads asked for
  const char* quads = "300";
};

class SymmetricRemeshTest : public ::testing::TestWithParam<Case> {};

TEST_P(SymmetricRemeshTest, WholeIsSymmetricAndSeamless) {
  const Case c = GetParam();
  const mesh_files::TriangleArrays mesh = read(c.mesh);
  const std::string base = std::string("method = ") + c.method + "\nquads = " + c.quads;
  const Output plain = c.plain_run ? remesh(mesh, base) : Output{};
  const Output whole = remesh(mesh, base + "\nsymmetry = " + c.axis);
  ASSERT_TRUE(plain.ok || !c.plain_run) << plain.error;
  ASSERT_TRUE(whole.ok) << whole.error;
  const int axis = c.axis[0] - 'x';
  const std::size_t coincident = expect_exactly_symmetric(whole, axis);
  // The inputs are closed: no seam is left open, and no edge has three faces or more (the
  // entry refuses such a whole).
  const auto [border, crowded] = odd_edges(whole);
  EXPECT_EQ(border, 0u);
  EXPECT_EQ(crowded, 0u);
  if (std::string(c.method) == "triangles") {
    EXPECT_EQ(coincident, 0u);
  }
  const double faces = double(whole.faces.size());
  const double plain_faces = c.plain_run ? double(plain.faces.size()) : 300.0;
  EXPECT_LT(std::abs(faces - plain_faces), std::abs(faces - 2 * plain_faces));
  EXPECT_NE(whole.report.find("faces = " + std::to_string(whole.faces.size()) + "\n"),
            std::string::npos);
  std::printf(
      "%s %s %s: %zu faces (plain %zu), %zu coincident, %zu in 3+ faces (plain %zu), "
      "%.2f s (plain %.2f s)\n",
      c.mesh, c.axis, c.method, whole.faces.size(), plain.faces.size(), coincident, crowded,
      odd_edges(plain).second, whole.seconds, plain.seconds);
}

INSTANTIATE_TEST_SUITE_P(SharedMeshes, SymmetricRemeshTest,
                         // One integer-grid run: the method is slow under the sanitizers.
                         ::testing::Values(Case{"spot.obj", "x", "triangles"},
                                           Case{"spot.obj", "x", "integer-grid", false},
                                           // At 300, 400 and 1000 quads the coarse cut run
                                           // folds onto the plane in a few places.
                                           Case{"couplingdown.off", "y", "triangles"},
                                           Case{"couplingdown.off", "y", "triangles", true, "400"},
                                           Case{"couplingdown.off", "y", "triangles", true, "600"},
                                           Case{"couplingdown.off", "y", "triangles", true, "1000"},
                                           // Where the kept half's faces meet dropped ones,
                                           // the ends of an inner edge go onto the plane.
                                           Case{"fertility.off", "z", "instant-meshes"}),
                         [](const auto& param_info) {
                           const Case& p = param_info.param;
                           std::string name =
                               std::string(p.mesh).substr(0, 4) + p.axis + p.method + p.quads;
                           std::erase(name, '-');
                           return name;
                         });

// Each shared mesh across each axis, and broken coordinates: a sound symmetric mesh or a clear
// error, never a crash.
TEST(SymmetricRemeshBadInputTest, SoundMeshOrClearError) {
  for (const char* name : {"armadillo.obj",
                           "blade.off",
                           "couplingdown.off",
                           "elephant-with-holes.off",
                           "fandisk.obj",
                           "featuretype.STL",
                           "fertility.off",
                           "hourglass_ico.obj",
                           "knot.ply",
                           "lucy-15k.ply",
                           "max-planck-decimated.obj",
                           "rocker-arm.obj",
                           "spot.obj",
                           "stanford-bunny.obj",
                           "teapot.obj",
                           "thingi10k-1004825.stl",
                           "thingi10k-138207.stl",
                           "thingi10k-42722.stl",
                           "thingi10k-68254.stl",
                           "truck.obj"}) {
    const mesh_files::TriangleArrays mesh = read(name);
    for (const char* axis : {"x", "y", "z"}) {
      const std::string settings = "method = triangles\nquads = 200";
      const Output out = remesh(mesh, settings + "\nsymmetry = " + axis);
      if (!out.ok) {
        // An unsound whole, or one lost, only where the method's own result is.
        const auto own = [&](const char* start) {
          return out.error.starts_with(start) && remesh(mesh, settings).error.starts_with(start);
        };
        EXPECT_TRUE(out.error.starts_with("invalid parameters: symmetry across ") ||
                    own("numerical failure: the result is not a sound mesh: ") ||
                    own("invalid parameters: the mesh would be lost: "))
            << name << " " << axis << ": " << out.error;
        continue;
      }
      EXPECT_FALSE(out.faces.empty());
      expect_exactly_symmetric(out, axis[0] - 'x');
      std::printf("%s across %s: %zu faces\n", name, axis, out.faces.size());
    }
  }
  const float nan = std::nanf(""), inf = INFINITY;
  mesh_files::TriangleArrays broken{{-1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2, 0, 2, 3}};
  for (const float bad : {nan, inf, -inf}) {
    mesh_files::TriangleArrays copy = broken;
    copy.positions[4] = bad;
    EXPECT_EQ(remesh(copy, "method = triangles\nsymmetry = x").error.rfind("invalid mesh: ", 0),
              0u);
  }
  broken.triangles.clear();
  EXPECT_EQ(remesh(broken, "method = triangles\nsymmetry = x").error,
            "invalid mesh: mesh has no triangles");
}

}  // namespace
