#include "src/recorder.h"

#include <fmt/format.h>

namespace tessivar {

CallbackRecorder::CallbackRecorder(MessageCallback callback, void* user)
    : callback_(callback), user_(user), owner_(std::this_thread::get_id()) {}

Result<void> CallbackRecorder::note(std::string_view text) {
  TESSIVAR_CHECK(std::this_thread::get_id() == owner_,
                 "the host's callback was reached from another thread");
  if (refused_) return std::unexpected(Error::stopped());
  if (callback_ == nullptr) return {};
  // The host reads a NUL-terminated text, so one with an inner NUL goes out empty rather
  // than cut short.
  const std::string c_text =
      text.find('\0') == std::string_view::npos ? std::string(text) : std::string();
  if (callback_(c_text.c_str(), user_) == 0) return {};
  refused_ = true;
  return std::unexpected(Error::stopped());
}

PieceRecorder::PieceRecorder(std::size_t piece, std::size_t piece_count, Recorder& inner)
    : suffix_(fmt::format("piece-{:03}", piece)),
      label_(fmt::format("piece {} of {}", piece + 1, piece_count)),
      inner_(inner) {
  TESSIVAR_CHECK(piece < piece_count, "a piece number is out of range");
}

void PieceRecorder::record(std::string_view key, const RecordItem& item) {
  inner_.record(fmt::format("{}/{}", key, suffix_), item);
}

Result<void> PieceRecorder::note(std::string_view text) {
  return inner_.note(fmt::format("{}: {}", label_, text));
}

Result<void> WorkerNoteRecorder::note(std::string_view text) {
  if (stop_.load(std::memory_order_acquire)) return std::unexpected(Error::stopped());
  notes_.send(std::string(text));  // undeliverable notes are dropped
  return {};
}

Result<void> forward_worker_notes(Receiver<std::string>& notes, std::atomic<bool>& stop,
                                  Recorder& caller) {
  Result<void> outcome;
  // Keep draining after a refusal: the workers hold their senders until they finish, and the
  // channel only closes when the last one is gone.
  try {
    while (std::optional<std::string> text = notes.receive()) {
      if (!outcome) continue;
      outcome = caller.note(*text);
      if (!outcome) stop.store(true, std::memory_order_release);
    }
  } catch (...) {
    stop.store(true, std::memory_order_release);  // the workers must not run on unheard
    throw;
  }
  return outcome;
}

}  // namespace tessivar
