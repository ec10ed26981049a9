// The recorder through which every stage sends progress notes and inspection items.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "src/channel.h"
#include "src/error.h"
#include "src/math.h"
#include "src/mesh/poly_mesh.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar {

// The host's progress callback: a NUL-terminated text (valid during the call only) and the
// host's user pointer; 0 means go on, anything else asks the run to stop.
using MessageCallback = std::int32_t (*)(const char* text, void* user);

struct Colour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;

  bool operator==(const Colour&) const = default;
};

using Polyline = std::vector<Vector3>;

// Every item lends its data for the duration of Recorder::record; a recorder that keeps
// anything copies it.
struct SurfaceItem {
  const TriMesh* mesh = nullptr;
  std::optional<std::span<const double>> values;  // one per vertex when present
};
struct PolyMeshItem {
  const PolyMesh* mesh = nullptr;
};
struct PolylinesItem {
  Colour colour;
  std::span<const Polyline> lines;
};
struct PointsItem {
  Colour colour;
  std::span<const Vector3> points;
  std::optional<std::span<const std::string>> labels;  // one per point when present
};
struct TextItem {
  std::string_view text;
};

// The alternative's index is the item's tag: 0 surface, 1 polygon mesh, 2 polylines,
// 3 points, 4 text.
using RecordItem = std::variant<SurfaceItem, PolyMeshItem, PolylinesItem, PointsItem, TextItem>;

// Handed down from the entry point to every stage. Keys are lower case, "group/name"
// ("sizing/edge-length"); texts of findings go under keys that begin with "notes/". Items
// are lent for the call.
class Recorder {
 public:
  Recorder() = default;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  virtual ~Recorder() = default;

  // Whether inspection items are taken; emitters that must build an item ask first.
  virtual bool wants() const = 0;
  virtual void record(std::string_view key, const RecordItem& item) = 0;
  // Error::Stopped when the run is to stop; callers pass it on unchanged.
  virtual Result<void> note(std::string_view text) = 0;
};

// Wants nothing, records nothing, accepts every note.
class SilentRecorder final : public Recorder {
 public:
  bool wants() const override { return false; }
  void record(std::string_view, const RecordItem&) override {}
  Result<void> note(std::string_view) override { return {}; }
};

// The C interface's recorder: passes notes to the host's callback (NULL accepts every note)
// and takes no items. Once the host has refused a note, every later note fails with
// Error::Stopped without calling the callback again, so a run that swallowed one refusal
// still stops at its next note.
class CallbackRecorder final : public Recorder {
 public:
  CallbackRecorder(MessageCallback callback, void* user);

  bool wants() const override { return false; }
  void record(std::string_view, const RecordItem&) override {}
  // REQUIRES: called on the thread that made the recorder (the host's callback must only
  // ever run on the thread that called the library).
  Result<void> note(std::string_view text) override;

 private:
  MessageCallback callback_;
  void* user_;
  std::thread::id owner_;
  bool refused_ = false;
};

// The recorder of one piece: keys get "/piece-NNN" (numbered from 0, at least three digits),
// notes get "piece K of N: " (numbered from 1). Everything goes to the inner recorder.
class PieceRecorder final : public Recorder {
 public:
  // REQUIRES: piece < piece_count.
  PieceRecorder(std::size_t piece, std::size_t piece_count, Recorder& inner);

  bool wants() const override { return inner_.wants(); }
  void record(std::string_view key, const RecordItem& item) override;
  Result<void> note(std::string_view text) override;

  const std::string& suffix() const { return suffix_; }
  const std::string& label() const { return label_; }

 private:
  std::string suffix_;
  std::string label_;
  Recorder& inner_;
};

// The recorder of a worker thread: sends note texts to the collecting thread and takes no
// items. Fails with Error::Stopped, sending nothing, once the shared stop flag is set; a note
// that cannot be delivered (the collecting end is gone) is dropped without error.
class WorkerNoteRecorder final : public Recorder {
 public:
  WorkerNoteRecorder(Sender<std::string> notes, const std::atomic<bool>& stop)
      : notes_(std::move(notes)), stop_(stop) {}

  bool wants() const override { return false; }
  void record(std::string_view, const RecordItem&) override {}
  Result<void> note(std::string_view text) override;

 private:
  Sender<std::string> notes_;
  const std::atomic<bool>& stop_;
};

// The collecting side of the worker notes, run on the calling thread: receives the texts in
// order of arrival until every sender is gone and passes each to `caller`. On the first
// refusal it sets `stop`, keeps that error and drops whatever still arrives. Returns the kept
// error, or success. Whatever `caller` throws sets `stop` too and leaves unchanged; the
// workers still need joining.
Result<void> forward_worker_notes(Receiver<std::string>& notes, std::atomic<bool>& stop,
                                  Recorder& caller);

}  // namespace tessivar
