// The polygons an OBJ file writes, before a reader fans them into triangles.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace tessivar::bench {

// The number of "f" lines; 0 for a file that cannot be opened.
inline std::size_t count_obj_faces(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  std::size_t faces = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, file) != nullptr) faces += line[0] == 'f' && line[1] == ' ';
  std::fclose(file);
  return faces;
}

}  // namespace tessivar::bench
