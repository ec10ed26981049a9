// The rule every method follows for the pieces its run loses (see src/judgement.h for how a
// result is judged): a piece that fails is made again as the method can (finer, a retry, the
// fallback), then left out and counted, its box standing for it where the piece is too small
// for the run's quads; the rest is handed back. A run is refused only where what it leaves out
// holds more than half of the input's area, whatever made those pieces fail.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/config.h"
#include "src/error.h"
#include "src/judgement.h"
#include "src/mesh/poly_mesh.h"
#include "src/mesh/tri_mesh.h"
#include "src/remesher/totals.h"

namespace tessivar {

// A run whose failed pieces hold more than this share of the input's area is refused.
inline constexpr double kMostLostShare = 0.5;

// The axis-aligned box of the piece as quads facing the way the piece does: six on 8 corners
// (outward, or inward for a piece whose triangles enclose a negative volume), or, when the box is
// flat along an axis (extent at most 1e-9 of its diagonal; the first such of x, y, z), one
// quad at the axis's minimum facing the side the piece's triangles face. Corners are
// numbered in the order the faces first use them.
// REQUIRES: the piece has vertices.
PolyMesh box_mesh(const TriMesh& piece);

// box_mesh, with a flat box given a twin quad turned the other way where the piece is closed,
// so that what stands for a closed piece stays closed.
PolyMesh stand_in(const TriMesh& piece);

// Which failed pieces a method stands in for by their box rather than leave a hole: none; those
// whose bounding box's diagonal is below the run's edge length h; or those too, and those of
// area below the six faces of their box (6 h²), as a lattice of that size cannot show more.
enum class StandIn : std::uint8_t { None, SmallerThanAQuad, FewerQuadsThanItsBox };

bool stands_in_box(const TriMesh& piece, double area, double h, StandIn rule);

// Appends the piece's positions, and its faces with their vertices shifted past the ones
// already there. A joined vertex number beyond 32 bits is a broken invariant.
void append_shifted_faces(PolyMesh& joined, const PolyMesh& piece);

// The run without the faces marked, its vertices renumbered by first use and the lists of its
// totals that name vertices or faces kept in step (vertex pairs with an end gone are dropped).
// REQUIRES: one mark per face.
void take_out_faces(PieceResult& run, const std::vector<bool>& out);

// The listed pieces as one mesh, their triangles in the order listed.
TriMesh unit_mesh(std::span<const MappedMesh> pieces, std::span<const std::uint32_t> unit);

// The size a run was asked for: "{Q} quads" ("1 quad"), else "edge length {h}".
std::string size_words(const SizeTarget& target, double h);

// What a run has left out, and the one rule that refuses it: `pieces` pieces over `area`
// (the input's, as judged).
class LostPieces {
 public:
  LostPieces(std::size_t pieces, double area) : pieces_(pieces), area_(area) {}

  // A piece of that area left out, and why: a verdict's words or a run's error text.
  void fail(double area, std::string reason);
  std::size_t failed() const { return failed_; }

  // Error::InvalidParameters where the pieces left out hold more than kMostLostShare of the
  // area: "the mesh would be lost at {size}: {reason}" for a mesh of one piece, else "{n} of
  // {pieces} pieces would be lost at {size}, {share} of the mesh's area; the largest: {reason}".
  std::optional<Error> refusal(const SizeTarget& target, double h) const;

 private:
  std::size_t pieces_ = 0;
  double area_ = 0.0;
  std::size_t failed_ = 0;
  double lost_ = 0.0;
  double largest_ = -1.0;
  std::string reason_;
};

// A failed piece made again by its method: the result, or why none was made (the error of
// its last run, or none where the method does not make a piece again).
struct Remade {
  std::optional<PieceResult> result;
  std::optional<Error> reason;
};

// Makes the listed pieces (one piece, or the shells of a hollow body) again, alone, as one
// mesh: their triangles in the order listed.
using Remake = std::function<Remade(std::span<const std::uint32_t> unit, const TriMesh& mesh)>;

// The rule for a run's result over many pieces (or one), judged by judge_run, at edge length
// h. A piece fails where its verdict does, or where `failing` marks it (a reason of the
// method's own; empty for none). Without a failed piece the result is the run's, untouched,
// turned_over counted. Else every piece
// of a group with a failed piece (judge_run's groups: a connected part of the result may hang
// a kept piece on a failed one) is taken out of the result with the parts on it, and made again
// alone by `remake`, the shells of a hollow body together; a result of it that judge_run
// passes is appended in piece order (counted in thin_pieces, its faces beyond area / h² in
// quads_for_thin_pieces). A failed piece that stands in as its box (stands_in_box by `rule`:
// pieces_boxed) gets it at once, without being made again; any other that is still not kept
// is left out (pieces_failed) with LostPieces's rule; pieces is then set.
// Errors: LostPieces::refusal.
Result<PieceResult> settle_run(std::span<const MappedMesh> pieces, PieceResult run,
                               const RunJudgement& judgement, const std::vector<bool>& failing,
                               const SizeTarget& target, double h, StandIn rule,
                               const Remake& remake);

}  // namespace tessivar
