// Dumps of one way of the cut rounds for study outside the library: "way-{way}.json" with the
// way's parameters, lengths, the layout and every turn found, and "way-{way}-helices.json"
// with the loops of the way's whole lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "src/quantization/scale_search.h"
#include "src/quantization/tubes.h"
#include "src/tmesh/tmesh.h"

namespace tessivar {

// What the corridor search holds when its first run ends.
struct WayRunState {
  std::span<const double> real_lengths;  // the lengths the run was given
  const ScaledLengths& lengths;          // its final whole lengths
  std::span<const Tube> found;
  std::span<const Tube> held;
  std::span<const std::size_t> kept;  // indices into held
};

// REQUIRES: way < 8; every found turn starts in a patch with a boundary; lengths for every arc.
std::string way_json(const TMesh& layout, std::uint64_t way, const WayRunState& state);
std::string way_helices_json(const TMesh& layout, const WayRunState& state);

// The call's dump directory: directory/{call id}.
std::string way_dump_directory(std::string_view directory, const TMesh& layout);

// Writes both files into way_dump_directory; failures print a line and are otherwise ignored.
void write_way_dumps(std::string_view directory, const TMesh& layout, std::uint64_t way,
                     const WayRunState& state);

}  // namespace tessivar
