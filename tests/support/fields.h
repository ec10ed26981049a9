// Work surfaces with cross fields on them, for the singularity and opening-stage tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/crossfield/cross_field.h"
#include "src/mesh/topology.h"
#include "src/preprocess/work_surface.h"
#include "src/recorder.h"

namespace tessivar::testing {

// A surface with its field mesh. Held behind a pointer: the work mesh and the fields built on
// it borrow the surface.
struct FieldFixture {
  WorkSurface surface;
  WorkMesh work;
};

// The work surface of the mesh (weights 1, no curvature smoothing) and its field mesh.
// REQUIRES: the mesh makes a work mesh.
std::unique_ptr<FieldFixture> field_fixture(TriMesh mesh, std::vector<VertexPair> hard_edges = {});

// The power solver's field on the fixture's surface.
CrossField solved_field(const FieldFixture& fixture, double alignment = 0.05);

// Every cross aligned with the given world direction, projected into each face.
CrossField constant_field(const FieldFixture& fixture, const Vector3& direction);

// Σ of the field's vertex indices.
std::int64_t index_sum(const CrossField& field);

// 2 − 2g for a closed mesh: V − E + F.
std::int64_t euler_characteristic(const TriMesh& mesh);

// Keeps every note and record key; refuses the note `refuse` (when not empty) with
// Error::Stopped.
class ListRecorder final : public Recorder {
 public:
  explicit ListRecorder(bool wants_items = true, std::string refuse = {})
      : wants_(wants_items), refuse_(std::move(refuse)) {}

  bool wants() const override { return wants_; }
  void record(std::string_view key, const RecordItem& item) override;
  Result<void> note(std::string_view text) override;

  std::vector<std::string> notes;
  std::vector<std::string> keys;
  std::vector<std::string> texts;  // of text items, in record order

 private:
  bool wants_;
  std::string refuse_;
};

}  // namespace tessivar::testing
