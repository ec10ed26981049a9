/*
 * Checks that method names parse only when spelled exactly and that a failure names the rejected
 * text and lists the known methods.
 */
#include "src/method_kind.h"

#include <gtest/gtest.h>

namespace tessivar {
namespace {

TEST(MethodKindTest, ExactNamesOnly) {
  EXPECT_EQ(parse_method("instant-meshes"), MethodKind::InstantMeshes);
  EXPECT_EQ(parse_method("integer-grid"), MethodKind::IntegerGrid);
  EXPECT_EQ(parse_method("quad-layout"), MethodKind::QuadLayout);
  EXPECT_EQ(parse_method("triangles"), MethodKind::Triangles);
  // The numeric value is pinned as well as the name, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(MethodKind::Triangles), 3);
  // Case, a trailing space, an empty name and an underscore each count as a different name;
  // nothing is trimmed or folded.
  for (const char* name : {"Quad-Layout", "quad-layout ", "", "quad_layout"}) {
    const Result<MethodKind> method = parse_method(name);
    ASSERT_FALSE(method.has_value()) << name;
    EXPECT_EQ(method.error().message(),
              std::string("invalid parameters: unknown method '") + name +
                  "' (known: instant-meshes, integer-grid, quad-layout, triangles)");
  }
}

}  // namespace
}  // namespace tessivar
