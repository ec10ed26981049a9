// Diagnostics of the quantization: replays of whole lengths and aimed turns read from prepared
// files, the slow log, and the processor time of the process. What cannot be read counts as
// absent; none of them fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/remesher/tuning_switches.h"
#include "src/tmesh/tmesh.h"

namespace tessivar {

// The whole file named `name` in `directory` as text; none when it cannot be read or is not
// valid UTF-8.
std::optional<std::string> read_text_in_dir(std::string_view directory, std::string_view name);

struct ReplayedLengths {
  std::optional<double> scale;        // from the first line, when it reads as a number
  std::vector<std::int64_t> lengths;  // one per arc
};

// Whether replayed whole lengths can make a quad mesh: none negative or above 2^24, at most
// 2^26 quads. A replay that fails this is used as if it were absent.
bool replay_is_usable(const TMesh& layout, std::span<const std::int64_t> lengths);

// "{call id}.txt" in the lengths directory: the scale, then the whole lengths. None without the
// directory, an unreadable file, or a count of lengths other than the arcs'.
std::optional<ReplayedLengths> read_lengths_file(const TuningSwitches& switches,
                                                 const TMesh& layout);

// "{call id}/way-{way}-integer.txt" in the lengths directory: the whole lengths. None as for
// read_lengths_file, and for lengths that are not replay_is_usable.
std::optional<std::vector<std::int64_t>> read_way_lengths(const TuningSwitches& switches,
                                                          const TMesh& layout, std::uint64_t way);

struct ReplayedAim {
  std::optional<std::vector<double>> real_lengths;  // one per arc, or absent
  std::vector<std::uint64_t> turns;
};

// "{call id}/aimed-{way}.txt" in the aimed directory: real lengths (or nothing) on the first
// line, the indices of the held turns to aim at on the second.
std::optional<ReplayedAim> read_aimed_file(const TuningSwitches& switches, const TMesh& layout,
                                           std::uint64_t way);

// Appends "{pid} {line}\n" to the file TESSIVAR_SLOW_LOG names (read at every call), when it is
// set and not empty. Failures are ignored.
void append_slow_log(std::string_view line);

// Processor seconds of the process from a /proc/self/stat text: items 11 and 12 after the last
// ")" over 100, a missing or unreadable item counting as 0.
double cpu_seconds_from_stat(std::string_view stat);

// The same from /proc/self/stat; 0 when it cannot be read.
double cpu_seconds();

}  // namespace tessivar
