// The remeshing family: the result handle and its accessors.
#include <string>

#include "capi/src/frame.h"
#include "tessivar.h"

struct RemeshResult {
  std::string error;   // empty on success
  std::string report;  // empty on failure
};

namespace {
constexpr const char* kVersion = "0.41.0";
}

extern "C" {

const char* tessivar_version(void) noexcept { return kVersion; }

int32_t tessivar_result_ok(const RemeshResult* r) noexcept {
  return r != nullptr && r->error.empty() ? 1 : 0;
}

const char* tessivar_result_error(const RemeshResult* r) noexcept {
  return r == nullptr ? "no result" : r->error.c_str();
}

const char* tessivar_result_report(const RemeshResult* r) noexcept {
  return r == nullptr ? "" : r->report.c_str();
}

void tessivar_result_free(RemeshResult* r) noexcept { delete r; }

}  // extern "C"
