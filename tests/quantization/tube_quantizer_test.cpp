/*
 * Runs the quantizer from request to result and checks the parts around it: input errors, closed
 * groups, the bounds for closing loops, dump records and replay readers. Dump and replay form a
 * round trip: quantize writes records named by call_id into the export_turns directory, and a
 * later call given that directory in lengths reads them back and uses their lengths. A replay that
 * cannot be used counts as absent, and the plain result comes back. Files live in temporary
 * directories; the slow log is steered by an environment variable that the test sets and unsets.
 */
#include "src/quantization/tube_quantizer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "src/quantization/dumps.h"
#include "src/quantization/replays.h"
#include "tests/support/cylinder_layouts.h"
#include "tests/support/grid_layouts.h"
#include "tests/support/temp_files.h"

namespace tessivar {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Three columns by two rows give 6 patches and 9 + 8 = 17 arcs. The arc lengths add up to 3 × 5 +
// 4 × 3 = 27. The call id and the replay files below depend on these numbers.
TMesh uneven_grid() {
  const double widths[] = {1.0, 2.5, 1.5};
  const double heights[] = {2.0, 1.0};
  return testing::grid_layout(widths, heights);
}

// Records the stage labels it is given.
class LabelProgress final : public QuantizerProgress {
 public:
  // Notes are dropped. Both methods report success, so the recorder gives the quantizer no reason
  // to stop.
  Result<void> note(std::string_view) override { return {}; }
  Result<void> stage(std::string_view text) override {
    labels.emplace_back(text);
    return {};
  }
  std::vector<std::string> labels;
};

using testing::read_file;
using testing::TempDir;
using testing::write_file;

const QuantizationRequest kPlain{.wanted_quads = 40, .close_loops = false};

TEST(TubeQuantizerTest, InputChecksInOrder) {
  const TubeQuantizer quantizer;
  TMesh other = uneven_grid();
  other.patches[2].shape = PatchShape::Other;
  // The count and the tolerance are wrong as well, so getting the mesh message proves that shapes
  // are checked before parameters.
  const auto shape = quantizer.quantize(other, {.wanted_quads = 0, .tolerance = kNaN});
  ASSERT_FALSE(shape);
  EXPECT_EQ(shape.error().message(), "invalid mesh: the T-mesh is not a partition into rectangles");

  const TMesh grid = uneven_grid();
  // Four of the requests leave wanted_quads alone, so the tolerance by itself brings the error.
  // NaN is worth its own row because a test such as tolerance <= 0 is false for it.
  const QuantizationRequest bad[] = {
      {.wanted_quads = 0, .close_loops = false}, {.tolerance = 0.0, .close_loops = false},
      {.tolerance = -0.1, .close_loops = false}, {.tolerance = kInf, .close_loops = false},
      {.tolerance = kNaN, .close_loops = false},
  };
  for (const QuantizationRequest& request : bad) {
    const auto result = quantizer.quantize(grid, request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Error::InvalidParameters);
    EXPECT_EQ(result.error().message(),
              "invalid parameters: quantization needs a positive number of quads and tolerance");
  }
  for (const double length : {kNaN, -1.0, kInf}) {
    TMesh broken = uneven_grid();
    broken.arcs[3].length = length;
    const auto result = quantizer.quantize(broken, kPlain);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Error::InvalidMesh);
    // The message has to name the arc that was broken, not just the mesh.
    EXPECT_NE(result.error().message().find("arc 3 of the T-mesh has length"), std::string::npos);
  }
}

TEST(TubeQuantizerTest, PlainRoadKeepsThePlainLengths) {
  const TMesh grid = uneven_grid();
  const auto made = make_tube_quantizer();
  LabelProgress progress;
  const auto result = made->quantize_with_progress(grid, kPlain, progress);
  ASSERT_TRUE(result) << result.error().message();
  // The plain road reports no stages, offers no alternatives and leaves spirals unset.
  EXPECT_TRUE(progress.labels.empty());
  EXPECT_TRUE(result->alternatives.empty());
  EXPECT_FALSE(result->spirals);
  EXPECT_EQ(result->arc_count, grid.arcs.size());
  // 2% of 40 is 0.8, so a whole number of quads passes only if it is 40 itself.
  EXPECT_LE(std::abs(static_cast<double>(result->quads) - 40.0), 0.02 * 40.0);
  EXPECT_TRUE(result->sides_balanced);
  EXPECT_TRUE(result->lattice_sound);
  EXPECT_FALSE(result->work_exhausted);
  EXPECT_GT(result->states_scanned, 0u);
  // The call without a progress object gives an equal result, so neither repetition nor progress
  // reporting influences it.
  EXPECT_EQ(made->quantize(grid, kPlain), result);

  // The jitter depends on the seed alone.
  QuantizationRequest seeded = kPlain;
  seeded.switches.jitter_seed = 7;
  EXPECT_EQ(made->quantize(grid, seeded), made->quantize(grid, seeded));
  std::vector<double> real;
  for (const TMeshArc& arc : grid.arcs) real.push_back(arc.length);
  const auto a = jittered_lengths(real, 7, 0.01);
  EXPECT_EQ(a, jittered_lengths(real, 7, 0.01));
  EXPECT_NE(a, jittered_lengths(real, 8, 0.01));
  // A spread of 0.01 is shared between both directions, so a length moves by at most 0.5% up or
  // down.
  for (std::size_t i = 0; i < real.size(); ++i) {
    EXPECT_LE(std::abs(a[i] / real[i] - 1.0), 0.005);
  }
  // Limits as made.
  EXPECT_EQ(dynamic_cast<const TubeQuantizer&>(*made).limits().search_states, 1000000000u);
}

// Two unit squares glued along all four sides: a sphere of two patches.
TMesh pillow() {
  TMesh tmesh;
  tmesh.nodes.resize(4);
  for (TMeshNode& node : tmesh.nodes) node.kind = NodeKind::Corner;
  // The arcs run 0-1, 1-2, 2-3 and 3-0 and have both patches beside them, so no arc lies on a
  // border.
  for (std::uint32_t a = 0; a < 4; ++a) {
    TMeshArc arc;
    arc.nodes = {a, (a + 1) % 4};
    arc.length = 1.0;
    arc.patches = {0, 1};
    tmesh.arcs.push_back(arc);
  }
  tmesh.patches.resize(2);
  // An entry is 2 × arc when the arc is followed in its own direction and 2 × arc + 1 when it is
  // followed backward. Patch 0 goes forward through arcs 0 to 3; patch 1 goes backward from arc 3
  // to arc 0, starting with 7 = 2 × 3 + 1. The patches thus pass their shared arcs in opposite
  // directions, as neighbours on an oriented surface do.
  tmesh.patches[0].boundary = {0, 2, 4, 6};
  tmesh.patches[1].boundary = {7, 5, 3, 1};
  for (TMeshPatch& patch : tmesh.patches) {
    patch.shape = PatchShape::Rectangle;
    patch.turns = {1, 1, 1, 1};
  }
  return tmesh;
}

TEST(TubeQuantizerTest, ClosedGroups) {
  // Nodes − arcs + patches is 4 − 4 + 2 = 2, the value of a sphere, and there is no border, so
  // both patches are flagged.
  EXPECT_EQ(closed_group_flags(pillow()), (std::vector<std::uint8_t>{1, 1}));
  TMesh bordered = pillow();
  // One border arc among the four is enough to clear the flags.
  bordered.arcs[2].border = 1;
  EXPECT_EQ(closed_group_flags(bordered), (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(closed_group_flags(uneven_grid()), std::vector<std::uint8_t>(6, 0));
  const double heights[] = {1.0, 2.0};
  EXPECT_EQ(closed_group_flags(testing::stacked_cylinder(1.0, heights)),
            (std::vector<std::uint8_t>{0, 0}));
  // A torus-like group counts 0, not 2.
  TMesh torus = pillow();
  // Two nodes make the sum 2 − 4 + 2 = 0. There is still no border, so a missing border alone does
  // not make a group count as closed.
  torus.nodes.resize(2);
  for (TMeshArc& arc : torus.arcs) arc.nodes = {0, 1};
  EXPECT_EQ(closed_group_flags(torus), (std::vector<std::uint8_t>{0, 0}));
}

TEST(TubeQuantizerTest, ClosingBoundsFollowTheSwitches) {
  const std::vector<FoldCrossing> folds{{0, 0.5, 0.6}, {1, 0.2, 0.8}};
  TuningSwitches on;
  // 2% of 100 would allow 2, but the plain count of 97 is already 3 away, so 3 is allowed and the
  // plain result stays within its own bounds. The deviation limit would be 1.5 × 0.3 = 0.45 and is
  // lifted to the floor of 0.5.
  const ClosingBounds both = closing_bounds(100, 0.02, 97, 0.3, 0.25, folds, on);
  EXPECT_EQ(both.target, 100u);
  EXPECT_EQ(both.allowed, 3u);
  EXPECT_DOUBLE_EQ(both.most_deviation, 0.5);
  EXPECT_DOUBLE_EQ(both.most_off_folds, 0.5 + 0.25 + 1e-9);
  // Without a wanted count the plain 97 becomes the target, and 2% of it, 1.94, is cut to 1. 1.5 ×
  // 1.0 lies above the floor. With no folds and nothing off them, just the slack of 1e-9 remains.
  EXPECT_EQ(closing_bounds(std::nullopt, 0.02, 97, 1.0, 0.0, {}, on),
            (ClosingBounds{97, 1, 1.5, 1e-9}));
  TuningSwitches no_floor;
  no_floor.deviation_floor = false;
  // With the floor switched off, 1.5 × 0.3 stands as it is.
  EXPECT_DOUBLE_EQ(closing_bounds(100, 0.02, 97, 0.3, 0.0, {}, no_floor).most_deviation, 0.45);
  TuningSwitches off;
  off.deviation_cap = false;
  off.fold_guard = false;
  // The plain count equals the target and the NaN tolerance adds nothing, so 0 is allowed.
  // Switched-off limits become infinite, which lets ordinary comparisons against them pass.
  const ClosingBounds open = closing_bounds(100, kNaN, 100, 0.3, 0.0, folds, off);
  EXPECT_EQ(open.allowed, 0u);
  EXPECT_EQ(open.most_deviation, kInf);
  EXPECT_EQ(open.most_off_folds, kInf);
  // The second length has no real length to be compared with and adds no deviation.
  EXPECT_EQ(mean_deviation(std::vector<std::int64_t>{2, 4}, 2.0, std::vector<double>{1.5}), 0.5);
}

TEST(QuantizationDumpTest, RecordsAndReplay) {
  const TMesh grid = uneven_grid();
  const TubeQuantizer quantizer;
  const TempDir dir("tessivar-dump");
  QuantizationRequest request = kPlain;
  // Neither a nor b exists yet, so the dump has to create the whole path.
  request.switches.export_turns = (dir.path() / "a" / "b").string();
  // Without the cap the limit is infinite, which JSON cannot hold; this is why most_deviation is
  // null below.
  request.switches.deviation_cap = false;
  const auto result = quantizer.quantize(grid, request);
  ASSERT_TRUE(result);

  const std::string id = call_id(grid);
  // The id is made of 17 arcs, 6 patches and the total arc length of 27 times 1000.
  EXPECT_EQ(id, "call-17-6-27000");
  const std::string text = read_file(dir.path() / "a" / "b" / (id + ".txt"));
  // ordered_json keeps the keys as they stand in the file. The plain json type sorts them, which
  // would defeat the comparison of their order below.
  const auto record =
      nlohmann::ordered_json::parse(read_file(dir.path() / "a" / "b" / (id + ".json")));
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  const std::vector<std::string> expected{"call",
                                          "scale",
                                          "quads",
                                          "wanted",
                                          "allowed",
                                          "plain_quads",
                                          "plain_scale",
                                          "plain_deviation",
                                          "deviation",
                                          "most_deviation",
                                          "off_folds",
                                          "most_off_folds",
                                          "spirals",
                                          "turns_held",
                                          "from_selector",
                                          "way",
                                          "round",
                                          "real",
                                          "exact",
                                          "lengths",
                                          "plain_lengths",
                                          "lower",
                                          "plain_lower",
                                          "folds",
                                          "reopen",
                                          "unexplained",
                                          "wrong_singularities",
                                          "stations",
                                          "arcs_at",
                                          "nodes",
                                          "arcs",
                                          "patches",
                                          "strips"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(record["call"], "17-6-27000");
  EXPECT_TRUE(record["most_deviation"].is_null());
  EXPECT_EQ(record["most_off_folds"], 1e-9);
  // Loop closing was off, so the dumped lengths are the plain ones and the paired fields agree.
  EXPECT_EQ(record["lengths"], record["plain_lengths"]);
  EXPECT_EQ(record["deviation"], record["plain_deviation"]);
  EXPECT_TRUE(record["way"].is_null());
  EXPECT_EQ(record["stations"].size(), 12u);
  EXPECT_EQ(record["patches"].size(), 6u);
  EXPECT_EQ(record["quads"], result->quads);
  // A grid with border walls all round holds no loop.
  EXPECT_TRUE(record["strips"].empty());

  std::string lengths;
  for (const std::uint32_t l : result->lengths) {
    lengths += (lengths.empty() ? "" : " ") + std::to_string(l);
  }
  // The first line holds the scale. The second holds the lengths in arc order, parted by single
  // spaces and ended by a newline.
  EXPECT_EQ(text.substr(text.find('\n') + 1), lengths + "\n");

  // The text record replays: its lengths first, the plain ones as the only alternative.
  QuantizationRequest replay = kPlain;
  replay.close_loops = true;
  replay.switches.lengths = (dir.path() / "a" / "b").string();
  const auto replayed = quantizer.quantize(grid, replay);
  ASSERT_TRUE(replayed) << replayed.error().message();
  EXPECT_EQ(replayed->lengths, result->lengths);
  // The replay and the plain alternative carry the same lengths here and are told apart by
  // turns_held, 1 against 0.
  EXPECT_EQ(replayed->turns_held, 1u);
  EXPECT_TRUE(replayed->spirals);
  ASSERT_EQ(replayed->alternatives.size(), 1u);
  EXPECT_EQ(replayed->alternatives[0].lengths, result->lengths);
  EXPECT_EQ(replayed->alternatives[0].turns_held, 0u);

  // One length short: ignored, so the plain lengths come back.
  write_file(dir.path() / "short" / (id + ".txt"), text.substr(0, text.rfind(' ')) + "\n");
  replay.switches.lengths = (dir.path() / "short").string();
  // Cutting at the last space leaves 16 lengths for 17 arcs.
  EXPECT_FALSE(read_lengths_file(replay.switches, grid));
  replay.close_loops = false;
  // The first result was made while dumping and without the deviation cap, so this also shows that
  // neither changes the plain lengths.
  EXPECT_EQ(quantizer.quantize(grid, replay), result);
}

TEST(QuantizationDumpTest, UnwritableDirectoryPrintsTwice) {
  const TMesh grid = uneven_grid();
  const TubeQuantizer quantizer;
  const TempDir dir("tessivar-dump-file");
  // A regular file stands where the directory should be, so both records fail to be written.
  write_file(dir.path() / "plain", "not a directory");
  QuantizationRequest request = kPlain;
  request.switches.export_turns = (dir.path() / "plain").string();
  ::testing::internal::CaptureStderr();
  const auto result = quantizer.quantize(grid, request);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // A failed dump is reported on stderr but leaves the result as it would be without one.
  EXPECT_EQ(result, quantizer.quantize(grid, kPlain));
  const std::string head = "TESSIVAR_EXPORT_TURNS: could not write " + call_id(grid);
  const auto first =
      printed.find(head + ".json in " + request.switches.export_turns.value() + ": ");
  const auto second =
      printed.find(head + ".txt in " + request.switches.export_turns.value() + ": ");
  EXPECT_NE(first, std::string::npos) << printed;
  EXPECT_NE(second, std::string::npos) << printed;
  // One line for the json record, one for the text record and nothing more.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 2);
}

TEST(QuantizationDumpTest, StripsOfALoop) {
  const double heights[] = {2.0, 3.0};
  const TMesh cylinder = testing::stacked_cylinder(4.0, heights);
  // Lengths, lower bounds, scale and quads, where 4 × 2 + 4 × 3 = 20. The same candidate is passed
  // below as both the chosen and the plain one.
  const DumpedCandidate first{{4, 4, 2, 3, 2, 3}, std::vector<std::int64_t>(6, 0), 1.0, 20};
  std::vector<double> real;
  for (const TMeshArc& arc : cylinder.arcs) real.push_back(arc.length);
  const CallDumpInput input{cylinder, real, real, {}, std::nullopt, 0.02};
  const auto record = nlohmann::json::parse(call_record_json(input, first, first));
  // One distinct loop: empty shift, around the 5 units of both patches, two bounds a crossing.
  ASSERT_EQ(record["strips"].size(), 1u);
  const auto& strip = record["strips"][0];
  EXPECT_EQ(strip["shift"], nlohmann::json::array());
  EXPECT_EQ(strip["around"], 5.0);
  EXPECT_EQ(strip["pitch"], 0.0);
  EXPECT_EQ(strip["conditions"].size(), 4u);
  // No count was asked for, so the plain 20 is recorded as wanted. 2% of it is 0.4, which allows a
  // difference of 0.
  EXPECT_EQ(record["wanted"], 20);
  EXPECT_EQ(record["allowed"], 0);
  EXPECT_EQ(record["most_off_folds"], 1e-9);
  EXPECT_EQ(record["nodes"][0]["kind"], "corner");
  EXPECT_EQ(record["nodes"][0]["vertex"], -1);
  EXPECT_EQ(record["arcs"][0]["sides"], (nlohmann::json::array({0, 2})));
  EXPECT_EQ(call_record_text(first), "1\n4 4 2 3 2 3\n");
}

TEST(QuantizationDumpTest, JsonText) {
  // Whole numbers are written without a decimal point. JSON has no infinity or NaN, so both become
  // null.
  EXPECT_EQ(json_number(1.0), "1");
  EXPECT_EQ(json_number(-2.5), "-2.5");
  EXPECT_EQ(json_number(kInf), "null");
  EXPECT_EQ(json_number(kNaN), "null");
  EXPECT_EQ(json_list({{12, 1.0}, {13, -1.0}}), "[[12,1],[13,-1]]");
  EXPECT_EQ(json_list({}), "[]");
  EXPECT_EQ(call_id(TMesh{}), "call-0-0-0");
}

// One patch of four arcs.
TMesh unit_square() {
  const double widths[] = {1.0};
  return testing::grid_layout(widths, widths);
}

// Both replay directories in `dir`.
TuningSwitches replays_in(const TempDir& dir) {
  // One directory serves both: the file named by the call id lies directly in it, the way and
  // aimed files in a subdirectory of that name.
  TuningSwitches switches;
  switches.lengths = dir.path().string();
  switches.aimed = dir.path().string();
  return switches;
}

TEST(ReplayTest, ReadingRules) {
  const TMesh square = unit_square();
  const TempDir dir("tessivar-replay");
  const TuningSwitches switches = replays_in(dir);
  const std::string id = call_id(square);
  // Lengths round half away from zero: 7.6 gives 8 and −2.5 gives −3, where rounding to even would
  // give −2. The token x is skipped, leaving four lengths for four arcs; three or five refuse the
  // file. An unreadable scale line costs just the scale. NaN becomes 0, and values past the 64-bit
  // range stop at its ends. In the last row, skipping the bad byte would leave a usable 1 2 3 4,
  // but text that is not valid UTF-8 is refused as a whole.
  const struct {
    const char* text;
    std::optional<double> scale;
    std::optional<std::vector<std::int64_t>> lengths;
  } cases[] = {
      {" 2.5 \r\n7.6 -2.5 x 3\r\n+4\n", 2.5, std::vector<std::int64_t>{8, -3, 3, 4}},
      {"scale\n1 2 3 4", std::nullopt, std::vector<std::int64_t>{1, 2, 3, 4}},
      {"1\n1 2 3", std::nullopt, std::nullopt},
      {"1\n1 2 3 4 5", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"1\nnan inf -inf 1e300", 1.0, std::vector<std::int64_t>{0, INT64_MAX, INT64_MIN, INT64_MAX}},
      {"1\n1 2 \xff 3 4", std::nullopt, std::nullopt},  // not valid text
  };
  for (const auto& c : cases) {
    write_file(dir.path() / (id + ".txt"), c.text);
    const auto read = read_lengths_file(switches, square);
    ASSERT_EQ(read.has_value(), c.lengths.has_value()) << c.text;
    // A refused file has nothing to compare, and the empty optional must not be dereferenced.
    if (!read) continue;
    EXPECT_EQ(read->lengths, *c.lengths) << c.text;
    EXPECT_EQ(read->scale, c.scale) << c.text;
  }
  EXPECT_FALSE(read_lengths_file(TuningSwitches{}, square));

  write_file(dir.path() / id / "way-3-integer.txt", "1\n2 3\n4");
  // Way files have no scale line: the 1 on the first line is already a length, and line breaks
  // part numbers as spaces do.
  EXPECT_EQ(read_way_lengths(switches, square, 3), (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_FALSE(read_way_lengths(switches, square, 4));

  write_file(dir.path() / id / "aimed-0.txt", "\n+3 x 5 -1 18446744073709551616\n");
  // The empty first line leaves out the real lengths. Turn numbers are unsigned 64-bit, so x, −1
  // and 2^64 are skipped while 3 and 5 stay.
  const auto aim = read_aimed_file(switches, square, 0);
  ASSERT_TRUE(aim);
  EXPECT_FALSE(aim->real_lengths);
  EXPECT_EQ(aim->turns, (std::vector<std::uint64_t>{3, 5}));
  write_file(dir.path() / id / "aimed-1.txt", "1 2 3 4\n7");
  EXPECT_EQ(read_aimed_file(switches, square, 1)->real_lengths, (std::vector<double>{1, 2, 3, 4}));
  write_file(dir.path() / id / "aimed-2.txt", "1 2 3\n7");
  // Three real lengths for four arcs refuse the whole file, although its turn 7 is readable.
  EXPECT_FALSE(read_aimed_file(switches, square, 2));
}

// Lengths past what a quad mesh can use (negative, an arc above 2^24, above 2^26 quads) make
// the replay count as absent, as a short one does.
TEST(ReplayTest, WayLengthsWithinReason) {
  const TMesh square = unit_square();
  const TempDir dir("tessivar-way-replay");
  const TuningSwitches switches = replays_in(dir);
  using Lengths = std::vector<std::int64_t>;
  // 16777216 = 2^24 passes beside three zeros, so balance is not judged here. 8192 × 8192 = 2^26
  // is the largest total that passes; 8193 × 8193 is 16385 quads over it, although its arcs are
  // far below their own limit. 5e9 × 5e9 does not fit in 64 bits, so such lengths must be stopped
  // by the arc limit, not by the product.
  const struct {
    const char* text;
    std::optional<Lengths> lengths;
  } cases[] = {
      {"0 0 0 0", Lengths{0, 0, 0, 0}},
      {"-1 2 3 4", std::nullopt},
      {"16777216 0 0 0", Lengths{16777216, 0, 0, 0}},
      {"16777217 0 0 0", std::nullopt},
      {"8192 8192 8192 8192", Lengths{8192, 8192, 8192, 8192}},  // 2^26 quads
      {"8193 8193 8193 8193", std::nullopt},
      {"5e9 5e9 5e9 5e9", std::nullopt},
      {"inf 1 1 1", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(dir.path() / call_id(square) / "way-2-integer.txt", c.text);
    EXPECT_EQ(read_way_lengths(switches, square, 2), c.lengths) << c.text;
  }
}

// Tokens part at any Unicode white space, not only at ASCII spaces; look-alikes that are not
// white space (zero-width space, word joiner, byte-order mark) do not part them.
TEST(ReplayTest, AnyUnicodeSpaceSeparates) {
  const TMesh square = unit_square();
  const TempDir dir("tessivar-unicode-replay");
  const TuningSwitches switches = replays_in(dir);
  const std::string id = call_id(square);
  const struct {
    const char* name;
    const char* space;
    bool parts;
  } cases[] = {
      {"tab", "\t", true},
      {"form feed", "\f", true},
      {"next line U+0085", "\u0085", true},
      {"no-break space U+00A0", "\u00a0", true},
      {"ogham space mark U+1680", "\u1680", true},
      {"en quad U+2000", "\u2000", true},
      {"em space U+2003", "\u2003", true},
      {"hair space U+200A", "\u200a", true},
      {"line separator U+2028", "\u2028", true},
      {"paragraph separator U+2029", "\u2029", true},
      {"narrow no-break space U+202F", "\u202f", true},
      {"medium mathematical space U+205F", "\u205f", true},
      {"ideographic space U+3000", "\u3000", true},
      {"zero width space U+200B", "\u200b", false},
      {"word joiner U+2060", "\u2060", false},
      {"byte-order mark U+FEFF", "\ufeff", false},
      {"Mongolian vowel separator U+180E", "\u180e", false},
  };
  using Lengths = std::vector<std::int64_t>;
  for (const auto& c : cases) {
    const std::string sp = c.space;
    // Whether the character parts "1" from "2" decides which of two files has one length per
    // arc (an unreadable token is skipped).
    write_file(dir.path() / id / "way-0-integer.txt", "1" + sp + "2 3 4");
    write_file(dir.path() / id / "way-1-integer.txt", "1" + sp + "2 3 4 5 6");
    // If the character parts, the first file holds 1 2 3 4 and is used, while the second holds six
    // lengths and is refused. If not, 1 and 2 stick together in one unreadable token: the first
    // file is left with 3 4 and refused, the second with 3 4 5 6 and used. A wrong verdict in
    // either direction therefore shows.
    EXPECT_EQ(read_way_lengths(switches, square, 0),
              c.parts ? std::optional(Lengths{1, 2, 3, 4}) : std::nullopt)
        << c.name;
    EXPECT_EQ(read_way_lengths(switches, square, 1),
              c.parts ? std::nullopt : std::optional(Lengths{3, 4, 5, 6}))
        << c.name;
    // The scale line is trimmed of it, the lengths are parted by it.
    write_file(dir.path() / (id + ".txt"), sp + "2.5" + sp + "\n" + "1" + sp + "2 3 4");
    const auto replay = read_lengths_file(switches, square);
    // A character that does not part merges 1 and 2, which leaves two lengths and refuses the
    // file, so the scale is checked for real spaces only.
    ASSERT_EQ(replay.has_value(), c.parts) << c.name;
    if (replay) {
      EXPECT_EQ(replay->scale, 2.5) << c.name;
    }
    write_file(dir.path() / id / "aimed-0.txt", "\n7" + sp + "8");
    // Merged, 7 and 8 are one unreadable token. The list of turns is then empty, but the file
    // still counts as present.
    const std::vector<std::uint64_t> turns =
        c.parts ? std::vector<std::uint64_t>{7, 8} : std::vector<std::uint64_t>{};
    EXPECT_EQ(read_aimed_file(switches, square, 0)->turns, turns) << c.name;
  }
}

TEST(ReplayTest, AbsurdReplaysAreIgnored) {
  const TMesh grid = uneven_grid();
  const TubeQuantizer quantizer;
  const TempDir dir("tessivar-absurd");
  const auto plain = quantizer.quantize(grid, kPlain);
  for (const char* word : {"-1", "1e12"}) {
    std::string text = "1\n";
    // Writes 17 lengths for 17 arcs, so the count is right and the value on arc 0 is what is
    // absurd. The reader itself returns negative and huge lengths, as the reading rules above
    // show, so quantize has to turn them down.
    for (std::size_t a = 0; a < grid.arcs.size(); ++a) text += a == 0 ? std::string(word) : " 1";
    write_file(dir.path() / (call_id(grid) + ".txt"), text);
    QuantizationRequest request = kPlain;
    request.switches.lengths = dir.path().string();
    EXPECT_EQ(quantizer.quantize(grid, request), plain) << word;
  }
}

TEST(ReplayTest, SlowLogAndProcessorTime) {
  // Counting starts after the last closing parenthesis, because a process name may contain one.
  // The state comes first, then ten fields, then user and system ticks: (150 + 50) / 100 = 2
  // seconds.
  EXPECT_EQ(cpu_seconds_from_stat("12 (a) b) R 1 2 3 4 5 6 7 8 9 10 150 50 0"), 2.0);
  // A missing system field counts as 0: 250 / 100 = 2.5.
  EXPECT_EQ(cpu_seconds_from_stat("1 (x) S 1 2 3 4 5 6 7 8 9 10 250"), 2.5);
  // Without a parenthesis, counting starts at the first field; the unreadable x adds 0.
  EXPECT_EQ(cpu_seconds_from_stat("a b c d e f g h i j k 100 x"), 1.0);
  EXPECT_EQ(cpu_seconds_from_stat(""), 0.0);
  EXPECT_GE(cpu_seconds(), 0.0);

  const TempDir dir("tessivar-slowlog");
  std::filesystem::create_directories(dir.path());
  const auto path = dir.path() / "log";
  ::setenv("TESSIVAR_SLOW_LOG", "", 1);
  append_slow_log("nothing");
  EXPECT_FALSE(std::filesystem::exists(path));
  ::setenv("TESSIVAR_SLOW_LOG", path.c_str(), 1);
  append_slow_log("first");
  append_slow_log("second");
  ::unsetenv("TESSIVAR_SLOW_LOG");
  const std::string pid = std::to_string(::getpid());
  // The second call appends instead of replacing, and the process id in front tells the lines of
  // several processes apart.
  EXPECT_EQ(read_file(path), pid + " first\n" + pid + " second\n");
}

}  // namespace
}  // namespace tessivar
