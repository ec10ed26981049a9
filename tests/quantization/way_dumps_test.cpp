/*
 * Checks the JSON files written for one way: a record of the found turns with the way's
 * parameters, and a list of helices. A layout goes through the turn pass, the resulting job and a
 * set of whole lengths go to the writer, and the files are read back from a temporary directory. A
 * second test has no turns and expects both files all the same.
 */
#include "src/quantization/way_dumps.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "src/quantization/arc_costs.h"
#include "src/quantization/dumps.h"
#include "src/quantization/turn_pass.h"
#include "tests/support/cylinder_layouts.h"
#include "tests/support/grid_layouts.h"
#include "tests/support/temp_files.h"

namespace tessivar {
namespace {

using testing::arc_lengths;

ScaledLengths scaled(const TMesh& layout, std::vector<std::int64_t> whole, double scale) {
  // Counted before the lengths are moved into the result; afterwards the vector could no longer be
  // relied on. The size of the lower bounds is taken early for the same reason.
  const auto quads = static_cast<std::uint64_t>(quad_count(layout.patches, whole));
  std::vector<std::int64_t> lower(whole.size(), 0);
  return {std::move(whole), scale, quads, std::move(lower)};
}

TEST(WayDumpTest, TurnsOfAWay) {
  const TMesh slanted = testing::slanted_cylinder(2.0, 0.1);
  const std::vector<double> real = arc_lengths(slanted);
  const TurnPassResult pass = turn_pass(slanted, real, {});
  ASSERT_EQ(pass.jobs.size(), 1u);
  const ClosingJob& job = pass.jobs[0];
  // At scale 10 arc 1, of real length 0.1, becomes 1.
  const ScaledLengths w = scaled(slanted, {20, 1, 10, 10}, 10.0);
  const std::size_t kept[] = {0};
  const testing::TempDir dir("tessivar-way-dump");
  // The way is passed separately from the job, whose own number is 2. The file name and the
  // parameters in its head follow the 6 given here.
  write_way_dumps(dir.path().string(), slanted, 6, {real, w, job.found, job.held, kept});

  const std::filesystem::path call = dir.path() / call_id(slanted);
  // The head is checked as raw text, since parsing would lose the order of the keys and how the
  // numbers were written.
  const std::string text = testing::read_file(call / "way-6.json");
  // The head's parameters are the way's row, in list and single form.
  EXPECT_NE(text.find(",\"way\":6,\"offsets\":[0.5],\"most_lean\":0.12,\"longest\":6,"),
            std::string::npos)
      << text.substr(0, 200);
  const auto record = nlohmann::json::parse(text);
  EXPECT_EQ(record["call"], call_id(slanted).substr(5));
  EXPECT_EQ(record["scale"], 10.0);
  EXPECT_EQ(record["quads"], w.quads);
  EXPECT_EQ(record["lengths"], nlohmann::json::parse("[20, 1, 10, 10]"));
  EXPECT_TRUE(record.contains("stations"));
  ASSERT_EQ(record["turns"].size(), 2u);
  const auto& held = record["turns"][0];
  EXPECT_EQ(held["shift"], nlohmann::json::parse("[[1,-1]]"));
  EXPECT_EQ(held["held"], true);
  EXPECT_EQ(held["held_index"], 0);
  EXPECT_EQ(held["kept"], true);
  EXPECT_DOUBLE_EQ(held["lean"].get<double>(), 0.1);
  EXPECT_EQ(held["crossings"].size(), job.found[0].crossings.size());
  // The loop walked back is not equal term for term to the held one.
  const auto& back = record["turns"][1];
  // Being held is decided by equal terms: this turn's shift has the opposite sign, so it finds no
  // match and gets the index -1.
  EXPECT_EQ(back["held"], false);
  EXPECT_EQ(back["held_index"], -1);
  EXPECT_EQ(back["kept"], false);

  const auto helices = nlohmann::json::parse(testing::read_file(call / "way-6-helices.json"));
  // Without this check an empty list would let the loop pass unnoticed.
  ASSERT_FALSE(helices.empty());
  for (const auto& helix : helices) {
    // At whole length 1 for arc 1 the loop's pitch is ±1; the field is 0.1 × the scale.
    EXPECT_DOUBLE_EQ(std::abs(helix["pitch"].get<double>()), 1.0);
    EXPECT_DOUBLE_EQ(std::abs(helix["field"].get<double>()), 1.0);
  }
}

TEST(WayDumpTest, AWayWithoutTurnsWritesBothFiles) {
  const double sizes[] = {1.0, 2.0};
  const TMesh grid = testing::grid_layout(sizes, sizes);
  const std::vector<double> real = arc_lengths(grid);
  std::vector<std::int64_t> whole;
  // The lengths are whole already, so the cast cuts nothing off.
  for (const double l : real) whole.push_back(static_cast<std::int64_t>(l));
  const ScaledLengths w = scaled(grid, whole, 1.0);
  const testing::TempDir dir("tessivar-way-empty");
  // The directory is joined with or without a trailing slash.
  const std::string slashed = dir.path().string() + "/";
  EXPECT_EQ(way_dump_directory(slashed, grid), way_dump_directory(dir.path().string(), grid));
  EXPECT_EQ(way_dump_directory("", grid), call_id(grid));
  write_way_dumps(slashed, grid, 0, {real, w, {}, {}, {}});
  const std::filesystem::path call = dir.path() / call_id(grid);
  const auto record = nlohmann::json::parse(testing::read_file(call / "way-0.json"));
  EXPECT_TRUE(record["turns"].empty());
  // The parameters come from the way's row and so are present even without turns.
  EXPECT_EQ(record["offsets"], nlohmann::json::parse("[0.5]"));
  EXPECT_EQ(testing::read_file(call / "way-0-helices.json"), "[]");
}

}  // namespace
}  // namespace tessivar
