#include "src/remesher/pipeline_ops.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/geometry.h"
#include "src/mesh/orient.h"
#include "src/metrics/turned_over.h"
#include "src/thickness.h"

namespace tessivar {
namespace {

constexpr double kSmallestNormal = 2.2250738585072014e-308;

// Fewer quads than this round a closed part leave no quad tube round it.
constexpr double kLeastQuadsRound = 3.0;
// The quads round a thin part that the advice in the error asks for.
constexpr double kAdvisedQuadsRound = 4.0;
constexpr std::string_view kThinAllAlong = "the surface is thin all along";
constexpr std::string_view kOneSided = "the surface is one-sided";
constexpr std::string_view kThinQuarter = "a quarter of the surface is";

// A face fewer than this many float steps across cannot be held: each coordinate of a vertex
// placed on it rounds by up to half a step. A needle pulled along a diagonal 16 steps across
// keeps 1.01 of its area in a triangles run, 0.2 % turned; 8 steps across, 1.08 with 3 % turned.
constexpr double kLeastFloatSteps = 12.0;
// The share of the area on pieces held mostly by such faces that refuses a run: a sliver or a
// speck of a file is left to the method.
constexpr double kUnheldShare = 0.1;

// A length in a message: three figures, with an exponent past a million, where twenty digits
// of zeros would hide the size.
std::string magnitude(double value) {
  return std::abs(value) < 1e6 ? three_figures(value) : fmt::format("{:.3g}", value);
}

// The distance between floats of magnitude m and the next larger ones.
double float_step(double m) {
  if (!(m >= std::numeric_limits<float>::min())) {
    return std::numeric_limits<float>::denorm_min();
  }
  return std::ldexp(1.0, std::ilogb(m) - (std::numeric_limits<float>::digits - 1));
}

// A triangle's height over its longest side, and the float step across it in that direction
// at its coordinates measured from origin.
struct FaceWidth {
  double width = 0.0;
  double length = 0.0;
  double step = 0.0;
  double reach = 0.0;  // the largest coordinate, from origin
  Vector3 across;      // the unit direction of the width
};

FaceWidth face_width(const TriangleCorners& c, const Vector3& origin) {
  int longest = 0;
  double most = -1.0;
  for (int k = 0; k < 3; ++k) {
    const double l = squared_norm(c[(k + 1) % 3] - c[k]);
    if (l > most) {
      most = l;
      longest = k;
    }
  }
  // Measured from the end of the longest side next to the shortest: along a needle the
  // offsets stay as small as the width instead of cancelling at the length of the needle.
  Vector3 q = c[longest], r = c[(longest + 1) % 3];
  const Vector3& p = c[(longest + 2) % 3];
  if (squared_norm(p - r) < squared_norm(p - q)) std::swap(q, r);
  FaceWidth face;
  face.length = std::sqrt(most);
  const Vector3 along = normalized(r - q);
  const Vector3 side = p - q;
  const Vector3 across = side - dot(side, along) * along;
  face.width = norm(across);
  const Vector3 u = normalized(across);
  face.across = u;
  for (int i = 0; i < 3; ++i) {
    double m = 0.0;
    for (const Vector3& corner : c) m = std::max(m, std::abs(corner[i] - origin[i]));
    face.reach = std::max(face.reach, m);
    face.step += std::abs(u[i]) * float_step(m);
  }
  return face;
}

// The points of a piece furthest along each of 13 directions and against them (the axes, the
// diagonals of the square sides and of the cube): the piece is at least as wide as they are.
std::vector<Vector3> extreme_points(std::span<const Vector3> points) {
  std::vector<Vector3> extremes;
  if (points.empty()) return extremes;
  for (int x = -1; x <= 1; ++x) {
    for (int y = -1; y <= 1; ++y) {
      for (int z = -1; z <= 1; ++z) {
        // One of each opposite pair: the first nonzero component positive.
        const bool first = x > 0 || (x == 0 && (y > 0 || (y == 0 && z > 0)));
        if (!first) continue;
        const Vector3 d{double(x), double(y), double(z)};
        const auto below = [&](const Vector3& a, const Vector3& b) {
          return dot(a, d) < dot(b, d);
        };
        const auto [least, most] = std::minmax_element(points.begin(), points.end(), below);
        extremes.push_back(*least);
        extremes.push_back(*most);
      }
    }
  }
  return extremes;
}

bool held_by_floats(const FaceWidth& face) { return face.width >= kLeastFloatSteps * face.step; }

bool contains(std::span<const std::uint32_t> set, std::uint32_t key) {
  return std::find(set.begin(), set.end(), key) != set.end();
}

}  // namespace

double asked_edge_length(const SizeTarget& target, double area) {
  if (const auto* count = std::get_if<QuadCountTarget>(&target)) {
    return count->quads == 0 ? std::nan("") : std::sqrt(area / static_cast<double>(count->quads));
  }
  if (const auto* edge = std::get_if<EdgeLengthTarget>(&target)) {
    return edge->length > 0.0 && std::isfinite(edge->length) ? edge->length : std::nan("");
  }
  const auto& range = std::get<QuadSizeTarget>(target);
  const bool valid =
      range.smallest > 0.0 && std::isfinite(range.largest) && range.largest >= range.smallest;
  return valid ? std::sqrt(range.largest * range.smallest) : std::nan("");
}

std::vector<std::uint32_t> check_turned_over_faces(const TriMesh& input, const Bvh& input_index,
                                                   const PolyMesh& result) {
  const double diagonal = std::max(bounding_box_diagonal(input.positions), kSmallestNormal);
  return find_turned_over_faces(input, input_index, result, diagonal);
}

std::uint64_t count_turned_over_faces(const TriMesh& input, const Bvh& input_index,
                                      const PolyMesh& result) {
  return check_turned_over_faces(input, input_index, result).size();
}

std::optional<TargetSizes> make_target_sizes(const WorkSurface& surface,
                                             std::span<const double> target_lengths, double wanted,
                                             double most) {
  const double mean = surface.mesh.edge_length_stats().mean;
  if (!(std::isfinite(mean) && mean > 0.0)) return std::nullopt;
  if (target_lengths.size() != surface.mesh.vertex_count()) return std::nullopt;

  std::vector<double> sizes(target_lengths.size());
  bool needed = false;
  double floor = 1.0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    sizes[i] = std::clamp(target_lengths[i] / mean, kSmallestNormal, 1.0);
    if (sizes[i] < 0.75) needed = true;
    if (sizes[i] < floor) floor = sizes[i];  // NaN never lowers it
  }
  if (!needed) return std::nullopt;

  const std::span<const double> areas = surface.areas;
  auto estimate = [&](double x) {
    double weighted = 0.0, total = 0.0;
    for (std::size_t i = 0; i < sizes.size() && i < areas.size(); ++i) {
      if (std::isnan(sizes[i]) || std::isnan(areas[i])) continue;
      const double s = std::max(sizes[i], x);
      weighted += areas[i] / (s * s);
      total += areas[i];
    }
    return wanted * weighted / total;
  };
  if (estimate(floor) > most) {
    double lo = floor, hi = 1.0;
    for (int i = 0; i < 40; ++i) {
      const double mid = (lo + hi) / 2.0;
      if (estimate(mid) > most) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    floor = hi;
  }
  if (floor >= 0.75) return std::nullopt;

  for (double& s : sizes) {
    if (s < floor) s = floor;
  }
  TargetSizes targets;
  targets.mesh = surface.mesh;
  targets.index = Bvh::from_mesh(targets.mesh);
  targets.factors = std::move(sizes);
  return targets;
}

std::optional<ThinPieceNeed> thin_piece_quads(std::uint64_t piece, const TriMesh& piece_mesh,
                                              std::optional<std::uint64_t> quads_wanted,
                                              double reference_length,
                                              const RemeshSettings& settings) {
  if (!quads_wanted || *quads_wanted == 0) return std::nullopt;
  const double q = static_cast<double>(*quads_wanted);
  const double area = surface_area(piece_mesh);
  const double c = std::max(settings.quads_around, 4.0);
  const double d = std::sqrt(area / q);
  double g = thin_piece_girth(piece_mesh, c * d) / c;
  const double least = reference_length / 16.0;
  if (!std::isnan(least) && !(least < g)) g = least;
  if (std::isnan(g) || !(g < d)) return std::nullopt;
  const std::uint64_t needed = saturating_count(std::ceil(area / (g * g)));
  if (!(*quads_wanted < needed)) return std::nullopt;
  return ThinPieceNeed{piece, *quads_wanted, needed};
}

Result<void> check_thick_enough(const TriMesh& mesh, double length) {
  return check_thick_enough(mesh, length, length);
}

Result<void> check_thick_enough(const TriMesh& mesh, double length, double cell) {
  if (!(length > 0.0) || !std::isfinite(length)) return {};
  // The rays reach far enough to tell any part that three quads would not go round.
  const double girth = thin_piece_girth(mesh, kAdvisedQuadsRound * length);
  if (!(girth < kLeastQuadsRound * length)) return {};
  // Quads cut from larger cells close round the part only as the cells do.
  const bool cut = cell > length && std::isfinite(cell);
  const double advised = girth / kAdvisedQuadsRound * (cut ? length / cell : 1.0);
  // The size is the measure's, no count: a count of quads that size may still not close round
  // the part (overlapping struts, a spike), or take minutes.
  return std::unexpected(Error::invalid_parameters(fmt::format(
      "{}, {} round: fewer than {} quads of {} go round it; {} {}round take quads of {} or less",
      kThinAllAlong, three_figures(girth), format_real(kLeastQuadsRound), three_figures(length),
      format_real(kAdvisedQuadsRound), cut ? "cells of its lattice " : "",
      three_figures(advised))));
}

std::string thin_quarter_words(const TriMesh& mesh, double length) {
  if (!(length > 0.0) || !std::isfinite(length)) return {};
  const double girth = thin_piece_girth(mesh, kAdvisedQuadsRound * length, 0.25);
  if (!(girth < kAdvisedQuadsRound * length)) return {};
  return fmt::format(
      "{} {} round or thinner: fewer than {} quads of {} go round it; {} round take quads of {} or "
      "less",
      kThinQuarter, three_figures(girth), format_real(kAdvisedQuadsRound), three_figures(length),
      format_real(kAdvisedQuadsRound), three_figures(girth / kAdvisedQuadsRound));
}

Error held_only_finer(const TriMesh& mesh, double length, double held, std::uint64_t made,
                      std::uint64_t most) {
  const std::string holds =
      fmt::format("this method's quads first hold it at {}, {} of them, over the {} a run may make",
                  three_figures(held), made, most);
  const double girth = thin_piece_girth(mesh, kAdvisedQuadsRound * length);
  if (!(girth < kLeastQuadsRound * length)) return Error::invalid_parameters(holds);
  return Error::invalid_parameters(
      fmt::format("{}, {} round: fewer than {} quads of {} go round it; {}", kThinAllAlong,
                  three_figures(girth), format_real(kLeastQuadsRound), three_figures(length),
                  holds));
}

std::optional<std::string> one_sided_words(const TriMesh& mesh) {
  const std::vector<std::uint32_t> patch = one_sided_patch(mesh);
  if (patch.empty()) return std::nullopt;
  // A connected surface without a front has 2 - crosscaps - borders as its Euler
  // characteristic: at 0, one crosscap and a border is a Moebius band, two and none a Klein
  // bottle. A surface joined at an edge or a vertex of more sheets is named by none.
  PolyMesh surface{.positions = mesh.positions, .faces = {}};
  for (const std::uint32_t t : patch)
    surface.faces.push_back({mesh.triangles[t][0], mesh.triangles[t][1], mesh.triangles[t][2]});
  surface.drop_unused_vertices();
  const PolyMeshStatistics statistics = surface.statistics();
  const auto euler = static_cast<std::int64_t>(statistics.vertices) -
                     static_cast<std::int64_t>(statistics.edges) +
                     static_cast<std::int64_t>(statistics.faces);
  std::string named;
  if (statistics.non_manifold_edges == 0) {
    if (euler == 0) {
      named = statistics.border_edges > 0 ? " (a Moebius band)" : " (a Klein bottle)";
    } else if (statistics.border_edges == 0) {
      named = " (a closed surface)";
    }
  }
  return fmt::format(
      "a loop of its triangles comes back turned over{}, so they cannot be turned to agree", named);
}

Result<void> check_two_sided(const TriMesh& mesh) {
  const std::optional<std::string> words = one_sided_words(mesh);
  if (!words) return {};
  return std::unexpected(Error::invalid_mesh(
      fmt::format("{}: {}", kOneSided, *words)));
}

bool shape_refusal(const Error& error) {
  const std::string& text = error.text();
  switch (error.kind()) {
    case Error::InvalidParameters:
      return text.starts_with(kThinAllAlong) ||
             text.find(" would be lost at ") != std::string::npos ||
             text.find(kThinQuarter) != std::string::npos ||
             text.find("this method's quads first hold it") != std::string::npos;
    case Error::InvalidMesh:
      return text.starts_with(kOneSided);
    case Error::NumericalFailure:
      return text.find(" thick where half of it is as thin") != std::string::npos;
    default:
      return false;
  }
}

bool thin_surface_refusal(const Error& error) {
  return error.kind() == Error::InvalidParameters && error.text().starts_with(kThinAllAlong);
}

Result<void> check_not_too_thin(const TriMesh& mesh, const RemeshSettings& settings) {
  return check_thick_enough(mesh, asked_edge_length(settings.size_target, surface_area(mesh)));
}

Result<void> check_held_by_floats(const TriMesh& mesh) {
  if (!mesh.validate()) return {};
  Vector3 low = mesh.positions.front(), high = low;
  for (const Vector3& v : mesh.positions) {
    low = {std::min(low.x, v.x), std::min(low.y, v.y), std::min(low.z, v.z)};
    high = {std::max(high.x, v.x), std::max(high.y, v.y), std::max(high.z, v.z)};
  }
  const Vector3 centre = 0.5 * low + 0.5 * high;
  double total = 0.0, unheld = 0.0, unheld_centred = 0.0;
  FaceWidth example;
  double example_area = -1.0;
  for (const MappedMesh& piece : mesh.split_into_pieces()) {
    const std::vector<Vector3> hull = extreme_points(piece.mesh.positions);
    // A narrow face of a wide piece (a facet of a fine can) is held: its quads span the piece.
    const auto held = [&](FaceWidth face, const Vector3& q) {
      if (held_by_floats(face)) return true;
      double least = 0.0, most = 0.0;
      for (const Vector3& p : hull) {
        const double along = dot(p - q, face.across);
        least = std::min(least, along);
        most = std::max(most, along);
      }
      face.width = std::max(face.width, most - least);
      return held_by_floats(face);
    };
    double area = 0.0, lost = 0.0, lost_centred = 0.0;
    FaceWidth widest;
    double widest_area = -1.0;
    for (std::uint32_t t = 0; t < piece.mesh.triangle_count(); ++t) {
      const TriangleCorners c = piece.mesh.triangle_corners(t);
      const FaceWidth face = face_width(c, {});
      const double face_area = face.width * face.length / 2;
      if (!(face_area > 0.0)) continue;
      area += face_area;
      if (held(face, c[0])) continue;
      lost += face_area;
      if (!held(face_width(c, centre), c[0])) lost_centred += face_area;
      if (face_area > widest_area) {
        widest = face;
        widest_area = face_area;
      }
    }
    total += area;
    // A piece is lost where most of it cannot be held.
    if (!(2 * lost > area)) continue;
    unheld += area;
    if (2 * lost_centred > area) unheld_centred += area;
    if (widest_area > example_area) {
      example = widest;
      example_area = widest_area;
    }
  }
  if (!(unheld > kUnheldShare * total)) return {};
  const bool centring_holds = !(unheld_centred > kUnheldShare * total);
  const std::string share = three_figures(unheld / total);
  return std::unexpected(Error::invalid_mesh(fmt::format(
      "{} of its area lies on faces narrower than {} float steps across: one {} wide reaches {} "
      "from the origin, where a float step across it is {}; {}",
      share == "1" ? std::string("all") : share, format_real(kLeastFloatSteps),
      magnitude(example.width), magnitude(example.reach), magnitude(example.step),
      centring_holds
          ? "float positions cannot hold a mesh of it there, centred on the origin they can"
          : "float positions cannot hold a mesh of it, so no method meshes it")));
}

bool line_missed_by_mesh(std::span<const Segment> line, const PolyMesh& result,
                         double squared_reach) {
  std::vector<TriangleCorners> segments;
  segments.reserve(line.size());
  for (const Segment& s : line) segments.push_back({s[0], s[1], s[1]});
  const Bvh index = Bvh::build(std::move(segments));
  std::vector<char> marked(result.vertex_count(), 0);
  for (std::size_t v = 0; v < result.vertex_count(); ++v) {
    const ClosestPoint c = index.closest_point(result.positions[v]);
    marked[v] = c.found && c.squared_distance <= squared_reach;
  }
  for (const auto& face : result.faces) {
    for (std::size_t k = 0; k < face.size(); ++k) {
      const std::uint32_t a = face[k], b = face[(k + 1) % face.size()];
      TESSIVAR_CHECK(a < marked.size() && b < marked.size(), "a face names a missing vertex");
      if (marked[a] && marked[b]) return false;
    }
  }
  return true;
}

bool passes_set_filter(std::span<const std::uint32_t> first, std::span<const std::uint32_t> second,
                       std::uint32_t key) {
  if (first.empty()) return true;
  if (contains(first, key)) return contains(second, key);
  return true;
}

std::vector<Segment> segments_of_edges(std::span<const VertexPair> edges,
                                       std::span<const Vector3> positions) {
  std::vector<Segment> segments;
  segments.reserve(edges.size());
  for (const VertexPair& e : edges) {
    TESSIVAR_CHECK(e[0] < positions.size() && e[1] < positions.size(),
                   "an edge names a missing vertex");
    segments.push_back({positions[e[0]], positions[e[1]]});
  }
  return segments;
}

}  // namespace tessivar
