/*
 * Turns edges into creases where that mends curved faces and poles that are still at fault. For
 * each such fault in the selection it gathers the edges around the element, keeps those that bend
 * enough, marks them sharp in the shared analysis and compares the score of the surrounding region
 * before and after. A fault's edges are accepted or undone as one set. Accepted edges stay sharp
 * in the analysis, so the order of the faults matters: later faults are judged with the earlier
 * creases in place.
 */
#include "src/reflection/creases.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessivar {
namespace {

// Flips an edge's flag and keeps the crease counts of both its ends in step. Adding the step of
// 2^32 - 1 wraps round and so subtracts 1. Call it only when the flag really changes, or the
// counts drift.
void set_sharp(ReflectionAnalysis& analysis, std::uint32_t e, bool sharp) {
  const auto [a, b] = analysis.edges[e];
  analysis.edge_sharp[e] = sharp ? 1 : 0;
  const std::uint32_t step = sharp ? 1u : std::uint32_t(-1);
  analysis.hard_creases[a] += step;
  analysis.hard_creases[b] += step;
}

}  // namespace

// The angle in radians between the normals of the edge's two faces; none unless the edge has
// exactly two face uses and both normals are known.
std::optional<double> edge_bend(const ReflectionAnalysis& analysis, std::uint32_t edge) {
  const auto faces = analysis.faces_of_edge(edge);
  if (faces.size() != 2) return std::nullopt;
  const auto& n0 = analysis.face_normals[faces[0]];
  const auto& n1 = analysis.face_normals[faces[1]];
  if (!n0 || !n1) return std::nullopt;
  double d = dot(*n0, *n1);
  // Without consistent winding a normal's sign means nothing, so the bend is folded into 0 to 90
  // degrees: a dot product of -0.8 gives about 36.9 degrees, not 143.1.
  if (!analysis.oriented) d = std::abs(d);
  // Rounding can push the dot product of unit vectors just past 1, where acos would give NaN.
  return std::acos(std::clamp(d, -1.0, 1.0));
}

// Collects the ends of the edges and every face around those ends, since sharpening an edge also
// changes the crease counts at its ends. Sorting and removing repeats lists each element once.
Region crease_region(const ReflectionAnalysis& analysis, std::span<const std::uint32_t> edges) {
  Region region;
  for (const std::uint32_t e : edges) {
    region.vertices.push_back(analysis.edges[e][0]);
    region.vertices.push_back(analysis.edges[e][1]);
  }
  std::sort(region.vertices.begin(), region.vertices.end());
  region.vertices.erase(std::unique(region.vertices.begin(), region.vertices.end()),
                        region.vertices.end());
  for (const std::uint32_t v : region.vertices) {
    const auto faces = analysis.faces_of_vertex(v);
    region.faces.insert(region.faces.end(), faces.begin(), faces.end());
  }
  std::sort(region.faces.begin(), region.faces.end());
  region.faces.erase(std::unique(region.faces.begin(), region.faces.end()), region.faces.end());
  return region;
}

std::vector<AddedCrease> add_repair_creases(std::span<const ReflectionFault> faults,
                                            ReflectionAnalysis& analysis,
                                            const RepairSelection& selection,
                                            const RepairParameters& parameters, double angle) {
  const ReflectionTolerances tolerances = parameters.tolerances();
  const double least_bend = parameters.crease_bend * kRadiansPerDegree;
  std::vector<AddedCrease> added;
  std::vector<std::array<std::uint32_t, 2>> candidates;
  std::vector<std::pair<std::uint32_t, double>> listed;
  std::vector<std::uint32_t> listed_edges;
  for (const ReflectionFault& fault : faults) {
    candidates.clear();
    const std::uint32_t index = fault.element.index;
    if (fault.kind == FaultKind::CurvedPole && fault.element.tag == FaultElement::kVertex &&
        selection.vertices[index]) {
      for (const std::uint32_t u : vertex_neighbours(analysis, index)) {
        const auto faces = edge_faces(analysis, index, u);
        // One selected face beside the edge is enough; edges wholly outside the selection stay as
        // they are.
        if (std::any_of(faces.begin(), faces.end(),
                        [&](std::uint32_t f) { return selection.faces[f] != 0; })) {
          candidates.push_back({index, u});
        }
      }
    } else if (fault.kind == FaultKind::CurvedNonQuad && fault.element.tag == FaultElement::kFace &&
               selection.faces[index]) {
      const auto& face = analysis.faces[index];
      for (std::size_t i = 0; i < face.size(); ++i) {
        candidates.push_back({face[i], face[(i + 1) % face.size()]});
      }
    }
    listed.clear();
    for (const auto& [a, b] : candidates) {
      const std::uint32_t e = analysis.edge_index(a, b);
      // Leaving out edges that are already sharp also makes the undo below exact: it clears only
      // flags set for this fault.
      if (e == kNoIndex || analysis.edge_sharp[e]) continue;
      if (std::any_of(listed.begin(), listed.end(), [&](const auto& l) { return l.first == e; })) {
        continue;
      }
      const auto bend = edge_bend(analysis, e);
      if (bend && *bend >= least_bend) listed.push_back({e, *bend});
    }
    if (listed.empty()) continue;
    listed_edges.clear();
    for (const auto& l : listed) listed_edges.push_back(l.first);
    const Region region = crease_region(analysis, listed_edges);
    // Must be taken before the edges are marked, over the same region as the second score.
    const auto before =
        region_score(analysis, region.faces, region.vertices, tolerances, angle).fields();
    for (const std::uint32_t e : listed_edges) {
      if (!analysis.edge_sharp[e]) set_sharp(analysis, e, true);
    }
    const auto after =
        region_score(analysis, region.faces, region.vertices, tolerances, angle).fields();
    if (lower(after, before)) {
      for (const auto& [e, bend] : listed) {
        AddedCrease crease;
        crease.element = fault.element;
        crease.kind = fault.kind;
        crease.value = fault.value;
        crease.edge = analysis.edges[e];
        crease.bend = bend * kDegreesPerRadian;
        added.push_back(crease);
      }
    } else {
      // No gain, so flags and counts return to their state before this fault.
      for (const std::uint32_t e : listed_edges) {
        if (analysis.edge_sharp[e]) set_sharp(analysis, e, false);
      }
    }
  }
  return added;
}

}  // namespace tessivar
