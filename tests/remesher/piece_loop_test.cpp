#include "src/remesher/piece_loop.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/geometry.h"
#include "src/mesh/subdivide.h"
#include "src/remesher/result_checks.h"
#include "tests/support/fields.h"
#include "tests/support/meshes.h"
#include "tests/support/thin_parts.h"
#include "tests/support/scoped_variable.h"

namespace tessivar {
namespace {

using testing::ListRecorder;
using testing::ScopedVariable;

TriMesh placed(TriMesh mesh, double scale, Vector3 offset) {
  for (Vector3& p : mesh.positions) p = p * scale + offset;
  return mesh;
}

TriMesh together(const std::vector<TriMesh>& parts) {
  TriMesh out;
  for (const TriMesh& part : parts) {
    const auto base = static_cast<std::uint32_t>(out.positions.size());
    out.positions.insert(out.positions.end(), part.positions.begin(), part.positions.end());
    for (const Triangle& t : part.triangles) {
      out.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
    }
  }
  return out;
}

// A result of `faces` quads on four vertices.
PieceResult quads(std::size_t faces) {
  PieceResult out;
  out.mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  out.mesh.faces.assign(faces, {0, 1, 2, 3});
  return out;
}

// The piece's own triangles as faces: a result that shows which piece it came from.
PieceResult echo(const TriMesh& piece) {
  PieceResult out;
  out.mesh.positions = piece.positions;
  for (const Triangle& t : piece.triangles) out.mesh.faces.push_back({t[0], t[1], t[2]});
  out.totals.quads_wanted = 1.0;
  return out;
}

// A result of `faces` faces that keeps the piece: its own triangles, the first repeated (or the
// first `faces` of them where it has more), so that a count of faces shows which run was kept.
PieceResult on(const TriMesh& piece, std::size_t faces) {
  PieceResult out = echo(piece);
  out.mesh.faces.resize(faces, out.mesh.faces[0]);
  return out;
}

// echo's result with its first `faces` triangles turned over.
PieceResult turned(const TriMesh& piece, std::uint64_t faces) {
  PieceResult out = echo(piece);
  for (std::size_t f = 0; f < faces; ++f)
    std::reverse(out.mesh.faces[f].begin(), out.mesh.faces[f].end());
  return out;
}

// One call of a scripted runner.
struct Call {
  std::size_t vertices = 0;  // of the piece it was given
  std::uint64_t least_triangles = 0;
  std::uint64_t quads = 0;  // of its settings' quad count
  std::size_t curves = 0;
  std::size_t weights = 0;
  std::thread::id thread;
};

// A runner whose outcome is scripted by a function of the piece and the work-mesh size, and
// which logs every call.
class Script {
 public:
  using Outcome = std::function<Result<PieceResult>(const TriMesh&, std::uint64_t, Recorder&)>;
  explicit Script(Outcome outcome) : outcome_(std::move(outcome)) {}

  PieceRunner runner() {
    return [this](const QuadLayoutMethod&, const TriMesh& mesh, const PieceGuides& guides,
                  const RemeshSettings& settings, std::uint64_t n, Recorder& recorder) {
      {
        std::lock_guard lock(mutex_);
        const auto* count = std::get_if<QuadCountTarget>(&settings.size_target);
        calls.push_back({mesh.vertex_count(), n, count ? count->quads : 0, guides.curves.size(),
                         guides.painted_weights ? guides.painted_weights->size() : 0,
                         std::this_thread::get_id()});
      }
      return outcome_(mesh, n, recorder);
    };
  }

  std::vector<Call> calls;

 private:
  Outcome outcome_;
  std::mutex mutex_;
};

Result<PieceResult> run(const TriMesh& mesh, Script& script, Recorder& recorder,
                        const RemeshSettings& settings = default_settings(),
                        const PieceGuides& guides = {}) {
  return run_pieces(QuadLayoutMethod{}, mesh, guides, settings, recorder, script.runner());
}

const TriMesh kTwoCubes =
    together({testing::cube(), placed(testing::cube(), 1.0, {3.0, 0.0, 0.0})});

TEST(PieceCurvesTest, GivesCurvesToTheirNearestPiece) {
  const std::vector<MappedMesh> pieces = kTwoCubes.split_into_pieces();
  ASSERT_EQ(pieces.size(), 2u);
  const Vector3 a{0.5, 0.5, 1.0}, b{0.6, 0.5, 1.0}, c{3.5, 0.5, 1.0}, d{3.6, 0.5, 1.0};
  const std::vector<GuideCurve> curves = {
      {{a, b}, 0, 1, 1},           // all on the first cube: whole, flags kept
      {{c, d, c}, 1, 0, 0},        // all on the second
      {{a, b, c, d, a}, 0, 0, 0},  // open, crossing twice: the last point is a run of one
      {{c, a, b, d}, 1, 0, 0},     // closed: walked from a, so [a, b] and [d, c]
  };
  const PieceCurves split = split_into_pieces(pieces, curves);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0].numbers, (std::vector<std::uint32_t>{0, 2, 3}));
  EXPECT_EQ(split[1].numbers, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(split[0].curves[0], curves[0]);
  EXPECT_EQ(split[1].curves[0], curves[1]);
  EXPECT_EQ(split[0].curves[1].points, (std::vector<Vector3>{a, b}));
  EXPECT_EQ(split[1].curves[1].points, (std::vector<Vector3>{c, d}));
  EXPECT_EQ(split[0].curves[2].points, (std::vector<Vector3>{a, b}));
  EXPECT_EQ(split[1].curves[2].points, (std::vector<Vector3>{d, c}));
  EXPECT_EQ(split[1].curves[2].closed, 0);
  // Midway between the cubes the earlier piece wins.
  const PieceCurves tie = split_into_pieces(pieces, std::vector<GuideCurve>{{{{2.0, 0.5, 0.5}}}});
  EXPECT_EQ(tie[0].numbers, (std::vector<std::uint32_t>{0}));
  EXPECT_TRUE(split_into_pieces(pieces, {})[1].curves.empty());
}

TEST(MapLockedCurvesTest, NamesTheRunsCurves) {
  const PieceCurveList entry{{{}, {}, {}}, {5, 4, 3}};
  const Result<PieceResult> mapped = map_locked_curves(
      entry, std::unexpected(Error::locked_curves({0, 2, 2}, "its lines are let go")));
  ASSERT_FALSE(mapped.has_value());
  EXPECT_EQ(mapped.error().curves(), (std::vector<std::size_t>{3, 5}));
  EXPECT_EQ(mapped.error().text(), "its lines are let go");
  const Error other = Error::numerical_failure("x");
  EXPECT_EQ(map_locked_curves(entry, std::unexpected(other)).error(), other);
  EXPECT_TRUE(map_locked_curves(entry, quads(1)).has_value());
}

// Whether every quad of the box faces away from its centre.
bool faces_outward(const PolyMesh& box, const Vector3& centre) {
  for (const auto& f : box.faces) {
    const Vector3 p = box.positions[f[0]], q = box.positions[f[1]], r = box.positions[f[2]];
    const Vector3 mid = (p + r) * 0.5;
    if (dot(cross(q - p, r - p), mid - centre) <= 0.0) return false;
  }
  return true;
}

TEST(BoxMeshTest, ClosedOrOneQuadFacingThePiece) {
  // A closed piece facing out, then turned inside out.
  TriMesh solid = placed(testing::tetrahedron(), 2.0, {1.0, 2.0, 3.0});
  for (const bool outward : {true, false}) {
    PolyMesh box = box_mesh(solid);
    EXPECT_EQ(box.vertex_count(), 8u);
    EXPECT_EQ(box.face_count(), 6u);
    EXPECT_EQ(box.statistics().border_edges, 0u);
    Vector3 centre;
    for (const Vector3& p : box.positions) centre = centre + p * 0.125;
    if (!outward) {
      for (auto& f : box.faces) std::reverse(f.begin(), f.end());
    }
    EXPECT_TRUE(faces_outward(box, centre)) << (outward ? "outward" : "inward");
    for (Triangle& t : solid.triangles) std::swap(t[1], t[2]);
  }

  // A flat square in z = 5 facing +z, then turned over to face -z.
  TriMesh flat = placed(testing::grid(2), 0.5, {0.0, 0.0, 5.0});
  for (const double side : {1.0, -1.0}) {
    const PolyMesh quad = box_mesh(flat);
    ASSERT_EQ(quad.face_count(), 1u);
    EXPECT_EQ(quad.vertex_count(), 4u);
    for (const Vector3& p : quad.positions) EXPECT_EQ(p.z, 5.0);
    const auto& f = quad.faces[0];
    const Vector3 n = cross(quad.positions[f[1]] - quad.positions[f[0]],
                            quad.positions[f[2]] - quad.positions[f[0]]);
    EXPECT_GT(n.z * side, 0.0);
    for (Triangle& t : flat.triangles) std::swap(t[1], t[2]);
  }
}

TEST(RunPiecesTest, OnePieceRunsAsTheWholeMesh) {
  Script script([](const TriMesh& mesh, std::uint64_t, Recorder& recorder) -> Result<PieceResult> {
    if (auto noted = recorder.note("layout"); !noted) return std::unexpected(noted.error());
    PieceResult out = echo(mesh);
    out.totals.through_fallback = 1;
    return out;
  });
  ListRecorder recorder;
  const Result<PieceResult> result = run(testing::cube(), script, recorder);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(recorder.notes, (std::vector<std::string>{"layout"}));
  ASSERT_EQ(script.calls.size(), 1u);
  EXPECT_EQ(script.calls[0].least_triangles, 20000u);
  EXPECT_EQ(script.calls[0].quads, 2000u);
  EXPECT_EQ(result->totals.pieces, 1u);
  EXPECT_EQ(result->totals.pieces_through_fallback, 1u);

  // Without a face the run fails, on this road too.
  Script empty([](const TriMesh&, std::uint64_t, Recorder&) { return Result<PieceResult>(); });
  EXPECT_EQ(run(testing::cube(), empty, recorder).error().message(),
            "numerical failure: came out with no face");
}

// Notes with the thread that delivered them.
class ThreadRecorder final : public Recorder {
 public:
  bool wants() const override { return false; }
  void record(std::string_view, const RecordItem&) override {}
  Result<void> note(std::string_view text) override {
    notes.emplace_back(text);
    threads.push_back(std::this_thread::get_id());
    return {};
  }
  std::vector<std::string> notes;
  std::vector<std::thread::id> threads;
};

TEST(RunPiecesTest, WorkersGiveWhatTheCallingThreadGives) {
  // The first piece is slow, so on workers the second one finishes first.
  const auto outcome = [](const TriMesh& mesh, std::uint64_t,
                          Recorder& recorder) -> Result<PieceResult> {
    if (auto noted = recorder.note("layout"); !noted) return std::unexpected(noted.error());
    if (mesh.positions[0].x < 1.0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    PieceResult out = echo(mesh);
    if (mesh.positions[0].x > 1.0) out.totals.curve_edges.push_back({0, 1, 0});
    return out;
  };
  const TriMesh mesh = together({testing::cube(), placed(testing::cube(), 0.9, {3, 0, 0})});
  // The second piece's one curve is the run's curve 1; the first piece's crosses over.
  const std::vector<GuideCurve> curves = {{{{0.5, 0.5, 1.0}, {0.9, 0.5, 1.0}, {3.1, 0.5, 0.9}}},
                                          {{{3.1, 0.1, 0.9}, {3.5, 0.1, 0.9}}}};
  const std::vector<double> weights(mesh.vertex_count(), 0.5);
  PieceGuides guides;
  guides.curves = curves;
  guides.painted_weights = weights;
  std::map<std::string, PieceResult> results;
  for (const char* threads : {"1", "4"}) {
    const ScopedVariable variable("TESSIVAR_THREADS", threads);
    Script script(outcome);
    ThreadRecorder recorder;
    const Result<PieceResult> result = run(mesh, script, recorder, default_settings(), guides);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->totals.pieces, 2u);
    EXPECT_EQ(result->totals.curve_edges, (std::vector<CurveEdge>{{8, 9, 1}}));
    std::vector<std::string> notes = recorder.notes;
    std::sort(notes.begin(), notes.end());
    EXPECT_EQ(notes, (std::vector<std::string>{"piece 1 of 2: layout", "piece 2 of 2: layout"}));
    for (const std::thread::id id : recorder.threads) EXPECT_EQ(id, std::this_thread::get_id());
    ASSERT_EQ(script.calls.size(), 2u);
    std::size_t on_workers = 0;
    for (const Call& call : script.calls) {
      on_workers += call.thread != std::this_thread::get_id();
      EXPECT_EQ(call.weights, 8u);
      EXPECT_EQ(call.curves, 1u);
    }
    EXPECT_EQ(on_workers, std::string(threads) == "1" ? 0u : 2u);
    results[threads] = *result;
  }
  const PolyMesh& one = results["1"].mesh;
  const PolyMesh& four = results["4"].mesh;
  EXPECT_EQ(one.faces, four.faces);
  ASSERT_EQ(one.positions.size(), four.positions.size());
  EXPECT_EQ(std::memcmp(one.positions.data(), four.positions.data(),
                        one.positions.size() * sizeof(Vector3)),
            0);
}

TEST(RunPiecesTest, ARecorderThatWantsItemsKeepsThePiecesInThisThread) {
  const ScopedVariable variable("TESSIVAR_THREADS", "4");
  Script script([](const TriMesh& mesh, std::uint64_t, Recorder&) { return echo(mesh); });
  ListRecorder recorder;
  ASSERT_TRUE(run(kTwoCubes, script, recorder).has_value());
  for (const Call& call : script.calls) EXPECT_EQ(call.thread, std::this_thread::get_id());
}

TEST(RunPiecesTest, AStopWhileWorkersRunEndsTheRun) {
  for (const char* threads : {"1", "4"}) {
    const ScopedVariable variable("TESSIVAR_THREADS", threads);
    Script script([](const TriMesh&, std::uint64_t, Recorder& recorder) -> Result<PieceResult> {
      for (int i = 0; i < 100000; ++i) {
        if (auto noted = recorder.note("quantization"); !noted) {
          return std::unexpected(noted.error());
        }
      }
      return quads(4);
    });
    ListRecorder recorder(false, "piece 1 of 2: quantization");
    const Result<PieceResult> result = run(kTwoCubes, script, recorder);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "stopped on request");
    EXPECT_EQ(recorder.notes.back(), "piece 1 of 2: quantization");
  }
}

TEST(RunPiecesTest, RerunsAPieceWithFarTooManyFacesOnBiggerWorkMeshes) {
  // The small cube has 1/17 of the area: 118 quads on 1500 work triangles.
  const TriMesh mesh = together({testing::cube(), placed(testing::cube(), 0.25, {3, 0, 0})});
  const struct {
    const char* name;
    std::map<std::uint64_t, std::size_t> faces;  // by work-mesh size; absent: it fails
    std::vector<std::uint64_t> sizes;            // the sizes it runs on
    std::size_t kept;
  } cases[] = {
      {"down to the largest mesh",
       {{1500, 400}, {6000, 200}, {20000, 150}},
       {1500, 6000, 20000},
       150},
      {"close enough on the second", {{1500, 400}, {6000, 170}}, {1500, 6000}, 170},
      {"a failed rerun keeps the first", {{1500, 400}}, {1500, 6000}, 400},
      {"a rerun no closer is dropped",
       {{1500, 300}, {6000, 310}, {20000, 500}},
       {1500, 6000, 20000},
       300},
      {"on target at once", {{1500, 177}}, {1500}, 177},
  };
  for (const auto& c : cases) {
    Script script([&](const TriMesh& piece, std::uint64_t n, Recorder&) -> Result<PieceResult> {
      if (piece.positions[0].x < 1.0) return on(piece, 1000);
      const auto it = c.faces.find(n);
      if (it == c.faces.end()) return std::unexpected(Error::numerical_failure("no layout"));
      return on(piece, it->second);
    });
    ListRecorder recorder;
    const Result<PieceResult> result = run(mesh, script, recorder);
    ASSERT_TRUE(result.has_value()) << c.name;
    std::vector<std::uint64_t> sizes;
    for (const Call& call : script.calls) {
      if (call.quads != 118) continue;
      sizes.push_back(call.least_triangles);
    }
    EXPECT_EQ(sizes, c.sizes) << c.name;
    EXPECT_EQ(result->mesh.face_count(), 1000 + c.kept) << c.name;
    ASSERT_EQ(recorder.texts.size(), c.sizes.size() - 1) << c.name;
    if (c.sizes.size() > 1) {
      EXPECT_EQ(recorder.texts[0], fmt::format("{} quads for 118: done again on a work mesh of "
                                               "6000 triangles",
                                               c.faces.at(1500)))
          << c.name;
      EXPECT_EQ(recorder.keys[0], "notes/work mesh/piece-001");
    }
  }
  // A size range is never rerun.
  RemeshSettings sized = default_settings();
  sized.size_target = QuadSizeTarget{0.3, 0.2};
  Script script([](const TriMesh& piece, std::uint64_t, Recorder&) { return on(piece, 5000); });
  ListRecorder recorder;
  ASSERT_TRUE(run(mesh, script, recorder, sized).has_value());
  EXPECT_EQ(script.calls.size(), 2u);
}

TEST(RunPiecesTest, FailedPiecesAreBoxedOrLeftOut) {
  const Error failure = Error::numerical_failure("no layout");
  const auto fail_small = [&](const TriMesh& piece, std::uint64_t,
                              Recorder&) -> Result<PieceResult> {
    if (piece.positions[0].x < 1.0) return echo(piece);
    return std::unexpected(failure);
  };
  const struct {
    const char* name;
    TriMesh small;
    std::size_t box_vertices, box_faces;
  } cases[] = {
      {"a tiny cube", placed(testing::cube(), 0.001, {3, 0, 0}), 8, 6},
      {"a tiny square", placed(testing::grid(1), 0.001, {3, 0, 0}), 4, 1},
  };
  for (const auto& c : cases) {
    Script script(fail_small);
    ListRecorder recorder;
    const Result<PieceResult> result = run(together({testing::cube(), c.small}), script, recorder);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(result->totals.pieces_boxed, 1u) << c.name;
    EXPECT_EQ(result->totals.pieces_failed, 0u) << c.name;
    EXPECT_EQ(result->mesh.vertex_count(), 8 + c.box_vertices) << c.name;
    EXPECT_EQ(result->mesh.face_count(), 12 + c.box_faces) << c.name;
    EXPECT_EQ(recorder.keys, (std::vector<std::string>{"notes/boxed/piece-001"})) << c.name;
    EXPECT_EQ(recorder.texts,
              (std::vector<std::string>{"its box stands for it: numerical failure: no layout"}));
  }
  // A piece as large as the others leaves a hole.
  Script script(fail_small);
  ListRecorder recorder;
  const Result<PieceResult> holed = run(kTwoCubes, script, recorder);
  ASSERT_TRUE(holed.has_value());
  EXPECT_EQ(holed->totals.pieces_failed, 1u);
  EXPECT_EQ(holed->mesh.face_count(), 12u);
  EXPECT_EQ(recorder.keys, (std::vector<std::string>{"notes/not meshed/piece-001"}));
  EXPECT_EQ(recorder.texts, (std::vector<std::string>{"numerical failure: no layout"}));
}

TEST(RunPiecesTest, ARunWithoutAFaceFails) {
  RemeshSettings skipping = default_settings();
  skipping.skip_pieces_under = 1e9;
  const struct {
    const char* name;
    std::function<Result<PieceResult>(const TriMesh&)> outcome;
    RemeshSettings settings;
    std::string message;
  } cases[] = {
      {"every piece fails",
       [](const TriMesh& piece) -> Result<PieceResult> {
         return std::unexpected(
             Error::numerical_failure(piece.positions[0].x < 1.0 ? "the first" : "the second"));
       },
       default_settings(), "numerical failure: the first"},
      {"the first has no face, the second fails",
       [](const TriMesh& piece) -> Result<PieceResult> {
         if (piece.positions[0].x < 1.0) return PieceResult{};
         return std::unexpected(Error::invalid_mesh("the second"));
       },
       default_settings(), "invalid mesh: the second"},
      {"no piece has a face", [](const TriMesh&) { return Result<PieceResult>(); },
       default_settings(), "numerical failure: came out with no face"},
      {"every piece is skipped",
       [](const TriMesh& piece) { return Result<PieceResult>(echo(piece)); }, skipping,
       "invalid parameters: every piece was skipped (skip_pieces_under = 1000000000)"},
      {"a piece holds no locked curve",
       [](const TriMesh& piece) -> Result<PieceResult> {
         if (piece.positions[0].x < 1.0) return echo(piece);
         return std::unexpected(Error::locked_curves({0}, "broken"));
       },
       default_settings(),
       "locked curve 2 could not be held (broken): unlock it to let the quads go their way "
       "there, or draw it elsewhere"},
  };
  const std::vector<GuideCurve> curves = {{{{0.1, 0.1, 1.0}, {0.5, 0.1, 1.0}}},
                                          {{{3.1, 0.1, 1.0}, {3.5, 0.1, 1.0}}}};
  PieceGuides guides;
  guides.curves = curves;
  for (const auto& c : cases) {
    Script script([&](const TriMesh& piece, std::uint64_t, Recorder&) { return c.outcome(piece); });
    ListRecorder recorder;
    const Result<PieceResult> result = run(kTwoCubes, script, recorder, c.settings, guides);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
  }
}

TEST(RunPiecesTest, SkippedPiecesCountButAreNotRun) {
  // The small cube's share is 2000 / 17 quads.
  const TriMesh mesh = together({testing::cube(), placed(testing::cube(), 0.25, {3, 0, 0})});
  RemeshSettings settings = default_settings();
  settings.skip_pieces_under = 200.0;
  Script script([](const TriMesh& piece, std::uint64_t, Recorder&) { return echo(piece); });
  ListRecorder recorder;
  const Result<PieceResult> result = run(mesh, script, recorder, settings);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(script.calls.size(), 1u);
  EXPECT_EQ(result->totals.pieces, 2u);
  EXPECT_EQ(result->totals.pieces_skipped, 1u);
  EXPECT_EQ(result->totals.pieces_failed + result->totals.pieces_boxed, 0u);
  EXPECT_EQ(result->mesh.vertex_count(), 8u);
}

}  // namespace
}  // namespace tessivar

namespace tessivar {
namespace {

// Three unit cubes along x, 192 triangles each: A at 0, B at 3, C at 6 (the last one tiny when
// asked).
TriMesh three_cubes(double last_scale = 1.0) {
  const TriMesh cube = testing::grid_box({1, 1, 1}, 0.25);
  return together({cube, placed(cube, 1.0, {3, 0, 0}), placed(cube, last_scale, {6, 0, 0})});
}

char piece_name(const TriMesh& piece) {
  return piece.positions[0].x < 1.0 ? 'A' : piece.positions[0].x < 4.0 ? 'B' : 'C';
}

// A piece of many whose quads turn over on more than 2 % of its area, by more than two faces,
// fails as a piece (a hole, or its box when smaller than the quads) while the other pieces are
// kept. A face or two of a piece is no such turn, nor is 1.6 % of its area.
TEST(RunPiecesTest, APieceItsQuadsTurnOverOnFailsAndTheRestIsKept) {
  const struct {
    const char* name;
    double last_scale;
    std::uint64_t turned_faces;  // of B's result, or C's when tiny
    std::uint64_t failed, boxed, turned_kept;
    std::size_t faces;
  } cases[] = {
      {"turned over", 1.0, 8, 1, 0, 0, 384},
      {"a face or two turned", 1.0, 2, 0, 0, 2, 576},
      {"under 2 % of its area turned", 1.0, 3, 0, 0, 3, 576},
      {"smaller than the quads: boxed", 0.001, 8, 0, 1, 0, 390},
  };
  for (const auto& c : cases) {
    const char twisted = c.last_scale < 1.0 ? 'C' : 'B';
    Script script([&](const TriMesh& piece, std::uint64_t, Recorder&) -> Result<PieceResult> {
      if (piece_name(piece) != twisted) return echo(piece);
      return turned(piece, c.turned_faces);
    });
    ListRecorder recorder;
    const Result<PieceResult> result = run(three_cubes(c.last_scale), script, recorder);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    EXPECT_EQ(result->totals.pieces_failed, c.failed) << c.name;
    EXPECT_EQ(result->totals.pieces_boxed, c.boxed) << c.name;
    EXPECT_EQ(result->totals.turned_over, c.turned_kept) << c.name;
    EXPECT_EQ(result->mesh.face_count(), c.faces) << c.name;
    if (c.failed > 0) {
      EXPECT_EQ(recorder.keys, (std::vector<std::string>{"notes/not meshed/piece-001"}));
      EXPECT_EQ(recorder.texts,
                (std::vector<std::string>{"its quads cover 0.958 of its area facing its way, "
                                          "0.0417 of theirs turned against it"}));
    }
  }
  // A mesh of one piece is judged by the same rule, and then it is the whole mesh.
  Script one([](const TriMesh& piece, std::uint64_t, Recorder&) -> Result<PieceResult> {
    return turned(piece, 8);
  });
  ListRecorder recorder;
  const Result<PieceResult> whole = run(testing::grid_box({1, 1, 1}, 0.25), one, recorder);
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().message(),
            "invalid parameters: the mesh would be lost at 2000 quads: its quads cover 0.958 of "
            "its area facing its way, 0.0417 of theirs turned against it");
}

// A piece the judgement fails is made again with twice its quads and kept where that passes,
// counted in thin_pieces; so is a mesh of one piece.
TEST(RunPiecesTest, APieceItsJudgementFailsIsMadeAgainWithMoreQuads) {
  for (const bool one_piece : {false, true}) {
    Script* self = nullptr;
    std::uint64_t first = 0;  // the quads the twisted piece was first asked for
    Script script([&](const TriMesh& piece, std::uint64_t, Recorder&) -> Result<PieceResult> {
      if (!one_piece && piece_name(piece) != 'B') return echo(piece);
      const std::uint64_t quads = self->calls.back().quads;
      if (first == 0) first = quads;
      return quads > first ? echo(piece) : turned(piece, 8);
    });
    self = &script;
    ListRecorder recorder;
    const TriMesh mesh = one_piece ? testing::grid_box({1, 1, 1}, 0.25) : three_cubes();
    const Result<PieceResult> result = run(mesh, script, recorder);
    ASSERT_TRUE(result.has_value()) << one_piece << ": " << result.error().message();
    EXPECT_EQ(result->totals.pieces_failed, 0u) << one_piece;
    EXPECT_EQ(result->totals.thin_pieces, 1u) << one_piece;
    EXPECT_EQ(result->totals.turned_over, 0u) << one_piece;
    EXPECT_EQ(script.calls.back().quads, 2 * first) << one_piece;
  }
}

// A run that would lose most of the mesh is refused whole, naming how many pieces, their share
// and what lost the largest, whatever made them fail; one that loses less stays as it was.
TEST(RunPiecesTest, ARunLosingMostOfTheMeshIsRefused) {
  const auto twist = [](const TriMesh& p) -> Result<PieceResult> { return turned(p, 8); };
  const auto fail = [](const TriMesh&) -> Result<PieceResult> {
    return std::unexpected(Error::numerical_failure("no layout"));
  };
  const auto sound = [](const TriMesh& p) -> Result<PieceResult> { return echo(p); };
  using Outcome = std::function<Result<PieceResult>(const TriMesh&)>;
  const std::string turned_words =
      "its quads cover 0.958 of its area facing its way, 0.0417 of theirs turned against it";
  const struct {
    const char* name;
    Outcome a, b, c;
    std::string message;  // empty when kept
  } cases[] = {
      {"two of three turned over", sound, twist, twist,
       "invalid parameters: 2 of 3 pieces would be lost at 2000 quads, 0.667 of the mesh's area; "
       "the largest: " + turned_words},
      {"one turned over, one failed", sound, twist, fail,
       "invalid parameters: 2 of 3 pieces would be lost at 2000 quads, 0.667 of the mesh's area; "
       "the largest: " + turned_words},
      {"every piece turned over", twist, twist, twist,
       "invalid parameters: 3 of 3 pieces would be lost at 2000 quads, 1 of the mesh's area; the "
       "largest: " + turned_words},
      {"two of three failed otherwise", sound, fail, fail,
       "invalid parameters: 2 of 3 pieces would be lost at 2000 quads, 0.667 of the mesh's area; "
       "the largest: numerical failure: no layout"},
      {"one of three turned over", sound, twist, sound, ""},
      {"one of three failed", fail, sound, sound, ""},
  };
  for (const auto& c : cases) {
    Script script([&](const TriMesh& piece, std::uint64_t, Recorder&) {
      const char name = piece_name(piece);
      return name == 'A' ? c.a(piece) : name == 'B' ? c.b(piece) : c.c(piece);
    });
    ListRecorder recorder;
    const Result<PieceResult> result = run(three_cubes(), script, recorder);
    if (c.message.empty()) {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
  }
}

// The unit icosahedron split twice (320 triangles) and put on the sphere, moved by `offset`,
// its corners rounded to floats as the C interface hands them over.
TriMesh float_sphere_at(Vector3 offset) {
  TriMesh mesh = testing::icosahedron();
  for (int k = 0; k < 2; ++k) {
    const Triangle& t = mesh.triangles[0];
    mesh = subdivide_long_edges(mesh, 0.9 * norm(mesh.positions[t[1]] - mesh.positions[t[0]]));
    for (Vector3& p : mesh.positions) p = normalized(p);
  }
  for (Vector3& p : mesh.positions) {
    p = {static_cast<float>(p.x + offset.x), static_cast<float>(p.y + offset.y),
         static_cast<float>(p.z + offset.z)};
  }
  return mesh;
}

TEST(RealPieceRunnerTest, ASphereAmongTenMeshesWhereverItLies) {
  // Rounded to floats away from the origin, the sphere's cube-like layout has separatrices
  // whose two halves miss each other by a few millionths of a quad; they must still meet.
  const QuadLayoutMethod method{};
  RemeshSettings settings = default_settings();
  settings.size_target = QuadCountTarget{16};
  const struct {
    const char* name;
    Vector3 offset;
  } cases[] = {{"at the origin", {0, 0, 0}}, {"at x = 12", {12, 0, 0}}, {"at (12, 4)", {12, 4, 0}}};
  for (const auto& c : cases) {
    const TriMesh sphere = float_sphere_at(c.offset);
    // Its work-mesh share as one of ten such spheres.
    const std::uint64_t least = piece_work_triangles(method, sphere, 10.0 * surface_area(sphere));
    ListRecorder recorder(false);
    const Result<PieceResult> result =
        real_piece_runner()(method, sphere, PieceGuides{}, settings, least, recorder);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    EXPECT_EQ(result->mesh.face_count(), 16u) << c.name;
    EXPECT_EQ(result->totals.through_fallback, 0u) << c.name;
  }
}

}  // namespace
}  // namespace tessivar
