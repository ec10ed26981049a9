// Sets TESSIVAR_THREADS for one scope and restores it afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tessivar::testing {

// Keeps the earlier TESSIVAR_THREADS as an optional string, so that unset and empty are restored
// as different states. The variable belongs to the whole process, so overlapping instances must
// end in reverse order.
class ThreadsVariable {
 public:
  explicit ThreadsVariable(const char* value) {
    // Copied at once, because setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("TESSIVAR_THREADS")) saved_ = old;
    if (value) {
      setenv("TESSIVAR_THREADS", value, 1);
    } else {
      unsetenv("TESSIVAR_THREADS");
    }
  }
  ~ThreadsVariable() {
    if (saved_) {
      setenv("TESSIVAR_THREADS", saved_->c_str(), 1);
    } else {
      unsetenv("TESSIVAR_THREADS");
    }
  }
  ThreadsVariable(const ThreadsVariable&) = delete;
  ThreadsVariable& operator=(const ThreadsVariable&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace tessivar::testing
