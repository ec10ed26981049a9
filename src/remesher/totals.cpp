/*
 * Folds the totals of one piece into those of the run. Words and stage times merge by label, edge
 * lists are appended with their vertices renumbered for the joined mesh, and counts are summed.
 * The edge measures are combined last, weighted or compared according to the quads each side
 * wanted, so the result builds up correctly only if every piece is joined once.
 */
#include "src/remesher/totals.h"

#include <cmath>
#include <cstring>

#include "src/error.h"

namespace tessivar {
namespace {

// Adds the count to the first entry with the same text or appends a new one, so the run's words
// stand in order of first appearance.
void join_words(std::vector<WordCount>& run, const std::vector<WordCount>& piece) {
  for (const WordCount& entry : piece) {
    WordCount* same = nullptr;
    for (WordCount& mine : run) {
      if (std::strcmp(mine.word, entry.word) == 0) {
        same = &mine;
        break;
      }
    }
    if (same != nullptr) {
      same->count += entry.count;
    } else {
      run.push_back(entry);
    }
  }
}

void append_shifted(std::vector<VertexPair>& run, const std::vector<VertexPair>& piece,
                    std::uint32_t offset) {
  for (const VertexPair& e : piece) run.push_back({e[0] + offset, e[1] + offset});
}

}  // namespace

// The offset has to be the joined mesh's vertex count from before this piece's vertices were
// added; a later count would shift every edge past its vertices.
void join_totals(RemeshTotals& run, const RemeshTotals& piece, std::uint32_t vertex_offset,
                 const std::vector<std::uint32_t>& curve_numbers) {
  join_words(run.fallback_words, piece.fallback_words);
  join_words(run.line_words, piece.line_words);
  append_shifted(run.hard_edges, piece.hard_edges, vertex_offset);
  append_shifted(run.guide_edges, piece.guide_edges, vertex_offset);
  append_shifted(run.sharp_curve_edges, piece.sharp_curve_edges, vertex_offset);
  for (const CurveEdge& e : piece.curve_edges) {
    TESSIVAR_CHECK(e.curve < curve_numbers.size(), "a curve number of a piece is out of range");
    // With offset 100 and curve_numbers {4, 9}, the piece's edge (2, 5, curve 1) becomes (102,
    // 105, curve 9).
    run.curve_edges.push_back({e.a + vertex_offset, e.b + vertex_offset, curve_numbers[e.curve]});
  }
  for (const Crease& c : piece.creases) {
    run.creases.push_back({c.a + vertex_offset, c.b + vertex_offset, c.weight});
  }
  run.stage_times.join(piece.stage_times);

  run.work_vertices += piece.work_vertices;
  run.poor_triangles += piece.poor_triangles;
  run.tiny_triangles += piece.tiny_triangles;
  run.work_hard_edges += piece.work_hard_edges;
  run.valence3_singularities += piece.valence3_singularities;
  run.valence5_singularities += piece.valence5_singularities;
  run.dropped_faces += piece.dropped_faces;
  run.map_folds += piece.map_folds;
  // Reads the piece's own through_fallback mark; its pieces_through_fallback count is not used.
  run.pieces_through_fallback += piece.through_fallback;
  run.poles_imposed += piece.poles_imposed;
  run.crossing_faces += piece.crossing_faces;
  run.guide_gaps += piece.guide_gaps;
  run.guides_let_go += piece.guides_let_go;
  run.tip_edges_let_go += piece.tip_edges_let_go;
  run.turned_over += piece.turned_over;
  run.turned_area += piece.turned_area;
  run.acute_corners_held += piece.acute_corners_held;
  run.acute_corners_free += piece.acute_corners_free;

  // The measures count only for pieces that asked for quads; the weighted mean uses the
  // run's quads_wanted from before this piece.
  if (piece.quads_wanted > 0.0) {
    // A run with 100 quads wanted and a share of 0.1, joined by a piece with 300 and 0.3, gives
    // (90 + 10) / 400 = 0.25. quads_wanted may grow only after this, or the piece would weigh
    // twice.
    const double total = piece.quads_wanted + run.quads_wanted;
    run.below_smallest = (piece.quads_wanted * piece.below_smallest +
                          run.quads_wanted * run.below_smallest) / total;
    run.quads_wanted += piece.quads_wanted;
    if (piece.largest_edge > run.largest_edge) run.largest_edge = piece.largest_edge;
    // A NaN smallest edge is no measurement and leaves the run's value alone.
    if (!std::isnan(piece.smallest_edge)) {
      // The run starts at 0.0, which stands for not yet measured. Without this case, no positive
      // length would ever be smaller and the run would stay at 0.
      if (!(run.smallest_edge > 0.0)) {
        run.smallest_edge = piece.smallest_edge;
      } else if (piece.smallest_edge < run.smallest_edge) {
        run.smallest_edge = piece.smallest_edge;
      }
    }
  }
}

}  // namespace tessivar
