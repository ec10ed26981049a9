/*
 * Turns a quantizer call into text: a JSON record and a short plain record, both named by an id
 * computed from the layout. write_call_dump builds each text in memory and hands it to
 * write_export_file, which reports trouble on standard error and returns normally.
 * call_record_json measures the two candidates again from the call's input, adds the bounds
 * derived from the plain one, then lets layout_json append the layout's keys to the same string.
 * The JSON is joined by hand, so commas and brackets have to agree across these functions.
 */
#include "src/quantization/dumps.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "src/math.h"
#include "src/quantization/evaluation.h"
#include "src/quantization/lattice.h"
#include "src/quantization/tube_quantizer.h"
#include "src/quantization/tubes.h"

namespace tessivar {

namespace {

// A real in list form: always with a point or an exponent.
std::string list_real(double x) {
  std::string text = fmt::format("{}", x);
  // A whole-valued real may print as "2", which would read back as an integer, so it becomes
  // "2.0". The "n" in the search catches "nan" and "inf", which stay as they are, and "1e+20"
  // passes by its "e".
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

template <class T>
std::string list_text(std::span<const T> values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    // Integers skip list_real, whose ".0" would turn them into reals.
    if constexpr (std::is_floating_point_v<T>) {
      out += list_real(values[i]);
    } else {
      out += fmt::format("{}", values[i]);
    }
  }
  return out + "]";
}

const char* kind_word(NodeKind kind) {
  switch (kind) {
    case NodeKind::Singularity:
      return "singularity";
    case NodeKind::Corner:
      return "corner";
    default:
      return "junction";
  }
}

std::string point(const Vector3& p) {
  return fmt::format("[{},{},{}]", format_real(p.x), format_real(p.y), format_real(p.z));
}

std::string bool_word(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string list_form(std::span<const double> values) { return list_text(values); }
std::string list_form(std::span<const std::int64_t> values) { return list_text(values); }
std::string list_form(std::span<const std::uint64_t> values) { return list_text(values); }
std::string list_form(std::span<const std::uint32_t> values) { return list_text(values); }

std::string call_id(const TMesh& layout) {
  double sum = 0.0;
  for (const TMeshArc& arc : layout.arcs) sum += arc.length;
  // A length sum of 1.5 over 3 arcs and 2 patches gives "call-3-2-1500". The id rests on the
  // layout alone, so a second call on an equal layout replaces the earlier files in the same
  // directory.
  const std::int64_t m = layout.arcs.empty() ? 0 : round_half_away(1000.0 * sum);
  return fmt::format("call-{}-{}-{}", layout.arcs.size(), layout.patches.size(), m);
}

// JSON has no spelling for infinity or NaN, so null stands in for both.
std::string json_number(double x) { return std::isfinite(x) ? format_real(x) : "null"; }

std::string json_list(const Terms& terms) {
  std::string out = "[";
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) out += ',';
    out += fmt::format("[{},{}]", terms[i].index, format_real(terms[i].coefficient));
  }
  return out + "]";
}

void layout_json(std::string& out, const TMesh& layout) {
  out += "\"stations\":[";
  bool first = true;
  for (const RectangleCondition& condition : rectangle_conditions(layout)) {
    Terms terms;
    for (const auto& [arc, coefficient] : condition.terms) terms.push_back({arc, coefficient});
    if (!first) out += ',';
    first = false;
    out += json_list(terms);
  }
  out += "],\"arcs_at\":[";
  for (std::size_t a = 0; a < layout.arcs.size(); ++a) {
    if (a > 0) out += ',';
    const TMeshArc& arc = layout.arcs[a];
    out += point((layout.nodes[arc.nodes[0]].at + layout.nodes[arc.nodes[1]].at) * 0.5);
  }
  std::vector<std::uint64_t> angles(layout.nodes.size(), 0);
  for (const TMeshPatch& patch : layout.patches) {
    // The turn at k is booked on the node where half-arc k ends, so a node gathers the turns of
    // the patches around it. The shorter of the two lists bounds the loop, which keeps both
    // subscripts in range.
    for (std::size_t k = 0; k < std::min(patch.boundary.size(), patch.turns.size()); ++k) {
      angles[half_arc_end(layout, patch.boundary[k])] += patch.turns[k];
    }
  }
  out += "],\"nodes\":[";
  for (std::size_t n = 0; n < layout.nodes.size(); ++n) {
    const TMeshNode& node = layout.nodes[n];
    if (n > 0) out += ',';
    // Only a singularity reports its vertex; the other kinds get -1, which is why the number is
    // signed.
    const std::int64_t vertex =
        node.kind == NodeKind::Singularity ? static_cast<std::int64_t>(node.vertex) : -1;
    out += fmt::format("{{\"at\":{},\"kind\":\"{}\",\"vertex\":{},\"halves\":{},\"angle\":{}}}",
                       point(node.at), kind_word(node.kind), vertex, list_form(node.halves),
                       angles[n]);
  }
  std::vector<double> real(layout.arcs.size());
  for (std::size_t a = 0; a < layout.arcs.size(); ++a) real[a] = layout.arcs[a].length;
  const auto frames = patch_frames(layout, real);
  // One slot per half-arc, with arc a owning 2a and 2a + 1. A slot that no frame fills keeps -1.
  std::vector<std::int64_t> sides(2 * layout.arcs.size(), -1);
  for (const auto& frame : frames) {
    if (!frame) continue;
    for (const PatchEntry& entry : frame->entries) {
      sides[entry.half_arc] = static_cast<std::int64_t>(entry.side);
    }
  }
  out += "],\"arcs\":[";
  for (std::size_t a = 0; a < layout.arcs.size(); ++a) {
    const TMeshArc& arc = layout.arcs[a];
    if (a > 0) out += ',';
    const std::int64_t arc_sides[] = {sides[2 * a], sides[2 * a + 1]};
    out += fmt::format(
        "{{\"nodes\":{},\"length\":{},\"patches\":{},\"border\":{},\"feature\":{},\"trace\":{},"
        "\"span\":{},\"sides\":{}}}",
        list_form(std::span<const std::uint32_t>(arc.nodes)), format_real(arc.length),
        list_form(std::span<const std::uint32_t>(arc.patches)), bool_word(arc.border != 0),
        bool_word(arc.feature != 0), arc.trace, list_form(std::span<const double>(arc.span)),
        list_form(std::span<const std::int64_t>(arc_sides)));
  }
  out += "],\"patches\":[";
  for (std::size_t p = 0; p < frames.size(); ++p) {
    if (p > 0) out += ',';
    // A patch without a frame still takes a place, as null, so that position p in the list stays
    // patch p.
    if (!frames[p]) {
      out += "null";
      continue;
    }
    out += '[';
    for (std::size_t e = 0; e < frames[p]->entries.size(); ++e) {
      if (e > 0) out += ',';
      out += fmt::format("[{},{}]", frames[p]->entries[e].half_arc, frames[p]->entries[e].side);
    }
    out += ']';
  }
  out += ']';
}

void write_export_file(std::string_view directory, std::string_view name,
                       std::string_view contents) {
  // Returns nothing, so "return fail(...)" both reports the reason and leaves the function.
  const auto fail = [&](const std::string& reason) {
    std::fputs(fmt::format("TESSIVAR_EXPORT_TURNS: could not write {} in {}: {}\n", name, directory,
                           reason)
                   .c_str(),
               stderr);
  };
  const std::filesystem::path dir(directory);
  std::error_code error;
  // This overload reports failure through its argument instead of throwing, and a directory that
  // already exists is no error.
  std::filesystem::create_directories(dir, error);
  if (error) return fail(error.message());
  if (!std::filesystem::is_directory(dir, error)) {
    return fail(std::make_error_code(std::errc::not_a_directory).message());
  }
  // Binary mode writes the line ends unchanged on each platform, and trunc replaces an older file
  // of the same name.
  std::ofstream file(dir / std::filesystem::path(name), std::ios::binary | std::ios::trunc);
  if (!file) return fail(std::generic_category().message(errno));
  file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  // The stream buffers its output, so a full disk may show only when close flushes it. The state
  // is therefore tested after closing.
  file.close();
  if (!file) return fail(std::generic_category().message(errno));
}

std::string call_record_json(const CallDumpInput& input, const DumpedCandidate& first,
                             const DumpedCandidate& plain) {
  const TMesh& layout = input.layout;
  TuningSwitches switches;
  switches.deviation_cap = input.deviation_cap;
  switches.deviation_floor = input.deviation_floor;
  switches.fold_guard = input.fold_guard;
  // Both candidates are measured against the jittered lengths, each at its own scale, so the two
  // deviations can be compared directly.
  const double plain_deviation = mean_deviation(plain.lengths, plain.scale, input.jittered_lengths);
  const double deviation = mean_deviation(first.lengths, first.scale, input.jittered_lengths);
  const double plain_off = off_fold_cost(input.folds, plain.lengths);
  const double off = off_fold_cost(input.folds, first.lengths);
  // The limits come from the plain candidate's quads, deviation and off-fold cost. The first
  // candidate's own figures are written beside them.
  const ClosingBounds bounds = closing_bounds(input.wanted_quads, input.tolerance, plain.quads,
                                              plain_deviation, plain_off, input.folds, switches);
  const double spirals = evaluate_lengths(layout, first.lengths);
  const LatticeCheck check =
      check_lattice(build_lattice(layout, first.lengths), layout, input.merge_singularities);

  // Dropping five characters removes "call-", so "call-3-2-1500" is recorded as "3-2-1500".
  std::string out = fmt::format("{{\"call\":\"{}\"", call_id(layout).substr(5));
  out += fmt::format(",\"scale\":{},\"quads\":{},\"wanted\":{},\"allowed\":{}",
                     format_real(first.scale), first.quads, bounds.target, bounds.allowed);
  out +=
      fmt::format(",\"plain_quads\":{},\"plain_scale\":{}", plain.quads, format_real(plain.scale));
  out += fmt::format(",\"plain_deviation\":{},\"deviation\":{},\"most_deviation\":{}",
                     json_number(plain_deviation), json_number(deviation),
                     json_number(bounds.most_deviation));
  out += fmt::format(",\"off_folds\":{},\"most_off_folds\":{}", json_number(off),
                     json_number(bounds.most_off_folds));
  // Infinity, which evaluate_lengths returns for overused or wrongly directed edges, is written as
  // -1 here and not as null.
  out += fmt::format(",\"spirals\":{}", std::isfinite(spirals) ? format_real(spirals) : "-1");
  out += fmt::format(",\"turns_held\":{},\"from_selector\":{}", first.turns_held,
                     bool_word(first.from_selector));
  // The way and round numbers count only when has_way is set. Writing null otherwise keeps both
  // keys present in the record.
  if (first.has_way) {
    out += fmt::format(",\"way\":{},\"round\":{}", first.way, first.round);
  } else {
    out += ",\"way\":null,\"round\":null";
  }
  // "real" holds the jittered lengths that the deviations above were measured against; "exact"
  // holds the arcs' own lengths.
  out += ",\"real\":" + list_form(input.jittered_lengths);
  out += ",\"exact\":" + list_form(input.real_lengths);
  out += ",\"lengths\":" + list_form(first.lengths);
  out += ",\"plain_lengths\":" + list_form(plain.lengths);
  out += ",\"lower\":" + list_form(first.lower);
  out += ",\"plain_lower\":" + list_form(plain.lower);
  out += ",\"folds\":[";
  for (std::size_t i = 0; i < input.folds.size(); ++i) {
    if (i > 0) out += ',';
    const FoldCrossing& fold = input.folds[i];
    out +=
        fmt::format("[{},{},{}]", fold.arc, format_real(fold.position), format_real(fold.weight));
  }
  out += "],\"reopen\":" + list_form(check.reopen);
  // The trailing comma belongs here because layout_json writes its first key without one.
  out += fmt::format(",\"unexplained\":{},\"wrong_singularities\":{},", check.unexplained,
                     check.wrong_singularities);
  layout_json(out, layout);

  out += ",\"strips\":[";
  const std::vector<double> x(first.lengths.begin(), first.lengths.end());
  const std::vector<Tube> tubes = whole_length_tubes(layout, first.lengths, first.quads, true);
  for (std::size_t i = 0; i < tubes.size(); ++i) {
    const Tube& tube = tubes[i];
    if (i > 0) out += ',';
    // The same shift is summed over the whole lengths (pitch) and over the scaled jittered ones
    // (field). For a shift of arc 0 minus arc 3, whole lengths 5 and 2 give pitch 3, while
    // jittered lengths 2.4 and 1.1 at scale 2 give field 2.6.
    double pitch = 0.0;
    double field = 0.0;
    for (const Term& t : tube.shift) {
      pitch += t.coefficient * x[t.index];
      field += t.coefficient * input.jittered_lengths[t.index];
    }
    field *= first.scale;
    out += fmt::format("{{\"shift\":{},\"around\":{},\"pitch\":{},\"field\":{},\"conditions\":[",
                       json_list(tube.shift), json_number(tube.walked), json_number(pitch),
                       json_number(field));
    for (std::size_t b = 0; b < tube.bounds.size(); ++b) {
      if (b > 0) out += ',';
      out += fmt::format("[{},{}]", json_list(tube.bounds[b].expression),
                         json_number(tube.bounds[b].constant));
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

std::string call_record_text(const DumpedCandidate& first) {
  return fmt::format("{}\n{}\n", format_real(first.scale), fmt::join(first.lengths, " "));
}

void write_call_dump(std::string_view directory, const CallDumpInput& input,
                     const DumpedCandidate& first, const DumpedCandidate& plain) {
  const std::string id = call_id(input.layout);
  // The two writes are independent: if the JSON file fails, the text file is still tried.
  write_export_file(directory, id + ".json", call_record_json(input, first, plain));
  write_export_file(directory, id + ".txt", call_record_text(first));
}

}  // namespace tessivar
