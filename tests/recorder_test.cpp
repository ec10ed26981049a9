/*
 * Exercises the recorders that carry items and notes out to a host and bring a stop request back.
 * A note passes through a PieceRecorder, which adds the name of its piece, and on a worker thread
 * through a WorkerNoteRecorder into a channel that forward_worker_notes empties on the calling
 * thread. A refusal takes the opposite way: the callback's nonzero result becomes a Stopped error,
 * the shared stop flag is set, and workers see it at their next note. CollectingRecorder and
 * HostLog keep what arrives, and WorkerRun joins the parts together with real threads.
 */
#include "src/recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace tessivar {
namespace {

// Takes items and notes, refusing a note when told to.
class CollectingRecorder final : public Recorder {
 public:
  bool wants() const override { return true; }
  void record(std::string_view key, const RecordItem& item) override {
    keys.emplace_back(key);
    // The tag is the position of the kind inside the variant, so reordering the kinds of
    // RecordItem changes the numbers the tests expect.
    tags.push_back(item.index());
  }
  Result<void> note(std::string_view text) override {
    // Stored before the refusal is decided, so a refused note is in the list as well.
    notes.emplace_back(text);
    if (refuse) return std::unexpected(Error::stopped());
    return {};
  }

  std::vector<std::string> keys;
  std::vector<std::size_t> tags;
  std::vector<std::string> notes;
  bool refuse = false;
};

// What the host's callback saw.
struct HostLog {
  std::vector<std::string> texts;
  // Taken when the log is built, so the log has to be made on the thread that is meant to receive
  // the calls.
  std::thread::id caller = std::this_thread::get_id();
  bool called_off_thread = false;
  std::size_t refuse_at = std::numeric_limits<std::size_t>::max();  // 1-based note to refuse
};

// The user pointer must be a HostLog. The text is stored first and counted afterwards: with
// refuse_at at 2 the first call returns 0 and the second returns 7, and both texts are kept.
// Nothing is locked, since the calls are expected on one thread only.
std::int32_t host_callback(const char* text, void* user) {
  auto* log = static_cast<HostLog*>(user);
  if (std::this_thread::get_id() != log->caller) log->called_off_thread = true;
  log->texts.emplace_back(text);
  return log->texts.size() >= log->refuse_at ? 7 : 0;
}

TEST(RecorderTest, SilentRecorderTakesNothingAndAcceptsNotes) {
  SilentRecorder silent;
  EXPECT_FALSE(silent.wants());
  silent.record("input/surface", TextItem{"x"});
  EXPECT_TRUE(silent.note("sizing").has_value());
}

TEST(RecorderTest, ItemTagsFollowTheKinds) {
  const TriMesh tri;
  const PolyMesh poly;
  const std::vector<Polyline> lines;
  const std::vector<Vector3> points;
  CollectingRecorder inner;
  PieceRecorder piece(2, 5, inner);
  EXPECT_TRUE(piece.wants());  // asks the inner recorder
  // The items point at locals of this test; the collecting recorder reads only the kind and keeps
  // none of the pointers.
  piece.record("a/surface", SurfaceItem{&tri, std::nullopt});
  piece.record("a/mesh", PolyMeshItem{&poly});
  piece.record("a/lines", PolylinesItem{{255, 140, 40}, lines});
  piece.record("a/points", PointsItem{{1, 2, 3}, points, std::nullopt});
  piece.record("notes/a", TextItem{"found"});
  EXPECT_EQ(inner.tags, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(inner.keys, (std::vector<std::string>{"a/surface/piece-002", "a/mesh/piece-002",
                                                  "a/lines/piece-002", "a/points/piece-002",
                                                  "notes/a/piece-002"}));
}

TEST(RecorderTest, PieceRecorderNamesItsPiece) {
  CollectingRecorder inner;
  // The key suffix counts from 0 and is padded to at least three digits, the label for people
  // counts from 1. Piece 1000 shows that longer numbers are not cut.
  const struct {
    std::size_t piece, count;
    const char* suffix;
    const char* label;
  } cases[] = {
      {0, 3, "piece-000", "piece 1 of 3"},
      {12, 40, "piece-012", "piece 13 of 40"},
      {1000, 1001, "piece-1000", "piece 1001 of 1001"},
  };
  for (const auto& c : cases) {
    const PieceRecorder piece(c.piece, c.count, inner);
    EXPECT_EQ(piece.suffix(), c.suffix);
    EXPECT_EQ(piece.label(), c.label);
  }

  PieceRecorder first(0, 3, inner);
  first.record("layout/corners", TextItem{""});
  EXPECT_TRUE(first.note("layout").has_value());
  EXPECT_EQ(inner.keys.back(), "layout/corners/piece-000");
  EXPECT_EQ(inner.notes.back(), "piece 1 of 3: layout");

  // The inner recorder's refusal has to come out of the piece recorder as the same kind of error.
  inner.refuse = true;
  const Result<void> refused = first.note("sizing");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Error::Stopped);

  SilentRecorder silent;
  EXPECT_FALSE(PieceRecorder(0, 1, silent).wants());
  // The piece number must be below the count, so 3 of 3 is the first one rejected.
  EXPECT_THROW(PieceRecorder(3, 3, silent), InvariantBroken);
}

TEST(RecorderTest, CallbackRecorderPassesNotesToTheHost) {
  HostLog log;
  CallbackRecorder recorder(host_callback, &log);
  // The host's callback takes text only, so no items are asked for, yet notes still go through.
  EXPECT_FALSE(recorder.wants());
  EXPECT_TRUE(recorder.note("sizing").has_value());
  // Read as a C string this text would end after the a. The host gets an empty string instead of a
  // shortened note.
  EXPECT_TRUE(recorder.note(std::string_view("a\0b", 3)).has_value());  // cannot go out whole
  EXPECT_EQ(log.texts, (std::vector<std::string>{"sizing", ""}));

  CallbackRecorder without_callback(nullptr, nullptr);
  EXPECT_TRUE(without_callback.note("sizing").has_value());
}

TEST(RecorderTest, CallbackRecorderRemembersTheFirstRefusal) {
  HostLog log;
  log.refuse_at = 2;
  CallbackRecorder recorder(host_callback, &log);
  EXPECT_TRUE(recorder.note("analysis").has_value());
  const Result<void> refused = recorder.note("sizing");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "stopped on request");
  // A caller that dropped the refusal still stops at its next note, and the host is not
  // asked again.
  log.refuse_at = std::numeric_limits<std::size_t>::max();
  // The callback would accept again by now, so this error can only come from what the recorder
  // remembers.
  const Result<void> again = recorder.note("layout");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), Error::Stopped);
  EXPECT_EQ(log.texts, (std::vector<std::string>{"analysis", "sizing"}));
}

TEST(RecorderTest, CallbackRecorderRefusesToCallTheHostFromAnotherThread) {
  HostLog log;
  CallbackRecorder recorder(host_callback, &log);
  bool broken = false;
  // An exception that left the thread function would end the whole program, so it is caught here
  // and carried over in a flag.
  std::thread other([&] {
    try {
      (void)recorder.note("sizing");
    } catch (const InvariantBroken&) {
      broken = true;
    } catch (...) {
    }
  });
  // Joining first makes the plain bool readable here without an atomic.
  other.join();
  EXPECT_TRUE(broken);
  EXPECT_TRUE(log.texts.empty());
}

TEST(RecorderTest, WorkerNoteRecorder) {
  std::atomic<bool> stop{false};
  auto channel = make_channel<std::string>();
  // The flag is set only after the recorder is built and still takes effect, so the recorder must
  // refer to it and not copy its value.
  WorkerNoteRecorder worker(std::move(channel.first), stop);
  EXPECT_FALSE(worker.wants());
  EXPECT_TRUE(worker.note("sizing").has_value());
  stop = true;
  const Result<void> refused = worker.note("layout");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Error::Stopped);
  EXPECT_EQ(channel.second.receive(), "sizing");  // the refused note was never sent

  // With the collecting side gone, notes are dropped without error.
  std::atomic<bool> go_on{false};
  auto orphan = make_channel<std::string>();
  WorkerNoteRecorder lonely(std::move(orphan.first), go_on);
  { Receiver<std::string> gone = std::move(orphan.second); }
  // The block above has destroyed the receiver. Since the stop flag is still false, the note
  // counts as accepted.
  EXPECT_TRUE(lonely.note("sizing").has_value());
}

// Several workers, each noting through a PieceRecorder over a WorkerNoteRecorder, against
// the host's recorder on this thread.
struct WorkerOutcome {
  std::size_t delivered = 0;  // notes the worker's recorder accepted
  bool stopped = false;
  bool failed = false;  // something escaped the worker's body
};

class WorkerRun {
 public:
  // An object is good for one run: neither the stop flag nor the outcomes are reset.
  WorkerRun(std::size_t workers, std::size_t notes_each, bool wait_for_stop)
      : outcomes(workers),
        workers_(workers),
        notes_each_(notes_each),
        wait_for_stop_(wait_for_stop) {}

  Result<void> run(Recorder& caller) {
    auto channel = make_channel<std::string>();
    std::vector<std::thread> threads;
    // Each thread owns its own copy of the sender and gives it up when its body ends.
    for (std::size_t w = 0; w < workers_; ++w)
      threads.emplace_back(
          [this, w, sender = channel.first]() mutable { body(w, std::move(sender)); });
    // The sender held here has to go before forwarding starts; otherwise the channel would keep a
    // live sender after the last worker had finished, and the loop could wait on it for good.
    channel.first.reset();
    // Runs on the calling thread, which is how the host is called there and nowhere else.
    const Result<void> outcome = forward_worker_notes(channel.second, stop, caller);
    // The threads use this object, so they must end before run() returns; the join also makes the
    // outcomes readable.
    for (std::thread& thread : threads) thread.join();
    return outcome;
  }

  std::atomic<bool> stop{false};
  // Sized before any thread starts and never resized. Each worker writes only its own element, so
  // no lock is needed.
  std::vector<WorkerOutcome> outcomes;

 private:
  // Never lets an exception leave the thread.
  void body(std::size_t w, Sender<std::string> sender) noexcept {
    WorkerOutcome& outcome = outcomes[w];
    try {
      // The piece recorder wraps the worker recorder, so a text already carries its piece label
      // when it enters the channel.
      WorkerNoteRecorder worker(std::move(sender), stop);
      PieceRecorder piece(w, workers_, worker);
      for (std::size_t i = 0; i < notes_each_; ++i) {
        // A refusal leaves before the counter goes up, so delivered holds accepted notes only.
        if (!piece.note(std::to_string(i))) {
          outcome.stopped = true;
          return;
        }
        ++outcome.delivered;
      }
      if (!wait_for_stop_) return;
      // Hold on until the refusal has reached this worker, then try once more.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!stop.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      outcome.stopped = !piece.note("after the refusal").has_value();
    } catch (...) {
      outcome.failed = true;
    }
  }

  std::size_t workers_;
  std::size_t notes_each_;
  bool wait_for_stop_;
};

// Per worker, the note numbers the host received, checking each note's form on the way.
std::vector<std::vector<std::size_t>> notes_per_worker(const std::vector<std::string>& texts,
                                                       std::size_t workers) {
  std::vector<std::vector<std::size_t>> seen(workers);
  for (const std::string& text : texts) {
    std::size_t piece = 0, count = 0, number = 0;
    int used = 0;
    // The %n conversion is not counted in the result, so three matches are expected. It stores how
    // many characters were read, and comparing that with the length rules out trailing text.
    EXPECT_EQ(std::sscanf(text.c_str(), "piece %zu of %zu: %zu%n", &piece, &count, &number, &used),
              3)
        << text;
    EXPECT_EQ(std::size_t(used), text.size()) << text;
    EXPECT_EQ(count, workers);
    // The expectations above do not end the function, so the range is tested again before
    // indexing. "piece 2 of 4: 17" puts 17 into seen[1].
    if (piece >= 1 && piece <= workers) seen[piece - 1].push_back(number);
  }
  return seen;
}

TEST(RecorderTest, WorkerNotesArriveOnceInOrderOnTheCallingThread) {
  constexpr std::size_t kWorkers = 4, kNotes = 300;
  HostLog log;
  CallbackRecorder host(host_callback, &log);
  WorkerRun run(kWorkers, kNotes, false);
  EXPECT_TRUE(run.run(host).has_value());
  EXPECT_FALSE(log.called_off_thread);
  EXPECT_FALSE(run.stop.load());
  ASSERT_EQ(log.texts.size(), kWorkers * kNotes);
  const auto seen = notes_per_worker(log.texts, kWorkers);
  std::vector<std::size_t> all(kNotes);
  for (std::size_t i = 0; i < kNotes; ++i) all[i] = i;
  for (std::size_t w = 0; w < kWorkers; ++w) {
    // Equality with 0 to 299 rules out lost, doubled and reordered notes within a worker. The
    // order between workers is left open.
    EXPECT_EQ(seen[w], all) << "worker " << w;
    EXPECT_FALSE(run.outcomes[w].failed);
    EXPECT_EQ(run.outcomes[w].delivered, kNotes);
  }
}

TEST(RecorderTest, ARefusalStopsEveryWorker) {
  // Four workers with ten notes make 40, so the refusal at the 25th is sure to be reached.
  constexpr std::size_t kWorkers = 4, kNotes = 10, kRefuseAt = 25;
  HostLog log;
  log.refuse_at = kRefuseAt;
  CallbackRecorder host(host_callback, &log);
  WorkerRun run(kWorkers, kNotes, true);
  const Result<void> outcome = run.run(host);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), Error::Stopped);
  EXPECT_TRUE(run.stop.load());
  EXPECT_FALSE(log.called_off_thread);
  // The host saw notes up to the refused one; later arrivals were dropped.
  EXPECT_EQ(log.texts.size(), kRefuseAt);
  const auto seen = notes_per_worker(log.texts, kWorkers);
  for (std::size_t w = 0; w < kWorkers; ++w) {
    // Whatever reached the host from a worker has to be its first notes without a gap; how many
    // there are depends on timing.
    for (std::size_t i = 0; i < seen[w].size(); ++i) EXPECT_EQ(seen[w][i], i) << "worker " << w;
    EXPECT_TRUE(run.outcomes[w].stopped) << "worker " << w;
    EXPECT_FALSE(run.outcomes[w].failed) << "worker " << w;
  }
}

}  // namespace
}  // namespace tessivar
