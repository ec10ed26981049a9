#include "src/preprocess/imprint.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "src/error.h"

namespace tessivar {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

using CellKey = std::array<std::int64_t, 3>;

// ⌊x⌋ as a 64-bit integer, saturating; NaN gives 0.
std::int64_t saturating_floor(double x) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (std::isnan(x)) return 0;
  const double f = std::floor(x);
  if (f >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (f < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

// Where a line crosses one side of the mesh: the line parameter, the edge v–x (v < x) as found
// and the share of the way from v to x.
struct Crossing {
  double tau = 0.0;
  std::uint32_t v = 0;
  std::uint32_t x = 0;
};

// One piece of a line between two samples on the input surface.
struct Frame {
  Vector3 start;
  Vector3 direction;  // unit
  Vector3 side;       // unit, across the line in the surface
  Vector3 normal;     // unit, mean of the samples' surface normals
  double length = 0.0;
};

struct Sample {
  Vector3 point;
  Vector3 normal;
};

// A vertex near the line: its distance to the nearest frame, its side of it and its line
// parameter there.
struct Candidate {
  double delta = kInfinity;
  double sigma = 0.0;
  double tau = 0.0;
};

class Imprinter {
 public:
  Imprinter(DynamicMesh& mesh, const Bvh& surface, std::span<const Vector3> normals, double h,
            std::size_t edge_count)
      : mesh_(mesh), surface_(surface), normals_(normals), h_(h), cell_(2 * h) {
    for (std::uint32_t v = 0; v < mesh_.vertex_count(); ++v)
      if (has_triangles(v)) grid_[cell_of(mesh_.positions[v])].push_back(v);
    // A straight piece needs at most about one sample per mesh edge to see every edge near it;
    // the bound keeps points far off the model from asking for billions of samples.
    most_samples_ = 16 + 4 * std::uint64_t{edge_count};
  }

  void imprint(const GuideCurve& line, std::uint32_t index) {
    const bool closed = line.closed != 0;
    const std::vector<Vector3> kept = thinned(line.points, closed);
    if (kept.size() < 2) return;
    const std::vector<Frame> frames = frames_of(samples_of(kept, closed));
    for (const Frame& f : frames) {
      result_.segments.push_back({f.start, f.start + f.length * f.direction});
      result_.marks.push_back(line.mark);
      result_.line_indices.push_back(index);
    }
    if (frames.empty()) return;
    find_candidates(frames);
    const std::vector<Crossing> crossings = crossings_of(frames, closed);
    begin_line();
    for (const Crossing& c : crossings) place(frames, c);
    join(closed);
  }

  ImprintResult finish() && {
    for (const std::uint32_t v : corner_updates_) {
      mesh_.update_corner(v);
      // A vertex inside a line is no corner however sharply the line turns there.
      if (!mesh_.hard_edges.empty() && mesh_.hard_neighbours(v).size() == 2) mesh_.corners[v] = 0;
    }
    return std::move(result_);
  }

 private:
  bool has_triangles(std::uint32_t v) const { return !mesh_.vertex_triangles[v].empty(); }

  CellKey cell_of(const Vector3& p) const {
    return {saturating_floor(p.x / cell_), saturating_floor(p.y / cell_),
            saturating_floor(p.z / cell_)};
  }

  // Drops points closer than h / 2 to the last kept one; an open line's last point replaces
  // the last kept point instead, so that its end stays where it was drawn.
  std::vector<Vector3> thinned(const std::vector<Vector3>& points, bool closed) const {
    std::vector<Vector3> kept;
    std::size_t last = points.size();
    while (last > 0 && !is_finite(points[last - 1])) --last;
    for (std::size_t j = 0; j < last; ++j) {
      const Vector3& q = points[j];
      if (!is_finite(q)) continue;
      if (kept.empty() || !(distance(q, kept.back()) < 0.5 * h_)) {
        kept.push_back(q);
      } else if (j + 1 == last && !closed) {
        if (kept.size() == 1)
          kept.push_back(q);
        else
          kept.back() = q;
      }
    }
    return kept;
  }

  void add_sample(const Vector3& q, std::vector<Sample>& samples) const {
    const ClosestPoint c = surface_.closest_point(q);
    if (c.found) samples.push_back({c.point, normals_[c.triangle]});
  }

  // Points about h apart along the kept points, each moved onto the input surface.
  std::vector<Sample> samples_of(const std::vector<Vector3>& kept, bool closed) const {
    std::vector<Sample> samples;
    const std::size_t pieces = closed ? kept.size() : kept.size() - 1;
    for (std::size_t i = 0; i < pieces; ++i) {
      const Vector3& q0 = kept[i];
      const Vector3& q1 = kept[(i + 1) % kept.size()];
      const std::uint64_t s = std::clamp<std::uint64_t>(
          saturating_count(std::ceil(distance(q0, q1) / h_)), 1, most_samples_);
      for (std::uint64_t j = 0; j < s; ++j)
        add_sample(q0 + (static_cast<double>(j) / static_cast<double>(s)) * (q1 - q0), samples);
    }
    if (closed) {
      if (!samples.empty()) samples.push_back(samples.front());
    } else {
      add_sample(kept.back(), samples);
    }
    return samples;
  }

  std::vector<Frame> frames_of(const std::vector<Sample>& samples) const {
    std::vector<Frame> frames;
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
      const Vector3 along = samples[i + 1].point - samples[i].point;
      const double length = norm(along);
      const Vector3 u = normalized(along);
      const Vector3 n = normalized(samples[i].normal + samples[i + 1].normal);
      const Vector3 w = normalized(cross(u, n));
      // Too short to give a direction, or running along the surface normal.
      if (!(length > 1e-9 * h_) || !(squared_norm(w) > 0.5)) continue;
      frames.push_back({samples[i].point, u, w, n, length});
    }
    return frames;
  }

  void visit_cells(const CellKey& low, const CellKey& high, const auto& visit) const {
    double cells = 1.0;
    for (int a = 0; a < 3; ++a) cells *= static_cast<double>(high[a]) - low[a] + 1;
    const auto inside = [&](const CellKey& k) {
      for (int a = 0; a < 3; ++a)
        if (k[a] < low[a] || k[a] > high[a]) return false;
      return true;
    };
    if (cells > static_cast<double>(grid_.size())) {
      for (const auto& [key, vertices] : grid_)
        if (inside(key)) visit(vertices);
      return;
    }
    for (std::int64_t x = low[0]; x <= high[0]; ++x)
      for (std::int64_t y = low[1]; y <= high[1]; ++y)
        for (std::int64_t z = low[2]; z <= high[2]; ++z) {
          const auto it = grid_.find({x, y, z});
          if (it != grid_.end()) visit(it->second);
        }
  }

  void find_candidates(const std::vector<Frame>& frames) {
    for (const std::uint32_t v : candidate_list_) candidates_[v] = {};
    candidate_list_.clear();
    candidates_.resize(mesh_.vertex_count());
    const double grow = 2 * h_;
    for (std::size_t k = 0; k < frames.size(); ++k) {
      const Frame& f = frames[k];
      const Vector3 end = f.start + f.length * f.direction;
      const Vector3 low{std::min(f.start.x, end.x) - grow, std::min(f.start.y, end.y) - grow,
                        std::min(f.start.z, end.z) - grow};
      const Vector3 high{std::max(f.start.x, end.x) + grow, std::max(f.start.y, end.y) + grow,
                         std::max(f.start.z, end.z) + grow};
      visit_cells(cell_of(low), cell_of(high), [&](const std::vector<std::uint32_t>& cell) {
        for (const std::uint32_t v : cell) {
          // Vertices on the far side of a thin part face away from the line's surface.
          if (!has_triangles(v) || !(dot(mesh_.vertex_normal(v), f.normal) >= 0.2)) continue;
          const Vector3 d = mesh_.positions[v] - f.start;
          const double a = std::clamp(dot(d, f.direction), 0.0, f.length);
          const double delta = norm(d - a * f.direction);
          Candidate& c = candidates_[v];
          if (!(delta < grow) || !(delta < c.delta)) continue;
          if (c.delta == kInfinity) candidate_list_.push_back(v);
          c = {delta, dot(d, f.side), static_cast<double>(k) + a / f.length};
        }
      });
    }
  }

  bool is_candidate(std::uint32_t v) const {
    return v < candidates_.size() && candidates_[v].delta != kInfinity;
  }

  // Mesh edges between candidates on opposite sides of the line, in line order.
  std::vector<Crossing> crossings_of(const std::vector<Frame>& frames, bool closed) const {
    const auto count = static_cast<double>(frames.size());
    std::vector<Crossing> crossings;
    for (const std::uint32_t v : candidate_list_) {
      const Candidate& cv = candidates_[v];
      for (const std::uint32_t x : mesh_.neighbours(v)) {
        if (x <= v || !is_candidate(x)) continue;
        const Candidate& cx = candidates_[x];
        if ((cv.sigma > 0) == (cx.sigma > 0)) continue;
        const double f = cv.sigma / (cv.sigma - cx.sigma);
        const double spread = std::abs(cv.tau - cx.tau);
        double tau = cv.tau + (cx.tau - cv.tau) * f;
        if (closed) {
          if (spread > count / 2) {
            // The short way round the loop: the smaller parameter goes once round.
            const double tv = cv.tau < cx.tau ? cv.tau + count : cv.tau;
            const double tx = cx.tau < cv.tau ? cx.tau + count : cx.tau;
            tau = std::fmod(tv + (tx - tv) * f, count);
            if (tau < 0) tau += count;
          }
          if (!(std::min(spread, count - spread) < 3)) continue;
        } else if (!(tau > 0 && tau < count && spread < 3)) {
          continue;
        }
        crossings.push_back({tau, v, x});
      }
    }
    std::ranges::sort(crossings, [](const Crossing& a, const Crossing& b) {
      const std::int64_t ka = total_order_key(a.tau);
      const std::int64_t kb = total_order_key(b.tau);
      if (ka != kb) return ka < kb;
      return std::pair{a.v, a.x} < std::pair{b.v, b.x};
    });
    return crossings;
  }

  void begin_line() {
    for (const std::uint32_t v : line_vertices_) on_line_[v] = 0;
    line_vertices_.clear();
    line_parameters_.clear();
  }

  bool on_line(std::uint32_t v) const { return v < on_line_.size() && on_line_[v] != 0; }

  void add_to_line(std::uint32_t v, const Frame& f, double k, const Vector3& at) {
    if (on_line_.size() < mesh_.vertex_count()) on_line_.resize(mesh_.vertex_count(), 0);
    on_line_[v] = 1;
    line_vertices_.push_back(v);
    line_parameters_.push_back(k + dot(at - f.start, f.direction) / f.length);
  }

  void place(const std::vector<Frame>& frames, const Crossing& crossing) {
    const std::uint32_t v = crossing.v;
    const std::uint32_t x = crossing.x;
    if (!has_triangles(v) || mesh_.triangles_with(v, x).empty()) return;  // split away
    const auto k = static_cast<std::size_t>(
        std::clamp(std::floor(crossing.tau), 0.0, static_cast<double>(frames.size() - 1)));
    const Frame& f = frames[k];
    const Vector3 pv = mesh_.positions[v];
    const Vector3 px = mesh_.positions[x];
    const double sv = dot(pv - f.start, f.side);
    const double sx = dot(px - f.start, f.side);
    if (sv * sx > 0) return;
    const double share = sv == sx ? 0.0 : sv / (sv - sx);
    const Vector3 at = pv * (1 - share) + px * share;
    const auto param = static_cast<double>(k);

    const std::uint32_t near = share < 0.2 ? v : (share > 0.8 ? x : kNoIndex);
    if (near != kNoIndex) {
      if (on_line(near)) return;
      Vector3& p = mesh_.positions[near];
      // A vertex holding a hard edge stays where it is: the edge beside it is split instead.
      const bool holds_hard = !mesh_.hard_edges.empty() && !mesh_.hard_neighbours(near).empty();
      const bool move =
          distance(p, at) <= 1e-6 * h_ || (!holds_hard && mesh_.normals_hold(near, at, kNoIndex));
      if (move) {
        p = at;
        add_to_line(near, f, param, at);
        return;
      }
    }
    const std::uint32_t r = mesh_.split(v, x, at);
    grid_[cell_of(at)].push_back(r);
    add_to_line(r, f, param, at);
  }

  void join(bool closed) {
    std::vector<std::size_t> order(line_vertices_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::sort(order, [&](std::size_t i, std::size_t j) {
      const std::int64_t ki = total_order_key(line_parameters_[i]);
      const std::int64_t kj = total_order_key(line_parameters_[j]);
      if (ki != kj) return ki < kj;
      return line_vertices_[i] < line_vertices_[j];
    });
    std::vector<std::uint32_t> ordered;
    for (const std::size_t i : order) ordered.push_back(line_vertices_[i]);

    const std::size_t n = ordered.size();
    const std::size_t pairs = closed && n >= 3 ? n : (n == 0 ? 0 : n - 1);
    for (std::size_t i = 0; i < pairs; ++i) join_pair(ordered[i], ordered[(i + 1) % n]);
    corner_updates_.insert(corner_updates_.end(), ordered.begin(), ordered.end());
  }

  void make_hard(std::uint32_t a, std::uint32_t b) {
    mesh_.hard_edges.insert(std::min(a, b), std::max(a, b));
  }

  void join_pair(std::uint32_t a, std::uint32_t b) {
    if (a == b) return;
    if (!mesh_.triangles_with(a, b).empty()) {
      make_hard(a, b);
      return;
    }
    const Vector3 pa = mesh_.positions[a];
    const Vector3 pb = mesh_.positions[b];
    const double reach = 3 * h_;
    if (!(distance(pa, pb) <= reach)) {
      ++result_.gaps;
      return;
    }
    // The shortest way along mesh edges through the vertices near both ends, passing no
    // other vertex of this line.
    const std::size_t n = mesh_.vertex_count();
    if (distances_.size() < n) {
      distances_.resize(n);
      predecessors_.resize(n);
      stamps_.resize(n, 0);
      in_open_.resize(n, 0);
    }
    ++search_;
    const auto recorded = [&](std::uint32_t v) { return stamps_[v] == search_; };
    std::vector<std::uint32_t>& open = open_;
    open.assign(1, a);
    in_open_[a] = 1;
    stamps_[a] = search_;
    distances_[a] = 0.0;
    bool reached = false;
    while (!open.empty()) {
      std::size_t best = 0;
      for (std::size_t i = 1; i < open.size(); ++i)
        if (distances_[open[i]] < distances_[open[best]]) best = i;
      const std::uint32_t current = open[best];
      open[best] = open.back();
      open.pop_back();
      in_open_[current] = 0;
      if (current == b) {
        reached = true;
        break;
      }
      const Vector3 pc = mesh_.positions[current];
      for (const std::uint32_t next : mesh_.neighbours(current)) {
        const Vector3 p = mesh_.positions[next];
        if ((on_line(next) && next != b) || !(distance(p, pa) <= reach) ||
            !(distance(p, pb) <= reach))
          continue;
        const double d = distances_[current] + distance(pc, p);
        if (recorded(next) && !(distances_[next] > d)) continue;
        stamps_[next] = search_;
        distances_[next] = d;
        predecessors_[next] = current;
        if (!in_open_[next]) {
          in_open_[next] = 1;
          open.push_back(next);
        }
      }
    }
    for (const std::uint32_t v : open) in_open_[v] = 0;
    if (!reached) {
      ++result_.gaps;
      return;
    }
    for (std::uint32_t v = b; v != a; v = predecessors_[v]) {
      make_hard(v, predecessors_[v]);
      corner_updates_.push_back(v);
    }
    corner_updates_.push_back(a);
  }

  DynamicMesh& mesh_;
  const Bvh& surface_;
  std::span<const Vector3> normals_;
  const double h_;                  // mean edge length
  const double cell_;               // grid cell size
  std::uint64_t most_samples_ = 0;  // per piece between two kept points
  // Vertices with triangles by cell. Moved vertices stay in their first cell; searches reach
  // two cells round a frame, which covers that.
  std::map<CellKey, std::vector<std::uint32_t>> grid_;
  std::vector<std::uint32_t> corner_updates_;
  ImprintResult result_;

  // Per line, indexed by vertex; only the listed entries are set.
  std::vector<Candidate> candidates_;
  std::vector<std::uint32_t> candidate_list_;
  std::vector<std::uint8_t> on_line_;
  std::vector<std::uint32_t> line_vertices_;
  std::vector<double> line_parameters_;  // parallel to line_vertices_

  // Per join search; an entry counts only when its stamp is the current search's.
  std::vector<double> distances_;
  std::vector<std::uint32_t> predecessors_;
  std::vector<std::uint64_t> stamps_;
  std::vector<std::uint8_t> in_open_;
  std::vector<std::uint32_t> open_;
  std::uint64_t search_ = 0;
};

}  // namespace

ImprintResult imprint_lines(DynamicMesh& mesh, const Bvh& surface,
                            std::span<const Vector3> triangle_normals,
                            std::span<const GuideCurve> lines) {
  TESSIVAR_CHECK(triangle_normals.size() == surface.triangles.size(),
                 "one normal per surface triangle is needed");
  const bool any =
      std::ranges::any_of(lines, [](const GuideCurve& l) { return l.points.size() >= 2; });
  if (!any) return {};
  const std::vector<VertexPair> edges = mesh.edges();
  double sum = 0.0;
  for (const auto& [a, b] : edges) sum += distance(mesh.positions[a], mesh.positions[b]);
  const double h = sum / static_cast<double>(std::max<std::size_t>(edges.size(), 1));
  if (!std::isfinite(h) || !(h > 0.0)) return {};
  Imprinter imprinter(mesh, surface, triangle_normals, h, edges.size());
  for (std::uint32_t i = 0; i < lines.size(); ++i)
    if (lines[i].points.size() >= 2) imprinter.imprint(lines[i], i);
  return std::move(imprinter).finish();
}

}  // namespace tessivar
