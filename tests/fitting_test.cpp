#include "src/fitting.h"

#include <gtest/gtest.h>

namespace tessivar {
namespace {

TEST(FittingTest, FitterNamesAreExact) {
  EXPECT_EQ(parse_fitter_name("least-squares"), FitterKind::LeastSquares);
  EXPECT_EQ(parse_fitter_name("limit-surface"), FitterKind::LimitSurface);
  for (const char* name : {"limit-surface ", "Least-Squares", ""}) {
    const Result<FitterKind> fitter = parse_fitter_name(name);
    ASSERT_FALSE(fitter.has_value()) << name;
    EXPECT_EQ(fitter.error().message(), std::string("invalid parameters: unknown fitter '") + name +
                                            "' (known: least-squares, limit-surface)");
  }
}

}  // namespace
}  // namespace tessivar
