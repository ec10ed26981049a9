/*
 * Tests the mirror symmetry check through the exact text of its errors. check_message turns a
 * result into a string that is empty on success, so one table can hold passing and failing models
 * alike. mirror_asymmetry gives the underlying distance in model units, while the messages give it
 * as a percentage of the model's size. Small built meshes have known distances; loaded models
 * cover real shapes and the comparison of thread counts.
 */
#include "src/symmetry/check.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/support/meshes.h"
#include "tests/support/real_meshes.h"

namespace tessivar {
namespace {

TriMesh shifted(TriMesh mesh, const Vector3& by) {
  // The mesh was taken by value, so the caller's sphere stays in place for the other cases.
  for (Vector3& p : mesh.positions) p += by;
  return mesh;
}

std::string check_message(const TriMesh& mesh, Axis axis, double tolerance = 0.02) {
  const Result<void> checked = check_symmetry(mesh, axis, tolerance);
  return checked ? "" : checked.error().message();
}

TEST(SymmetryCheckTest, AxisHelpers) {
  EXPECT_EQ(axis_letter(Axis::Y), 'y');
  const Vector3 image = mirrored({0.0, 2.0, 3.0}, Axis::X);
  EXPECT_EQ(image, (Vector3{0.0, 2.0, 3.0}));
  // 0 and -0 compare equal, so the comparison above cannot tell them apart and the sign is tested
  // by itself.
  EXPECT_TRUE(std::signbit(image.x));  // 0 becomes -0
  EXPECT_EQ(mirrored({1, 2, 3}, Axis::Z), (Vector3{1, 2, -3}));
  Vector3 p{1, 2, 3};
  // Written through the returned reference, so p itself changes.
  axis_coordinate(p, Axis::Y) = 5;
  EXPECT_EQ(axis_coordinate(p, Axis::Y), 5);
}

TEST(SymmetryCheckTest, ModelsOnOneSideOrUnlikeTheirMirror) {
  const TriMesh sphere = testing::uv_sphere(1.0, 6, 10);
  // Two triangles, one the mirror of the other lifted by 0.3: D = √(4² + 1² + 0.3²).
  const TriMesh lifted{{{1, 0, 0}, {2, 0, 0}, {1, 1, 0}, {-1, 0, 0.3}, {-2, 0, 0.3}, {-1, 1, 0.3}},
                       {{0, 1, 2}, {3, 5, 4}}};
  // Touching the plane does not count as being on both sides, and neither does having no vertices.
  // For the lifted pair the size is √17.09 ≈ 4.134, and 0.3 / 4.134 gives the 7.26 % in its
  // message.
  const struct {
    const char* name;
    TriMesh mesh;
    Axis axis;
    std::string message;
  } cases[] = {
      {"sphere", sphere, Axis::X, ""},
      {"sphere across z", sphere, Axis::Z, ""},
      {"touching from above", testing::cube(), Axis::Y,
       "invalid parameters: symmetry across y: the model is not on both sides of the plane "
       "through its origin"},
      {"wholly below", shifted(sphere, {-3, 0, 0}), Axis::X,
       "invalid parameters: symmetry across x: the model is not on both sides of the plane "
       "through its origin"},
      {"no vertices", TriMesh{}, Axis::Z,
       "invalid parameters: symmetry across z: the model is not on both sides of the plane "
       "through its origin"},
      {"lifted", lifted, Axis::X,
       "invalid parameters: symmetry across x: the model is not the same on both sides of the "
       "plane through its origin (a point is 7.26 % of its size away from the mirror image, "
       "2.00 % allowed)"},
      // Vertices but no triangles: nothing is found for the mirror images.
      {"no triangles", TriMesh{{{-1, 0, 0}, {1, 0, 0}}, {}}, Axis::X,
       "invalid parameters: symmetry across x: the model is not the same on both sides of the "
       "plane through its origin (a point is inf % of its size away from the mirror image, "
       "2.00 % allowed)"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_message(c.mesh, c.axis), c.message) << c.name;
  // The same model passes once the tolerance of 8 % exceeds its 7.26 %.
  EXPECT_EQ(check_message(lifted, Axis::X, 0.08), "");
  // The plain distance, not divided by the size of the model.
  EXPECT_NEAR(mirror_asymmetry(lifted, Axis::X), 0.3, 1e-15);
  EXPECT_LT(mirror_asymmetry(sphere, Axis::Y), 1e-12);
}

TEST(SymmetryCheckTest, SharedMeshes) {
  EXPECT_EQ(check_message(testing::load_mesh("fandisk.obj"), Axis::X),
            "invalid parameters: symmetry across x: the model is not on both sides of the plane "
            "through its origin");
  // Unlike the model before it, this one reaches across the plane and so gets as far as the
  // distance test.
  EXPECT_EQ(check_message(testing::load_mesh("rocker-arm.obj"), Axis::X),
            "invalid parameters: symmetry across x: the model is not the same on both sides of "
            "the plane through its origin (a point is 9.29 % of its size away from the mirror "
            "image, 2.00 % allowed)");
  EXPECT_EQ(check_message(testing::load_mesh("spot.obj"), Axis::X), "");
  EXPECT_EQ(check_message(testing::load_mesh("couplingdown.off"), Axis::Y), "");
}

TEST(SymmetryCheckTest, AsymmetryIsTheSameForAnyThreadCount) {
  const TriMesh spot = testing::load_mesh("spot.obj");
  // Measured before the limit below exists, so with the default number of threads.
  const double all = mirror_asymmetry(spot, Axis::X);
  double one = 0.0;
  {
    // The limit holds as long as this object lives; the block ends it before the comparisons and
    // later tests.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    one = mirror_asymmetry(spot, Axis::X);
  }
  // Exact on purpose: how the work is divided may not change even the last bit.
  EXPECT_EQ(one, all);
  // Rules out that the two runs agree merely because both returned 0. The model is slightly
  // asymmetric, yet passes the 2 % check above.
  EXPECT_GT(all, 0.0);
}

}  // namespace
}  // namespace tessivar
