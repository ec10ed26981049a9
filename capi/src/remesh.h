// The remeshing call behind tessivar_remesh, with the method maker as a parameter so that
// tests can run the whole call with a method of their own.
#pragma once

#include <cstdint>
#include <string>

#include "src/config.h"
#include "src/remesh.h"
#include "src/remesher/totals.h"
#include "tessivar.h"

namespace tessivar::capi {

RemeshResult* remesh_call(const MethodMaker& maker, const float* positions,
                          std::uint64_t vertex_count, const std::uint32_t* triangles,
                          std::uint64_t triangle_count, const std::uint32_t* corner_map,
                          std::uint64_t corner_count, const float* painted_weights,
                          const std::uint32_t* triangle_groups, const std::uint32_t* guide_edges,
                          std::uint64_t guide_edge_count, const float* curve_points,
                          const std::uint32_t* curve_point_counts, const std::uint8_t* curve_flags,
                          std::uint64_t curve_count, const float* pole_positions,
                          const std::uint8_t* pole_valences, std::uint64_t pole_count,
                          const char* preset_name, const char* settings_text,
                          MessageCallback callback, void* user) noexcept;

// The report of a finished run: the size asked for, then one "key = value" line per count.
std::string report_text(const RemeshSettings& settings, const PieceResult& result,
                        double seconds);

}  // namespace tessivar::capi
