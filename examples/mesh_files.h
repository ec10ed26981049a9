// Reading triangle meshes from OBJ, OFF, PLY and STL files into flat arrays, and writing
// polygon meshes as OBJ. Used by the example host and the tests; it knows nothing of the
// library beyond what the C interface takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mesh_files {

struct TriangleArrays {
  std::vector<float> positions;        // three per vertex
  std::vector<std::uint32_t> triangles;  // three vertex indices per triangle
};

// Reads by the file's ending (case-insensitive): .obj, .off, .ply (ASCII or binary little-
// endian), .stl (ASCII or binary). Polygons are fanned into triangles. STL corners are joined
// where their coordinates are exactly equal. On failure returns false and sets error.
bool read_triangle_mesh(const std::string& path, TriangleArrays& mesh, std::string& error);

// Writes positions and faces (corner counts, then the corners of every face in order) as OBJ.
bool write_obj(const std::string& path, const std::vector<float>& positions,
               const std::vector<std::uint32_t>& corner_counts,
               const std::vector<std::uint32_t>& corners, std::string& error);

}  // namespace mesh_files
