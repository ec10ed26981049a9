// The judge of whole lengths that the settings carry for the slow quality's search.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tessivar {

struct RingProblem;

// Shared between copies of the settings, so every operation is const and must be safe to call
// from several threads at once.
class Selector {
 public:
  Selector() = default;
  Selector(const Selector&) = delete;
  Selector& operator=(const Selector&) = delete;
  virtual ~Selector() = default;

  // A short name, printed in the slow quality's progress line.
  virtual std::string_view name() const = 0;
  // Whether lengths with this spirals measure are good enough without the slow search.
  virtual bool accepts(double spirals) const = 0;
  // Whole lengths, one per arc, for the ring solve to judge; none for no proposal.
  virtual std::optional<std::vector<std::int64_t>> propose(const RingProblem& problem) const = 0;
};

// The default judge: accepts everything, so the slow search is never asked for by it.
class NoSelector final : public Selector {
 public:
  std::string_view name() const override { return "none"; }
  bool accepts(double /*spirals*/) const override { return true; }
  std::optional<std::vector<std::int64_t>> propose(const RingProblem&) const override {
    return std::nullopt;
  }
};

}  // namespace tessivar
