// Scratch files for tests that write dumps or read replays.
#pragma once

#include <filesystem>
#include <string>

namespace tessivar::testing {

// A fresh path under the temporary directory (named and the process id), removed with
// everything below it at the start and at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& name);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Writes the text, making the parent directories first.
void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace tessivar::testing
