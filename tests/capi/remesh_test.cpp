/*
 * Checks the remeshing call and the accessors of its result, first with small methods defined here
 * whose output is known in advance. Call holds working arguments; a test changes the few it is
 * about, and run hands them to remesh_call with a maker that supplies the method. Handle owns the
 * result that comes back and frees it at the end of the scope. The settings text reaches the
 * method through the call, which is how a test can switch on the failure built into EchoMethod.
 * The end-to-end tests use tessivar_remesh instead, on meshes read from disk, and check notes,
 * face counts and groups.
 */
#include "capi/src/remesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "examples/mesh_files.h"
#include "tessivar.h"
#include "tests/support/real_meshes.h"

namespace tessivar::capi {
namespace {

// A test method: notes "echo", then hands back its input triangles as faces, with a crease,
// a hard edge, a curve edge, a pole and face groups when triangle groups are given.
class EchoMethod final : public Method {
 public:
  MethodKind id() const override { return MethodKind::QuadLayout; }
  // Settings and mesh are validated before the note is sent, so a refused input never reaches the
  // callback. The steps after the note cannot return an error; only the check on the seed can
  // still end the run.
  Result<PieceResult> run(const TriMesh& mesh, const RemeshGuides& guides,
                          const RemeshSettings& settings, Recorder& recorder) const override {
    if (auto v = validate_settings(settings); !v) return std::unexpected(v.error());
    if (auto v = mesh.validate(); !v) return std::unexpected(v.error());
    // A callback that refuses the note turns into an error here, and passing it on is what ends
    // the run.
    if (auto n = recorder.note("echo"); !n) return std::unexpected(n.error());
    // Seed 99 is the switch for BrokenInvariantIsCaught; other seeds pass. The message comes back
    // to the caller inside the result's error text.
    TESSIVAR_CHECK(settings.seed != 99, "the echo broke on purpose");
    PieceResult r;
    r.mesh.positions = mesh.positions;
    // Corner order and triangle order are kept, so the accessor tests can tell from kTriangles
    // which index stands where.
    for (const Triangle& t : mesh.triangles) r.mesh.faces.push_back({t[0], t[1], t[2]});
    r.totals.statistics = r.mesh.statistics();
    r.totals.hard_edges = {{0, 1}};
    r.totals.creases = {{1, 2, 0.25}};
    // The third number is the count of curves that reached the method, not the index of one. It
    // lets a test see how many curves the call made out of the caller's curves and guide edges.
    r.totals.curve_edges = {{2, 3, static_cast<std::uint32_t>(guides.curves.size())}};
    // No request is named for this pole, which a C caller reads as 0xffffffff; the closing 5 is
    // read back as its valence.
    r.totals.poles = {ResultPole{std::nullopt, {0.5, 0.25, 0.25}, {1, 2, 3}, 1, 5}};
    // Faces are the input triangles in their order, so the triangle groups fit them one to one.
    // Without groups the list stays empty, and the group accessor then answers 0.
    if (guides.triangle_groups) r.totals.face_groups = *guides.triangle_groups;
    r.totals.pieces = 1;
    r.totals.quads_wanted = 2.5;
    r.totals.smallest_edge = 0.1;
    return r;
  }
  Result<HardEdgeLists> find_hard_edges(const TriMesh&, HardEdgeFinderState&, const RemeshGuides&,
                                        const RemeshSettings&) const override {
    return HardEdgeLists{};
  }
};

// The kind asked is ignored: the echo runs whatever method the settings name.
std::unique_ptr<Method> make_echo(MethodKind) { return std::make_unique<EchoMethod>(); }

// A method of the kind asked that runs and hands back no face at all.
class NoFaceMethod final : public Method {
 public:
  // Keeps the kind it was made for, so that id() agrees with the method named in the settings.
  explicit NoFaceMethod(MethodKind kind) : kind_(kind) {}
  MethodKind id() const override { return kind_; }
  Result<PieceResult> run(const TriMesh& mesh, const RemeshGuides&, const RemeshSettings&,
                          Recorder&) const override {
    // The run succeeds and keeps the vertices, so the missing faces are the only thing the call
    // can object to.
    PieceResult r;
    r.mesh.positions = mesh.positions;
    return r;
  }
  Result<HardEdgeLists> find_hard_edges(const TriMesh&, HardEdgeFinderState&, const RemeshGuides&,
                                        const RemeshSettings&) const override {
    return HardEdgeLists{};
  }

 private:
  MethodKind kind_;
};

const float kPositions[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1};
// Four triangles fan around vertex 0 and close up: the edges from 0 to 1, 2, 3 and 4 have two
// triangles each, while the ring 1, 2, 3, 4 is an open border.
const std::uint32_t kTriangles[] = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1};

// The arguments of one call, with the small mesh as default and the optional arrays absent.
// Pointers are borrowed, so what they point to must live until run returns. An array and its count
// are separate members and have to be changed together.
struct Call {
  const float* positions = kPositions;
  std::uint64_t vertex_count = 5;
  const std::uint32_t* triangles = kTriangles;
  std::uint64_t triangle_count = 4;
  const std::uint32_t* corner_map = nullptr;
  std::uint64_t corner_count = 0;
  const float* painted_weights = nullptr;
  const std::uint32_t* triangle_groups = nullptr;
  const std::uint32_t* guide_edges = nullptr;
  std::uint64_t guide_edge_count = 0;
  const float* curve_points = nullptr;
  const std::uint32_t* curve_point_counts = nullptr;
  const std::uint8_t* curve_flags = nullptr;
  std::uint64_t curve_count = 0;
  const float* pole_positions = nullptr;
  const std::uint8_t* pole_valences = nullptr;
  std::uint64_t pole_count = 0;
  const char* preset = nullptr;
  const char* settings = nullptr;
  MessageCallback callback = nullptr;
  void* user = nullptr;

  RemeshResult* run(const MethodMaker& maker = make_echo) const {
    return remesh_call(maker, positions, vertex_count, triangles, triangle_count, corner_map,
                       corner_count, painted_weights, triangle_groups, guide_edges,
                       guide_edge_count, curve_points, curve_point_counts, curve_flags, curve_count,
                       pole_positions, pole_valences, pole_count, preset, settings, callback, user);
  }
};

// Owns one result and frees it at the end of the scope, so a failed ASSERT leaks nothing. The two
// text methods return copies, which stay valid after the result is gone.
struct Handle {
  RemeshResult* r;
  explicit Handle(RemeshResult* result) : r(result) {}
  ~Handle() { tessivar_result_free(r); }
  std::string error() const { return tessivar_result_error(r); }
  std::string report() const { return tessivar_result_report(r); }
};

// A final newline adds no empty entry: "a\nb\n" gives two lines, so the size is the number of
// report lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The first three cases hold two mistakes each, and the error shows which one is looked at first.
// Together they fix the order: poles, then triangles, then settings, then guide edges. The other
// cases hold a single mistake and fix its wording.
TEST(RemeshCallTest, StepsFailInTheirOrder) {
  const std::uint8_t bad_valence[] = {4};
  const float pole[] = {0, 0, 0};
  const std::uint32_t bad_triangle[] = {0, 1, 9};
  const std::uint32_t bad_edge[] = {3, 3};
  Call both;
  both.pole_positions = pole;
  both.pole_valences = bad_valence;
  both.pole_count = 1;
  // Index 9 is beyond the five vertices, whose last index is 4.
  both.triangles = bad_triangle;
  both.triangle_count = 1;
  Call triangle_and_settings;
  triangle_and_settings.triangles = bad_triangle;
  triangle_and_settings.triangle_count = 1;
  triangle_and_settings.settings = "nonsense";
  Call settings_and_edge;
  settings_and_edge.settings = "seed = -1";
  settings_and_edge.guide_edges = bad_edge;
  settings_and_edge.guide_edge_count = 1;
  Call edge;
  edge.guide_edges = bad_edge;
  edge.guide_edge_count = 1;
  // Null arrays with counts of 0 are an empty mesh, which gets another error than the next case,
  // where the positions are null but the count still says 5.
  Call empty;
  empty.positions = nullptr;
  empty.vertex_count = 0;
  empty.triangles = nullptr;
  empty.triangle_count = 0;
  Call missing;
  missing.positions = nullptr;
  Call preset;
  // Preset names are matched with their case: 'organic' is known, 'Organic' is not.
  preset.preset = "Organic";

  const struct {
    const char* name;
    // The table refers to the calls above instead of copying them, so they must outlive the loop.
    const Call& call;
    const char* error;
  } cases[] = {
      {"pole before triangle", both, "a pole of valence 4: only 3 and 5 can be placed"},
      {"triangle before settings", triangle_and_settings,
       "a triangle names vertex 9, of 5 vertices"},
      {"settings before guide edge", settings_and_edge,
       "parse error at line 1: '-1' is not a seed"},
      {"guide edge", edge, "edge (3, 3) is not an edge of a mesh of 5 vertices"},
      {"empty mesh", empty, "invalid mesh: mesh has no triangles"},
      {"missing arrays", missing, "the mesh arrays are missing"},
      {"unknown preset", preset,
       "invalid parameters: unknown preset 'Organic' (known: organic, animation, hard-surface)"},
  };
  for (const auto& c : cases) {
    // A refused call still returns a result that can be queried: ok is 0, the report is empty and
    // the counts are 0.
    Handle h(c.call.run());
    EXPECT_EQ(tessivar_result_ok(h.r), 0) << c.name;
    EXPECT_EQ(h.error(), c.error) << c.name;
    EXPECT_EQ(h.report(), "") << c.name;
    EXPECT_EQ(tessivar_result_vertex_count(h.r), 0u) << c.name;
    EXPECT_EQ(tessivar_result_face_count(h.r), 0u) << c.name;
  }
}

TEST(RemeshCallTest, NoFaceIsNeverASuccess) {
  for (const char* method : {"quad-layout", "integer-grid", "instant-meshes", "triangles"}) {
    Call call;
    // The string has to stay alive through run, since the call only holds a pointer to its
    // characters.
    const std::string settings = std::string("method = ") + method;
    call.settings = settings.c_str();
    // The maker receives the kind read from the settings, so the rule is checked under each of the
    // four method names.
    Handle h(call.run([](MethodKind kind) { return std::make_unique<NoFaceMethod>(kind); }));
    EXPECT_EQ(tessivar_result_ok(h.r), 0) << method;
    EXPECT_EQ(h.error(), "numerical failure: came out with no face") << method;
    EXPECT_EQ(tessivar_result_face_count(h.r), 0u) << method;
  }
}

TEST(RemeshCallTest, ReportWithDefaults) {
  Handle h(Call{}.run());
  ASSERT_EQ(tessivar_result_ok(h.r), 1) << h.error();
  const std::vector<std::string> report = lines(h.report());
  // One line for the size target, 28 for the totals and one for the seconds. The Ngons report
  // below has 32, since its target takes two lines and merged_faces adds one.
  ASSERT_EQ(report.size(), 30u);
  const std::vector<std::string> expected_start = {
      "quads_asked = 2000", "vertices = 5",           "faces = 4",
      "quads = 0",          "irregular_vertices = 0", "pieces = 1"};
  EXPECT_EQ(std::vector<std::string>(report.begin(), report.begin() + 6), expected_start);
  EXPECT_EQ(report[21], "quads_wanted = 2.5");
  EXPECT_EQ(report[24], "smallest_edge = 0.1");
  EXPECT_EQ(report[27], "poles = 1");
  // The time differs from run to run, so only its form is checked: a value below one second with
  // three decimals.
  EXPECT_EQ(report[29].rfind("seconds = 0.", 0), 0u) << report[29];
  EXPECT_EQ(report[29].size(), std::string("seconds = 0.000").size());
  // The lines helper drops the last newline, so it has to be checked on the text itself.
  EXPECT_EQ(h.report().back(), '\n');
}

// The report opens with the target in the terms the caller used, an edge length or a number of
// quads, and not with one converted into the other.
TEST(RemeshCallTest, FirstReportLineFollowsTheSizeTarget) {
  const struct {
    const char* settings;
    const char* first;
  } cases[] = {
      {"edge_length = 0.5", "edge_length_asked = 0.5"},
      {"quads = 1500", "quads_asked = 1500"},
  };
  for (const auto& c : cases) {
    Call call;
    call.settings = c.settings;
    Handle h(call.run());
    ASSERT_EQ(tessivar_result_ok(h.r), 1) << h.error();
    EXPECT_EQ(lines(h.report())[0], c.first);
  }
}

TEST(RemeshCallTest, ReportTextKeysInOrderAndNgonLine) {
  // Calls report_text directly, without a run, so that values a real run would hardly give, such
  // as an infinite edge, can be put in.
  RemeshSettings settings = default_settings();
  // This target has two bounds, 2 and 0.5, and so fills two lines; the keys after it stand one
  // place later than in ReportWithDefaults.
  settings.size_target = QuadSizeTarget{2.0, 0.5};
  // Ngons bring in the merged_faces line, placed last, after the seconds.
  settings.faces = FaceKind::Ngons;
  PieceResult result;
  result.totals.merged_faces = 7;
  result.totals.largest_edge = std::numeric_limits<double>::infinity();
  const std::vector<std::string> report = lines(report_text(settings, result, 1.23456));
  const std::vector<std::string> keys = {"largest_asked",
                                         "smallest_asked",
                                         "vertices",
                                         "faces",
                                         "quads",
                                         "irregular_vertices",
                                         "pieces",
                                         "pieces_through_fallback",
                                         "pieces_failed",
                                         "pieces_skipped",
                                         "pieces_boxed",
                                         "thin_pieces",
                                         "quads_for_thin_pieces",
                                         "guide_edges",
                                         "sharp_curve_edges",
                                         "faces_across_groups",
                                         "welded_vertices",
                                         "edges_taken_apart",
                                         "guide_gaps",
                                         "guides_let_go",
                                         "tip_edges_let_go",
                                         "turned_over",
                                         "quads_wanted",
                                         "below_smallest",
                                         "largest_edge",
                                         "smallest_edge",
                                         "off_the_plane",
                                         "crossing_faces",
                                         "poles",
                                         "poles_imposed",
                                         "seconds",
                                         "merged_faces"};
  ASSERT_EQ(report.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Only the part before " = " is compared here; the values that matter are checked by index
    // below.
    EXPECT_EQ(report[i].substr(0, report[i].find(" = ")), keys[i]);
  }
  EXPECT_EQ(report[0], "largest_asked = 2");
  EXPECT_EQ(report[1], "smallest_asked = 0.5");
  EXPECT_EQ(report[24], "largest_edge = inf");
  // Three decimals, rounded and not cut off: 1.23456 becomes 1.235.
  EXPECT_EQ(report[30], "seconds = 1.235");
  EXPECT_EQ(report[31], "merged_faces = 7");
}

TEST(RemeshCallTest, AccessorsCopyWhatTheRunGave) {
  const std::uint32_t groups[] = {5, 6, 7, 8};
  // The edges 0-1 and 1-2 share vertex 1, so they are chained into a single curve.
  const std::uint32_t guide[] = {0, 1, 1, 2};
  const float curve_points[] = {0, 0, 0, 1, 1, 1};
  const std::uint32_t curve_counts[] = {2};
  Call call;
  call.triangle_groups = groups;
  call.guide_edges = guide;
  call.guide_edge_count = 2;
  call.curve_points = curve_points;
  call.curve_point_counts = curve_counts;
  call.curve_count = 1;
  Handle h(call.run());
  ASSERT_EQ(tessivar_result_ok(h.r), 1) << h.error();
  EXPECT_EQ(tessivar_result_corner_count(h.r), 12u);

  std::vector<float> positions(15);
  tessivar_result_copy_positions(h.r, positions.data());
  // The last float is the z of vertex 4, the only point off the plane z = 0.
  EXPECT_EQ(positions[14], 1.0f);
  // The filler 99 is no valid count or index here, so an untouched array can be told from a
  // written one.
  std::vector<std::uint32_t> counts(4, 99), indices(12, 99);
  tessivar_result_copy_faces(h.r, counts.data(), nullptr);  // both required
  EXPECT_EQ(counts[0], 99u);
  tessivar_result_copy_faces(h.r, counts.data(), indices.data());
  EXPECT_EQ(counts, (std::vector<std::uint32_t>{3, 3, 3, 3}));
  // The last corner of the last triangle, 0, 4, 1.
  EXPECT_EQ(indices[11], 1u);

  std::uint32_t pairs[2] = {9, 9};
  float weight = 0;
  // Creases follow the same rule as faces: with one array missing, the other is not written
  // either.
  tessivar_result_copy_creases(h.r, pairs, nullptr);
  EXPECT_EQ(pairs[0], 9u);
  tessivar_result_copy_creases(h.r, pairs, &weight);
  EXPECT_EQ(pairs[1], 2u);
  EXPECT_EQ(weight, 0.25f);

  std::uint32_t curve = 0;
  // Curve edges may be asked for in part: the vertex pairs are left out and the curve numbers
  // still arrive.
  tessivar_result_copy_curve_edges(h.r, nullptr, &curve);
  EXPECT_EQ(curve, 2u);  // one caller curve and one chained from the guide edges

  std::uint8_t valence = 0;
  std::uint32_t request = 0;
  // Each pole array can be left out on its own; here only the valence is asked for, and then only
  // the request.
  tessivar_result_copy_poles(h.r, nullptr, nullptr, nullptr, &valence, nullptr);
  EXPECT_EQ(valence, 5);
  tessivar_result_copy_poles(h.r, nullptr, nullptr, nullptr, nullptr, &request);
  EXPECT_EQ(request, 0xffffffffu);

  std::vector<std::uint32_t> out(4);
  // The run did give groups, so this 0 is due to the missing array alone.
  EXPECT_EQ(tessivar_result_copy_face_groups(h.r, nullptr), 0);
  EXPECT_EQ(tessivar_result_copy_face_groups(h.r, out.data()), 1);
  EXPECT_EQ(out, (std::vector<std::uint32_t>{5, 6, 7, 8}));

  Handle plain(Call{}.run());
  EXPECT_EQ(tessivar_result_copy_face_groups(plain.r, out.data()), 0);
  float uv[24];
  // The buffer has room for two floats at each of the 12 corners, yet the value 2 is answered with
  // 0 and not with a layout.
  EXPECT_EQ(tessivar_result_copy_uv(plain.r, 2, uv), 0);
  EXPECT_EQ(tessivar_result_copy_uv(plain.r, 0, nullptr), 0);
}

// A null handle reads as a failed result without content. The copy calls must leave their targets
// alone, which the three sevens show at the end, and freeing null does nothing.
TEST(RemeshCallTest, NullHandleAccessors) {
  EXPECT_EQ(tessivar_result_ok(nullptr), 0);
  EXPECT_STREQ(tessivar_result_error(nullptr), "no result");
  EXPECT_STREQ(tessivar_result_report(nullptr), "");
  EXPECT_EQ(tessivar_result_vertex_count(nullptr), 0u);
  EXPECT_EQ(tessivar_result_face_count(nullptr), 0u);
  EXPECT_EQ(tessivar_result_corner_count(nullptr), 0u);
  EXPECT_EQ(tessivar_result_hard_edge_count(nullptr), 0u);
  EXPECT_EQ(tessivar_result_crease_count(nullptr), 0u);
  EXPECT_EQ(tessivar_result_curve_edge_count(nullptr), 0u);
  EXPECT_EQ(tessivar_result_pole_count(nullptr), 0u);
  EXPECT_EQ(tessivar_result_seam_count(nullptr), 0u);
  std::uint32_t u = 7;
  float f = 7;
  std::uint8_t b = 7;
  tessivar_result_copy_positions(nullptr, &f);
  tessivar_result_copy_faces(nullptr, &u, &u);
  tessivar_result_copy_hard_edges(nullptr, &u);
  tessivar_result_copy_creases(nullptr, &u, &f);
  tessivar_result_copy_curve_edges(nullptr, &u, &u);
  tessivar_result_copy_poles(nullptr, &u, &f, &f, &b, &u);
  tessivar_result_copy_seams(nullptr, &u);
  EXPECT_EQ(tessivar_result_copy_face_groups(nullptr, &u), 0);
  EXPECT_EQ(tessivar_result_copy_uv(nullptr, 0, &f), 0);
  EXPECT_EQ(u, 7u);
  EXPECT_EQ(f, 7.0f);
  EXPECT_EQ(b, 7);
  tessivar_result_free(nullptr);
}

// A nonzero answer asks the run to stop. The count goes through the user pointer, which must point
// to an int.
std::int32_t refuse(const char*, void* user) {
  ++*static_cast<int*>(user);
  return 1;
}

TEST(RemeshCallTest, CallbackRefusalStopsTheRun) {
  int calls = 0;
  Call call;
  call.callback = refuse;
  call.user = &calls;
  Handle h(call.run());
  EXPECT_EQ(tessivar_result_ok(h.r), 0);
  EXPECT_EQ(h.error(), "stopped on request");
  // One call and no more: after a refusal the callback is not asked again.
  EXPECT_EQ(calls, 1);
}

// A failed check inside a method does not end the host program. It comes back as an ordinary
// failed result, with a fixed opening before the message of the check.
TEST(RemeshCallTest, BrokenInvariantIsCaught) {
  Call call;
  call.settings = "seed = 99";
  Handle h(call.run());
  EXPECT_EQ(tessivar_result_ok(h.r), 0);
  EXPECT_EQ(h.error(), "tessivar failed unexpectedly: the echo broke on purpose");
  EXPECT_EQ(h.report(), "");
}

TEST(RemeshCallTest, TheDefaultMethodStopsWhenTheHostAsks) {
  int calls = 0;
  Call call;
  // A lambda without captures converts to the plain function pointer of the C interface, so the
  // counter has to travel through the user pointer.
  call.callback = [](const char*, void* user) -> std::int32_t {
    ++*static_cast<int*>(user);
    return 1;
  };
  call.user = &calls;
  // Uses the real maker in place of the echo, with no settings, so the default method itself has
  // to obey the refusal at its first note.
  Handle h(call.run(make_method));
  EXPECT_EQ(tessivar_result_ok(h.r), 0);
  EXPECT_EQ(h.error(), "stopped on request");
  EXPECT_EQ(calls, 1);
}

// Eight threads ask one result for its seams and coordinates at the same moment, with no earlier
// request that could have prepared them. Each thread writes to buffers of its own, so the result
// is all they share.
TEST(RemeshCallTest, LayoutIsBuiltOnceUnderConcurrentRequests) {
  Handle h(Call{}.run());
  ASSERT_EQ(tessivar_result_ok(h.r), 1);
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      std::uint32_t seams[8];
      float uv[24];
      tessivar_result_seam_count(h.r);
      tessivar_result_copy_seams(h.r, seams);
      tessivar_result_copy_uv(h.r, 1, uv);
      ++done;
    });
  }
  // The threads hold references to the handle and the counter, so they must be joined before
  // either is read or goes away.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(done, 8);
  EXPECT_EQ(tessivar_result_seam_count(h.r), 0u);
}

// Copies the text into the caller's list and answers 0, so the run goes on.
std::int32_t collect_note(const char* text, void* user) {
  static_cast<std::vector<std::string>*>(user)->emplace_back(text);
  return 0;
}

TEST(RemeshCallTest, TrianglesMethodEndToEnd) {
  mesh_files::TriangleArrays mesh;
  std::string error;
  ASSERT_TRUE(
      mesh_files::read_triangle_mesh(tessivar::testing::mesh_path("fandisk.obj"), mesh, error))
      << error;
  const std::uint64_t n = mesh.triangles.size() / 3;
  std::vector<std::uint32_t> groups(n);
  // Groups split the triangles by index, the first half in 3 and the rest in 4, so both numbers
  // have to turn up again among the result's faces.
  for (std::uint64_t t = 0; t < n; ++t) groups[t] = t < n / 2 ? 3 : 4;
  std::vector<std::string> notes;
  Handle h(tessivar_remesh(mesh.positions.data(), mesh.positions.size() / 3, mesh.triangles.data(),
                           n, nullptr, 0, nullptr, groups.data(), nullptr, 0, nullptr, nullptr,
                           nullptr, 0, nullptr, nullptr, 0, nullptr,
                           "method = triangles\nquads = 1200", collect_note, &notes));
  ASSERT_EQ(tessivar_result_ok(h.r), 1) << h.error();
  // The whole list is compared, so an added, missing or reordered note fails the test.
  EXPECT_EQ(notes, (std::vector<std::string>{"preprocessing", "sizing"}));
  const std::uint64_t faces = tessivar_result_face_count(h.r);
  EXPECT_EQ(tessivar_result_corner_count(h.r), 3 * faces);
  // Accepts 800 to 1600 faces: the number asked for is a target, not a promise.
  EXPECT_NEAR(static_cast<double>(faces), 1200.0, 400.0);
  EXPECT_GT(tessivar_result_hard_edge_count(h.r), 50u);
  EXPECT_GT(tessivar_result_crease_count(h.r), 0u);
  std::vector<std::uint32_t> face_groups(faces);
  EXPECT_EQ(tessivar_result_copy_face_groups(h.r, face_groups.data()), 1);
  EXPECT_NE(std::count(face_groups.begin(), face_groups.end(), 3u), 0);
  EXPECT_NE(std::count(face_groups.begin(), face_groups.end(), 4u), 0);
  const std::vector<std::string> report = lines(h.report());
  EXPECT_EQ(report[0], "quads_asked = 1200");
  EXPECT_EQ(report[2], "faces = " + std::to_string(faces));
  // Only the key is checked; how many faces cross is left open.
  EXPECT_EQ(report[26].rfind("crossing_faces = ", 0), 0u);
}

// Flipped faces and crowded edges of a scan or an export stay in the result where the input
// has them; the run is not refused for them.
TEST(RemeshCallTest, BrokenInputsComeBackWithAResult) {
  for (const char* name : {"truck.obj", "thingi10k-42722.stl"}) {
    mesh_files::TriangleArrays mesh;
    std::string error;
    ASSERT_TRUE(mesh_files::read_triangle_mesh(tessivar::testing::mesh_path(name), mesh, error))
        << error;
    Handle h(tessivar_remesh(mesh.positions.data(), mesh.positions.size() / 3,
                             mesh.triangles.data(), mesh.triangles.size() / 3, nullptr, 0, nullptr,
                             nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0,
                             nullptr, "method = triangles\nquads = 1000", nullptr, nullptr));
    ASSERT_EQ(tessivar_result_ok(h.r), 1) << name << ": " << h.error();
    // At least half of the 1000 asked for, so a result that lost much of the model does not pass.
    EXPECT_GT(tessivar_result_face_count(h.r), 500u) << name;
  }
}

TEST(RemeshCallTest, IntegerGridMethodEndToEnd) {
  mesh_files::TriangleArrays mesh;
  std::string error;
  ASSERT_TRUE(
      mesh_files::read_triangle_mesh(tessivar::testing::mesh_path("fandisk.obj"), mesh, error))
      << error;
  const std::uint64_t n = mesh.triangles.size() / 3;
  std::vector<std::string> notes;
  Handle h(tessivar_remesh(mesh.positions.data(), mesh.positions.size() / 3, mesh.triangles.data(),
                           n, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                           0, nullptr, nullptr, 0, nullptr, "method = integer-grid\nquads = 400",
                           collect_note, &notes));
  ASSERT_EQ(tessivar_result_ok(h.r), 1) << h.error();
  // Guards the next check, which steps back four places from the end.
  ASSERT_GE(notes.size(), 4u);
  // Only the last four notes are fixed; what is sent before them is left open.
  EXPECT_EQ((std::vector<std::string>(notes.end() - 4, notes.end())),
            (std::vector<std::string>{"parametrization", "extraction", "relaxation", "fitting"}));
  const std::uint64_t faces = tessivar_result_face_count(h.r);
  EXPECT_NEAR(static_cast<double>(faces), 400.0, 160.0);
  // More than three corners a face on average, so the result cannot be made of triangles alone.
  EXPECT_GT(tessivar_result_corner_count(h.r), 3 * faces);
  EXPECT_GT(tessivar_result_hard_edge_count(h.r), 50u);

  // A fitter named in other letters is refused by the settings, before any work.
  Handle refused(tessivar_remesh(
      mesh.positions.data(), mesh.positions.size() / 3, mesh.triangles.data(), n, nullptr, 0,
      nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
      "method = integer-grid\nfitter = Least-Squares", nullptr, nullptr));
  EXPECT_EQ(refused.error(),
            "parse error at line 2: invalid parameters: unknown fitter 'Least-Squares' (known: "
            "least-squares, limit-surface)");
}

}  // namespace
}  // namespace tessivar::capi
