/*
 * Gives tests a scratch path and whole-file text access; TempDir only removes, so the directory
 * first appears when something like write_file creates it.
 */
#include "tests/support/temp_files.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace tessivar::testing {

TempDir::TempDir(const std::string& name)
    : path_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
  std::filesystem::remove_all(path_);
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing, as an exception leaving a destructor
  // would end the process.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

}  // namespace tessivar::testing
