// The meshing stage of the quad-layout chain: every rectangle patch of a quantized T-mesh
// becomes a grid of quads whose points are laid on the surface through the seamless map.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "src/error.h"
#include "src/mesh/poly_mesh.h"
#include "src/preprocess/work_surface.h"
#include "src/quantization/lattice.h"
#include "src/quantization/quantizer.h"
#include "src/tmesh/layout_maker.h"
#include "src/tmesh/tmesh.h"
#include "src/tmesh/walk.h"

namespace tessivar {

// The quad mesh of a layout with the vertex lists the closing stages take.
struct PatchGridMesh {
  PolyMesh mesh;  // one position per lattice vertex; the lattice quads as faces
  // Vertices, ascending, that are not held and lie on a guide line or a hard edge (role 2 or 4).
  std::vector<std::uint32_t> line_vertices;
  std::vector<std::uint32_t> held_vertices;  // ascending
  std::uint64_t lattice_vertex_count = 0;
  std::uint64_t lattice_quad_count = 0;
  // Grid points whose walk across the map failed and that were interpolated instead.
  std::uint64_t lost_points = 0;

  bool operator==(const PatchGridMesh&) const = default;
};

// The real-length samples of the four sides of a rectangle patch, side 0 opening after the
// corner that closes side 3, every side in boundary order.
struct PatchSides {
  // Per side its half-arcs, each with the real length of the side before it.
  std::array<std::vector<std::pair<std::uint32_t, double>>, 4> entries;
  // Per side the real distances of its whole grid points from its start, beginning with 0.
  std::array<std::vector<double>, 4> positions;
  std::array<double, 4> lengths{};  // real length of each side

  bool operator==(const PatchSides&) const = default;
};

// The stage interface of the layout meshers.
class LayoutMesher {
 public:
  LayoutMesher() = default;
  LayoutMesher(const LayoutMesher&) = delete;
  LayoutMesher& operator=(const LayoutMesher&) = delete;
  virtual ~LayoutMesher() = default;

  virtual void kind() const = 0;
  virtual Result<PatchGridMesh> mesh(const WorkSurface& surface, const Layout& layout,
                                     const QuantizationResult& quantization) const = 0;
};

class PatchGridMesher final : public LayoutMesher {
 public:
  void kind() const override {}

  // The lattice of the quantization's whole lengths with every point placed on the surface:
  // nodes where the layout put them, arc points evenly along their traces, inner patch points
  // by a straight walk across the map from side 0 (interpolated between the sides when the
  // walk fails). Where points of several roles meet in one vertex the strongest role places it.
  // Error::InvalidMesh "the quantization does not stand for a sound quad mesh" unless the
  // sides balance, the lattice checked out and there is one length per arc.
  // REQUIRES: the layout was made on the surface's mesh.
  Result<PatchGridMesh> mesh(const WorkSurface& surface, const Layout& layout,
                             const QuantizationResult& quantization) const override;
};

// build_lattice of the quantization's lengths, widened to 64 bits; only the origins, quads,
// node vertices, point origins and point vertices are kept.
// REQUIRES: one length per arc.
Lattice build_patch_lattice(const TMesh& tmesh, const QuantizationResult& quantization);

// The sides of patch p at the given whole lengths; none for a patch that is not a rectangle
// or whose opposite sides have different numbers of grid points.
// REQUIRES: one length per arc; p < tmesh.patches.size().
std::optional<PatchSides> sample_patch_side(const TMesh& tmesh,
                                            std::span<const std::uint32_t> lengths,
                                            std::uint32_t p);

// The map point and triangle at real distance x along side s, with the quarter-turn direction
// that points into the patch there; none when the side or its trace is empty.
// REQUIRES: s < 4.
std::optional<MapPosition> side_point(const PatchSides& sides, const TMesh& tmesh, std::uint32_t s,
                                      double x);

// The map point and triangle at position x along a trace (clamped to its segments), with the
// direction of the segment there; none for a trace without segments.
std::optional<MapPosition> point_at_arclength(const TMeshTrace& trace, double x);

}  // namespace tessivar
