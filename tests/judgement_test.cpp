#include "src/judgement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/math.h"
#include "src/mesh/poly_mesh.h"
#include "src/remesher/lost_pieces.h"
#include "tests/support/flawed_meshes.h"
#include "tests/support/mesh_edits.h"
#include "tests/support/meshes.h"
#include "tests/support/thin_parts.h"

namespace tessivar {
namespace {

PolyMesh joined(PolyMesh a, const PolyMesh& b) {
  append_shifted_faces(a, b);
  return a;
}

PolyMesh turned_over(PolyMesh m) {
  for (auto& face : m.faces) std::reverse(face.begin(), face.end());
  return m;
}

PolyMesh as_faces(const TriMesh& mesh) {
  PolyMesh faces{.positions = mesh.positions, .faces = {}};
  for (const Triangle& t : mesh.triangles) faces.faces.push_back({t[0], t[1], t[2]});
  return faces;
}

// A 4 × 4 box of the given height as six quads facing out.
PolyMesh closed_box(double height) {
  PolyMesh box{
      {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}},
      {{0, 3, 2, 1}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}, {4, 5, 6, 7}}};
  for (int k = 0; k < 4; ++k) box.positions.push_back(box.positions[k] + Vector3{0, 0, height});
  return box;
}

PieceVerdict verdict_of(const TriMesh& piece, const PolyMesh& result) {
  return judge_piece(piece, result).verdict;
}

TEST(JudgementTest, KeptSharesCountBackToBackSheetsOnce) {
  // A grid, and the same grid again with its triangles turned: one surface of area 16.
  TriMesh sheet = testing::grid(4);
  const std::size_t n = sheet.triangle_count();
  for (std::size_t t = 0; t < n; ++t) {
    const Triangle tri = sheet.triangles[t];
    sheet.triangles.push_back({tri[0], tri[2], tri[1]});
  }
  const std::vector<MappedMesh> pieces = sheet.split_into_pieces();
  ASSERT_EQ(pieces.size(), 1u);
  PolyMesh half{{{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}}, {{0, 1, 2, 3}}};
  EXPECT_DOUBLE_EQ(kept_shares(pieces, half)[0], 0.5);
  PolyMesh twice = half;
  twice.positions.push_back({4, 4, 0});
  twice.positions.push_back({0, 4, 0});
  twice.faces.push_back({3, 2, 4, 5});
  twice.faces.push_back({3, 2, 4, 5});
  EXPECT_DOUBLE_EQ(kept_shares(pieces, twice)[0], 1.0);  // at most the whole
}

TEST(JudgementTest, FacesTurnedOverKeepNothingOfOnePiece) {
  // A thin slab's top and bottom as quads, each turned to face the other side's way: the area
  // is all there, lying on the slab, yet none of it faces the slab's way.
  const TriMesh slab = testing::box({4, 4, 0.1}, 4);
  const std::vector<MappedMesh> pieces = slab.split_into_pieces();
  ASSERT_EQ(pieces.size(), 1u);
  PolyMesh turned{{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, {{0, 1, 2, 3}}};
  for (const Vector3 p : std::vector<Vector3>(turned.positions))
    turned.positions.push_back({p.x, p.y, 0.1});
  turned.faces.push_back({7, 6, 5, 4});
  EXPECT_LT(kept_shares(pieces, turned)[0], 0.1);
  EXPECT_TRUE(verdict_of(slab, turned).failed());
  for (auto& face : turned.faces) std::reverse(face.begin(), face.end());
  EXPECT_GT(kept_shares(pieces, turned)[0], 0.9);
  EXPECT_FALSE(verdict_of(slab, turned).failed());
}

// A result of a piece is kept, its turned faces counted, or failed for what it loses: half of
// its area, more than 2 % of the faces' area truly turned against it by more than two faces, or
// a closed piece's volume outside 0.8 ... 1.25. The same along every axis, in either corner
// order and at any scale; the words name the measures that fail.
TEST(JudgementTest, APieceIsJudgedByWhatItsResultKeeps) {
  PolyMesh one_side_turned = closed_box(4);
  std::reverse(one_side_turned.faces[5].begin(), one_side_turned.faces[5].end());
  // A face turned at a sharp spot is kept and counted: here 0.25 of 96.
  const PolyMesh small_face_turned =
      joined(closed_box(4),
             PolyMesh{{{1, 1, 4}, {1, 1.5, 4}, {1.5, 1.5, 4}, {1.5, 1, 4}}, {{0, 1, 2, 3}}});
  // A patch of four quads lying just off a side and facing into the cube turns truly: 0.048
  // of the area. One such quad is a face or two, not a twist.
  PolyMesh patch = closed_box(4);
  for (const double x : {1.0, 2.1})
    for (const double y : {1.0, 2.1})
      patch = joined(
          patch,
          turned_over(PolyMesh{
              {{x, y, 4.05}, {x + 1.1, y, 4.05}, {x + 1.1, y + 1.1, 4.05}, {x, y + 1.1, 4.05}},
              {{0, 1, 2, 3}}}));
  PolyMesh bottom_only = closed_box(4);
  bottom_only.faces.resize(1);
  struct Row {
    const char* name;
    PolyMesh result;
    std::uint64_t turned_over;  // with the result kept
    const char* words;          // in what the verdict says, nullptr when kept
  };
  const std::vector<Row> rows = {
      {"the whole box", closed_box(4), 0, nullptr},
      {"a small face turned", small_face_turned, 1, nullptr},
      {"flattened", closed_box(3), 0,
       "its quads cover 0.833 of its area facing its way and keep 0.75 of its volume"},
      {"swollen", closed_box(5.5), 0, "and keep 1.38 of its volume"},
      {"one side turned", one_side_turned, 0,
       "its quads cover 0.833 of its area facing its way and keep 0.667 of its volume"},
      {"a patch turned in above it", patch, 0,
       "its quads cover 1 of its area facing its way, 0.048 of theirs turned against it"},
      {"a sixth of it", bottom_only, 0, "its quads cover 0.167 of its area facing its way"},
  };
  const auto permuted = [](Vector3 p, int axis, double scale) {
    for (int k = 0; k < axis; ++k) p = {p.y, p.z, p.x};
    return p * scale;
  };
  for (const bool reversed : {false, true}) {
    for (int axis = 0; axis < 3; ++axis) {
      for (const double scale : {1.0, 1e-3, 1e4}) {
        TriMesh cube = testing::box({4, 4, 4}, 4);
        for (Vector3& p : cube.positions) p = permuted(p, axis, scale);
        if (reversed) {
          for (Triangle& t : cube.triangles) std::swap(t[1], t[2]);
        }
        for (const Row& row : rows) {
          SCOPED_TRACE(::testing::Message() << row.name << ", axis " << axis << ", scale " << scale
                                            << (reversed ? ", inside out" : ""));
          PolyMesh result = row.result;
          for (Vector3& p : result.positions) p = permuted(p, axis, scale);
          if (reversed) result = turned_over(result);
          const PieceJudgement judged = judge_piece(cube, result);
          if (row.words == nullptr) {
            EXPECT_FALSE(judged.verdict.failed());
            EXPECT_EQ(judged.turned_over, row.turned_over);
            continue;
          }
          ASSERT_TRUE(judged.verdict.failed());
          const std::string words = verdict_words(judged.verdict, cube, 1.3 * scale);
          EXPECT_NE(words.find(row.words), std::string::npos) << words;
          // The cube's wall is thicker than the quads: none is named.
          EXPECT_EQ(words.find("wall"), std::string::npos) << words;
        }
      }
    }
  }
  // A mesh written three times on its own vertices is one surface, which a result covers once.
  const TriMesh slab = testing::box({4, 4, 0.1}, 4);
  TriMesh thrice = slab;
  for (int copy = 0; copy < 2; ++copy)
    thrice.triangles.insert(thrice.triangles.end(), slab.triangles.begin(), slab.triangles.end());
  const PolyMesh top{{{0, 0, 0.1}, {4, 0, 0.1}, {4, 4, 0.1}, {0, 4, 0.1}}, {{0, 1, 2, 3}}};
  const PolyMesh bottom{{{0, 0, 0}, {0, 4, 0}, {4, 4, 0}, {4, 0, 0}}, {{0, 1, 2, 3}}};
  EXPECT_FALSE(verdict_of(thrice, joined(top, bottom)).failed());
  // Turned across a wall thinner than the quads, the words name the wall.
  const PieceVerdict turned_in = verdict_of(slab, turned_over(joined(top, bottom)));
  ASSERT_TRUE(turned_in.failed());
  EXPECT_NE(verdict_words(turned_in, slab, 1.3).find("0.1 thick where half of it is as thin"),
            std::string::npos)
      << verdict_words(turned_in, slab, 1.3);
}

// Pieces of an assembly lie against one another: every face on a piece counts for it, and a
// face turned against one piece but lying on another's surface facing its way is not turned.
// A piece is judged alone, and only the failed one fails.
TEST(JudgementTest, PiecesOfARunAreJudgedEachAlone) {
  const std::array<Vector3, 2> sizes{{{4, 4, 4}, {4, 4, 4}}};
  const TriMesh two = testing::boxes_in_a_row(sizes, 2.0, 4);
  const std::vector<MappedMesh> pieces = two.split_into_pieces();
  ASSERT_EQ(pieces.size(), 2u);
  PolyMesh second = closed_box(4);
  for (Vector3& p : second.positions) p += Vector3{6, 0, 0};
  const RunJudgement kept = judge_run(pieces, joined(closed_box(4), second));
  EXPECT_FALSE(kept.any_failed());
  EXPECT_EQ(kept.turned_over, 0u);
  const RunJudgement flattened = judge_run(pieces, joined(closed_box(4), [&] {
                                             PolyMesh low = closed_box(2);
                                             for (Vector3& p : low.positions) p += Vector3{6, 0, 0};
                                             return low;
                                           }()));
  EXPECT_FALSE(flattened.pieces[0].failed());
  ASSERT_TRUE(flattened.pieces[1].failed());
  EXPECT_TRUE(flattened.pieces[1].flattened());
  EXPECT_NEAR(*flattened.pieces[1].volume, 0.5, 1e-9);
  // The second box left out is lost, the first kept.
  const RunJudgement half = judge_run(pieces, closed_box(4));
  EXPECT_FALSE(half.pieces[0].failed());
  EXPECT_TRUE(half.pieces[1].lost());
}

// Bodies of an assembly that cut through one another: a piece's faces inside the other body are
// hidden there, and turned over they are not turned against it; as many outside it are.
TEST(JudgementTest, FacesHiddenInsideAnotherBodyAreNoTwist) {
  const TriMesh a = testing::grid_box({4, 4, 4}, 1.0);
  const TriMesh both = testing::joined(a, a, Vector3{2, 0.5, 0.5});
  const std::vector<MappedMesh> pieces = both.split_into_pieces();
  ASSERT_EQ(pieces.size(), 2u);
  const auto turned_where = [&](auto chosen) {
    // A's faces a little inside it, as a run's lie off the surface.
    PolyMesh result = as_faces(both);
    for (std::size_t v = 0; v < a.vertex_count(); ++v)
      result.positions[v] = Vector3{2, 2, 2} + (result.positions[v] - Vector3{2, 2, 2}) * 0.99;
    std::uint64_t count = 0;
    for (std::size_t f = 0; f < a.triangle_count(); ++f) {
      const auto& t = result.faces[f];
      const Vector3 c =
          (result.positions[t[0]] + result.positions[t[1]] + result.positions[t[2]]) * (1.0 / 3.0);
      if (!chosen(c)) continue;
      std::reverse(result.faces[f].begin(), result.faces[f].end());
      ++count;
    }
    return std::pair{judge_run(pieces, result), count};
  };
  const auto inside_b = [](const Vector3& c) {
    return c.x > 2.0 && c.y > 0.5 && c.y < 4.5 && c.z > 0.5 && c.z < 4.5;
  };
  const auto [hidden, inside] = turned_where(inside_b);
  EXPECT_GT(inside, 20u);
  EXPECT_EQ(hidden.pieces[0].turned, 0.0);
  const auto [seen, outside] = turned_where([](const Vector3& c) { return c.x < 0.1; });
  EXPECT_GT(outside, 20u);
  EXPECT_TRUE(seen.pieces[0].twisted());
  EXPECT_FALSE(seen.pieces[1].failed());
}

// Pages of a book meshed as one closed surface round them fill the gaps between them: the pages
// that one part of the result joins are judged together, by the volume that part encloses.
TEST(JudgementTest, PiecesOnePartOfTheResultJoinsAreJudgedTogether) {
  const std::array<Vector3, 2> pages{{{4, 4, 0.2}, {4, 4, 0.2}}};
  TriMesh book = testing::boxes_in_a_row(pages, 0.0, 4);
  // Stack the second page 0.8 above the first.
  const std::vector<MappedMesh> apart = book.split_into_pieces();
  ASSERT_EQ(apart.size(), 2u);
  for (const std::uint32_t v : apart[1].source_vertices) book.positions[v] += Vector3{-4, 0, 1.0};
  const std::vector<MappedMesh> pieces = book.split_into_pieces();
  ASSERT_EQ(pieces.size(), 2u);
  const RunJudgement spanned = judge_run(pieces, closed_box(1.2));
  EXPECT_EQ(spanned.group[0], spanned.group[1]);
  for (const PieceVerdict& verdict : spanned.pieces) {
    EXPECT_TRUE(verdict.flattened());
    EXPECT_NEAR(*verdict.volume, 3.0, 1e-9);
  }
  PolyMesh second = closed_box(0.2);
  for (Vector3& p : second.positions) p += Vector3{0, 0, 1.0};
  const RunJudgement each = judge_run(pieces, joined(closed_box(0.2), second));
  EXPECT_NE(each.group[0], each.group[1]);
  EXPECT_FALSE(each.any_failed());
}

// A box hollowed by a copy of itself facing in, a wall of 0.04 under quads of about 0.7. A
// result whose inner top is laid across the wall (every other vertex on the outer top, its
// faces turned out, as grid lines crossing the wall lay it) fails both shells, its words naming
// the wall, though the outer top lies as near its faces as the inner one; the shells as
// written are kept, and the outer one alone leaves the inner one lost, not the body swollen.
// The same in either corner order and at other scales, judged as one run or as pieces meshed
// apart.
TEST(JudgementTest, AResultAcrossTheWallOfAHollowBodyFailsIt) {
  const TriMesh outer = testing::grid_box({4, 4, 4}, 1);
  TriMesh inner = outer;
  for (Vector3& v : inner.positions) v = Vector3{2, 2, 2} + (v - Vector3{2, 2, 2}) * 0.98;
  for (Triangle& t : inner.triangles) std::swap(t[1], t[2]);
  const TriMesh hollow = testing::joined(outer, inner, {0, 0, 0});
  TriMesh across = hollow;
  const auto on_top = [](const Vector3& p) { return p.z > 3.9 && p.z < 3.99; };
  for (std::size_t t = outer.triangle_count(); t < across.triangle_count(); ++t) {
    Triangle& tri = across.triangles[t];
    if (std::ranges::all_of(tri, [&](std::uint32_t v) { return on_top(across.positions[v]); }))
      std::swap(tri[1], tri[2]);
  }
  for (std::size_t v = outer.vertex_count(); v < across.vertex_count(); ++v) {
    Vector3& p = across.positions[v];
    if (on_top(p) && (std::lround(p.x) + std::lround(p.y)) % 2 == 1) p.z = 4;
  }
  // The piece each face was made for: the outer shell's triangles come first.
  std::vector<std::uint32_t> made_for(hollow.triangle_count(), 1);
  std::fill(made_for.begin(), made_for.begin() + outer.triangle_count(), 0);
  for (const double scale : {1.0, 1000.0, 0.001}) {
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "scale " << scale << (reversed ? ", reversed" : ""));
      TriMesh mesh = hollow, result = across;
      for (TriMesh* m : {&mesh, &result}) {
        for (Vector3& v : m->positions) v *= scale;
        if (reversed)
          for (Triangle& t : m->triangles) std::swap(t[1], t[2]);
      }
      const std::vector<MappedMesh> pieces = mesh.split_into_pieces();
      ASSERT_EQ(pieces.size(), 2u);
      EXPECT_FALSE(judge_run(pieces, as_faces(mesh)).any_failed());
      PolyMesh outer_only = as_faces(mesh);
      outer_only.faces.resize(outer.triangle_count());
      const RunJudgement one_shell = judge_run(pieces, outer_only);
      EXPECT_FALSE(one_shell.pieces[0].failed());
      EXPECT_TRUE(one_shell.pieces[1].lost());
      EXPECT_FALSE(one_shell.pieces[1].flattened());
      const RunJudgement crossed = judge_run(pieces, as_faces(result));
      for (std::uint32_t p = 0; p < 2; ++p) {
        ASSERT_TRUE(crossed.pieces[p].twisted()) << p;
        const std::string words =
            verdict_words(crossed.pieces[p], judged_wall(pieces, p), 0.7 * scale);
        EXPECT_NE(words.find("its quads turn over across its wall, " + three_figures(0.04 * scale) +
                             " thick"),
                  std::string::npos)
            << words;
      }
      const std::vector<std::optional<PieceVerdict>> apart =
          judge_hollow_bodies(pieces, as_faces(result), made_for);
      ASSERT_TRUE(apart[0] && apart[1]);
      EXPECT_TRUE(apart[0]->twisted() && apart[1]->twisted());
      const std::vector<std::optional<PieceVerdict>> kept =
          judge_hollow_bodies(pieces, as_faces(mesh), made_for);
      ASSERT_TRUE(kept[0] && kept[1]);
      EXPECT_FALSE(kept[0]->failed() || kept[1]->failed());
    }
  }
}

// A one-sided piece has no side to turn against: its result is judged by the area it keeps
// and its folds, the faces taken consistently across each edge.
TEST(JudgementTest, AOneSidedPieceIsJudgedByItsFolds) {
  const TriMesh band = testing::twisted_band(48, 4, 1);
  const PieceVerdict as_written = verdict_of(band, as_faces(band));
  EXPECT_TRUE(as_written.one_sided);
  EXPECT_FALSE(as_written.failed());
  EXPECT_DOUBLE_EQ(as_written.kept, 1.0);
  // A strip of faces flapped over onto their neighbours across the band folds.
  PolyMesh flapped = as_faces(band);
  const std::uint32_t row = 5;  // across + 1 vertices a step
  for (std::uint32_t i = 10; i < 14; ++i) {
    for (std::uint32_t j = 0; j <= 4; ++j) {
      Vector3& p = flapped.positions[i * row + j];
      const Vector3& before = band.positions[(i - 2) * row + j];
      p = before + (band.positions[9 * row + j] - before) * 0.5;
    }
  }
  const PieceVerdict folded = verdict_of(band, flapped);
  EXPECT_TRUE(folded.folds()) << folded.folded << " over " << folded.fold_edges;
  EXPECT_NE(verdict_words(folded, band, 0.1).find("of theirs folded"), std::string::npos);
}

}  // namespace
}  // namespace tessivar
