// The texture layout as the result handle hands it out, on results of shared meshes.
#include "src/uv.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "capi/src/remesh.h"
#include "examples/mesh_files.h"
#include "src/mesh/poly_mesh.h"
#include "tessivar.h"
#include "tests/support/real_meshes.h"
#include "tests/support/uv_checks.h"

namespace tessivar::capi {
namespace {

using Faces = std::vector<std::vector<std::uint32_t>>;

// A test method that hands back the input's triangles turned into other faces: all split into
// quads, or paired into quads where a neighbour allows (some triangles stay).
enum class FaceMaking { Split, Paired };

// Gives the tests faces whose kind is known beforehand. The positions stay those of the input, the
// guides and settings are ignored, and the only state is the chosen mode, so two runs on one mesh
// start from the same triangles.
class FacesMethod final : public Method {
 public:
  explicit FacesMethod(FaceMaking making) : making_(making) {}
  MethodKind id() const override { return MethodKind::QuadLayout; }
  Result<PieceResult> run(const TriMesh& mesh, const RemeshGuides&, const RemeshSettings&,
                          Recorder&) const override {
    PolyMesh faces{mesh.positions, {}};
    for (const Triangle& t : mesh.triangles) faces.faces.push_back({t[0], t[1], t[2]});
    if (making_ == FaceMaking::Split) {
      // Splitting returns a new mesh that has to be assigned back, while the pairing below changes
      // the mesh in place.
      faces = faces.split_into_quads();
    } else {
      faces.pair_odd_faces();
    }
    PieceResult r;
    r.mesh = std::move(faces);
    // Taken from r.mesh because faces has been moved from by now, and only after the faces have
    // reached their final form.
    r.totals.statistics = r.mesh.statistics();
    return r;
  }
  Result<HardEdgeLists> find_hard_edges(const TriMesh&, HardEdgeFinderState&, const RemeshGuides&,
                                        const RemeshSettings&) const override {
    return HardEdgeLists{};
  }

 private:
  FaceMaking making_;
};

// Frees the result at the end of the scope. Each Handle must stay the sole owner of its pointer;
// remesh_shared keeps to this by returning a temporary that is built in place.
struct Handle {
  RemeshResult* r;
  explicit Handle(RemeshResult* result) : r(result) {}
  ~Handle() { tessivar_result_free(r); }
};

// Runs the C entry point on a named test mesh. The read is checked with EXPECT because ASSERT
// needs a function that returns void, so a handle comes back even when reading or remeshing
// failed; callers check tessivar_result_ok themselves.
Handle remesh_shared(const std::string& name, const MethodMaker& maker, const char* settings) {
  mesh_files::TriangleArrays mesh;
  std::string error;
  EXPECT_TRUE(mesh_files::read_triangle_mesh(tessivar::testing::mesh_path(name), mesh, error))
      << error;
  // Positions and triangles are flat arrays of three entries per item, hence the division by 3 for
  // the counts. Apart from the settings text, the remaining inputs are passed as null or zero.
  return Handle(remesh_call(maker, mesh.positions.data(), mesh.positions.size() / 3,
                            mesh.triangles.data(), mesh.triangles.size() / 3, nullptr, 0, nullptr,
                            nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0,
                            nullptr, settings, nullptr, nullptr));
}

// The faces and the layout as the C functions give them (coordinates as 32-bit floats).
struct HandedOut {
  Faces faces;
  UvLayout layout;
};

// Collects one result through the C functions alone. The copy functions take no buffer size, so
// each buffer is sized from the matching count before the copy.
HandedOut hand_out(const RemeshResult* r) {
  HandedOut out;
  std::vector<std::uint32_t> counts(tessivar_result_face_count(r));
  std::vector<std::uint32_t> indices(tessivar_result_corner_count(r));
  tessivar_result_copy_faces(r, counts.data(), indices.data());
  std::size_t next = 0;
  for (const std::uint32_t n : counts) {
    // The corners of the faces lie one after another. Counts of 4 and 3 give the index ranges 0 to
    // 4 and 4 to 7, the end excluded.
    out.faces.emplace_back(indices.begin() + next, indices.begin() + next + n);
    next += n;
  }
  for (std::uint32_t set = 0; set < 2; ++set) {
    // Two floats per corner, not per vertex, so a vertex may have different coordinates in
    // different faces.
    std::vector<float> uv(2 * indices.size());
    EXPECT_EQ(tessivar_result_copy_uv(r, set, uv.data()), 1);
    auto& target = set == 0 ? out.layout.unfolded_uv : out.layout.atlas_uv;
    for (std::size_t i = 0; i < indices.size(); ++i) target.push_back({uv[2 * i], uv[2 * i + 1]});
  }
  // A seam takes two consecutive entries, so the loop below steps by 2.
  std::vector<std::uint32_t> seams(2 * tessivar_result_seam_count(r));
  tessivar_result_copy_seams(r, seams.data());
  for (std::size_t i = 0; i < seams.size(); i += 2) {
    out.layout.seams.push_back({seams[i], seams[i + 1]});
  }
  return out;
}

// The kind asked for is ignored: whatever the settings say, the result comes from the test method.
std::unique_ptr<Method> split(MethodKind) {
  return std::make_unique<FacesMethod>(FaceMaking::Split);
}
std::unique_ptr<Method> paired(MethodKind) {
  return std::make_unique<FacesMethod>(FaceMaking::Paired);
}

TEST(ResultUvTest, LayoutsOfResultsHoldTogether) {
  // quads tells whether at least one quad is expected, other_faces whether at least one face is
  // not a quad. Paired faces need both, which shows that the pairing left some triangles over.
  const struct {
    const char* mesh;
    MethodMaker maker;
    const char* settings;
    bool quads;
    bool other_faces;
  } cases[] = {
      {"spot.obj", split, nullptr, true, false},
      {"fandisk.obj", split, nullptr, true, false},
      {"fandisk.obj", paired, nullptr, true, true},
      {"spot.obj", make_method, "method = triangles\nquads = 800", false, true},
  };
  for (const auto& c : cases) {
    const Handle h = remesh_shared(c.mesh, c.maker, c.settings);
    ASSERT_EQ(tessivar_result_ok(h.r), 1) << tessivar_result_error(h.r);
    const HandedOut out = hand_out(h.r);
    std::size_t quads = 0;
    for (const auto& face : out.faces) quads += face.size() == 4 ? 1 : 0;
    EXPECT_EQ(quads > 0, c.quads) << c.mesh;
    // With 3 quads among 5 faces, 3 < 5 holds and other faces exist; with 5 of 5 it does not.
    EXPECT_EQ(quads < out.faces.size(), c.other_faces) << c.mesh;
    EXPECT_EQ(testing::layout_fault(out.faces, out.layout), "") << c.mesh;
    // Quads of a closed surface are cut somewhere; triangles never are.
    EXPECT_EQ(!out.layout.seams.empty(), c.quads) << c.mesh;
  }
}

TEST(ResultUvTest, ConcurrentFirstRequestsGetOneLayout) {
  const Handle alone = remesh_shared("fandisk.obj", paired, nullptr);
  // The expected layout comes from a separate result. Calling hand_out on the shared one here
  // would request its layout before the threads start, and the first requests would no longer
  // compete.
  const HandedOut expected = hand_out(alone.r);

  const Handle shared = remesh_shared("fandisk.obj", paired, nullptr);
  const std::size_t corners = tessivar_result_corner_count(shared.r);
  // Sized before the threads start, so that each thread writes only to its own elements and no
  // vector grows meanwhile.
  std::vector<std::vector<float>> atlases(6, std::vector<float>(2 * corners));
  std::vector<std::uint64_t> seam_counts(6);
  {
    // The jthreads join when this block ends, so the checks below read finished results.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < atlases.size(); ++i) {
      threads.emplace_back([&, i] {
        // Even threads ask for the seam count first and odd ones for the coordinates, so the first
        // request can come through either function.
        if (i % 2 == 0) seam_counts[i] = tessivar_result_seam_count(shared.r);
        tessivar_result_copy_uv(shared.r, 1, atlases[i].data());
        seam_counts[i] = tessivar_result_seam_count(shared.r);
      });
    }
  }
  for (std::size_t i = 0; i < atlases.size(); ++i) {
    EXPECT_EQ(seam_counts[i], expected.layout.seams.size());
    for (std::size_t k = 0; k < corners; ++k) {
      ASSERT_EQ(atlases[i][2 * k], static_cast<float>(expected.layout.atlas_uv[k][0]));
      ASSERT_EQ(atlases[i][2 * k + 1], static_cast<float>(expected.layout.atlas_uv[k][1]));
    }
  }
  // The threads copied only set 1; this also compares set 0 and the seams themselves, not just
  // their number.
  const HandedOut again = hand_out(shared.r);
  EXPECT_EQ(again.layout.unfolded_uv, expected.layout.unfolded_uv);
  EXPECT_EQ(again.layout.seams, expected.layout.seams);
}

TEST(ResultUvTest, EveryResultHasALayout) {
  // A failed call has no corners: the copy still succeeds and writes nothing.
  const Handle failed = remesh_shared("spot.obj", split, "seed = x");
  ASSERT_EQ(tessivar_result_ok(failed.r), 0);
  // A single float is enough as a buffer since nothing may be written; the 7 would show a stray
  // write.
  float untouched = 7;
  EXPECT_EQ(tessivar_result_copy_uv(failed.r, 0, &untouched), 1);
  EXPECT_EQ(tessivar_result_copy_uv(failed.r, 1, &untouched), 1);
  EXPECT_EQ(untouched, 7.0f);
  EXPECT_EQ(tessivar_result_seam_count(failed.r), 0u);
  // Only another set or no output gives 0.
  EXPECT_EQ(tessivar_result_copy_uv(failed.r, 2, &untouched), 0);
  EXPECT_EQ(tessivar_result_copy_uv(failed.r, 0, nullptr), 0);
}

}  // namespace
}  // namespace tessivar::capi
