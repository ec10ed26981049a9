// Remeshes one shared test mesh and prints, as they come, the notes the method records (why an
// attempt was done again, why a piece went to the integer grid), then the result's figures and
// the kept result's stage times.
//   build/bench/chain_notes MESH [key=value ...]   MESH: a file name in the shared meshes
#include <chrono>
#include <cstdio>
#include <optional>

#include "bench/one_run.h"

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
  const std::optional<bench::OneRun> run = bench::read_one_run(argc, argv);
  if (!run) return 2;
  NotePrinter recorder;
  const auto [result, seconds] = bench::run_timed(*run, recorder);
  if (!result) {
    std::printf("%s: failed after %.1f s: %s\n", run->name.c_str(), seconds,
                result.error().message().c_str());
    return 1;
  }
  const auto statistics = result->mesh.statistics();
  std::printf("%s: %.1f s, %llu faces, %llu irregular, pieces through fallback %llu\n",
              run->name.c_str(), seconds,
              static_cast<unsigned long long>(result->mesh.faces.size()),
              static_cast<unsigned long long>(statistics.irregular_vertices),
              static_cast<unsigned long long>(result->totals.pieces_through_fallback));
  for (const StageTime& stage : result->totals.stage_times.entries) {
    std::printf("  %-16s %8.3f s\n", stage.label,
                std::chrono::duration<double>(stage.elapsed).count());
  }
  return 0;
}
