#include "src/preprocess/dynamic_mesh.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "src/error.h"
#include "src/memory.h"

namespace tessivar {
namespace {

constexpr std::uint32_t kBaseSlab = 8;

constexpr std::uint32_t slab_capacity(std::uint32_t size_class) { return kBaseSlab << size_class; }

std::uint32_t size_class_for(std::uint32_t count) {
  std::uint32_t k = 0;
  while (slab_capacity(k) < count) ++k;
  return k;
}

// A short list of vertex or triangle numbers on the stack, spilling to the heap only around
// vertices of unusually high valence, so that the tests and edits allocate nothing.
class LocalList {
 public:
  void push_back(std::uint32_t x) {
    if (size_ < inline_.size()) {
      inline_[size_++] = x;
      return;
    }
    if (heap_.empty()) heap_.assign(inline_.begin(), inline_.end());
    heap_.push_back(x);
    ++size_;
  }
  std::size_t size() const { return size_; }
  const std::uint32_t* begin() const { return heap_.empty() ? inline_.data() : heap_.data(); }
  const std::uint32_t* end() const { return begin() + size_; }
  std::uint32_t operator[](std::size_t i) const { return begin()[i]; }
  bool contains(std::uint32_t x) const { return std::find(begin(), end(), x) != end(); }

 private:
  std::array<std::uint32_t, 48> inline_;
  std::vector<std::uint32_t> heap_;
  std::size_t size_ = 0;
};

bool has_corner(const Triangle& t, std::uint32_t v) { return t[0] == v || t[1] == v || t[2] == v; }

// The corner of t that is neither a nor b.
std::uint32_t third_corner(const Triangle& t, std::uint32_t a, std::uint32_t b) {
  for (const std::uint32_t x : t)
    if (x != a && x != b) return x;
  TESSIVAR_CHECK(false, "a triangle has no corner off its edge");
  return kNoIndex;
}

// Unit(w) of the edit tests: false when 1/|w| is not a finite positive number.
bool unit(const Vector3& w, Vector3& out) {
  out = normalized(w);
  return !(out == Vector3{});
}

// Fans wider than this are told apart by sorting: a search of the list per corner is
// quadratic, and a fan of slivers on a faceted part can reach tens of thousands.
constexpr std::size_t kSearchedFan = 64;

// Appends v's neighbours to out, which starts empty, each once, in the order its triangles
// first name them.
template <class List>
void collect_neighbours(const DynamicMesh& mesh, std::uint32_t v, List& out) {
  const auto& fan = mesh.vertex_triangles[v];
  if (fan.size() <= kSearchedFan) {
    for (const std::uint32_t t : fan)
      for (const std::uint32_t x : mesh.triangles[t])
        if (x != v && std::find(out.begin(), out.end(), x) == out.end()) out.push_back(x);
    return;
  }
  // (neighbour, place in the fan's corners): sorted, each neighbour's first place leads its run.
  thread_local std::vector<std::pair<std::uint32_t, std::uint32_t>> corners;
  thread_local std::vector<std::uint32_t> firsts;
  corners.clear();
  firsts.clear();
  for (const std::uint32_t t : fan)
    for (const std::uint32_t x : mesh.triangles[t])
      if (x != v) corners.emplace_back(x, static_cast<std::uint32_t>(corners.size()));
  std::sort(corners.begin(), corners.end());
  for (std::size_t i = 0; i < corners.size(); ++i)
    if (i == 0 || corners[i].first != corners[i - 1].first) firsts.push_back(corners[i].second);
  std::sort(firsts.begin(), firsts.end());
  // Places count corners other than v: walk them again to find each first one's vertex.
  std::size_t place = 0, next = 0;
  for (const std::uint32_t t : fan)
    for (const std::uint32_t x : mesh.triangles[t]) {
      if (x == v) continue;
      if (next < firsts.size() && firsts[next] == place) {
        out.push_back(x);
        ++next;
      }
      ++place;
    }
}

template <class List>
void collect_hard_neighbours(const DynamicMesh& mesh, std::uint32_t v, List& out) {
  if (mesh.hard_edges.empty()) return;
  LocalList all;
  collect_neighbours(mesh, v, all);
  for (const std::uint32_t n : all)
    if (mesh.hard_edges.contains(v, n)) out.push_back(n);
}

template <class List>
void collect_triangles_with(const DynamicMesh& mesh, std::uint32_t a, std::uint32_t b, List& out) {
  for (const std::uint32_t t : mesh.vertex_triangles[a])
    if (has_corner(mesh.triangles[t], b)) out.push_back(t);
}

void check_vertex(const DynamicMesh& mesh, std::uint32_t v) {
  TESSIVAR_CHECK(v < mesh.vertex_count(), "a vertex number is out of range");
}

// The replacements of t0 and t1 in a flip of a–b: (X, d, c) and (d, Y, c), with X–Y being a–b
// in t0's corner order, so both keep the orientation of what they replace.
std::array<Triangle, 2> flipped_triangles(const Triangle& t0, std::uint32_t a, std::uint32_t b,
                                          std::uint32_t c, std::uint32_t d) {
  const bool b_follows_a =
      (t0[0] == a && t0[1] == b) || (t0[1] == a && t0[2] == b) || (t0[2] == a && t0[0] == b);
  const std::uint32_t x = b_follows_a ? a : b;
  const std::uint32_t y = b_follows_a ? b : a;
  return {Triangle{x, d, c}, Triangle{d, y, c}};
}

}  // namespace

// ---- VertexTriangleLists ----

void VertexTriangleLists::reset(std::span<const std::uint32_t> counts) {
  reserve_fresh(lists_, counts.size());
  lists_.assign(counts.size(), List{});
  pool_.clear();
  free_slabs_.clear();
  std::size_t total = 0;
  for (const std::uint32_t n : counts) total += slab_capacity(size_class_for(n));
  TESSIVAR_CHECK(total < kNoIndex, "the triangle lists outgrow their pool");
  // Edits move growing lists to larger slabs at the end of the pool. Room for them is kept
  // from the start: it costs address space only until used, where growing the vector would
  // copy the whole pool into fresh memory.
  reserve_fresh(pool_, std::min<std::size_t>(total + total / 2, kNoIndex));
  pool_.resize(total);
  std::uint32_t offset = 0;
  for (std::size_t v = 0; v < counts.size(); ++v) {
    lists_[v].offset = offset;
    lists_[v].size_class = size_class_for(counts[v]);
    offset += slab_capacity(lists_[v].size_class);
  }
}

void VertexTriangleLists::add_vertex() {
  TESSIVAR_CHECK(lists_.size() < kNoIndex, "too many vertices");
  lists_.push_back(List{});
}

std::uint32_t VertexTriangleLists::acquire(std::uint32_t size_class) {
  if (size_class < free_slabs_.size() && free_slabs_[size_class] != kNoIndex) {
    const std::uint32_t offset = free_slabs_[size_class];
    free_slabs_[size_class] = pool_[offset];
    return offset;
  }
  const std::size_t offset = pool_.size();
  TESSIVAR_CHECK(offset + slab_capacity(size_class) < kNoIndex,
                 "the triangle lists outgrow their pool");
  pool_.resize(offset + slab_capacity(size_class));
  return static_cast<std::uint32_t>(offset);
}

void VertexTriangleLists::release(std::uint32_t offset, std::uint32_t size_class) {
  if (free_slabs_.size() <= size_class) free_slabs_.resize(size_class + 1, kNoIndex);
  pool_[offset] = free_slabs_[size_class];
  free_slabs_[size_class] = offset;
}

void VertexTriangleLists::push_back(std::uint32_t v, std::uint32_t t) {
  TESSIVAR_CHECK(v < lists_.size(), "a vertex number is out of range");
  List& list = lists_[v];
  if (list.offset == kNoIndex) {
    list.size_class = 0;
    list.offset = acquire(0);
  } else if (list.size == slab_capacity(list.size_class)) {
    const std::uint32_t moved = acquire(list.size_class + 1);
    std::copy_n(pool_.begin() + list.offset, list.size, pool_.begin() + moved);
    release(list.offset, list.size_class);
    list.offset = moved;
    ++list.size_class;
  }
  pool_[list.offset + list.size++] = t;
}

bool VertexTriangleLists::remove(std::uint32_t v, std::uint32_t t) {
  TESSIVAR_CHECK(v < lists_.size(), "a vertex number is out of range");
  List& list = lists_[v];
  if (list.size == 0) return false;
  const auto first = pool_.begin() + list.offset;
  const auto last = first + list.size;
  const auto at = std::find(first, last, t);
  if (at == last) return false;
  std::copy(at + 1, last, at);
  --list.size;
  return true;
}

void VertexTriangleLists::clear(std::uint32_t v) {
  TESSIVAR_CHECK(v < lists_.size(), "a vertex number is out of range");
  List& list = lists_[v];
  if (list.offset != kNoIndex) release(list.offset, list.size_class);
  list = List{};
}

// ---- DynamicMesh: record, conversion and queries ----

DynamicMesh DynamicMesh::from_tri_mesh(const TriMesh& mesh,
                                       std::span<const VertexPair> hard_pairs) {
  const std::size_t n = mesh.vertex_count();
  TESSIVAR_CHECK(n < kNoIndex && mesh.triangle_count() < kNoIndex, "the mesh is too large");
  DynamicMesh dynamic;
  std::vector<std::uint32_t> counts(n, 0);
  for (const Triangle& t : mesh.triangles)
    for (const std::uint32_t x : t) {
      TESSIVAR_CHECK(x < n, "a triangle names a missing vertex");
      ++counts[x];
    }
  dynamic.vertex_triangles.reset(counts);
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t)
    for (const std::uint32_t x : mesh.triangles[t]) dynamic.vertex_triangles.push_back(x, t);
  reserve_fresh(dynamic.positions, n);
  dynamic.positions.assign(mesh.positions.begin(), mesh.positions.end());
  reserve_fresh(dynamic.triangles, mesh.triangle_count());
  dynamic.triangles.assign(mesh.triangles.begin(), mesh.triangles.end());
  dynamic.live_triangles = mesh.triangle_count();
  for (const VertexPair& pair : hard_pairs) {
    TESSIVAR_CHECK(pair[0] < n && pair[1] < n, "a hard edge names a missing vertex");
    dynamic.hard_edges.insert(pair[0], pair[1]);
  }
  // Only an end of a hard pair can have a hard neighbour; every other flag stays false. Each
  // flag reads the mesh and writes only its own byte.
  dynamic.corners.assign(n, 0);
  std::vector<std::uint32_t> ends;
  ends.reserve(2 * dynamic.hard_edges.size());
  dynamic.hard_edges.for_each([&](std::uint32_t a, std::uint32_t b) {
    ends.push_back(a);
    ends.push_back(b);
  });
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ends.size()), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) dynamic.update_corner(ends[i]);
  });
  return dynamic;
}

CompactedMesh DynamicMesh::to_tri_mesh() && {
  CompactedMesh out;
  std::vector<std::uint32_t> renumbered(positions.size(), kNoIndex);
  out.mesh.triangles.reserve(live_triangles);
  for (const Triangle& t : triangles) {
    if (t[0] == kNoIndex) continue;
    Triangle renamed;
    for (int k = 0; k < 3; ++k) {
      std::uint32_t& slot = renumbered[t[k]];
      if (slot == kNoIndex) {
        slot = static_cast<std::uint32_t>(out.mesh.positions.size());
        out.mesh.positions.push_back(positions[t[k]]);
      }
      renamed[k] = slot;
    }
    out.mesh.triangles.push_back(renamed);
  }
  hard_edges.for_each([&](std::uint32_t a, std::uint32_t b) {
    if (renumbered[a] != kNoIndex && renumbered[b] != kNoIndex)
      out.hard_edges.push_back({renumbered[a], renumbered[b]});
  });
  std::sort(out.hard_edges.begin(), out.hard_edges.end());
  *this = DynamicMesh{};
  return out;
}

bool DynamicMesh::is_interior(std::uint32_t v) const {
  LocalList around;
  collect_neighbours(*this, v, around);
  return around.size() == vertex_triangles[v].size();
}

std::vector<std::uint32_t> DynamicMesh::neighbours(std::uint32_t v) const {
  std::vector<std::uint32_t> out;
  out.reserve(8);
  collect_neighbours(*this, v, out);
  return out;
}

void DynamicMesh::neighbours(std::uint32_t v, std::vector<std::uint32_t>& out) const {
  out.clear();
  collect_neighbours(*this, v, out);
}

std::vector<std::uint32_t> DynamicMesh::hard_neighbours(std::uint32_t v) const {
  std::vector<std::uint32_t> out;
  collect_hard_neighbours(*this, v, out);
  return out;
}

bool DynamicMesh::has_hard_neighbour(std::uint32_t v) const {
  if (hard_edges.empty()) return false;
  for (const std::uint32_t t : vertex_triangles[v])
    for (const std::uint32_t x : triangles[t])
      if (x != v && hard_edges.contains(v, x)) return true;
  return false;
}

void DynamicMesh::update_corner(std::uint32_t v) {
  check_vertex(*this, v);
  LocalList hard;
  collect_hard_neighbours(*this, v, hard);
  bool corner = hard.size() != 0;
  if (hard.size() == 2) {
    // A side of zero length gives the zero direction and so a product of 0: a corner.
    const Vector3 u1 = normalized(positions[v] - positions[hard[0]]);
    const Vector3 u2 = normalized(positions[hard[1]] - positions[v]);
    corner = dot(u1, u2) < 0.7;
  }
  corners[v] = corner ? 1 : 0;
}

std::vector<VertexPair> DynamicMesh::edges() const {
  // The sides of the live triangles bucketed by their smaller vertex, counted and filled in two
  // passes over the triangle slots in order; each bucket is then sorted and deduplicated on
  // the pool and the buckets joined in vertex order.
  const std::size_t n = vertex_count();
  std::vector<std::uint32_t> starts(n + 1, 0);
  for (const Triangle& t : triangles) {
    if (t[0] == kNoIndex) continue;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t a = t[k];
      const std::uint32_t b = t[(k + 1) % 3];
      if (a != b) ++starts[std::min(a, b) + 1];
    }
  }
  for (std::size_t v = 0; v < n; ++v) starts[v + 1] += starts[v];
  std::vector<std::uint32_t> larger(starts[n]);
  std::vector<std::uint32_t> fill(starts.begin(), starts.end() - 1);
  for (const Triangle& t : triangles) {
    if (t[0] == kNoIndex) continue;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t a = t[k];
      const std::uint32_t b = t[(k + 1) % 3];
      if (a != b) larger[fill[std::min(a, b)]++] = std::max(a, b);
    }
  }
  // fill[v] becomes the number of distinct larger neighbours of v.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 2048), [&](const auto& range) {
    for (std::size_t v = range.begin(); v != range.end(); ++v) {
      const auto first = larger.begin() + starts[v];
      const auto last = larger.begin() + starts[v + 1];
      std::sort(first, last);
      fill[v] = static_cast<std::uint32_t>(std::unique(first, last) - first);
    }
  });
  std::vector<std::size_t> at(n + 1, 0);
  for (std::size_t v = 0; v < n; ++v) at[v + 1] = at[v] + fill[v];
  std::vector<VertexPair> out(at[n]);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 2048), [&](const auto& range) {
    for (std::size_t v = range.begin(); v != range.end(); ++v)
      for (std::uint32_t k = 0; k < fill[v]; ++k)
        out[at[v] + k] = {static_cast<std::uint32_t>(v), larger[starts[v] + k]};
  });
  return out;
}

Vector3 DynamicMesh::area_vector(std::uint32_t a, std::uint32_t b, std::uint32_t c) const {
  for (const std::uint32_t x : {a, b, c}) check_vertex(*this, x);
  const Vector3& pa = positions[a];
  return 0.5 * cross(positions[b] - pa, positions[c] - pa);
}

double DynamicMesh::min_angle(std::uint32_t a, std::uint32_t b, std::uint32_t c) const {
  for (const std::uint32_t x : {a, b, c}) check_vertex(*this, x);
  const Vector3& pa = positions[a];
  const Vector3& pb = positions[b];
  const Vector3& pc = positions[c];
  return std::min({corner_angle(pa, pb, pc), corner_angle(pb, pc, pa), corner_angle(pc, pa, pb)});
}

Vector3 DynamicMesh::vertex_normal(std::uint32_t v) const {
  Vector3 sum;
  for (const std::uint32_t t : vertex_triangles[v]) {
    const Triangle& tri = triangles[t];
    sum += area_vector(tri[0], tri[1], tri[2]);
  }
  return normalized(sum);
}

bool DynamicMesh::has_edge(std::uint32_t a, std::uint32_t b) const {
  for (const std::uint32_t t : vertex_triangles[a])
    if (has_corner(triangles[t], b)) return true;
  return false;
}

std::vector<std::uint32_t> DynamicMesh::triangles_with(std::uint32_t a, std::uint32_t b) const {
  std::vector<std::uint32_t> out;
  collect_triangles_with(*this, a, b, out);
  return out;
}

std::vector<Triangle> DynamicMesh::thin_triangles(double limit) const {
  // Runs of slots are tested on the pool and joined in slot order.
  constexpr std::size_t kRun = 8192;
  const std::size_t n = triangles.size();
  const std::size_t runs = (n + kRun - 1) / kRun;
  std::vector<std::vector<Triangle>> found(runs);
  // Corners whose side directions have a dot product below `wide` are wider than the limit by
  // far more than rounding: a triangle of three such corners needs no arc cosines.
  const bool screen = limit > 0.0 && limit < 3.0;
  const double wide = std::cos(limit) - 1e-6;
  const auto clearly_wide = [&](const Triangle& t) {
    const Vector3& a = positions[t[0]];
    const Vector3& b = positions[t[1]];
    const Vector3& c = positions[t[2]];
    const Vector3 ab = normalized(b - a);
    const Vector3 bc = normalized(c - b);
    const Vector3 ca = normalized(a - c);
    // NaN compares false and goes to the exact test.
    return -dot(ab, ca) < wide && -dot(bc, ab) < wide && -dot(ca, bc) < wide;
  };
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs), [&](const auto& range) {
    for (std::size_t r = range.begin(); r != range.end(); ++r) {
      const std::size_t last = std::min(n, (r + 1) * kRun);
      for (std::size_t i = r * kRun; i < last; ++i) {
        const Triangle& t = triangles[i];
        if (t[0] == kNoIndex || (screen && clearly_wide(t))) continue;
        if (min_angle(t[0], t[1], t[2]) < limit) found[r].push_back(t);
      }
    }
  });
  std::vector<Triangle> out;
  for (const std::vector<Triangle>& run : found) out.insert(out.end(), run.begin(), run.end());
  return out;
}

// ---- Edits and their tests ----

namespace {

// flip_candidate with the interior test given.
template <class Interior>
std::optional<FlipCandidate> candidate_with(const DynamicMesh& mesh, std::uint32_t a,
                                            std::uint32_t b, Interior interior) {
  check_vertex(mesh, a);
  check_vertex(mesh, b);
  if (a == b) return std::nullopt;  // not an edge
  if (mesh.hard_edges.contains(a, b)) return std::nullopt;
  LocalList on_edge;
  collect_triangles_with(mesh, a, b, on_edge);
  if (on_edge.size() != 2) return std::nullopt;
  const FlipCandidate found{on_edge[0], on_edge[1], third_corner(mesh.triangles[on_edge[0]], a, b),
                            third_corner(mesh.triangles[on_edge[1]], a, b)};
  if (found.c == found.d) return std::nullopt;
  for (const std::uint32_t t : mesh.vertex_triangles[found.c])
    if (has_corner(mesh.triangles[t], found.d)) return std::nullopt;
  // After the flip a and b each have one triangle less: an interior vertex needs more than 3,
  // a border vertex more than 2. The interior test, which walks the neighbours, decides only
  // at exactly 3.
  for (const std::uint32_t x : {a, b}) {
    const std::size_t count = mesh.vertex_triangles[x].size();
    if (count <= 2 || (count == 3 && interior(x))) return std::nullopt;
  }
  return found;
}

}  // namespace

std::optional<FlipCandidate> DynamicMesh::flip_candidate(std::uint32_t a, std::uint32_t b) const {
  return candidate_with(*this, a, b, [this](std::uint32_t x) { return is_interior(x); });
}

bool DynamicMesh::flip_improves(std::uint32_t a, std::uint32_t b) const {
  const std::optional<FlipCandidate> flip = flip_candidate(a, b);
  if (!flip) return false;
  const Triangle& t0 = triangles[flip->t0];
  const Triangle& t1 = triangles[flip->t1];
  Vector3 s;
  if (!unit(area_vector(t0[0], t0[1], t0[2]) + area_vector(t1[0], t1[1], t1[2]), s)) return false;
  const auto [n1, n2] = flipped_triangles(t0, a, b, flip->c, flip->d);
  for (const Triangle& n : {n1, n2}) {
    Vector3 un;
    if (!unit(area_vector(n[0], n[1], n[2]), un) || !(dot(un, s) > 0.5)) return false;
  }
  const double after = std::min(min_angle(n1[0], n1[1], n1[2]), min_angle(n2[0], n2[1], n2[2]));
  const double before = std::min(min_angle(t0[0], t0[1], t0[2]), min_angle(t1[0], t1[1], t1[2]));
  if (!(after > before)) return false;
  for (const Triangle& n : {n1, n2}) {
    int hard = 0;
    for (int k = 0; k < 3; ++k) hard += hard_edges.contains(n[k], n[(k + 1) % 3]) ? 1 : 0;
    if (hard > 1) return false;
  }
  return true;
}

namespace {

// The rest of flip_keeps_surface once the candidate is known.
std::optional<VertexPair> keeps_surface(const DynamicMesh& mesh, std::uint32_t a, std::uint32_t b,
                                        const std::optional<FlipCandidate>& flip) {
  if (!flip) return std::nullopt;
  const Triangle& t0 = mesh.triangles[flip->t0];
  const Triangle& t1 = mesh.triangles[flip->t1];
  Vector3 u, w;
  if (!unit(mesh.area_vector(t0[0], t0[1], t0[2]), u) ||
      !unit(mesh.area_vector(t1[0], t1[1], t1[2]), w))
    return std::nullopt;
  if (!(dot(u, w) >= 0.8)) return std::nullopt;
  const auto [n1, n2] = flipped_triangles(t0, a, b, flip->c, flip->d);
  Vector3 u1, u2;
  if (!unit(mesh.area_vector(n1[0], n1[1], n1[2]), u1) ||
      !unit(mesh.area_vector(n2[0], n2[1], n2[2]), u2))
    return std::nullopt;
  const Vector3 m = normalized(u + w);
  if (!(dot(m, u1) > 0.5) || !(dot(m, u2) > 0.5)) return std::nullopt;
  return VertexPair{flip->c, flip->d};
}

}  // namespace

std::optional<VertexPair> DynamicMesh::flip_keeps_surface(std::uint32_t a, std::uint32_t b) const {
  return keeps_surface(*this, a, b, flip_candidate(a, b));
}

std::optional<VertexPair> DynamicMesh::flip_keeps_surface(
    std::uint32_t a, std::uint32_t b, std::span<const std::uint8_t> interior) const {
  TESSIVAR_CHECK(interior.size() >= vertex_count(), "a vertex has no interior flag");
  return keeps_surface(
      *this, a, b, candidate_with(*this, a, b, [&](std::uint32_t x) { return interior[x] != 0; }));
}

void DynamicMesh::flip(std::uint32_t a, std::uint32_t b) {
  check_vertex(*this, a);
  check_vertex(*this, b);
  LocalList on_edge;
  collect_triangles_with(*this, a, b, on_edge);
  TESSIVAR_CHECK(a != b && on_edge.size() >= 2, "a flipped edge lacks its two triangles");
  const std::uint32_t t0 = on_edge[0];
  const std::uint32_t t1 = on_edge[1];
  const std::uint32_t c = third_corner(triangles[t0], a, b);
  const std::uint32_t d = third_corner(triangles[t1], a, b);
  TESSIVAR_CHECK(c != d, "a flipped edge has one opposite corner");
  const std::array<Triangle, 2> replaced = flipped_triangles(triangles[t0], a, b, c, d);
  const std::uint32_t slots[2] = {t0, t1};
  for (int i = 0; i < 2; ++i) {
    const std::uint32_t t = slots[i];
    for (const std::uint32_t x : triangles[t]) vertex_triangles.remove(x, t);
    triangles[t] = replaced[i];
    for (const std::uint32_t x : triangles[t]) vertex_triangles.push_back(x, t);
  }
}

std::uint32_t DynamicMesh::split(std::uint32_t a, std::uint32_t b, const Vector3& p) {
  check_vertex(*this, a);
  check_vertex(*this, b);
  TESSIVAR_CHECK(a != b, "a split edge joins a vertex to itself");
  LocalList on_edge;
  collect_triangles_with(*this, a, b, on_edge);
  TESSIVAR_CHECK(triangles.size() + on_edge.size() < kNoIndex, "too many triangles");
  const auto r = static_cast<std::uint32_t>(positions.size());
  positions.push_back(p);
  vertex_triangles.add_vertex();
  corners.push_back(0);
  for (const std::uint32_t t : on_edge) {
    const Triangle old = triangles[t];
    const std::uint32_t x = third_corner(old, a, b);
    Triangle kept = old;
    Triangle added = old;
    for (int k = 0; k < 3; ++k) {
      if (old[k] == b) kept[k] = r;
      if (old[k] == a) added[k] = r;
    }
    triangles[t] = kept;
    vertex_triangles.remove(b, t);
    vertex_triangles.push_back(r, t);
    const auto o = static_cast<std::uint32_t>(triangles.size());
    triangles.push_back(added);
    vertex_triangles.push_back(r, o);
    vertex_triangles.push_back(b, o);
    vertex_triangles.push_back(x, o);
    ++live_triangles;
  }
  if (hard_edges.erase(a, b)) {
    hard_edges.insert(a, r);
    hard_edges.insert(r, b);
  }
  return r;
}

namespace {

// The first tests of can_collapse, which need no neighbour lists: one or two triangles on u–v
// (left in on_edge) and u not a corner.
bool collapse_edge_fits(const DynamicMesh& mesh, std::uint32_t u, std::uint32_t v,
                        LocalList& on_edge) {
  check_vertex(mesh, u);
  check_vertex(mesh, v);
  if (u == v) return false;
  collect_triangles_with(mesh, u, v, on_edge);
  if (on_edge.size() < 1 || on_edge.size() > 2) return false;
  return !mesh.corners[u];
}

// The hard neighbours of u, found among its neighbours around_u.
void gather_hard_neighbours(const DynamicMesh& mesh, std::uint32_t u,
                            std::span<const std::uint32_t> around_u, LocalList& hard) {
  if (mesh.hard_edges.empty()) return;
  for (const std::uint32_t n : around_u)
    if (mesh.hard_edges.contains(u, n)) hard.push_back(n);
}

bool hard_lines_allow(const DynamicMesh& mesh, std::uint32_t u, std::uint32_t v, const Vector3& p,
                      bool allow_line, const LocalList& hard);

// The rest of can_collapse, with the neighbours of u and v.
bool collapse_keeps_mesh(const DynamicMesh& mesh, std::uint32_t u, std::uint32_t v,
                         const Vector3& p, bool allow_line, const LocalList& on_edge,
                         std::span<const std::uint32_t> around_u,
                         std::span<const std::uint32_t> around_v) {
  // Link condition: the only vertices joined to both u and v are the corners opposite u–v.
  std::size_t shared = 0;
  for (const std::uint32_t n : around_u)
    shared += std::find(around_v.begin(), around_v.end(), n) != around_v.end() ? 1 : 0;
  if (shared != on_edge.size()) return false;

  // Each corner opposite u–v loses a triangle: an interior one needs 4, a border one 2. The
  // interior test, which walks the neighbours, decides only between the two.
  for (const std::uint32_t t : on_edge) {
    const std::uint32_t w = third_corner(mesh.triangles[t], u, v);
    const std::size_t count = mesh.vertex_triangles[w].size();
    if (count < 2 || (count < 4 && mesh.is_interior(w))) return false;
  }

  LocalList hard;
  gather_hard_neighbours(mesh, u, around_u, hard);
  return hard_lines_allow(mesh, u, v, p, allow_line, hard) && mesh.normals_hold(u, p, v) &&
         mesh.normals_hold(v, p, u);
}

// The hard-line rule of can_collapse: u off every hard line, or in the middle of one that
// stays nearly straight, or (allow_line) on one that v runs along too.
bool hard_lines_allow(const DynamicMesh& mesh, std::uint32_t u, std::uint32_t v, const Vector3& p,
                      bool allow_line, const LocalList& hard) {
  const EdgeSet& hard_edges = mesh.hard_edges;
  if (hard.size() == 2) {
    const std::uint32_t f = hard[0];
    const std::uint32_t g = hard[1];
    if (v == f || v == g) {
      // The hard line o–u–v becomes o–v: u must lie within 5 % of |o–p| of that segment.
      const Vector3& o = mesh.positions[v == f ? g : f];
      const Vector3 e = p - o;
      const double length2 = squared_norm(e);
      if (length2 == 0.0) return false;
      const double s = std::clamp(dot(mesh.positions[u] - o, e) / length2, 0.0, 1.0);
      const Vector3 q = o + s * e;
      if (squared_norm(q - mesh.positions[u]) > (0.05 * 0.05) * length2) return false;
    } else if (!(allow_line && hard_edges.contains(v, f) && hard_edges.contains(v, g))) {
      return false;
    }
  } else if (hard.size() != 0) {
    return false;
  }
  return true;
}

}  // namespace

bool DynamicMesh::can_collapse(std::uint32_t u, std::uint32_t v, const Vector3& p,
                               bool allow_line) const {
  LocalList on_edge;
  if (!collapse_edge_fits(*this, u, v, on_edge)) return false;
  LocalList around_u, around_v;
  collect_neighbours(*this, u, around_u);
  collect_neighbours(*this, v, around_v);
  return collapse_keeps_mesh(*this, u, v, p, allow_line, on_edge,
                             {around_u.begin(), around_u.end()},
                             {around_v.begin(), around_v.end()});
}

bool DynamicMesh::can_collapse(std::uint32_t u, std::uint32_t v, const Vector3& p, bool allow_line,
                               std::span<const std::uint32_t> around_u,
                               std::span<const std::uint32_t> around_v) const {
  LocalList on_edge;
  return collapse_edge_fits(*this, u, v, on_edge) &&
         collapse_keeps_mesh(*this, u, v, p, allow_line, on_edge, around_u, around_v);
}

namespace {

// Whether moving corner x of tri, whose corners stand at `at`, to p turns its normal by less
// than 78.5 degrees; a triangle degenerate before the move has nothing to keep.
bool turn_holds(const Triangle& tri, std::array<Vector3, 3> at, std::uint32_t x, const Vector3& p) {
  const Vector3 old = 0.5 * cross(at[1] - at[0], at[2] - at[0]);
  for (int k = 0; k < 3; ++k)
    if (tri[k] == x) at[k] = p;
  const Vector3 now = 0.5 * cross(at[1] - at[0], at[2] - at[0]);
  // The unit normals' product, d / sqrt(n_old · n_now), lies within a few units in the last
  // place of what the unit vectors give; clearly away from 0.2 that decides without them.
  // Squared lengths far from under- and overflow keep every product here finite and exact
  // enough, and both unit vectors defined.
  const double n_old = squared_norm(old);
  const double n_now = squared_norm(now);
  if (n_old > 1e-100 && n_old < 1e100 && n_now > 1e-100 && n_now < 1e100) {
    const double d = dot(old, now);
    const double scale = n_old * n_now;
    if (d <= 0.0 || d * d < (0.2 - 1e-9) * (0.2 - 1e-9) * scale) return false;
    if (d * d > (0.2 + 1e-9) * (0.2 + 1e-9) * scale) return true;
  }
  Vector3 unit_old, unit_now;
  if (!unit(old, unit_old) || !unit(now, unit_now)) return n_old == 0.0;
  return dot(unit_old, unit_now) > 0.2;
}

// normals_hold with every vertex j at position_of(j).
template <class PositionOf>
bool normals_hold_at(const DynamicMesh& mesh, std::uint32_t x, const Vector3& p,
                     std::uint32_t excluded, const PositionOf& position_of) {
  check_vertex(mesh, x);
  for (const std::uint32_t t : mesh.vertex_triangles[x]) {
    const Triangle& tri = mesh.triangles[t];
    if (has_corner(tri, excluded)) continue;
    if (!turn_holds(tri, {position_of(tri[0]), position_of(tri[1]), position_of(tri[2])}, x, p))
      return false;
  }
  return true;
}

}  // namespace

bool DynamicMesh::normals_hold(std::uint32_t x, const Vector3& p, std::uint32_t excluded) const {
  return normals_hold_at(*this, x, p, excluded, [this](std::uint32_t j) { return positions[j]; });
}

bool DynamicMesh::normals_hold_after(std::uint32_t x, const Vector3& p,
                                     std::span<const Vector3> moved_to,
                                     std::span<const std::uint8_t> moves) const {
  TESSIVAR_CHECK(moved_to.size() >= vertex_count() && moves.size() >= vertex_count(),
                 "a vertex has no move");
  return normals_hold_at(*this, x, p, kNoIndex, [&](std::uint32_t j) {
    return j < x && moves[j] ? moved_to[j] : positions[j];
  });
}

namespace {

// collapse with the hard neighbours of u given; its hard edges move first.
void collapse_around(DynamicMesh& mesh, std::uint32_t u, std::uint32_t v, const Vector3& p,
                     const LocalList& hard) {
  for (const std::uint32_t c : hard) {
    mesh.hard_edges.erase(u, c);
    if (c != v) mesh.hard_edges.insert(v, c);
  }
  LocalList taken;
  for (const std::uint32_t t : mesh.vertex_triangles[u]) taken.push_back(t);
  mesh.vertex_triangles.clear(u);
  for (const std::uint32_t t : taken) {
    Triangle& tri = mesh.triangles[t];
    if (has_corner(tri, v)) {
      for (const std::uint32_t x : tri)
        if (x != u) mesh.vertex_triangles.remove(x, t);
      tri = {kNoIndex, kNoIndex, kNoIndex};
      --mesh.live_triangles;
    } else {
      for (std::uint32_t& x : tri)
        if (x == u) x = v;
      mesh.vertex_triangles.push_back(v, t);
    }
  }
  mesh.positions[v] = p;
}

// A vertex list of at most N entries on the stack, each entry once.
template <std::size_t N>
struct RingList {
  std::array<std::uint32_t, N> at;
  std::size_t size = 0;

  const std::uint32_t* begin() const { return at.data(); }
  const std::uint32_t* end() const { return at.data() + size; }
  bool contains(std::uint32_t x) const { return std::find(begin(), end(), x) != end(); }
  void add(std::uint32_t x) {
    if (!contains(x)) at[size++] = x;
  }
};

}  // namespace

void DynamicMesh::collapse(std::uint32_t u, std::uint32_t v, const Vector3& p) {
  check_vertex(*this, u);
  check_vertex(*this, v);
  TESSIVAR_CHECK(u != v, "a vertex is collapsed into itself");
  LocalList around_u, hard;
  if (!hard_edges.empty()) collect_neighbours(*this, u, around_u);
  gather_hard_neighbours(*this, u, {around_u.begin(), around_u.end()}, hard);
  collapse_around(*this, u, v, p, hard);
}

bool DynamicMesh::collapse_if_allowed(std::uint32_t u, std::uint32_t v, const Vector3& p,
                                      std::vector<std::uint32_t>& around_v) {
  check_vertex(*this, u);
  check_vertex(*this, v);
  const std::span<const std::uint32_t> list_u = vertex_triangles[u];
  const std::span<const std::uint32_t> list_v = vertex_triangles[v];
  constexpr std::size_t kMost = 32;
  if (u == v || list_u.size() > kMost || list_v.size() > kMost) {
    // Rings this large are rare enough for the separate walks.
    if (!can_collapse(u, v, p, false)) return false;
    collapse(u, v, p);
    neighbours(v, around_v);
    return true;
  }
  if (corners[u]) return false;
  // The rings' triangles lie far apart in a large mesh: their loads are started together.
  for (const std::uint32_t t : list_u) __builtin_prefetch(&triangles[t]);
  for (const std::uint32_t t : list_v) __builtin_prefetch(&triangles[t]);
  // Both rings' corners, read once; every test below and the neighbour lists use these.
  std::array<Triangle, kMost> ring_u;
  std::array<Triangle, kMost> ring_v;
  std::array<std::size_t, 2> on_edge{};
  std::size_t edge_count = 0;
  // Two corners besides the centre per triangle bound each neighbour list.
  RingList<2 * kMost> around_u;
  for (std::size_t i = 0; i < list_u.size(); ++i) {
    const Triangle& t = ring_u[i] = triangles[list_u[i]];
    if (has_corner(t, v)) {
      if (edge_count == 2) return false;
      on_edge[edge_count++] = i;
    }
    for (const std::uint32_t x : t)
      if (x != u) around_u.add(x);
  }
  if (edge_count == 0) return false;
  RingList<2 * kMost> before_v;
  for (std::size_t j = 0; j < list_v.size(); ++j) {
    ring_v[j] = triangles[list_v[j]];
    for (const std::uint32_t x : ring_v[j])
      if (x != v) before_v.add(x);
  }
  for (const std::uint32_t n : before_v) __builtin_prefetch(&positions[n]);
  for (const std::uint32_t n : around_u) __builtin_prefetch(&positions[n]);
  std::size_t shared = 0;
  for (const std::uint32_t n : around_u) shared += before_v.contains(n) ? 1 : 0;
  if (shared != edge_count) return false;
  for (std::size_t k = 0; k < edge_count; ++k) {
    const std::uint32_t w = third_corner(ring_u[on_edge[k]], u, v);
    const std::size_t count = vertex_triangles[w].size();
    if (count < 2 || (count < 4 && is_interior(w))) return false;
  }
  const std::span<const std::uint32_t> ring_u_neighbours(around_u.begin(), around_u.end());
  LocalList hard;
  gather_hard_neighbours(*this, u, ring_u_neighbours, hard);
  if (!hard_lines_allow(*this, u, v, p, false, hard)) return false;
  const auto at = [this](const Triangle& t) {
    return std::array<Vector3, 3>{positions[t[0]], positions[t[1]], positions[t[2]]};
  };
  for (std::size_t i = 0; i < list_u.size(); ++i)
    if (!has_corner(ring_u[i], v) && !turn_holds(ring_u[i], at(ring_u[i]), u, p)) return false;
  for (std::size_t j = 0; j < list_v.size(); ++j)
    if (!has_corner(ring_v[j], u) && !turn_holds(ring_v[j], at(ring_v[j]), v, p)) return false;

  // v's list after the edit: its triangles off u–v in their order, then u's others.
  RingList<4 * kMost> after;
  for (std::size_t j = 0; j < list_v.size(); ++j)
    if (!has_corner(ring_v[j], u))
      for (const std::uint32_t x : ring_v[j])
        if (x != v) after.add(x);
  for (std::size_t i = 0; i < list_u.size(); ++i)
    if (!has_corner(ring_u[i], v))
      for (const std::uint32_t x : ring_u[i])
        if (x != u) after.add(x);
  around_v.assign(after.begin(), after.end());
  collapse_around(*this, u, v, p, hard);
  return true;
}

DynamicMesh live_part(const DynamicMesh& mesh) {
  const auto n = static_cast<std::uint32_t>(mesh.vertex_count());
  DynamicMesh out;
  std::vector<std::uint32_t> live_vertices;  // old numbers, ascending: new number = place
  std::vector<std::uint32_t> counts;
  for (std::uint32_t v = 0; v < n; ++v) {
    const std::size_t count = mesh.vertex_triangles[v].size();
    if (count == 0) continue;
    live_vertices.push_back(v);
    out.positions.push_back(mesh.positions[v]);
    out.corners.push_back(mesh.corners[v]);
    counts.push_back(static_cast<std::uint32_t>(count));
  }
  std::vector<std::uint32_t> live_triangles;  // old numbers, ascending
  live_triangles.reserve(mesh.live_triangles);
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t)
    if (mesh.triangles[t][0] != kNoIndex) live_triangles.push_back(static_cast<std::uint32_t>(t));
  // A decimated mesh keeps a small part of its slots: new numbers are looked up in the short
  // ascending lists, where tables over all old numbers would each be a large fresh array.
  // A mesh that is mostly live takes the tables.
  const bool sparse = 8 * live_vertices.size() < n;
  std::vector<std::uint32_t> vertex_table, triangle_table;
  if (!sparse) {
    vertex_table.assign(n, kNoIndex);
    for (std::uint32_t i = 0; i < live_vertices.size(); ++i) vertex_table[live_vertices[i]] = i;
    triangle_table.assign(mesh.triangles.size(), kNoIndex);
    for (std::uint32_t i = 0; i < live_triangles.size(); ++i) triangle_table[live_triangles[i]] = i;
  }
  const auto place = [](const std::vector<std::uint32_t>& list, std::uint32_t old) {
    const auto at = std::lower_bound(list.begin(), list.end(), old);
    return at != list.end() && *at == old ? static_cast<std::uint32_t>(at - list.begin())
                                          : kNoIndex;
  };
  const auto vertex_number = [&](std::uint32_t v) {
    return sparse ? place(live_vertices, v) : vertex_table[v];
  };
  const auto triangle_number = [&](std::uint32_t t) {
    return sparse ? place(live_triangles, t) : triangle_table[t];
  };
  out.triangles.reserve(live_triangles.size());
  for (const std::uint32_t t : live_triangles) {
    const Triangle& tri = mesh.triangles[t];
    out.triangles.push_back({vertex_number(tri[0]), vertex_number(tri[1]), vertex_number(tri[2])});
  }
  out.vertex_triangles.reset(counts);
  for (std::uint32_t i = 0; i < live_vertices.size(); ++i)
    for (const std::uint32_t t : mesh.vertex_triangles[live_vertices[i]])
      out.vertex_triangles.push_back(i, triangle_number(t));
  mesh.hard_edges.for_each([&](std::uint32_t a, std::uint32_t b) {
    const std::uint32_t na = vertex_number(a), nb = vertex_number(b);
    if (na != kNoIndex && nb != kNoIndex) out.hard_edges.insert(na, nb);
  });
  out.live_triangles = mesh.live_triangles;
  return out;
}

void flip_along_hard_edges(DynamicMesh& mesh) {
  if (mesh.vertex_count() == 0) return;
  const auto n = static_cast<std::uint32_t>(mesh.vertex_count());
  // Flips change no hard edge: the vertices that lie on one are found once.
  std::vector<std::uint8_t> on_hard_edge(n, 0);
  mesh.hard_edges.for_each([&](std::uint32_t a, std::uint32_t b) {
    if (a < n && b < n) on_hard_edge[a] = on_hard_edge[b] = 1;
  });
  for (int pass = 0; pass < 4; ++pass) {
    std::size_t flips = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (!on_hard_edge[i] || mesh.vertex_triangles[i].empty()) continue;
      LocalList hard;
      collect_hard_neighbours(mesh, i, hard);
      if (hard.size() != 2) continue;
      const std::uint32_t a = hard[0];
      const std::uint32_t b = hard[1];
      if (!mesh.has_edge(a, b) || mesh.hard_edges.contains(a, b) || !mesh.flip_keeps_surface(a, b))
        continue;
      mesh.flip(a, b);
      ++flips;
    }
    if (flips == 0) break;
  }
}

}  // namespace tessivar
