// How a result keeps the input it was made from: the one judgement of every method's result,
// made piece by piece, as a user judges it.
//
// A piece is a connected part of the input as the method meshes it. Each face of a result lies
// on the piece of the input triangle nearest the mean of its corners (a method that meshes
// pieces apart says which faces are whose). Per piece it measures:
// - kept: the share of the piece's area under faces on it that face its way. Each set of three
//   vertices counts once, so that a sheet modelled back to back is covered by one layer. On a
//   piece of many every face on it counts, whichever way it faces (pieces of an assembly lie
//   against and through one another, so the surface nearest a face is often another's; their
//   turns are judged truly, below); on a one-sided piece too, as it has no side.
// - turned: the share of the area of the faces on it that truly turns against it. Quads are
//   judged by halves (a quad bent over an edge turns one half), and a half is left out where
//   the surface nearest its centre is misread: its centre inside a wall thinner than the quads
//   with its corners nearest to both sides, or inside a thicker wall facing out to the nearer
//   exit; on a piece of many, also where another surface facing its way lies nearly as near
//   (3 % of a quad further). Closed pieces one inside another (a hollow body) are judged
//   together as the one solid between their shells, so that faces laid across the wall between
//   them count as turned.
// - volume: the share of a closed piece's volume that the faces on it enclose, where they are
//   closed too. Pieces that one connected part of the result joins (a lattice laid across the
//   gaps between the pages of a book) are measured together, and so are the shells of a hollow
//   body (the solid between them).
// - folded: on a one-sided piece, which has neither a side to turn against nor an inside, the
//   share of the faces' area at a fold, and the fold edges: neighbours, taken consistently
//   across their edge, turned more than 120 degrees apart (measure_folds).
//
// A piece fails where it keeps less than half of its area (less is scraps where the run caught
// it), more than 2 % of its faces' area turns truly by more than two faces (a face turned across
// a gap or a wall; a face or two at a sharp spot of a small piece is not a twist), its volume
// comes out below 0.8 or above 1.25 times its own (a lattice a few cells across a part cuts its
// corners off; one laid across a gap fills it), or more than 0.1 % of a one-sided piece's faces'
// area lies at a fold, along more than two edges. Every method's result is judged so; what a run
// does with a failed piece is in src/remesher/lost_pieces.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/mesh/poly_mesh.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar {

// Below half of its area kept, what a result keeps of a piece is scraps.
inline constexpr double kLeastKeptShare = 0.5;
// The share of the faces' area on a piece that may truly turn against it, or fold.
inline constexpr double kMostTurnedShare = 0.02;
// The turned faces a piece may have whatever their share.
inline constexpr std::uint64_t kFewTurnedFaces = 2;
// The least share of a closed piece's volume its faces enclose; its inverse is the most.
inline constexpr double kLeastVolumeShare = 0.8;
// The share of a one-sided piece's faces' area that may lie at a fold. A good result of a band
// or bottle has none; a folded one has a flap of a few faces turned back at least (0.2 % and
// more of its area), and it still needs more than kFewTurnedFaces fold edges.
inline constexpr double kMostFoldedShare = 0.001;

// The area of the mesh's triangles with each set of three vertices taken once.
double piece_area(const TriMesh& piece);

// The share of a closed piece's volume a closed result encloses, the piece taken once
// (piece_area) and turned to agree with itself; none where the result has an edge of other than
// two faces, the piece is not closed so turned, or it encloses nothing. Magnitudes: a piece
// written inside out and its result facing its way enclose as much.
std::optional<double> volume_share(const TriMesh& piece, const PolyMesh& result);

// The share of a result's area that truly turns against the piece (turned to agree with
// itself), as `turned` above for a piece meshed alone.
double truly_turned_share(const TriMesh& piece, const PolyMesh& result);

// How thick the piece's wall is where half of its area is as thin or thinner, from rays cast
// straight into the solid at up to 1024 triangles spread along it; +inf when half of them find
// no other side within reach. A far side counts where it faces back against the ray by more
// than `facing` (the cosine of its turn from straight back, over -1): above 0, the two sides of
// a wall, not the next bump of a surface rough at the triangles.
double wall_thickness(const TriMesh& piece, double reach, double facing = 0.0);

// The `facing` of a wall's far side turned from straight back by about 25 degrees at most.
inline constexpr double kWallFacing = 0.9;

// The cheap part of the judgement, for a method choosing among runs of its own: per piece, its
// area (piece_area), and the area of the result's faces on it that face its way and that turn
// against it under their centre (faces_on_reference, against the pieces as given).
struct PieceSides {
  double area = 0.0;
  double facing = 0.0;
  double turned = 0.0;

  // The share of the piece under faces facing its way, at most 1 (1 for a piece of no area).
  double kept() const { return area > 0.0 ? std::min(facing / area, 1.0) : 1.0; }
  // The share of the faces on it turned against it.
  double turned_share() const { return facing + turned > 0.0 ? turned / (facing + turned) : 0.0; }
};
std::vector<PieceSides> sides_on_pieces(std::span<const MappedMesh> pieces, const PolyMesh& result);

// judge_run's `kept` alone: per piece, the share of it under the faces on it, those facing its
// way on a mesh of one piece, all of them on a piece of many.
std::vector<double> kept_shares(std::span<const MappedMesh> pieces, const PolyMesh& result);

// What a result keeps of one piece.
struct PieceVerdict {
  double area = 0.0;               // the piece's, piece_area
  double kept = 1.0;               // share of it under the faces on it (1 for a piece of no area)
  double turned = 0.0;             // share of the faces' area on it truly turned against it
  std::uint64_t turned_faces = 0;  // faces with a half truly turned
  std::optional<double> volume;    // the share enclosed, where measured
  double folded = 0.0;             // a one-sided piece's share at a fold
  std::uint64_t fold_edges = 0;
  bool one_sided = false;
  bool hollow = false;  // a shell of a hollow body, judged with the others

  bool lost() const { return kept < kLeastKeptShare; }
  bool twisted() const { return turned > kMostTurnedShare && turned_faces > kFewTurnedFaces; }
  bool flattened() const {
    return volume && !(*volume >= kLeastVolumeShare && *volume <= 1.0 / kLeastVolumeShare);
  }
  bool folds() const { return folded > kMostFoldedShare && fold_edges > kFewTurnedFaces; }
  bool failed() const { return lost() || twisted() || flattened() || folds(); }
};

// How a result of one piece, meshed alone, keeps it; turned_over counts the faces turned
// against the piece under their centre (faces_on_reference), the report's measure, and
// turned_area their area.
struct PieceJudgement {
  PieceVerdict verdict;
  std::uint64_t turned_over = 0;
  double turned_area = 0.0;
};
// REQUIRES: every face corner below result.vertex_count().
PieceJudgement judge_piece(const TriMesh& piece, const PolyMesh& result);

// How a result of many pieces keeps each: one verdict per piece, the piece each face lies on,
// and per piece the first piece of the group it is judged and made again with (itself unless a
// connected part of the result joins it to others, or it is a shell of a hollow body).
// turned_over counts the faces turned against the piece under their centre.
struct RunJudgement {
  std::vector<PieceVerdict> pieces;
  std::vector<std::uint32_t> piece_of_face;
  std::vector<std::uint32_t> group;
  std::vector<std::uint32_t> nest;  // per piece, the first shell of its hollow body, or kNoIndex
  std::uint64_t turned_over = 0;

  bool any_failed() const;
};

// Judges a result of the pieces. piece_of_face, where given (a method that meshed the pieces
// apart), says which piece each face was made for; else each face lies on the piece nearest
// it, and each connected part of the result on the piece most of its vertices lie nearest. A
// mesh of one piece is judged as judge_piece judges it. The same for any thread count.
// REQUIRES: every face corner below result.vertex_count(); piece_of_face, where given, one
// piece number below pieces.size() per face.
RunJudgement judge_run(std::span<const MappedMesh> pieces, const PolyMesh& result,
                       std::span<const std::uint32_t> piece_of_face = {});

// The verdicts of the shells of hollow bodies (closed pieces one inside another) among pieces
// meshed apart, piece_of_face saying whose each face is; none for a piece that is no shell.
// Each shell is judged with its body, turned and volume as judge_run judges them.
// REQUIRES: as judge_run, piece_of_face given.
std::vector<std::optional<PieceVerdict>> judge_hollow_bodies(
    std::span<const MappedMesh> pieces, const PolyMesh& result,
    std::span<const std::uint32_t> piece_of_face);

// The faces of a result turned against the pieces under their centre (faces_on_reference over
// the pieces as written): the report's turned_over.
std::uint64_t turned_over_count(std::span<const MappedMesh> pieces, const PolyMesh& result);

// What a failed verdict lost, in a refusal's words, at faces (`faces`: "quads" or "triangles")
// of edge length h: "its quads cover {kept} of its area facing its way" (", {turned} of theirs
// turned against it", " and keep {volume} of its volume", ", {folded} of theirs folded" as they
// fail), and where the piece's wall (wall_thickness at 4h, the piece turned to agree with itself,
// for a hollow body the solid between its shells) is thinner than h, "; its quads turn over across
// its wall, {w} thick where half of it is as thin (quads of {h})" for a twist, else "; its wall is
// {w} thick …".
std::string verdict_words(const PieceVerdict& verdict, const TriMesh& wall, double h,
                          std::string_view faces = "quads");

// The wall of a failed piece's refusal: the piece, or for a shell of a hollow body the solid
// between the body's shells, turned so that each faces out of it.
TriMesh judged_wall(std::span<const MappedMesh> pieces, std::uint32_t piece);

}  // namespace tessivar
