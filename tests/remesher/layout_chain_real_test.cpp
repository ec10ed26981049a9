// The quad-layout chain end to end on a shared mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "src/config.h"
#include "src/remesher/layout_chain.h"
#include "tests/support/fields.h"
#include "tests/support/mesh_checks.h"
#include "tests/support/real_meshes.h"

namespace tessivar {
namespace {

// Fandisk at a few hundred quads on a small work mesh, loops left open: a finished quad mesh
// with every vertex used, no face twice, finite positions, and its stages timed in order.
TEST(LayoutChainReal, FandiskGivesASoundQuadMesh) {
  const TriMesh mesh = testing::load_mesh("fandisk.obj");
  RemeshSettings settings = default_settings();
  settings.size_target = QuadCountTarget{400};
  settings.close_loops = false;
  QuadLayoutMethod method;
  method.most_work_triangles = 4000;
  testing::ListRecorder recorder(false);
  const ChainOutcome outcome =
      run_layout_chain(method, mesh, PieceGuides{}, settings, 3000, true,
                       AcuteCornerMode::CornersHeld, LineMode::Free, recorder);
  if (const Error* error = std::get_if<Error>(&outcome.form)) FAIL() << error->message();
  if (const auto* failed = std::get_if<ChainOutcome::Failed>(&outcome.form)) FAIL() << failed->word;
  const auto* done = std::get_if<ChainOutcome::Done>(&outcome.form);
  ASSERT_NE(done, nullptr);

  const PolyMesh& quads = done->result.mesh;
  const RemeshTotals& totals = done->result.totals;
  EXPECT_GT(quads.face_count(), 200u);
  EXPECT_LT(quads.face_count(), 800u);
  EXPECT_TRUE(testing::mesh_sound(quads));
  for (const auto& face : quads.faces) ASSERT_EQ(face.size(), 4u);
  EXPECT_EQ(totals.statistics.quads, quads.face_count());
  EXPECT_EQ(totals.statistics.border_edges, 0u);  // fandisk is closed
  EXPECT_FALSE(totals.hard_edges.empty());        // and sharp

  std::vector<std::string> labels;
  for (const StageTime& t : totals.stage_times.entries) labels.push_back(t.label);
  const std::vector<std::string> tail(labels.end() - 4, labels.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"layout", "quantization", "meshing", "relaxation"}));
  const std::vector<std::string> expected_notes{"layout", "quantization", "meshing"};
  for (const std::string& note : expected_notes)
    EXPECT_NE(std::find(recorder.notes.begin(), recorder.notes.end(), note), recorder.notes.end());
}

}  // namespace
}  // namespace tessivar
