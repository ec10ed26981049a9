/*
 * Draws straight lines and smooth curves on a triangle mesh by unfolding each triangle onto the
 * next. Everything rests on walk_into: exp is a single walk, log repeats walks and corrects its
 * launch vector by the miss, and trace develops a cubic curve in the start's tangent plane and
 * follows it with short walks that carry the frame along. The members at, along and lay then work
 * on the traced segments of a polyline. All of them read the normals, the opposite corners and the
 * search index that from_mesh derives, so these must stay in step with the mesh.
 */
#include "src/surface.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "src/error.h"
#include "src/geometry.h"
#include "src/mesh/topology.h"

namespace tessivar {
namespace {

// A walk gives up after this many triangles, the start included: a count that fits 16 bits.
constexpr std::uint32_t kMostTrianglesEntered = 65536;
constexpr int kMostTinySteps = 64;
constexpr int kMostLogWalks = 40;
constexpr int kMostTraceAttempts = 40;
// However long a traced curve is, the walks of one attempt never enter more triangles than this
// (which also bounds the points an attempt keeps).
constexpr std::uint64_t kMostAttemptCrossings = std::uint64_t{1} << 18;

// A unit quaternion (w, q) as a turn of vectors.
struct Turn {
  double w = 1.0;
  Vector3 q;

  // The product q v q* written out; it keeps lengths only while w² + |q|² = 1.
  Vector3 operator()(const Vector3& v) const {
    return v * (w * w - squared_norm(q)) + q * (2.0 * dot(q, v)) + cross(q, v) * (2.0 * w);
  }
};

Turn turn_about(const Vector3& unit_axis, double angle) {
  return {std::cos(0.5 * angle), unit_axis * std::sin(0.5 * angle)};
}

// The turn that takes unit normal a onto unit normal b.
Turn rotation_between_normals(const Vector3& a, const Vector3& b) {
  const double d = dot(a, b);
  if (d > 0.9999999999999996) return {};
  // For opposite normals the cross product vanishes and gives no axis, so a half turn about a
  // tangent vector of a is used.
  if (d < -0.9999999999999996) return {6.123233995736766e-17, tangent_frame(a).e1};
  const Vector3 q = cross(a, b);
  // (1 + d, a × b) points along the half-angle quaternion, so no trigonometry is needed. For
  // perpendicular normals d = 0 and both parts have length 1/√2, a quarter turn.
  const double length = std::sqrt((1.0 + d) * (1.0 + d) + squared_norm(q));
  return {(1.0 + d) / length, q * (1.0 / length)};
}

Vector3 in_plane(const Vector3& v, const Vector3& n) { return v - n * dot(v, n); }

// walk_straight, appending its crossings to a list the caller keeps. With an allowance, every
// triangle entered uses up one, and the walk stops (stopped) when none is left.
StraightWalk walk_into(const Surface& s, const SurfacePoint& start, const Vector3& direction,
                       Vector3 carry, double length, std::vector<SurfacePoint>& crossings,
                       std::uint64_t* allowance = nullptr) {
  TESSIVAR_CHECK(start.triangle < s.mesh.triangle_count(), "a walk starts off the surface");
  // A negative or NaN length becomes 0, and the walk ends where it starts.
  double remaining = length > 0.0 ? length : 0.0;
  std::uint32_t t = start.triangle;
  Vector3 n = s.normals[t];
  Vector3 dir = normalized(in_plane(direction, n));
  Vector3 p = start.position;
  const Vector3 zero{};
  int tiny = 0;
  std::uint32_t entered = 1;
  StraightWalk walk;
  for (;;) {
    if (!(remaining > 0.0) || dir == zero) break;
    const auto corners = s.mesh.triangle_corners(t);
    int exit = -1;
    double nearest = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
      // Side × normal points out of the triangle within its plane. The walk leaves through the
      // side whose line it reaches first.
      const Vector3 m = cross(corners[(k + 1) % 3] - corners[k], n);
      const double m_length = norm(m);
      if (m_length == 0.0) continue;
      const Vector3 outward = m * (1.0 / m_length);
      const double speed = dot(dir, outward);
      // Drops sides that run parallel to the walk or lie behind it, among them the side just
      // entered through.
      if (!(speed > 1e-14)) continue;
      // Rounding can put p slightly past a side; the clamp stops the walk from stepping backwards.
      const double way = std::max(dot(corners[k] - p, outward) / speed, 0.0);
      if (way < nearest) {
        nearest = way;
        exit = k;
      }
    }
    if (exit < 0) break;
    // A walk that ends exactly on a side stays in the triangle it is in.
    if (remaining <= nearest) {
      p += dir * remaining;
      break;
    }
    p += dir * nearest;
    const std::uint32_t across = s.opposite[3 * t + static_cast<std::uint32_t>(exit)];
    if (across == kNoIndex) {
      walk.stopped = true;
      break;
    }
    // Near a vertex a walk can pass many triangles without getting on; only an unbroken run of
    // such crossings stops it.
    tiny = nearest <= 1e-12 ? tiny + 1 : 0;
    if (tiny > kMostTinySteps) {
      walk.stopped = true;
      break;
    }
    // Charged before entering, so a walk may finish on its last unit and is stopped only when it
    // needs one more.
    if (allowance != nullptr) {
      if (*allowance == 0) {
        walk.stopped = true;
        break;
      }
      --*allowance;
    }
    const std::uint32_t next = across / 3;
    const Vector3& n2 = s.normals[next];
    const Vector3 edge = normalized(corners[(exit + 1) % 3] - corners[exit]);
    // Unfold about the shared edge: the turn that lays the old plane onto the new one.
    const Turn unfold = turn_about(edge, std::atan2(dot(edge, cross(n, n2)), dot(n, n2)));
    // Projecting again after the turn keeps rounding from lifting the direction out of the new
    // plane.
    dir = normalized(in_plane(unfold(dir), n2));
    // carry takes the same turn as dir, so its angle to the path is preserved from triangle to
    // triangle.
    carry = unfold(carry);
    // The crossing is stored in the triangle being entered, not the one being left.
    crossings.push_back(barycentric_in_triangle(s, next, p));
    remaining -= nearest;
    t = next;
    n = n2;
    if (++entered >= kMostTrianglesEntered) break;
  }
  walk.end = barycentric_in_triangle(s, t, p);
  walk.carried = normalized(in_plane(carry, n));
  // Built the same way as e2 in tangent_frame, so coordinates in (e1, e2) at the start can be read
  // in (carried, carried_side) at the end.
  walk.carried_side = cross(n, walk.carried);
  return walk;
}

// Coordinates in the tangent plane at a curve's start, with that start as origin.
struct Plane2 {
  double x = 0.0;
  double y = 0.0;
};

Plane2 operator+(Plane2 a, Plane2 b) { return {a.x + b.x, a.y + b.y}; }
Plane2 operator-(Plane2 a, Plane2 b) { return {a.x - b.x, a.y - b.y}; }
Plane2 operator*(double s, Plane2 a) { return {s * a.x, s * a.y}; }
double length2(Plane2 a) { return std::sqrt(a.x * a.x + a.y * a.y); }

// Steps of the developed curve: about one per step length along its control polygon.
std::uint64_t trace_steps(Plane2 c1, Plane2 c3, Plane2 d2, double step) {
  // The legs are those of the polygon 0, c1, c3 + d2, c3. With a total leg length of 10 and a step
  // of 0.5 this gives 1.5 × 10 / 0.5 = 30 steps; very short curves still get 8.
  const double k = std::ceil(1.5 * (length2(c1) + length2(c3 + d2 - c1) + length2(d2)) / step);
  return std::clamp<std::uint64_t>(saturating_count(k), 8, 4096);
}

// Triangles the walks of one attempt may enter: a few per step, and enough for a curve that
// passes every triangle several times. Only a curve far longer than the surface is cut short.
std::uint64_t attempt_allowance(std::uint64_t steps, std::size_t triangles) {
  // 100 steps on 1000 triangles allow 400 + 8000 = 8400 crossings; on 100000 triangles the cap of
  // 262144 applies.
  return std::min<std::uint64_t>(4 * steps + 8 * std::uint64_t{triangles}, kMostAttemptCrossings);
}

}  // namespace

std::size_t Polyline::segment_count() const {
  // Three closed points make three segments, the last leading back to the first; open, they make
  // two. A single point makes none either way.
  if (closed && points.size() >= 2) return points.size();
  return points.empty() ? 0 : points.size() - 1;
}

TangentFrame tangent_frame(const Vector3& n) {
  const double s =
      std::isnan(n.z) ? std::numeric_limits<double>::quiet_NaN() : (std::signbit(n.z) ? -1.0 : 1.0);
  // s has the sign of n.z, so for a unit normal the divisor is at least 1 in size, even at n.z =
  // -1. For n = (0, 0, 1), a is -1/2, e1 is (0, 1, 0) and e2 is (-1, 0, 0).
  const double a = -1.0 / (s + n.z);
  const Vector3 e1{n.x * n.y * a, s + n.y * n.y * a, -n.y};
  return {e1, cross(n, e1)};
}

Surface Surface::from_mesh(TriMesh mesh) {
  Surface s;
  s.opposite = opposite_corners(mesh).opposite;
  s.index = Bvh::from_mesh(mesh);
  s.normals = triangle_unit_normals(mesh, 0, static_cast<std::uint32_t>(mesh.triangle_count()));
  // Moved last, because the three tables above are computed from mesh.
  s.mesh = std::move(mesh);
  return s;
}

SurfacePoint barycentric_in_triangle(const Surface& surface, std::uint32_t triangle,
                                     const Vector3& point) {
  const auto [p0, p1, p2] = surface.mesh.triangle_corners(triangle);
  const Vector3 e1 = p1 - p0;
  const Vector3 e2 = p2 - p0;
  const Vector3 w = point - p0;
  const double d11 = dot(e1, e1);
  const double d12 = dot(e1, e2);
  const double d22 = dot(e2, e2);
  const double det = d11 * d22 - d12 * d12;
  // position keeps the point as given, even off the plane, while the coordinates describe its
  // projection and are not clamped to the triangle. A triangle with almost no area keeps 0, 0.
  SurfacePoint out{0.0, 0.0, point, triangle};
  if (std::abs(det) > 1e-300) {
    out.bary1 = (d22 * dot(w, e1) - d12 * dot(w, e2)) / det;
    out.bary2 = (d11 * dot(w, e2) - d12 * dot(w, e1)) / det;
  }
  return out;
}

StraightWalk walk_straight(const Surface& surface, const SurfacePoint& start,
                           const Vector3& direction, const Vector3& carry, double length) {
  std::vector<SurfacePoint> crossings;
  StraightWalk walk = walk_into(surface, start, direction, carry, length, crossings);
  walk.crossings = std::move(crossings);
  return walk;
}

std::optional<SurfacePoint> Surface::locate(const Vector3& point,
                                            const std::optional<Vector3>& facing) const {
  ClosestPoint hit;
  if (facing) {
    const Vector3 f = normalized(*facing);
    // Accepts triangles whose normal is up to about 101 degrees from facing, so on a thin part the
    // search does not jump to the far side.
    hit = index.closest_point_where(point, std::numeric_limits<double>::infinity(),
                                    [&](std::uint32_t t) { return dot(normals[t], f) >= -0.2; });
  } else {
    hit = index.closest_point(point);
  }
  if (!hit.found) return std::nullopt;
  return barycentric_in_triangle(*this, hit.triangle, hit.point);
}

SurfacePoint Surface::exp(const SurfacePoint& start, const Vector3& vector) const {
  const TangentFrame frame = tangent_frame(normals[start.triangle]);
  std::vector<SurfacePoint> crossings;
  // The length of the vector is the distance walked. The carried frame is not used here; walk_into
  // merely needs one.
  return walk_into(*this, start, vector, frame.e1, norm(vector), crossings).end;
}

Vector3 log_initial_guess(const Surface& surface, const SurfacePoint& start, const Vector3& target,
                          const Vector3& middle) {
  const Vector3& n = surface.normals[start.triangle];
  const Vector3 c = target - start.position;
  const Vector3 c_flat = in_plane(c, n);
  // If at least half of the chord lies in the tangent plane, its flattened direction is used at
  // full chord length: with normal z, the chord (3, 0, 4) gives (5, 0, 0). A steeper chord says
  // little about direction, so the guess aims at the surface point nearest middle and adds up the
  // two chords through it.
  if (norm(c_flat) >= 0.5 * norm(c)) return normalized(c_flat) * norm(c);
  const ClosestPoint q = surface.index.closest_point(middle);
  if (!q.found) return c_flat;
  const Vector3 l = q.point - start.position;
  return normalized(in_plane(l, n)) * (norm(l) + distance(target, q.point));
}

Vector3 Surface::log(const SurfacePoint& from, const SurfacePoint& to) const {
  const Vector3& a = from.position;
  const Vector3& b = to.position;
  // Coinciding points have no direction to aim along.
  if (squared_norm(b - a) == 0.0) return {};
  const TangentFrame frame = tangent_frame(normals[from.triangle]);
  Vector3 guess = log_initial_guess(*this, from, b, (a + b) * 0.5);
  Vector3 answer = guess;
  const double tolerance = 1e-9 * distance(a, b);
  double previous = std::numeric_limits<double>::infinity();
  std::vector<SurfacePoint> crossings;
  for (int attempt = 0; attempt < kMostLogWalks; ++attempt) {
    crossings.clear();
    const StraightWalk w = walk_into(*this, from, guess, frame.e1, norm(guess), crossings);
    const Vector3& e = w.end.position;
    const double miss = distance(b, e);
    // answer changes only when a walk lands closer, so a correction that overshoots ends the
    // search with the best vector so far.
    if (miss >= previous) break;
    answer = guess;
    previous = miss;
    if (miss <= tolerance) break;
    // The miss read in the frame carried to the walk's end, added in the start frame.
    const Vector3 m = normalized(in_plane(b - e, normals[w.end.triangle])) * miss;
    guess += frame.e2 * dot(m, w.carried_side) + frame.e1 * dot(m, w.carried);
  }
  return answer;
}

std::vector<double> arclength_table(std::span<const SurfacePoint> points) {
  std::vector<double> table;
  table.reserve(points.size());
  double sum = 0.0;
  // The first entry is 0 and the table is as long as the points, so entry i belongs to point i.
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i > 0) sum += distance(points[i - 1].position, points[i].position);
    table.push_back(sum);
  }
  return table;
}

TracedCurve Surface::trace(const ControlPoint& a, const ControlPoint& b, double step) const {
  const Vector3& p0 = a.point.position;
  const Vector3& p3 = b.point.position;
  const Vector3& n_a = normals[a.point.triangle];
  const Vector3& n_b = normals[b.point.triangle];
  const TangentFrame frame = tangent_frame(n_a);
  // Keeps the tolerance and the tear limit above zero when both ends coincide.
  const double floor = std::max(distance(p0, p3), 1e-300);
  const double tolerance = 1e-9 * floor;
  const auto to_plane = [](const Vector3& v, const Vector3& x, const Vector3& y) {
    return Plane2{dot(v, x), dot(v, y)};
  };
  const Vector3 handle_b = in_plane(b.handle_in, n_b);

  // The midpoint of a cubic with these ends and handles: (p0 + 3(p0 + h) + 3(p3 + k) + p3) / 8 is
  // half of p0 + p3 plus 3/8 of h + k, for handles h and k.
  const Vector3 middle = (p0 + p3) * 0.5 + (a.handle_out + b.handle_in) * 0.375;
  const Vector3 guess = log_initial_guess(*this, a.point, p3, middle);
  const Plane2 c1 = to_plane(a.handle_out, frame.e1, frame.e2);
  Plane2 c3 = to_plane(guess, frame.e1, frame.e2);
  // The end handle lives in the plane at b, so it is first turned into the start plane; later
  // attempts replace this estimate.
  Plane2 d2 = to_plane(rotation_between_normals(n_b, n_a)(handle_b), frame.e1, frame.e2);
  const std::uint64_t steps = trace_steps(c1, c3, d2, step);
  const std::uint64_t allowance_per_attempt = attempt_allowance(steps, mesh.triangle_count());
  // Set when an attempt ran out of its allowance: the trace ends there and is torn.
  bool cut_short = false;

  std::vector<SurfacePoint> list;
  std::vector<SurfacePoint> best_list;
  bool best_found = false;
  bool best_stopped = false;
  double best_miss = 0.0;
  Vector3 best_miss_vector;
  int without_gain = 0;
  for (int attempt = 0; attempt < kMostTraceAttempts; ++attempt) {
    const Plane2 c2 = c3 + d2;
    list.clear();
    list.push_back(a.point);
    SurfacePoint current = a.point;
    Vector3 u = frame.e1, v = frame.e2;
    bool stopped = false;
    Plane2 previous;
    std::uint64_t allowance = allowance_per_attempt;
    for (std::uint64_t i = 1; i <= steps; ++i) {
      const double t = static_cast<double>(i) / static_cast<double>(steps);
      const double s = 1.0 - t;
      // The term of the first control point is missing because that point is the origin.
      const Plane2 q = (3.0 * s * s * t) * c1 + (3.0 * s * t * t) * c2 + (t * t * t) * c3;
      const Plane2 delta = q - previous;
      previous = q;
      if (delta.x == 0.0 && delta.y == 0.0) continue;
      const StraightWalk w =
          walk_into(*this, current, u * delta.x + v * delta.y, u, length2(delta), list, &allowance);
      list.push_back(w.end);
      current = w.end;
      u = w.carried;
      v = w.carried_side;
      stopped = stopped || w.stopped;
      // Reaching zero counts as run out, even if the walk just finished with its last unit.
      if (allowance == 0) {
        cut_short = true;
        break;
      }
    }
    const Vector3 miss_vector = p3 - current.position;
    const double miss = norm(miss_vector);
    // Attempts need not improve steadily, so the closest one is kept. Two attempts without gain
    // are tolerated and a third ends the search.
    if (!best_found || best_miss > miss) {
      best_found = true;
      std::swap(best_list, list);
      best_stopped = stopped;
      best_miss = miss;
      best_miss_vector = miss_vector;
      without_gain = 0;
    } else if (without_gain >= 2) {
      break;
    } else {
      ++without_gain;
    }
    if (miss <= tolerance || cut_short) break;
    // Aim the next attempt: move the developed end by the miss, read in the frame carried to
    // where this attempt ended, and turn the end handle into the plane found there.
    const Vector3 m = normalized(in_plane(miss_vector, normals[current.triangle])) * miss;
    c3 = c3 + Plane2{dot(m, u), dot(m, v)};
    std::vector<SurfacePoint> scratch;
    // Walks the miss from the reached end to find which plane the target probably lies in; the
    // frame carried there is the one in which the handle must be read.
    const StraightWalk w = walk_into(*this, current, m, u, miss, scratch, &allowance);
    if (allowance == 0) {
      cut_short = true;
      break;
    }
    const Vector3 h = rotation_between_normals(n_b, normals[w.end.triangle])(handle_b);
    d2 = {dot(h, w.carried), dot(h, w.carried_side)};
  }

  TracedCurve out;
  // A miss of up to 1% of the straight distance between the ends is smoothed out below; a larger
  // one is reported as torn.
  out.torn = cut_short || best_stopped || best_miss > 0.01 * floor;
  out.points = std::move(best_list);
  if (!out.torn && best_miss > tolerance) {
    // Slide the points onto the target, each by its share of the arclength.
    const std::vector<double> s = arclength_table(out.points);
    const double total = std::max(s.back(), 1e-300);
    std::vector<SurfacePoint> scratch;
    std::uint64_t allowance = allowance_per_attempt;
    for (std::size_t i = 0; i < out.points.size(); ++i) {
      const Vector3& n = normals[out.points[i].triangle];
      scratch.clear();
      // The share grows from nothing at the first point to the full miss at the last; a point
      // halfway along moves by half of it.
      out.points[i] = walk_into(*this, out.points[i], in_plane(best_miss_vector, n),
                                tangent_frame(n).e1, s[i] / total * best_miss, scratch, &allowance)
                          .end;
      if (allowance == 0) {
        out.torn = true;
        break;
      }
    }
  }
  // The curve ends exactly on b even when torn. The list holds at least the start, so back()
  // exists; if no step moved, that single point becomes b.
  out.points.back() = b.point;
  return out;
}

std::optional<SurfacePoint> Surface::at(const Polyline& polyline, std::uint64_t segment,
                                        double fraction, double step) const {
  const std::size_t count = polyline.points.size();
  if (segment >= polyline.segment_count()) return std::nullopt;
  const TracedCurve traced =
      trace(polyline.points[segment], polyline.points[(segment + 1) % count], step);
  const auto& points = traced.points;
  if (points.size() == 1) return points.front();
  const std::vector<double> s = arclength_table(points);
  const double f = std::clamp(fraction, 0.0, 1.0) * s.back();
  // With s = {0, 2, 5} and fraction 0.6, f is 3, g is 2, and the point lies 1/3 of the way from
  // points[1] to points[2].
  const auto g = static_cast<std::size_t>(std::lower_bound(s.begin(), s.end(), f) - s.begin());
  const std::size_t j = g == 0 ? 1 : std::min(g, points.size() - 1);
  const double span = s[j] - s[j - 1];
  const double t = span > 0.0 ? (f - s[j - 1]) / span : 0.0;
  const Vector3 x = points[j - 1].position * (1.0 - t) + points[j].position * t;
  // The chord between two points can leave the surface, so x is put back on it, with the normal of
  // the earlier point choosing the side.
  return locate(x, normals[points[j - 1].triangle]);
}

std::optional<std::pair<std::uint64_t, double>> Surface::along(const Polyline& polyline,
                                                               const Vector3& query,
                                                               double step) const {
  const std::size_t count = polyline.points.size();
  std::optional<std::pair<std::uint64_t, double>> result;
  double best = std::numeric_limits<double>::infinity();
  bool found = false;
  for (std::size_t i = 0; i < polyline.segment_count(); ++i) {
    const TracedCurve traced = trace(polyline.points[i], polyline.points[(i + 1) % count], step);
    const auto& points = traced.points;
    if (points.size() < 2) continue;
    const std::vector<double> s = arclength_table(points);
    const double total = s.back();
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
      const Vector3& a = points[k].position;
      const Vector3 ab = points[k + 1].position - a;
      const double ab2 = squared_norm(ab);
      const double u = ab2 > 0.0 ? std::clamp(dot(query - a, ab) / ab2, 0.0, 1.0) : 0.0;
      const double d = distance(a + ab * u, query);
      // Only a strictly smaller distance replaces the result, so on a tie the earliest segment and
      // piece win.
      if (found && !(d < best)) continue;
      found = true;
      best = d;
      // The fraction is measured by arclength, as at reads it, so the pair can be passed back to
      // at with the same step.
      result = {i, total > 0.0 ? (std::sqrt(ab2) * u + s[k]) / total : 0.0};
    }
  }
  return result;
}

LaidPolyline Surface::lay(const Polyline& polyline, double step) const {
  const std::size_t count = polyline.points.size();
  LaidPolyline out;
  for (std::size_t i = 0; i < polyline.segment_count(); ++i) {
    TracedCurve traced = trace(polyline.points[i], polyline.points[(i + 1) % count], step);
    if (traced.torn) out.torn.push_back(static_cast<std::uint32_t>(i));
    // The last point of a segment is also the first of the next, so it is left out here. trace
    // returns at least one point, which keeps end() - 1 valid.
    out.points.insert(out.points.end(), traced.points.begin(), traced.points.end() - 1);
  }
  // Open polylines and single points still lack their final point; a closed one already begins
  // with it.
  if ((!polyline.closed || count < 2) && count >= 1) {
    out.points.push_back(polyline.points.back().point);
  }
  return out;
}

}  // namespace tessivar
