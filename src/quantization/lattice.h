// The lattice: the quad mesh a T-mesh stands for once every arc has a whole length, and the
// check that finds where whole lengths do not fit together and which arcs to blame.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "src/tmesh/tmesh.h"

namespace tessivar {

// Where a lattice point comes from. kind 0: a T-mesh node {node}; kind 1: an inner point of an
// arc {arc, step 1 … L − 1 from its first node}; kind 2: an inner point of a patch grid
// {patch, column 1 … W − 1, row 1 … H − 1}.
struct LatticeOrigin {
  std::uint32_t kind = 0;
  std::array<std::uint32_t, 3> values{};

  bool operator==(const LatticeOrigin&) const = default;
};

// Two lattice points glued into one vertex, the arc held responsible and the real length the
// gluing collapses (the key by which merges are blamed).
struct LatticeMerge {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  std::uint64_t arc = 0;
  double length = 0.0;

  bool operator==(const LatticeMerge&) const = default;
};

// Lattice points are numbered: the T-mesh nodes, then the inner points of every arc of whole
// length 2 or more (arc order), then the inner points of every patch grid (patch order, row by
// row). Points glued by merges make one lattice vertex.
struct Lattice {
  // Per vertex, the origin of the smallest point glued into it.
  std::vector<LatticeOrigin> origins;
  // Counter-clockwise in the (column, row) frame of their patch.
  std::vector<std::array<std::uint32_t, 4>> quads;
  std::vector<std::uint32_t> node_vertices;   // per T-mesh node
  std::vector<LatticeOrigin> point_origins;   // per point
  std::vector<std::uint32_t> point_vertices;  // per point
  std::vector<std::uint32_t> point_classes;   // the same map, kept with the merges
  std::vector<LatticeMerge> merges;           // in the order made
  // Arcs whose collapse glued two feature sides of a rectangle patch.
  std::vector<std::uint64_t> collapsed_arcs;

  bool operator==(const Lattice&) const = default;
};

struct LatticeCheck {
  std::vector<std::uint64_t> reopen;  // arcs to blame, ascending, without repeats
  std::uint64_t unexplained = 0;      // faults no merge could be blamed for
  // Inner vertices accepted only because their valence equals the number of halves of their
  // singularity node rather than the valence its index asks for.
  std::uint64_t wrong_singularities = 0;

  bool operator==(const LatticeCheck&) const = default;
};

// Per arc, its first inner lattice point (the number its inner points start at), for the
// whole lengths given.
// REQUIRES: at least one length per arc.
std::vector<std::uint32_t> first_arc_points(const TMesh& tmesh,
                                            std::span<const std::int64_t> lengths);

// The lattice point at whole position t (0 … L) along half-arc h, L its arc's whole length:
// the first node at 0 forward (and always for L = 0), the second node at L, an inner point of
// the arc between. `arc_points` comes from first_arc_points.
// REQUIRES: h / 2 < tmesh.arcs.size().
std::uint32_t point_on_half_arc(const TMesh& tmesh, std::span<const std::int64_t> lengths,
                                std::span<const std::uint32_t> arc_points, std::uint32_t h,
                                std::int64_t t);

// The lattice of whole lengths, one per arc in arc order. Lengths of 0 glue; sides that do not
// add up leave their patch out. Never fails.
// REQUIRES: at least one length per arc; patch boundaries name existing arcs.
Lattice build_lattice(const TMesh& tmesh, std::span<const std::int64_t> lengths);

// Vertices + quads − distinct undirected quad edges.
std::int64_t lattice_euler_characteristic(const Lattice& lattice);

// The faults of the lattice and the arcs to blame for them. With merge_singularities,
// singularities may share a vertex when their indices add up to a valence of 3, 4 or 5.
// REQUIRES: the lattice was built from this T-mesh.
LatticeCheck check_lattice(const Lattice& lattice, const TMesh& tmesh, bool merge_singularities);

}  // namespace tessivar
