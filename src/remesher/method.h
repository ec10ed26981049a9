// The method table: the remeshing methods with their fixed defaults, and the work-mesh budget.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "src/config.h"
#include "src/error.h"
#include "src/guides.h"
#include "src/mesh/tri_mesh.h"
#include "src/method_kind.h"
#include "src/preprocess/hard_edges.h"
#include "src/recorder.h"
#include "src/remesher/totals.h"

namespace tessivar {

struct HardEdgeFinderState;

// Work-mesh triangles for the quads aimed at: quads × triangles_per_quad, clamped into
// [least, most].
struct WorkMeshBudget {
  double triangles_per_quad = 10.0;
  std::uint64_t least = 20000;
  std::uint64_t most = 120000;

  // REQUIRES: least <= most ("min > max. min = {}, max = {}").
  std::uint64_t triangles_for(double quads) const;
};

// A remeshing method: an immutable record of fixed defaults behind this interface. Copying is
// deleted; methods are made per call by make_method and dropped after it.
class Method {
 public:
  Method() = default;
  Method(const Method&) = delete;
  Method& operator=(const Method&) = delete;
  virtual ~Method() = default;

  virtual MethodKind id() const = 0;

  // The method's main run: it validates the settings and the mesh itself, sends its notes and
  // items through the recorder and ends with Error::Stopped when a note is refused.
  virtual Result<PieceResult> run(const TriMesh& mesh, const RemeshGuides& guides,
                                  const RemeshSettings& settings, Recorder& recorder) const = 0;

  // validate_settings, then run with no guides and the silent recorder.
  Result<PieceResult> run_plain(const TriMesh& mesh, const RemeshSettings& settings) const;
  // validate_settings, then run with the caller's guides and the silent recorder.
  Result<PieceResult> run_quiet(const TriMesh& mesh, const RemeshGuides& guides,
                                const RemeshSettings& settings) const;

  // The edges a run of this method would treat as hard, in the input's numbering. The state
  // belongs to the mesh: what a find prepares there is reused by later finds on it, whatever
  // their settings. Errors: those of validate_settings, of the mesh and of the sizing.
  virtual Result<HardEdgeLists> find_hard_edges(const TriMesh& mesh, HardEdgeFinderState& state,
                                                const RemeshGuides& guides,
                                                const RemeshSettings& settings) const = 0;
};

class InstantMeshesMethod final : public Method {
 public:
  MethodKind id() const override { return MethodKind::InstantMeshes; }
  Result<PieceResult> run(const TriMesh& mesh, const RemeshGuides& guides,
                          const RemeshSettings& settings, Recorder& recorder) const override;
  Result<HardEdgeLists> find_hard_edges(const TriMesh& mesh, HardEdgeFinderState& state,
                                        const RemeshGuides& guides,
                                        const RemeshSettings& settings) const override;

  std::uint64_t orientation_sweeps = 6;
  std::uint64_t position_sweeps = 6;
  std::uint64_t relaxation_rounds = 2;
  bool split_faces_into_quads = true;  // extract at twice the length, then split into quads
};

class IntegerGridMethod final : public Method {
 public:
  MethodKind id() const override { return MethodKind::IntegerGrid; }
  // judged_run; where its grid lines close no face, size_at_fault's error when it has one.
  Result<PieceResult> run(const TriMesh& mesh, const RemeshGuides& guides,
                          const RemeshSettings& settings, Recorder& recorder) const override;
  // run_chain, with the result judged against the mesh (judge_whole_run): its turned_over
  // counted, and a mesh of one piece that the quads do not keep refused.
  Result<PieceResult> judged_run(const TriMesh& mesh, const RemeshSettings& settings,
                                 Recorder& recorder) const;
  // The integer-grid chain alone, as the quad-layout method's last resort takes it for a piece:
  // on the mesh as TriMesh::repair leaves it, turned to agree with itself (orient_consistently)
  // where an edge is still used twice one way.
  Result<PieceResult> run_chain(const TriMesh& mesh, const RemeshSettings& settings,
                                Recorder& recorder) const;
  Result<HardEdgeLists> find_hard_edges(const TriMesh& mesh, HardEdgeFinderState& state,
                                        const RemeshGuides& guides,
                                        const RemeshSettings& settings) const override;

  double work_triangles_per_quad = 10.0;
  std::uint64_t least_work_triangles = 20000;
  std::uint64_t most_work_triangles = 120000;
  std::uint64_t parametrization_passes = 40;
  std::uint64_t relaxation_rounds = 2;
};

class QuadLayoutMethod final : public Method {
 public:
  MethodKind id() const override { return MethodKind::QuadLayout; }
  Result<PieceResult> run(const TriMesh& mesh, const RemeshGuides& guides,
                          const RemeshSettings& settings, Recorder& recorder) const override;
  Result<HardEdgeLists> find_hard_edges(const TriMesh& mesh, HardEdgeFinderState& state,
                                        const RemeshGuides& guides,
                                        const RemeshSettings& settings) const override;

  double work_triangles_per_quad = 10.0;
  std::uint64_t least_work_triangles = 20000;  // shared out among the pieces
  std::uint64_t most_work_triangles = 120000;
  double quantization_tolerance = 0.02;
  std::uint64_t relaxation_rounds = 60;
  std::array<double, 4> relaxation_factors{0.5, 0.25, 0.6, 0.3};
  double release_distance = 0.0;  // in edge lengths
};

class TrianglesMethod final : public Method {
 public:
  MethodKind id() const override { return MethodKind::Triangles; }
  Result<PieceResult> run(const TriMesh& mesh, const RemeshGuides& guides,
                          const RemeshSettings& settings, Recorder& recorder) const override;
  Result<HardEdgeLists> find_hard_edges(const TriMesh& mesh, HardEdgeFinderState& state,
                                        const RemeshGuides& guides,
                                        const RemeshSettings& settings) const override;

  std::uint64_t least_triangles = 100;
  std::uint64_t most_triangles = 2000000;
  double growth_limit = 3.0;  // the triangle budget: at most this many times the count
  // A piece the run loses is made again alone with up to the larger of these many times its
  // triangles and that many triangles; one that needs more is left out.
  double most_raise = 16.0;
  std::uint64_t most_raised_triangles = 100000;
};

// A new method of that kind with its defaults.
std::unique_ptr<Method> make_method(MethodKind kind);

// Whether a run failed for a result without faces: Error::NumericalFailure "came out with no
// face".
bool came_out_with_no_face(const Error& error);

// A method's run with the settings given, reporting to the recorder given.
using SizedRun = std::function<Result<PieceResult>(const RemeshSettings&, Recorder&)>;

// Whether a run that came out with no face failed for its size: grid lines or a layout farther
// apart than the surface is wide close no face on it. Where thin_quarter_words has words for
// the mesh at its quads' edge length on the mesh's area, Error::InvalidParameters at once with
// the size asked and those words, no run made. Else runs `run` at 2, 4, 16 and 64 times the
// quads (the length over the square root for the other targets), each passing its notes to the
// recorder and recording nothing, and at the first that succeeds answers
// Error::InvalidParameters naming the size asked, its quads' edge length on the mesh's area and
// the size of the run that meshed it. Error::Stopped when a run is stopped; nullopt when none
// succeeds.
std::optional<Error> size_at_fault(const TriMesh& mesh, const RemeshSettings& settings,
                                   Recorder& recorder, const SizedRun& run);

}  // namespace tessivar
