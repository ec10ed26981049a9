// Dumps of a quantizer call for study outside the library: the call id that names the files,
// JSON text helpers, the layout fragment, and the writing of files into the dump directory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/quantization/arc_costs.h"
#include "src/terms.h"
#include "src/tmesh/tmesh.h"

namespace tessivar {

// "call-{arcs}-{patches}-{round(1000 × Σ real arc lengths)}".
std::string call_id(const TMesh& layout);

// The shortest text that reads back as x; "null" when x is infinite or not a number.
std::string json_number(double x);

// "[a, b, …]": reals always with a point or an exponent, whole numbers in decimal.
std::string list_form(std::span<const double> values);
std::string list_form(std::span<const std::int64_t> values);
std::string list_form(std::span<const std::uint64_t> values);
std::string list_form(std::span<const std::uint32_t> values);

// "[[index,coefficient],…]".
std::string json_list(const Terms& terms);

// Appends the "stations", "arcs_at", "nodes", "arcs" and "patches" keys (the first without a
// leading comma) to a JSON object being written.
void layout_json(std::string& out, const TMesh& layout);

// Writes contents to directory/name, making the directory and its parents first. A failure
// prints "TESSIVAR_EXPORT_TURNS: could not write {name} in {directory}: {reason}" on standard
// error and nothing else happens.
void write_export_file(std::string_view directory, std::string_view name,
                       std::string_view contents);

// One candidate of a quantizer call as the call record describes it.
struct DumpedCandidate {
  std::vector<std::int64_t> lengths;
  std::vector<std::int64_t> lower;
  double scale = 1.0;
  std::uint64_t quads = 0;
  std::uint64_t turns_held = 0;
  bool from_selector = false;
  bool has_way = false;
  std::uint64_t way = 0;
  std::uint64_t round = 0;
};

// What the call record needs besides the two candidates.
struct CallDumpInput {
  const TMesh& layout;
  std::span<const double> real_lengths;      // the arcs' lengths
  std::span<const double> jittered_lengths;  // what the search scaled
  std::span<const FoldCrossing> folds;
  std::optional<std::uint64_t> wanted_quads;
  double tolerance = 0.02;
  bool deviation_cap = true;
  bool deviation_floor = true;
  bool fold_guard = true;
  bool merge_singularities = false;
};

// The JSON record of the first candidate against the plain one (the last), and the two-line
// text record "{scale}\n{lengths}\n" of the first.
std::string call_record_json(const CallDumpInput& input, const DumpedCandidate& first,
                             const DumpedCandidate& plain);
std::string call_record_text(const DumpedCandidate& first);

// Writes "{call id}.json" and "{call id}.txt" into the directory.
void write_call_dump(std::string_view directory, const CallDumpInput& input,
                     const DumpedCandidate& first, const DumpedCandidate& plain);

}  // namespace tessivar
