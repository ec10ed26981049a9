// The last steps of full preprocessing: sorting the hard edges of the remeshed work surface into
// the lists the later stages read, letting go of hard edges that would trap the layout, and
// splitting triangles at acute corners between a guide line and a hard edge.
#pragma once

#include <cstdint>

#include "src/preprocess.h"
#include "src/preprocess/imprint.h"
#include "src/preprocess/work_surface.h"
#include "src/spatial/bvh.h"

namespace tessivar {

// What the full run hands over besides its work surface and options; only read.
struct CarriedFeatures {
  // The hard edges of the cleaned input and the imprinted segments as segments (a, b, b), in
  // that order: a primitive below input_hard_edges is an input hard edge, any other the
  // imprinted segment (primitive − input_hard_edges). None when both lists are empty.
  const Bvh* features = nullptr;
  std::uint64_t input_hard_edges = 0;
  double length = 0.0;  // the run's target edge length
  const ImprintResult& imprint;
};

// Takes a work surface whose hard edges are set and whose line lists are empty, and returns it
// with inner, angle, line, locked-line and marked-line edges sorted out (only when the options
// give hard-edge points or an edge angle, or the imprint made segments), the imprinted segments
// and gap count stored, angle edges near locked lines and hard edges round acute tips let go
// (tip_edges_let_go counts the latter), and, unless options.let_go_round_tips, triangles with an
// acute corner between a guide-line edge and another hard edge split at their centroid (the
// surface is then rebuilt, new vertices numbered after the old ones). Never fails.
// REQUIRES: every imprinted segment index that features reports has a line index.
WorkSurface carry_features(WorkSurface surface, const PreprocessOptions& options,
                           const CarriedFeatures& carried);

}  // namespace tessivar
