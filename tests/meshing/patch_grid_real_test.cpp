// The meshing stage on layouts the quad-layout chain makes for shared meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "src/config.h"
#include "src/meshing/patch_grid.h"
#include "src/quantization/tube_quantizer.h"
#include "src/remesher/preamble.h"
#include "src/remesher/totals.h"
#include "src/tmesh/layout_maker.h"
#include "tests/support/fields.h"
#include "tests/support/mesh_checks.h"
#include "tests/support/real_meshes.h"

namespace tessivar {
namespace {

// Fandisk and spot on small work meshes, quantized plainly at 500 quads with loops left open:
// every face a quad, no face twice, finite positions, the surface's Euler characteristic.
TEST(PatchGridMesherReal, FandiskAndSpotMeshSoundly) {
  for (const char* name : {"fandisk.obj", "spot.obj"}) {
    SCOPED_TRACE(name);
    testing::ListRecorder recorder(false);
    RemeshTotals totals;
    StageClock::time_point clock = StageClock::now();
    const auto opening = run_stage_preamble(
        testing::load_mesh(name), default_settings(), WorkMeshBudget{10.0, 3000, 3000},
        std::nullopt, true, 0.0, AcuteCornerMode::CornersHeld, totals, clock, recorder);
    ASSERT_TRUE(opening.has_value()) << opening.error().message();
    const auto layout =
        TMeshLayoutMaker{}.make(opening->surface, opening->cross_field, opening->edge_length);
    ASSERT_TRUE(layout.has_value()) << layout.error().message();
    const auto quantization =
        TubeQuantizer{}.quantize(layout->tmesh, {.wanted_quads = 500, .close_loops = false});
    ASSERT_TRUE(quantization.has_value()) << quantization.error().message();

    const auto made = PatchGridMesher{}.mesh(opening->surface, *layout, *quantization);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    const PolyMesh& mesh = made->mesh;
    EXPECT_EQ(mesh.face_count(), quantization->quads);
    EXPECT_EQ(made->lattice_quad_count, mesh.face_count());
    EXPECT_EQ(made->lattice_vertex_count, mesh.vertex_count());
    EXPECT_TRUE(testing::mesh_sound(mesh));
    for (const auto& face : mesh.faces) ASSERT_EQ(face.size(), 4u);
    const auto edges = static_cast<std::int64_t>(mesh.statistics().edges);
    EXPECT_EQ(static_cast<std::int64_t>(mesh.vertex_count()) - edges +
                  static_cast<std::int64_t>(mesh.face_count()),
              layout->tmesh.surface_euler);
    EXPECT_FALSE(made->held_vertices.empty());
    // Only a small share of the grid points may miss their walk.
    EXPECT_LT(made->lost_points, mesh.vertex_count() / 20);
  }
}

}  // namespace
}  // namespace tessivar
