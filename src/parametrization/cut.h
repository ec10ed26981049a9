// The cut graph of a map: the seams along which a map of a triangle mesh may jump by quarter
// turns and translations, the slots (corners sharing one (u, v) pair) and the combing of the
// cross field.
#pragma once

#include <cstdint>
#include <vector>

#include "src/crossfield/cross_field.h"
#include "src/mesh/topology.h"
#include "src/preprocess/work_surface.h"

namespace tessivar {

// Corner c is corner c mod 3 of face c / 3 and stands for the edge from its vertex to the
// vertex of next_corner(c); the topology's opposite corner runs that edge the other way.
struct CutGraph {
  // Per corner 1 when its edge is a seam; both corners of a seam edge carry 1, border corners
  // never do.
  std::vector<std::uint8_t> seam_flags;
  // Per corner its slot: corners at one vertex joined across edges that are not seams share
  // one. Slots are numbered in the order of their lowest corner.
  std::vector<std::uint32_t> corner_slots;
  // Per face the quarter turns added to its cross-field angle so that faces agree across
  // every edge that is not a seam.
  std::vector<std::int32_t> face_turns;
  // Per seam corner the quarter turns (0 to 3) of the transition from its face to the face
  // across; 0 elsewhere.
  std::vector<std::uint8_t> corner_rotations;
  std::uint64_t slot_count = 0;

  // Combs the field along a breadth-first spanning tree of the faces of every component,
  // makes every other inner edge a seam, prunes the seam branches that end neither at a
  // singular vertex nor on a border, and numbers the slots. Only the surface's mesh is read.
  // REQUIRES: topology is that of surface.mesh; the field has a jump per corner and an index
  // per vertex.
  static CutGraph build(const WorkSurface& surface, const Topology& topology,
                        const CrossField& field);
};

// The root of x, halving the path on the way (every element passed is linked to its
// grandparent). REQUIRES: x < parents.size(), parents a forest.
std::uint32_t find_root(std::vector<std::uint32_t>& parents, std::uint32_t x);

// Joins the trees of a and b, the larger root linked under the smaller.
// REQUIRES: a, b < parents.size(), parents a forest.
void unite_roots(std::vector<std::uint32_t>& parents, std::uint32_t a, std::uint32_t b);

// The trees of a forest numbered from 0 in the order of their first element.
struct TreeNumbers {
  std::vector<std::uint32_t> of;  // per element, the number of its tree
  std::uint32_t count = 0;
};
// REQUIRES: parents a forest.
TreeNumbers number_trees(std::vector<std::uint32_t>& parents);

}  // namespace tessivar
