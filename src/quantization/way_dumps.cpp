/*
 * Builds two JSON texts with fmt and hands them to write_export_file. way_json joins a way's
 * parameters and lengths with the layout and the turns found, looking each turn up in the held
 * list; way_helices_json derives its loops afresh from the whole lengths. write_way_dumps puts
 * both files into the directory that way_dump_directory names.
 */
#include "src/quantization/way_dumps.h"

#include <fmt/format.h>

#include <cmath>

#include "src/math.h"
#include "src/quantization/corridors.h"
#include "src/quantization/dumps.h"
#include "src/quantization/evaluation.h"

namespace tessivar {

namespace {

// The first turn of the list with exactly these shift terms, or −1.
std::int64_t same_shift(std::span<const Tube> turns, const Tube& turn) {
  for (std::size_t i = 0; i < turns.size(); ++i) {
    // Shift terms alone decide: turns with different start patches or crossings still match, and
    // among duplicates the lowest index wins.
    if (turns[i].shift == turn.shift) return static_cast<std::int64_t>(i);
  }
  return -1;
}

}  // namespace

std::string way_json(const TMesh& layout, std::uint64_t way, const WayRunState& state) {
  const Way row = way_row(way);
  const ScaledLengths& w = state.lengths;
  // JSON has no infinity or NaN, so a result that is not finite is written as -1.
  const double spirals = evaluate_lengths(layout, w.lengths);
  std::string out = fmt::format(
      "{{\"call\":\"{}\",\"way\":{},\"offsets\":{},\"most_lean\":{},\"longest\":{},\"scale\":{},"
      "\"quads\":{},\"spirals\":{},\"real\":{},\"lengths\":{},\"lower\":{},",
      call_id(layout).substr(5), way, list_form(row.offsets), format_real(row.most_lean),
      format_real(row.longest), format_real(w.scale), w.quads,
      std::isfinite(spirals) ? format_real(spirals) : "-1", list_form(state.real_lengths),
      list_form(w.lengths), list_form(w.lower));
  layout_json(out, layout);
  out += ",\"turns\":[";
  for (std::size_t i = 0; i < state.found.size(); ++i) {
    const Tube& turn = state.found[i];
    if (i > 0) out += ',';
    const Vector3 at = tube_position(layout, turn);
    const std::int64_t held = same_shift(state.held, turn);
    bool kept = false;
    // Compares shifts instead of searching kept for the index above, which stays right when held
    // repeats a shift: with equal shifts at 0 and 2 and kept = {2}, held_index is 0 and kept is
    // true.
    for (const std::size_t k : state.kept) kept = kept || state.held[k].shift == turn.shift;
    // The key "along" takes turn.around and the key "around" takes turn.walked. The lean is
    // unsigned: a shift worth -0.5 over 10 walked gives 0.05.
    out += fmt::format(
        "{{\"shift\":{},\"along\":{},\"around\":{},\"lean\":{},\"patch\":{},\"at\":[{},{},{}],"
        "\"held\":{},\"held_index\":{},\"kept\":{},\"side\":{},\"offset\":{},\"crossings\":[",
        json_list(turn.shift), json_list(turn.around), format_real(turn.walked),
        format_real(std::abs(terms_value(turn.shift, state.real_lengths)) / turn.walked),
        turn.start_patch, format_real(at.x), format_real(at.y), format_real(at.z), held >= 0, held,
        kept, turn.start_side, format_real(turn.start_offset));
    for (std::size_t c = 0; c < turn.crossings.size(); ++c) {
      const TubeCrossing& crossing = turn.crossings[c];
      if (c > 0) out += ',';
      out += fmt::format("[{},{},{},{}]", crossing.patch, crossing.exit_half_arc,
                         crossing.next_patch, format_real(crossing.offset));
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

std::string way_helices_json(const TMesh& layout, const WayRunState& state) {
  const ScaledLengths& w = state.lengths;
  const std::vector<double> x(w.lengths.begin(), w.lengths.end());
  std::string out = "[";
  const std::vector<Tube> tubes = whole_length_tubes(layout, w.lengths, w.quads, false);
  for (std::size_t i = 0; i < tubes.size(); ++i) {
    if (i > 0) out += ',';
    // Both values come from the same shift terms: pitch over the whole lengths, field over the
    // real lengths times the scale, so that the two can be compared directly.
    out += fmt::format("{{\"shift\":{},\"around\":{},\"pitch\":{},\"field\":{}}}",
                       json_list(tubes[i].shift), format_real(tubes[i].walked),
                       format_real(terms_value(tubes[i].shift, x)),
                       format_real(terms_value(tubes[i].shift, state.real_lengths) * w.scale));
  }
  return out + "]";
}

std::string way_dump_directory(std::string_view directory, const TMesh& layout) {
  std::string path(directory);
  // An empty directory stays empty, so the path remains relative instead of starting at the root;
  // "out" and "out/" give the same result.
  if (!path.empty() && path.back() != '/') path += '/';
  return path + call_id(layout);
}

void write_way_dumps(std::string_view directory, const TMesh& layout, std::uint64_t way,
                     const WayRunState& state) {
  const std::string dir = way_dump_directory(directory, layout);
  write_export_file(dir, fmt::format("way-{}.json", way), way_json(layout, way, state));
  write_export_file(dir, fmt::format("way-{}-helices.json", way), way_helices_json(layout, state));
}

}  // namespace tessivar
