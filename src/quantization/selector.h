// The judge of whole lengths that the settings carry for the slow quality's search.
#pragma once

#include <string_view>

namespace tessivar {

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
};

// The default judge: accepts everything, so the slow search is never asked for by it.
class NoSelector final : public Selector {
 public:
  std::string_view name() const override { return "none"; }
  bool accepts(double /*spirals*/) const override { return true; }
};

}  // namespace tessivar
