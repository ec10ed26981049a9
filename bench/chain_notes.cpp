// Remeshes one shared test mesh and prints, as they come, the notes the method records (why an
// attempt was done again, why a piece went to the integer grid), then the result's figures.
//   build/bench/chain_notes MESH [key=value ...]   MESH: a file name in the shared meshes
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/bench_meshes.h"
#include "src/remesh.h"

namespace {

class NotePrinter final : public tessivar::Recorder {
 public:
  bool wants() const override { return false; }
  void record(std::string_view key, const tessivar::RecordItem& item) override {
    if (const auto* text = std::get_if<tessivar::TextItem>(&item)) {
      std::printf("%.*s: %.*s\n", int(key.size()), key.data(), int(text->text.size()),
                  text->text.data());
    }
  }
  tessivar::Result<void> note(std::string_view) override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace tessivar;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MESH [key=value ...]\n", argv[0]);
    return 2;
  }
  std::string text;
  for (int i = 2; i < argc; ++i) text += std::string(argv[i]) + "\n";
  RemeshSettings settings = default_settings();
  if (auto parsed = parse_settings(settings, text); !parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().message().c_str());
    return 2;
  }
  const TriMesh mesh = bench::read_mesh(argv[1]);
  const auto start = std::chrono::steady_clock::now();
  NotePrinter recorder;
  const Result<PieceResult> result =
      make_method(settings.method)->run(mesh, RemeshGuides{}, settings, recorder);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result) {
    std::printf("%s: failed after %.1f s: %s\n", argv[1], seconds,
                result.error().message().c_str());
    return 1;
  }
  const auto statistics = result->mesh.statistics();
  std::printf("%s: %.1f s, %llu faces, %llu irregular, pieces through fallback %llu\n", argv[1], seconds,
              static_cast<unsigned long long>(result->mesh.faces.size()),
              static_cast<unsigned long long>(statistics.irregular_vertices),
              static_cast<unsigned long long>(result->totals.pieces_through_fallback));
  return 0;
}
