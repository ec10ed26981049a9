// The settings of a remeshing, hard-edge or analysis run: the record with its defaults, the
// presets, the validation and the settings text.
//
// A record is built in three layers, always in this order: default_settings, then an optional
// preset (apply_preset, which resets every field but the size target), then the caller's
// settings text (parse_settings, which validates at its end).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "src/error.h"
#include "src/fitting.h"
#include "src/method_kind.h"
#include "src/quantization/selector.h"

namespace tessivar {

// The three ways of asking for a size. Keys: `quads`, `edge_length`, `largest_quad` (which
// sets smallest to largest × 0.125) and then optionally `smallest_quad`.
struct QuadCountTarget {
  std::uint64_t quads = 2000;

  bool operator==(const QuadCountTarget&) const = default;
};
struct EdgeLengthTarget {
  double length = 0.0;

  bool operator==(const EdgeLengthTarget&) const = default;
};
struct QuadSizeTarget {
  double largest = 0.0;
  double smallest = 0.0;

  bool operator==(const QuadSizeTarget&) const = default;
};
using SizeTarget = std::variant<QuadCountTarget, EdgeLengthTarget, QuadSizeTarget>;

enum class FaceKind : std::uint8_t { Quads = 0, Ngons = 1 };   // "quads", "ngons"
enum class Quality : std::uint8_t { Standard = 0, Slow = 1 };  // "standard", "slow"
enum class Axis : std::uint8_t { X = 0, Y = 1, Z = 2 };        // "x", "y", "z"

// Numbers are 64-bit floats, whole numbers 64-bit unsigned; angles in degrees. The settings key
// of each field is its name. A plain value: runs copy it; copies share the selector.
struct RemeshSettings {
  std::optional<double> crease_angle;       // from this dihedral angle an edge is a crease
  std::optional<double> edge_angle = 30.0;  // from this angle an edge counts as sharp
  SizeTarget size_target = QuadCountTarget{};
  // Consulted by the slow quality's search; not settable by text.
  std::shared_ptr<const Selector> selector = std::make_shared<NoSelector>();
  double alignment = 0.05;         // how closely the cross field follows the curvature
  double singularity_reach = 2.0;  // in units of the run's length; placement runs when > 0
  double singularity_tolerance = 1.0;
  double adaptivity = 0.5;            // 0 to 1: how strongly quad sizes adapt to the surface
  double quads_a_turn = 12.0;         // quads along a full turn of curvature
  double quads_around = 6.0;          // quads around a thin part
  std::uint64_t most_quads = 200000;  // the most a piece's sizing may ask for; 0 counts as 1
  double volume_fit = 1.0;            // 0 to 1: scale of the fitting stage; 0 leaves quads unfitted
  double density_contrast = 4.0;      // painted weight m scales density by this to the power m
  double skip_pieces_under = 0.0;     // pieces with a smaller share of the quads are skipped
  std::uint64_t closing_work = 0;     // work allowance of loop closing; 0 gives none
  double slow_time_limit = 300.0;     // seconds
  double slow_work_limit = 15.0;      // in force when above 0
  std::uint64_t seed = 1;
  FitterKind fitter = FitterKind::LeastSquares;
  bool close_loops = true;
  bool merge_singularities = false;
  Quality quality = Quality::Standard;
  FaceKind faces = FaceKind::Quads;
  MethodKind method = MethodKind::QuadLayout;
  std::optional<Axis> symmetry;  // the reflection axis of symmetric remeshing

  // Field by field; the selector compares by identity.
  bool operator==(const RemeshSettings&) const = default;
};

// A named starting point for the settings.
struct Preset {
  std::string_view name;
  std::string_view description;  // one line
  // A complete record (with a fresh NoSelector) holding the given size target.
  RemeshSettings (*fill)(const SizeTarget& size_target);
};

// "organic", "animation" and "hard-surface", in that order.
const std::array<Preset, 3>& presets();

// Every field at its default.
RemeshSettings default_settings();

// The preset of that exact name (case-sensitive) with the given size target, or
// Error::InvalidParameters "unknown preset '{}' (known: organic, animation, hard-surface)".
Result<RemeshSettings> apply_preset(std::string_view name, const SizeTarget& size_target);

// Success, or Error::InvalidParameters with the message of the first failing range check.
// The size target, edge_angle, most_quads, closing_work, seed and the enumerations are not
// checked here.
Result<void> validate_settings(const RemeshSettings& settings);

// An exact, single-character axis letter in either case, or Error::InvalidParameters
// "unknown axis of symmetry '{}' (known: x, y, z)".
Result<Axis> parse_symmetry_axis(std::string_view text);

// Reads "key = value" lines over the record, then validates it. All or nothing: on any failure
// the record is left as it was. Error::Parse (line counted from 1, blank and comment lines
// included) for a bad line; the validation's Error::InvalidParameters unchanged.
Result<void> parse_settings(RemeshSettings& settings, std::string_view text);

// The settings of one C call: the defaults, then the preset when the name is not NULL and not
// empty, then the text when it is not NULL. On failure the message the call hands out: "the
// preset name is not valid UTF-8", "the settings is not valid UTF-8", or the Error's message.
std::expected<RemeshSettings, std::string> read_settings_text(const char* preset_name,
                                                              const char* settings_text);

}  // namespace tessivar
