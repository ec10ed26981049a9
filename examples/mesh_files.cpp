/*
 * Loads triangle meshes from OBJ, OFF, PLY and STL files into flat arrays and writes polygon
 * meshes as OBJ. read_triangle_mesh picks a reader by the file extension; tinyobj opens OBJ files
 * itself, while the other readers parse bytes loaded whole into memory. Polygons are cut into
 * triangles by add_polygon, and STL corners are joined into shared vertices. Failure is a false
 * return with a message, but the std::sto* calls throw, so the OFF and STL readers depend on the
 * try block in read_triangle_mesh.
 */
#include "examples/mesh_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#include <tiny_obj_loader.h>

namespace mesh_files {
namespace {

// Takes what follows the last dot, so "part.v2.STL" gives "stl". A path without a dot gives an
// empty string, which matches no format.
std::string lower_extension(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  // std::tolower is undefined for negative values, which a plain char can have, hence the cast to
  // unsigned char.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool read_file(const std::string& path, std::string& bytes, std::string& error) {
  // Binary mode keeps line ends untranslated; the STL size test and the PLY data offset need the
  // exact bytes.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  bytes = buffer.str();
  return true;
}

// Fans around the first corner: 0 1 2 3 becomes (0, 1, 2) and (0, 2, 3). Fewer than three corners
// add nothing, and testing k + 1 avoids subtracting from an unsigned size of zero.
void add_polygon(const std::vector<std::uint32_t>& polygon, TriangleArrays& mesh) {
  for (std::size_t k = 1; k + 1 < polygon.size(); ++k) {
    mesh.triangles.insert(mesh.triangles.end(), {polygon[0], polygon[k], polygon[k + 1]});
  }
}

bool read_obj(const std::string& path, TriangleArrays& mesh, std::string& error) {
  tinyobj::ObjReaderConfig config;
  config.triangulate = false;  // fanned here, so the vertex numbering stays the file's
  config.vertex_color = false;
  tinyobj::ObjReader reader;
  if (!reader.ParseFromFile(path, config)) {
    error = reader.Error().empty() ? "cannot read " + path : reader.Error();
    return false;
  }
  const tinyobj::attrib_t& attrib = reader.GetAttrib();
  mesh.positions.assign(attrib.vertices.begin(), attrib.vertices.end());
  for (const tinyobj::shape_t& shape : reader.GetShapes()) {
    // The corners of a shape lie in one flat list, and next is where the current face starts:
    // after a face of 4, the following one starts at 4. It restarts with each shape, while the
    // vertex indices refer to the positions shared by all shapes.
    std::size_t next = 0;
    for (const unsigned char count : shape.mesh.num_face_vertices) {
      std::vector<std::uint32_t> polygon;
      for (unsigned k = 0; k < count; ++k) {
        polygon.push_back(static_cast<std::uint32_t>(shape.mesh.indices[next + k].vertex_index));
      }
      next += count;
      add_polygon(polygon, mesh);
    }
  }
  return true;
}

bool read_off(const std::string& bytes, TriangleArrays& mesh, std::string& error) {
  std::istringstream in(bytes);
  std::string word;
  // Comments run from '#' to the end of the line.
  auto next = [&](std::string& out) {
    // A word starting with '#' takes the rest of its line with it, and the loop then tries the
    // next word.
    while (in >> out) {
      if (out[0] != '#') return true;
      std::getline(in, out);
    }
    return false;
  };
  if (!next(word) || word != "OFF") {
    error = "not an OFF file";
    return false;
  }
  // The third count is read only to move past it.
  std::string a, b, c;
  if (!next(a) || !next(b) || !next(c)) {
    error = "truncated OFF header";
    return false;
  }
  const unsigned long nv = std::stoul(a), nf = std::stoul(b);
  // Three coordinates per vertex, so 8 vertices take 24 words, however they are split into lines.
  for (unsigned long i = 0; i < 3 * nv; ++i) {
    if (!next(word)) {
      error = "truncated OFF vertices";
      return false;
    }
    mesh.positions.push_back(std::stof(word));
  }
  for (unsigned long f = 0; f < nf; ++f) {
    if (!next(word)) {
      error = "truncated OFF faces";
      return false;
    }
    // The first word of a face is its corner count; it sizes the polygon, whose entries are then
    // overwritten with the indices.
    std::vector<std::uint32_t> polygon(std::stoul(word));
    for (std::uint32_t& v : polygon) {
      if (!next(word)) {
        error = "truncated OFF faces";
        return false;
      }
      v = static_cast<std::uint32_t>(std::stoul(word));
    }
    std::string rest;
    // Dropping the rest of the line means that each face has to start on a line of its own.
    std::getline(in, rest);  // colours after the indices
    add_polygon(polygon, mesh);
  }
  return true;
}

// Joins STL corners whose coordinates are exactly equal, numbering vertices by first use.
void add_stl_triangle(const std::array<float, 9>& corners,
                      std::map<std::array<float, 3>, std::uint32_t>& index, TriangleArrays& mesh) {
  for (int k = 0; k < 3; ++k) {
    const std::array<float, 3> p{corners[3 * k], corners[3 * k + 1], corners[3 * k + 2]};
    // The size is taken before the position is appended, so it is the number the new vertex will
    // get. A corner already known keeps its old number: two triangles sharing an edge give 4
    // vertices, not 6.
    auto [it, added] = index.try_emplace(p, static_cast<std::uint32_t>(mesh.positions.size() / 3));
    if (added) mesh.positions.insert(mesh.positions.end(), p.begin(), p.end());
    mesh.triangles.push_back(it->second);
  }
}

bool read_stl(const std::string& bytes, TriangleArrays& mesh, std::string& error) {
  std::map<std::array<float, 3>, std::uint32_t> index;
  if (bytes.size() >= 84) {
    std::uint32_t count;
    std::memcpy(&count, bytes.data() + 80, 4);
    // A binary file is recognised by its exact size, not by its opening text: 80 bytes of header,
    // 4 of count and 50 per triangle, so 2 triangles make 184 bytes. 50ull keeps the product in 64
    // bits, where a large count cannot wrap.
    if (bytes.size() == 84 + 50ull * count) {  // binary
      for (std::uint32_t t = 0; t < count; ++t) {
        std::array<float, 9> corners;
        // Skips the 12 bytes of the normal, takes the 36 bytes of the three corners and leaves the
        // last 2 bytes of the record. memcpy is used because these offsets need not be aligned for
        // a float.
        std::memcpy(corners.data(), bytes.data() + 84 + 50ull * t + 12, 36);
        add_stl_triangle(corners, index, mesh);
      }
      return true;
    }
  }
  std::istringstream in(bytes);
  std::string word;
  std::array<float, 9> corners;
  int k = 0;
  while (in >> word) {
    // In the text form only the words after "vertex" matter; normals, names and loop keywords are
    // passed over, and every third corner completes a triangle.
    if (word != "vertex") continue;
    for (int i = 0; i < 3; ++i) {
      if (!(in >> word)) {
        error = "truncated STL vertex";
        return false;
      }
      corners[3 * k + i] = std::stof(word);
    }
    if (++k == 3) {
      add_stl_triangle(corners, index, mesh);
      k = 0;
    }
  }
  // Also catches files that are neither form, since those yield no vertex words.
  if (mesh.triangles.empty()) {
    error = "no triangles in STL file";
    return false;
  }
  return true;
}

struct PlyProperty {
  std::string name;
  std::string type;        // scalar type, or the item type of a list
  std::string count_type;  // empty for a scalar
};

// Elements and their properties stay in header order, because the data follow in that same order.
struct PlyElement {
  std::string name;
  std::size_t count = 0;
  std::vector<PlyProperty> properties;
};

// An unknown type gives 0, which the binary reader treats as a failed read, as it could not tell
// how far to advance.
std::size_t ply_size(const std::string& type) {
  if (type == "char" || type == "uchar" || type == "int8" || type == "uint8") return 1;
  if (type == "short" || type == "ushort" || type == "int16" || type == "uint16") return 2;
  if (type == "int" || type == "uint" || type == "float" || type == "int32" || type == "uint32" ||
      type == "float32")
    return 4;
  if (type == "double" || type == "float64") return 8;
  return 0;
}

double ply_binary_value(const char* p, const std::string& type) {
  // The argument serves only to choose the type, and with it how many bytes are copied; its value
  // is overwritten. A double holds every 32-bit integer exactly.
  auto get = [p](auto value) {
    std::memcpy(&value, p, sizeof value);
    return static_cast<double>(value);
  };
  if (type == "char" || type == "int8") return get(std::int8_t{});
  if (type == "uchar" || type == "uint8") return get(std::uint8_t{});
  if (type == "short" || type == "int16") return get(std::int16_t{});
  if (type == "ushort" || type == "uint16") return get(std::uint16_t{});
  if (type == "int" || type == "int32") return get(std::int32_t{});
  if (type == "uint" || type == "uint32") return get(std::uint32_t{});
  if (type == "float" || type == "float32") return get(float{});
  return get(double{});
}

bool read_ply(const std::string& bytes, TriangleArrays& mesh, std::string& error) {
  const std::size_t header_end = bytes.find("end_header");
  if (bytes.rfind("ply", 0) != 0 || header_end == std::string::npos) {
    error = "not a PLY file";
    return false;
  }
  std::istringstream header(bytes.substr(0, header_end));
  std::string line, format;
  std::vector<PlyElement> elements;
  while (std::getline(header, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "format") {
      words >> format;
    } else if (word == "element") {
      PlyElement e;
      words >> e.name >> e.count;
      elements.push_back(e);
    } else if (word == "property" && !elements.empty()) {
      PlyProperty p;
      words >> p.type;
      // For "property list uchar int vertex_indices" the type first reads "list"; then uchar
      // becomes the count type and int replaces "list".
      if (p.type == "list") words >> p.count_type >> p.type;
      words >> p.name;
      elements.back().properties.push_back(p);
    }
  }
  const bool binary = format == "binary_little_endian";
  if (!binary && format != "ascii") {
    error = "unsupported PLY format " + format;
    return false;
  }
  // The data begin after the line end that follows end_header, so a carriage return before it is
  // skipped as well.
  std::size_t at = bytes.find('\n', header_end);
  at = at == std::string::npos ? bytes.size() : at + 1;
  // Text data are read through this stream, binary data through the offset at; only one of the two
  // is in use for a file.
  std::istringstream text(binary ? std::string() : bytes.substr(at));
  // Reads one value of the given type; false at the end of the data.
  auto value = [&](const std::string& type, double& out) {
    if (!binary) return static_cast<bool>(text >> out);
    const std::size_t size = ply_size(type);
    if (size == 0 || at + size > bytes.size()) return false;
    out = ply_binary_value(bytes.data() + at, type);
    at += size;
    return true;
  };
  for (const PlyElement& e : elements) {
    for (std::size_t i = 0; i < e.count; ++i) {
      std::array<float, 3> xyz{};
      std::vector<std::uint32_t> polygon;
      // Every property is read, even those not kept, because only reading moves on to the next
      // value. Normals and colours are dropped this way.
      for (const PlyProperty& p : e.properties) {
        double v;
        if (p.count_type.empty()) {
          if (!value(p.type, v)) {
            error = "truncated PLY data";
            return false;
          }
          if (p.name == "x") xyz[0] = static_cast<float>(v);
          if (p.name == "y") xyz[1] = static_cast<float>(v);
          if (p.name == "z") xyz[2] = static_cast<float>(v);
          continue;
        }
        double n;
        if (!value(p.count_type, n)) {
          error = "truncated PLY data";
          return false;
        }
        for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
          if (!value(p.type, v)) {
            error = "truncated PLY data";
            return false;
          }
          if (p.name == "vertex_indices" || p.name == "vertex_index") {
            polygon.push_back(static_cast<std::uint32_t>(v));
          }
        }
      }
      // Adds three floats for each vertex row, so indices in the faces stay in step; a coordinate
      // the header lacks stays 0.
      if (e.name == "vertex") mesh.positions.insert(mesh.positions.end(), xyz.begin(), xyz.end());
      if (e.name == "face") add_polygon(polygon, mesh);
    }
  }
  return true;
}

}  // namespace

bool read_triangle_mesh(const std::string& path, TriangleArrays& mesh, std::string& error) {
  // Old contents are dropped first, but a reader that fails midway leaves what it had added, so
  // the mesh is to be used only after a true return.
  mesh = {};
  const std::string ext = lower_extension(path);
  if (ext == "obj") return read_obj(path, mesh, error);
  std::string bytes;
  if (!read_file(path, bytes, error)) return false;
  try {
    if (ext == "off") return read_off(bytes, mesh, error);
    if (ext == "ply") return read_ply(bytes, mesh, error);
    if (ext == "stl") return read_stl(bytes, mesh, error);
  } catch (const std::exception&) {  // std::stoul and friends on malformed numbers
    error = "malformed number in " + path;
    return false;
  }
  error = "unknown mesh format: " + path;
  return false;
}

// corners is one flat list cut up by corner_counts: counts 4 and 3 make a face of entries 0 to 3
// and one of entries 4 to 6.
bool write_obj(const std::string& path, const std::vector<float>& positions,
               const std::vector<std::uint32_t>& corner_counts,
               const std::vector<std::uint32_t>& corners, std::string& error) {
  std::ofstream out(path);
  if (!out) {
    error = "cannot write " + path;
    return false;
  }
  // The shortest text that reads back to the same float: the stream's default six digits
  // moved a part far from the origin by a visible share of its size.
  char number[32];
  for (std::size_t i = 0; i + 2 < positions.size(); i += 3) {
    out << 'v';
    for (std::size_t k = 0; k < 3; ++k) {
      const auto written = std::to_chars(number, number + sizeof number, positions[i + k]);
      // to_chars writes no terminating zero, so the length comes from the end pointer it returns.
      out << ' ' << std::string_view(number, static_cast<std::size_t>(written.ptr - number));
    }
    out << '\n';
  }
  std::size_t next = 0;
  for (const std::uint32_t n : corner_counts) {
    out << 'f';
    // OBJ numbers vertices from 1, the arrays from 0.
    for (std::uint32_t k = 0; k < n; ++k) out << ' ' << corners[next + k] + 1;
    next += n;
    out << '\n';
  }
  // Stream errors persist, so one test here covers the writes above that have already failed.
  if (!out) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace mesh_files
