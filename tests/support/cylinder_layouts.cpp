/*
 * Assembles T-meshes by hand: a builder places the nodes, pushes arcs in a fixed numbering, lists
 * each patch's boundary as half-arcs and calls finish last. Half 2a walks arc a forward and 2a + 1
 * walks it back. finish derives the node lists, traces, sides and counts from these, so arcs and
 * patches must be complete by then.
 */
#include "tests/support/cylinder_layouts.h"

#include "src/mesh/tri_mesh.h"

namespace tessivar::testing {

namespace {

TMeshArc arc(std::uint32_t from, std::uint32_t to, double length, std::uint32_t forward_patch,
             std::uint32_t back_patch, bool border) {
  TMeshArc a;
  a.nodes = {from, to};
  a.length = length;
  a.span = {0.0, length};
  // Entry 0 is the patch whose boundary holds the forward half, entry 1 the one holding the back
  // half; kNoIndex marks a side without a patch.
  a.patches = {forward_patch, back_patch};
  a.border = border ? 1 : 0;
  a.feature = a.border;
  return a;
}

void finish(TMesh& tmesh) {
  for (std::uint32_t h = 0; h < 2 * tmesh.arcs.size(); ++h) {
    // A half is listed at the node it leaves from: half 5 is arc 2 walked back, so it goes to that
    // arc's nodes[1].
    tmesh.nodes[tmesh.arcs[h / 2].nodes[h % 2]].halves.push_back(h);
  }
  for (std::size_t t = 0; t < tmesh.arcs.size(); ++t) {
    tmesh.arcs[t].trace = static_cast<std::uint32_t>(t);
    tmesh.traces.push_back({});
  }
  for (TMeshPatch& patch : tmesh.patches) {
    patch.shape = PatchShape::Rectangle;
    patch.sides = patch_sides(patch, tmesh.arcs);
  }
  tmesh.node_count = tmesh.nodes.size();
  tmesh.arc_count = tmesh.arcs.size();
  tmesh.patch_count = tmesh.patches.size();
  tmesh.rectangle_count = tmesh.patches.size();
}

}  // namespace

TMesh stacked_cylinder(double width, std::span<const double> heights) {
  const auto n = static_cast<std::uint32_t>(heights.size());
  TMesh tmesh;
  tmesh.nodes.resize(2 * n);
  for (std::uint32_t i = 0; i < 2 * n; ++i) {
    tmesh.nodes[i].kind = NodeKind::Corner;
    tmesh.nodes[i].at = {i < n ? 0.0 : width, 0.0, 0.0};
  }
  // Left node of level p is p, right node n + p.
  for (std::uint32_t p = 0; p < n; ++p) {
    // Adding n first keeps the unsigned value from wrapping below zero at p = 0: with n = 3, the
    // patch below patch 0 is 2.
    tmesh.arcs.push_back(arc(p, n + p, width, p, (p + n - 1) % n, false));
  }
  for (std::uint32_t p = 0; p < n; ++p) {
    tmesh.arcs.push_back(arc(n + p, n + (p + 1) % n, heights[p], p, kNoIndex, true));
  }
  for (std::uint32_t p = 0; p < n; ++p) {
    tmesh.arcs.push_back(arc(p, (p + 1) % n, heights[p], kNoIndex, p, true));
  }
  for (std::uint32_t p = 0; p < n; ++p) {
    // For n = 3, patch 0 gets the boundary {13, 0, 6, 3}: left wall back, own bottom, right wall,
    // then the bottom of patch 1 walked back as its top.
    TMeshPatch patch;
    // Left side first so that the bottom opens side 0.
    patch.boundary = {2 * (2 * n + p) + 1, 2 * p, 2 * (n + p), 2 * ((p + 1) % n) + 1};
    patch.turns = {1, 1, 1, 1};
    tmesh.patches.push_back(patch);
  }
  finish(tmesh);
  return tmesh;
}

TMesh slanted_cylinder(double a, double b) {
  TMesh tmesh;
  tmesh.nodes.resize(3);
  for (std::uint32_t i = 0; i < 3; ++i) {
    tmesh.nodes[i].kind = NodeKind::Corner;
    tmesh.nodes[i].at = {static_cast<double>(i), 0.0, 0.0};
  }
  tmesh.arcs.push_back(arc(0, 1, a, 0, 0, false));
  tmesh.arcs.push_back(arc(1, 2, b, 0, kNoIndex, false));
  tmesh.arcs.push_back(arc(2, 1, 1.0, 0, kNoIndex, true));
  tmesh.arcs.push_back(arc(0, 0, 1.0, kNoIndex, 0, true));
  TMeshPatch patch;
  // The walk passes nodes 0, 0, 1, 2, 1, 0, each half starting where the one before ended.
  patch.boundary = {7, 0, 2, 4, 1};
  // Entry k is the turn after half k of the boundary. The 2 marks the straight run from arc 0 into
  // arc 1; the ones are the four corners.
  patch.turns = {1, 2, 1, 1, 1};
  tmesh.patches.push_back(patch);
  finish(tmesh);
  return tmesh;
}

}  // namespace tessivar::testing
