/*
 * Copies the caller's raw arrays into the library's own point, mesh, curve, pole and crease types,
 * and copies results back out as 32-bit floats. The plain record readers take their counts as
 * given and turn a NULL array into an empty result. The readers that return Read also check what
 * they are given and stop with a message at the first entry they refuse. Guide edges take a longer
 * path: they are checked, joined into vertex chains by EdgeChainer and then turned into curves
 * through the mesh positions. Nothing is kept between calls, and the results own their values.
 */
#include "capi/src/frame.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace tessivar::capi {

// A reader of c_str() stops at the first NUL, so such a text would arrive cut short; it is dropped
// whole instead. Callers that need a text must put one in its place.
std::string to_c_string(std::string text) {
  if (text.find('\0') != std::string::npos) return {};
  return text;
}

// The count is of floats, not points, and the division drops a partial record: 10 values at width
// 4 give 2 points, from values 0 to 2 and 4 to 6, and the last 2 values are ignored.
std::vector<Vector3> read_points(const float* values, std::uint64_t value_count,
                                 std::uint64_t width) {
  TESSIVAR_CHECK(width >= 3, "a point record is narrower than three values");
  std::vector<Vector3> points;
  if (values == nullptr) return points;
  const std::uint64_t count = value_count / width;
  points.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const float* r = values + i * width;
    points.push_back({double(r[0]), double(r[1]), double(r[2])});
  }
  return points;
}

std::vector<Segment> read_segments(const float* values, std::uint64_t value_count,
                                   std::uint64_t width) {
  TESSIVAR_CHECK(width >= 6, "a segment record is narrower than six values");
  std::vector<Segment> segments;
  if (values == nullptr) return segments;
  const std::uint64_t count = value_count / width;
  segments.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const float* r = values + i * width;
    // The first three values are one end of the segment and the next three the other; anything
    // beyond six is skipped.
    segments.push_back({Vector3{double(r[0]), double(r[1]), double(r[2])},
                        Vector3{double(r[3]), double(r[4]), double(r[5])}});
  }
  return segments;
}

// Indices are copied without a range check, so a caller that uses them to look up vertices must
// check them itself.
std::vector<Triangle> read_triangles(const std::uint32_t* values, std::uint64_t value_count,
                                     std::uint64_t width) {
  TESSIVAR_CHECK(width >= 3, "a triangle record is narrower than three values");
  std::vector<Triangle> triangles;
  if (values == nullptr) return triangles;
  const std::uint64_t count = value_count / width;
  triangles.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint32_t* r = values + i * width;
    triangles.push_back({r[0], r[1], r[2]});
  }
  return triangles;
}

std::vector<std::vector<std::uint32_t>> read_faces(const std::uint32_t* values,
                                                   std::uint64_t value_count,
                                                   std::uint64_t width) {
  TESSIVAR_CHECK(width >= 1, "a face record has no values");
  std::vector<std::vector<std::uint32_t>> faces;
  if (values == nullptr) return faces;
  const std::uint64_t count = value_count / width;
  faces.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // Unlike the other record readers this keeps the whole record, so each face has exactly width
    // corners: at width 4, face 1 takes values 4 to 7.
    faces.emplace_back(values + i * width, values + (i + 1) * width);
  }
  return faces;
}

std::vector<WeightedPair> read_weighted_pairs(const std::uint32_t* pairs, std::uint64_t stride,
                                              const float* weights, std::uint64_t count) {
  TESSIVAR_CHECK(stride >= 2, "a pair record is narrower than two values");
  std::vector<WeightedPair> out;
  if (pairs == nullptr || weights == nullptr) return out;
  out.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // The stride applies to the pairs only, while the weights are packed: at stride 3, pair 2 is
    // pairs[6] and pairs[7] with weights[2].
    out.push_back({{pairs[i * stride], pairs[i * stride + 1]}, double(weights[i])});
  }
  return out;
}

void write_floats(const std::vector<double>& values, float* out) {
  if (out == nullptr) return;
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = static_cast<float>(values[i]);
}

// Coordinates are interleaved, so out needs three floats per point; point 2 goes to out[6], out[7]
// and out[8].
void write_points(const std::vector<Vector3>& points, float* out) {
  if (out == nullptr) return;
  for (std::size_t i = 0; i < points.size(); ++i) {
    out[3 * i] = static_cast<float>(points[i].x);
    out[3 * i + 1] = static_cast<float>(points[i].y);
    out[3 * i + 2] = static_cast<float>(points[i].z);
  }
}

Read<TriMesh> read_mesh_arrays(const float* positions, std::uint64_t vertex_count,
                               const std::uint32_t* triangles, std::uint64_t triangle_count,
                               const std::uint32_t* corner_map, std::uint64_t corner_count) {
  // A NULL array is accepted when its count is zero, which allows an empty mesh.
  if ((positions == nullptr && vertex_count > 0) ||
      (triangles == nullptr && triangle_count > 0)) {
    return std::unexpected(std::string("the mesh arrays are missing"));
  }
  TriMesh mesh;
  mesh.triangles.reserve(triangle_count);
  for (std::uint64_t t = 0; t < triangle_count; ++t) {
    Triangle tri{triangles[3 * t], triangles[3 * t + 1], triangles[3 * t + 2]};
    if (corner_map != nullptr) {
      // All three corners are checked and mapped before any vertex is.
      for (std::uint32_t& entry : tri) {
        // This must come before the lookup below, which would otherwise read past the end of the
        // corner map.
        if (entry >= corner_count) {
          return std::unexpected(
              fmt::format("a triangle names corner {}, of {} corners", entry, corner_count));
        }
        // The entry is a reference into tri, so the vertex check that follows sees the mapped
        // values: with a map of {7, 8, 9} the triangle (0, 1, 2) becomes (7, 8, 9).
        entry = corner_map[entry];
      }
    }
    for (const std::uint32_t v : tri) {
      if (v >= vertex_count) {
        return std::unexpected(
            fmt::format("a triangle names vertex {}, of {} vertices", v, vertex_count));
      }
    }
    mesh.triangles.push_back(tri);
  }
  mesh.positions = read_points(positions, 3 * vertex_count);
  return mesh;
}

std::vector<GuideCurve> read_curves(const float* points, const std::uint32_t* point_counts,
                                    const std::uint8_t* flags, std::uint64_t curve_count) {
  std::vector<GuideCurve> curves;
  if (points == nullptr || point_counts == nullptr || curve_count == 0) return curves;
  curves.reserve(curve_count);
  // Counts points, not floats, across the curves read so far. With point counts 4, 2 and 3 the
  // third curve starts at point 6, which is float 18.
  std::uint64_t next = 0;
  for (std::uint64_t i = 0; i < curve_count; ++i) {
    GuideCurve curve;
    // The count is widened before it is multiplied; in 32 bits the product would wrap for counts
    // above 1431655765.
    curve.points = read_points(points + 3 * next, 3 * std::uint64_t{point_counts[i]});
    next += point_counts[i];
    // A flag byte of 5 has bits 0 and 2 set: the curve is closed and unlocked, but not a mark.
    const std::uint8_t f = flags != nullptr ? flags[i] : 0;
    curve.closed = f & 1;
    curve.mark = (f >> 1) & 1;
    curve.unlocked = (f >> 2) & 1;
    curves.push_back(std::move(curve));
  }
  return curves;
}

Read<std::vector<PoleRequest>> read_poles(const float* positions, const std::uint8_t* valences,
                                          std::uint64_t count) {
  std::vector<PoleRequest> poles;
  if (positions == nullptr || valences == nullptr || count == 0) return poles;
  poles.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // One refused valence rejects the whole list, including the poles already read.
    if (valences[i] != 3 && valences[i] != 5) {
      return std::unexpected(fmt::format("a pole of valence {}: only 3 and 5 can be placed",
                                         unsigned{valences[i]}));
    }
    poles.push_back({{double(positions[3 * i]), double(positions[3 * i + 1]),
                      double(positions[3 * i + 2])},
                     valences[i]});
  }
  return poles;
}

namespace {

using EdgeKey = std::pair<std::uint32_t, std::uint32_t>;
// Puts the smaller vertex first, so (7, 3) and (3, 7) are the same key. Otherwise an edge walked
// from one end would look unused from the other.
EdgeKey edge_key(std::uint32_t a, std::uint32_t b) { return {std::min(a, b), std::max(a, b)}; }

// Joins guide edges into chains that break at vertices not of exactly two neighbours.
class EdgeChainer {
 public:
  EdgeChainer(const std::uint32_t* edges, std::uint64_t edge_count, std::size_t vertex_count)
      : neighbours_(vertex_count) {
    // Each edge is entered at both of its ends so that a walk can go either way. The vertices
    // index neighbours_ directly, so they must already be below vertex_count; chain_guide_edges
    // sees to that.
    for (std::uint64_t i = 0; i < edge_count; ++i) {
      const std::uint32_t a = edges[2 * i], b = edges[2 * i + 1];
      neighbours_[a].push_back(b);
      neighbours_[b].push_back(a);
    }
  }

  std::vector<std::vector<std::uint32_t>> chains() {
    std::vector<std::vector<std::uint32_t>> out;
    // First the chains that start at ends and branch points, then the closed loops.
    for (const bool loops : {false, true}) {
      for (std::uint32_t v = 0; v < neighbours_.size(); ++v) {
        const std::size_t degree = neighbours_[v].size();
        // The first pass takes vertices whose degree is not 2, the second those of degree 2. Were
        // the order reversed, the path 0-1-2-3 could be entered at vertex 1 and split into 1-0 and
        // 1-2-3; starting at 0 gives it whole.
        if (degree == 0 || (degree == 2) != loops) continue;
        std::vector<std::uint32_t> sorted = neighbours_[v];
        // Neighbours are tried in ascending order, so the chains do not depend on the order in
        // which the caller listed the edges.
        std::sort(sorted.begin(), sorted.end());
        for (const std::uint32_t u : sorted) {
          // Keeps a chain from being walked again from its far end, and a loop from being walked a
          // second time in the other direction.
          if (used_.contains(edge_key(v, u))) continue;
          out.push_back(walk(v, u));
        }
      }
    }
    return out;
  }

 private:
  // Follows unused edges from start through first until a vertex offers no way on or is not a
  // plain pass-through. On the triangle 0, 1, 2 the walk from 0 to 1 gives 0, 1, 2, 0: the
  // repeated start is how chain_guide_edges knows a loop.
  std::vector<std::uint32_t> walk(std::uint32_t start, std::uint32_t first) {
    std::vector<std::uint32_t> chain{start};
    used_.insert(edge_key(start, first));
    std::uint32_t previous = start, current = first;
    while (true) {
      chain.push_back(current);
      std::uint32_t next = kNoIndex;
      for (const std::uint32_t x : neighbours_[current]) {
        if (x != previous && !used_.contains(edge_key(current, x))) {
          next = x;
          break;
        }
      }
      if (next == kNoIndex) break;
      // The vertex is already in the chain, so a branch point ends each chain that reaches it. The
      // test comes before the next edge is marked used, which leaves that edge for another walk.
      if (current == start || neighbours_[current].size() != 2) break;
      used_.insert(edge_key(current, next));
      previous = current;
      current = next;
    }
    return chain;
  }

  std::vector<std::vector<std::uint32_t>> neighbours_;
  // Edges already placed in a chain. The set is not cleared, so chains() gives its full answer
  // only once per object.
  std::set<EdgeKey> used_;
};

}  // namespace

Read<std::vector<GuideCurve>> chain_guide_edges(const std::uint32_t* edges,
                                                std::uint64_t edge_count, const TriMesh& mesh) {
  std::vector<GuideCurve> curves;
  if (edges == nullptr || edge_count == 0) return curves;
  const std::size_t n = mesh.vertex_count();
  for (std::uint64_t i = 0; i < edge_count; ++i) {
    const std::uint32_t a = edges[2 * i], b = edges[2 * i + 1];
    // All edges are checked before any chaining, since the chainer and the position lookup below
    // both index by these vertices.
    if (a == b || a >= n || b >= n) {
      return std::unexpected(
          fmt::format("edge ({}, {}) is not an edge of a mesh of {} vertices", a, b, n));
    }
  }
  for (std::vector<std::uint32_t>& chain : EdgeChainer(edges, edge_count, n).chains()) {
    GuideCurve curve;
    curve.mark = 1;
    curve.unlocked = 1;
    // The repeated start is dropped because the closed flag stands for the last stretch: 0, 1, 2,
    // 0 becomes three points and closed.
    if (chain.size() > 2 && chain.back() == chain.front()) {
      chain.pop_back();
      curve.closed = 1;
    }
    curve.points.reserve(chain.size());
    for (const std::uint32_t v : chain) curve.points.push_back(mesh.positions[v]);
    curves.push_back(std::move(curve));
  }
  return curves;
}

// Absent and empty differ: a pointer that is not NULL with a vertex count of zero gives a present
// but empty list.
std::optional<std::vector<double>> read_painted_weights(const float* weights,
                                                        std::uint64_t vertex_count) {
  if (weights == nullptr) return std::nullopt;
  return std::vector<double>(weights, weights + vertex_count);
}

std::optional<std::vector<std::uint32_t>> read_triangle_groups(const std::uint32_t* groups,
                                                               std::uint64_t triangle_count) {
  if (groups == nullptr) return std::nullopt;
  return std::vector<std::uint32_t>(groups, groups + triangle_count);
}

// Checks everything first and copies afterwards, so the copying loops can use the counts and
// offsets without tests of their own.
Read<MeshWithCreases> read_mesh_and_creases(const float* positions, std::uint64_t vertex_count,
                                            const std::uint32_t* corner_counts,
                                            std::uint64_t face_count,
                                            const std::uint32_t* corners,
                                            std::uint64_t corner_total,
                                            const std::uint32_t* crease_pairs,
                                            const float* crease_weights,
                                            std::uint64_t crease_count) {
  if ((positions == nullptr && vertex_count > 0) ||
      (corner_counts == nullptr && face_count > 0) || (corners == nullptr && corner_total > 0)) {
    return std::unexpected(std::string("the mesh arrays are missing"));
  }
  if (crease_count > 0 && (crease_pairs == nullptr || crease_weights == nullptr)) {
    return std::unexpected(std::string("the crease arrays are missing"));
  }
  std::uint64_t sum = 0;
  for (std::uint64_t f = 0; f < face_count; ++f) sum += corner_counts[f];
  // The copying loop below steps through corners by the face counts, so a larger sum would read
  // past the array and a smaller one would leave corners over. Counts of 4 and 3 need exactly 7
  // corners.
  if (sum != corner_total) {
    return std::unexpected(
        fmt::format("the faces have {} corners in all, and {} are given", sum, corner_total));
  }
  auto check_vertex = [&](std::uint32_t v) -> std::optional<std::string> {
    if (v < vertex_count) return std::nullopt;
    return fmt::format("vertex {} is named, of {} vertices", v, vertex_count);
  };
  for (std::uint64_t i = 0; i < corner_total; ++i) {
    if (auto message = check_vertex(corners[i])) return std::unexpected(std::move(*message));
  }
  // Each crease names two vertices, hence twice the count; the weights are not checked.
  for (std::uint64_t i = 0; i < 2 * crease_count; ++i) {
    if (auto message = check_vertex(crease_pairs[i])) return std::unexpected(std::move(*message));
  }
  MeshWithCreases out;
  out.faces.reserve(face_count);
  std::uint64_t next = 0;
  for (std::uint64_t f = 0; f < face_count; ++f) {
    // With face counts 4 and 3, face 0 takes corners 0 to 3 and face 1 takes corners 4 to 6.
    out.faces.emplace_back(corners + next, corners + next + corner_counts[f]);
    next += corner_counts[f];
  }
  out.creases = read_weighted_pairs(crease_pairs, 2, crease_weights, crease_count);
  out.positions = read_points(positions, 3 * vertex_count);
  return out;
}

}  // namespace tessivar::capi
