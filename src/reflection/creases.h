// The crease additions of the reflection repair: edges that already bend sharply around a
// curved triangle, larger face or pole become creases where that lowers the local faults.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/reflection.h"
#include "src/reflection/passes.h"

namespace tessivar {

// Radians between the normals of the edge's two faces (the smaller angle between the normal
// lines on a mesh that is not oriented); none unless it has two faces with normals.
std::optional<double> edge_bend(const ReflectionAnalysis& analysis, std::uint32_t edge);

// The ends of the edges and the faces around them, ascending and without repeats.
Region crease_region(const ReflectionAnalysis& analysis, std::span<const std::uint32_t> edges);

// For each CurvedNonQuad or CurvedPole fault in order, marks the edges around it that bend by
// crease_bend or more sharp when that lowers the local faults; the kept marks stay in the
// analysis. Returns the creases kept, `resolved` still 0. angle in radians.
std::vector<AddedCrease> add_repair_creases(std::span<const ReflectionFault> faults,
                                            ReflectionAnalysis& analysis,
                                            const RepairSelection& selection,
                                            const RepairParameters& parameters, double angle);

}  // namespace tessivar
