// The example host: reads a triangle mesh, remeshes it through the C interface only, writes
// the result as OBJ and prints the report.
//   tessivar_remesh IN OUT [key=value …]   settings lines, e.g. method=triangles quads=800
//   tessivar_remesh                         remeshes the bundled sample into sample-remeshed.obj
//                                           with the triangles method
#include <cstdio>
#include <string>
#include <vector>

#include "examples/mesh_files.h"
#include "tessivar.h"

namespace {

// Passed to tessivar_remesh with a null context, so the second parameter stays unnamed. Notes go
// to stderr, which leaves stdout to the version line, the report and the output path.
std::int32_t print_note(const char* text, void*) {
  std::fprintf(stderr, "  %s\n", text);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A single argument would be an input without an output, so it gets the usage text and exit code
  // 2; no argument at all falls through to the sample.
  if (argc == 2 || (argc > 1 && std::string(argv[1]) == "--help")) {
    std::fprintf(stderr, "usage: %s IN OUT [key=value ...]\n", argv[0]);
    return 2;
  }
  const std::string in = argc > 2 ? argv[1] : TESSIVAR_SAMPLE_MESH;
  const std::string out = argc > 2 ? argv[2] : "sample-remeshed.obj";
  std::string settings;
  // One setting per line, as the settings text expects: "method=triangles quads=800" on the
  // command line becomes "method=triangles\nquads=800\n".
  for (int i = 3; i < argc; ++i) settings += std::string(argv[i]) + "\n";

  mesh_files::TriangleArrays mesh;
  std::string error;
  if (!mesh_files::read_triangle_mesh(in, mesh, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("tessivar %s: %s (%zu vertices, %zu triangles)\n", tessivar_version(), in.c_str(),
              mesh.positions.size() / 3, mesh.triangles.size() / 3);

  // The arrays are flat, so both sizes are divided by 3 to pass vertices and triangles. The result
  // has to be freed on the failure path as well as after copying.
  RemeshResult* result = tessivar_remesh(
      mesh.positions.data(), mesh.positions.size() / 3, mesh.triangles.data(),
      mesh.triangles.size() / 3, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
      nullptr, 0, nullptr, nullptr, 0, nullptr, settings.empty() ? nullptr : settings.c_str(),
      print_note, nullptr);
  if (!tessivar_result_ok(result)) {
    std::fprintf(stderr, "remeshing failed: %s\n", tessivar_result_error(result));
    tessivar_result_free(result);
    return 1;
  }
  // The copy calls get bare pointers without a capacity, so the vectors must be sized from the
  // result's own counts first.
  std::vector<float> positions(3 * tessivar_result_vertex_count(result));
  std::vector<std::uint32_t> counts(tessivar_result_face_count(result));
  std::vector<std::uint32_t> corners(tessivar_result_corner_count(result));
  tessivar_result_copy_positions(result, positions.data());
  tessivar_result_copy_faces(result, counts.data(), corners.data());
  std::printf("%s", tessivar_result_report(result));
  tessivar_result_free(result);

  if (!mesh_files::write_obj(out, positions, counts, corners, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("wrote %s\n", out.c_str());
  return 0;
}
