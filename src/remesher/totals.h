// The outcome of a piece or a run: the result mesh with its counts, measures and edge lists.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "src/creases.h"
#include "src/math.h"
#include "src/mesh/poly_mesh.h"
#include "src/remesher/stage_times.h"

namespace tessivar {

// An edge of a result along a curve: the caller's curves first, then the chained guide edges.
struct CurveEdge {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t curve = 0;

  bool operator==(const CurveEdge&) const = default;
};

// An irregular vertex of a result with its closest input point.
struct ResultPole {
  std::optional<std::uint32_t> request;  // the caller's PoleRequest it answers
  std::array<double, 3> barycentric{1.0, 0.0, 0.0};  // in the input triangle's corner order
  Vector3 position;                                   // closest point of the input surface
  std::uint32_t triangle = 0;                         // that input triangle
  std::uint8_t valence = 0;

  bool operator==(const ResultPole&) const = default;
};

// A failure or remark word and how often it came up.
struct WordCount {
  const char* word;  // a static text
  std::uint64_t count = 0;
};

// The counts and measures of a piece or a run; report keys carry the same names.
struct RemeshTotals {
  std::vector<WordCount> fallback_words;
  std::vector<WordCount> line_words;
  std::vector<VertexPair> hard_edges;
  std::vector<VertexPair> guide_edges;
  std::vector<VertexPair> sharp_curve_edges;
  std::vector<CurveEdge> curve_edges;
  std::vector<ResultPole> poles;             // filled by the method after its piece loop
  std::vector<std::uint32_t> lines_let_go;   // sorted, distinct
  std::vector<Crease> creases;
  std::vector<std::uint32_t> face_groups;    // one per face, or empty
  StageTimes stage_times;
  double reference_length = 0.0;
  std::uint64_t work_vertices = 0;
  std::uint64_t poor_triangles = 0;
  std::uint64_t tiny_triangles = 0;
  std::uint64_t hierarchy_levels = 0;  // instant-meshes only; not joined across pieces
  std::uint64_t work_hard_edges = 0;
  std::uint64_t valence3_singularities = 0;
  std::uint64_t valence5_singularities = 0;
  std::uint64_t dropped_faces = 0;
  std::uint64_t map_folds = 0;
  std::uint64_t pieces = 0;
  std::uint64_t pieces_through_fallback = 0;
  std::uint64_t pieces_failed = 0;
  std::uint64_t pieces_skipped = 0;
  std::uint64_t pieces_boxed = 0;
  std::uint64_t thin_pieces = 0;
  std::uint64_t quads_for_thin_pieces = 0;
  double largest_edge = 0.0;
  double smallest_edge = 0.0;
  double quads_wanted = 0.0;
  double below_smallest = 0.0;
  std::uint64_t poles_imposed = 0;
  std::uint64_t crossing_faces = 0;
  std::uint64_t guide_gaps = 0;
  std::uint64_t guides_let_go = 0;
  std::uint64_t tip_edges_let_go = 0;
  std::uint64_t turned_over = 0;
  double turned_area = 0.0;  // of the turned_over faces, where the method measures it
  std::uint64_t acute_corners_held = 0;
  std::uint64_t acute_corners_free = 0;
  std::uint64_t merged_faces = 0;
  std::uint64_t welded_vertices = 0;
  std::uint64_t edges_taken_apart = 0;
  std::uint64_t faces_across_groups = 0;
  std::uint64_t off_the_plane = 0;
  PolyMeshStatistics statistics;
  std::uint8_t through_fallback = 0;
};

// The outcome of a successful piece or run.
struct PieceResult {
  PolyMesh mesh;
  RemeshTotals totals;
  // The area of the faces that stand in for pieces (their boxes): they cover no input, so the
  // check that the result covers the input once leaves them out.
  double stand_in_area = 0.0;
};

// Folds one piece's totals into the run's. vertex_offset is the number of vertices already in
// the joined mesh; curve_numbers[i] is the run's number of the piece's curve i. Lists not
// joined (poles, face groups, lines let go), the loop's own counts and the statistics are left
// alone.
// REQUIRES: every curve number of the piece's curve edges below curve_numbers.size().
void join_totals(RemeshTotals& run, const RemeshTotals& piece, std::uint32_t vertex_offset,
                 const std::vector<std::uint32_t>& curve_numbers);

}  // namespace tessivar
