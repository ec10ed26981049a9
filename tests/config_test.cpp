/*
 * Checks how a settings record comes about from defaults, presets and key = value text, and what
 * validation refuses. The table tests start from the defaults, apply a change and compare the
 * whole record, so a field that moves unasked is noticed too; failures are compared by their exact
 * message. Text is read line by line and then validated as a whole, and read_settings_text layers
 * the text over a preset over the defaults. Generated texts at the end check that the reader
 * always answers and keeps the record untouched on failure.
 */
#include "src/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "src/math.h"

namespace tessivar {
namespace {

using Change = std::function<void(RemeshSettings&)>;

// Pins the defaults that the other tests build on, such as the target of 2000 quads that
// read_settings_text must keep when neither preset nor text names a size.
TEST(SettingsTest, DefaultsValidateAndShareOneStatelessSelector) {
  const RemeshSettings settings = default_settings();
  EXPECT_TRUE(validate_settings(settings).has_value());
  EXPECT_EQ(settings.size_target, SizeTarget(QuadCountTarget{2000}));
  EXPECT_FALSE(settings.crease_angle.has_value());
  EXPECT_EQ(settings.edge_angle, 30.0);
  EXPECT_EQ(settings.method, MethodKind::QuadLayout);
  EXPECT_EQ(settings.fitter, FitterKind::LeastSquares);
  EXPECT_FALSE(settings.symmetry.has_value());

  ASSERT_NE(settings.selector, nullptr);
  EXPECT_EQ(settings.selector->name(), "none");
  // The default selector accepts even NaN, a value that fails ordinary comparisons, so it cannot
  // be judging by a threshold.
  EXPECT_TRUE(settings.selector->accepts(std::numeric_limits<double>::quiet_NaN()));
  const RemeshSettings copy = settings;  // copies share the judge
  // Compares the pointers, not the names: a copied record refers to the same selector object.
  EXPECT_EQ(copy.selector.get(), settings.selector.get());
}

TEST(SettingsTest, PresetsResetEverythingButTheSizeTarget) {
  ASSERT_EQ(presets().size(), 3u);
  EXPECT_EQ(presets()[0].name, "organic");
  EXPECT_EQ(presets()[1].name, "animation");
  EXPECT_EQ(presets()[2].name, "hard-surface");
  EXPECT_EQ(presets()[2].description,
            "mechanical parts: edges sharper than 30 degrees are kept, exactly, wherever the "
            "mesh can");

  // Differs from the default of 2000 quads, so a preset that put the default target back would
  // fail the comparison below.
  const SizeTarget target = QuadSizeTarget{2.0, 0.5};
  const struct {
    const char* name;
    Change change;
  } cases[] = {
      {"organic", [](RemeshSettings&) {}},
      {"animation", [](RemeshSettings& s) { s.singularity_reach = 3.0; }},
      {"hard-surface",
       [](RemeshSettings& s) {
         // These four fields, besides the size target, are the whole difference from the defaults;
         // a preset that changes another field needs its line here.
         s.alignment = 0.02;
         s.adaptivity = 0.0;
         s.quads_a_turn = 0.0;
         s.quads_around = 0.0;
       }},
  };
  for (const auto& c : cases) {
    const Result<RemeshSettings> preset = apply_preset(c.name, target);
    ASSERT_TRUE(preset.has_value()) << c.name;
    // Built from fresh defaults rather than from the preset, so that the comparison covers the
    // fields the preset should leave alone.
    RemeshSettings expected = default_settings();
    expected.size_target = target;
    expected.selector = preset->selector;  // a fresh judge of its own
    c.change(expected);
    EXPECT_EQ(*preset, expected) << c.name;
    // The comparison above says nothing about the selector, because expected took it over from the
    // preset itself; its name is therefore checked separately.
    EXPECT_EQ(preset->selector->name(), "none");
    EXPECT_TRUE(validate_settings(*preset).has_value()) << c.name;
  }

  // Names must match exactly: a capital letter, a space in place of the hyphen or a space at the
  // end makes a name unknown. The empty name is refused here as well, although read_settings_text
  // takes it to mean no preset.
  for (const char* name : {"Organic", "", "hard surface", "organic "}) {
    const Result<RemeshSettings> unknown = apply_preset(name, target);
    ASSERT_FALSE(unknown.has_value()) << name;
    EXPECT_EQ(unknown.error().message(), std::string("invalid parameters: unknown preset '") +
                                             name + "' (known: organic, animation, hard-surface)");
  }
}

// A case that breaks several fields shows which check runs first, because only the first failure
// is reported. Reordering the checks changes the message a user sees, and these cases then fail.
TEST(SettingsTest, ValidationChecksInTheirFixedOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    Change change;
    const char* message;  // empty: passes
  } cases[] = {
      {"time limit zero", [](RemeshSettings& s) { s.slow_time_limit = 0.0; },
       "slow_time_limit must be a positive number of seconds, not 0"},
      {"time limit inf", [&](RemeshSettings& s) { s.slow_time_limit = inf; },
       "slow_time_limit must be a positive number of seconds, not inf"},
      {"time limit first",
       [&](RemeshSettings& s) {
         // Three fields are wrong at once, and the message must name the time limit. NaN also
         // needs care in the check itself: every ordering comparison with it is false, so a test
         // such as value <= 0 would let it through.
         s.slow_time_limit = nan;
         s.alignment = -1.0;
         s.crease_angle = 0.0;
       },
       "slow_time_limit must be a positive number of seconds, not NaN"},
      {"negative zero passes", [](RemeshSettings& s) { s.alignment = -0.0; }, ""},
      {"negative alignment", [](RemeshSettings& s) { s.alignment = -0.5; },
       "alignment must be a non-negative number, not -0.5"},
      {"skip before alignment",
       [](RemeshSettings& s) {
         // Alignment is wrong too, but skip_pieces_under is checked before it.
         s.alignment = -1.0;
         s.skip_pieces_under = -2.0;
       },
       "skip_pieces_under must be a non-negative number, not -2"},
      {"work limit inf", [&](RemeshSettings& s) { s.slow_work_limit = inf; },
       "slow_work_limit must be a non-negative number, not inf"},
      {"tolerance last of its group",
       [&](RemeshSettings& s) {
         // The tolerance is checked before volume_fit, whose 2.0 is beyond its upper end of 1.
         s.singularity_tolerance = -inf;
         s.volume_fit = 2.0;
       },
       "singularity_tolerance must be a non-negative number, not -inf"},
      {"reach nan", [&](RemeshSettings& s) { s.singularity_reach = nan; },
       "singularity_reach must be a non-negative number, not NaN"},
      {"quads around", [](RemeshSettings& s) { s.quads_around = -1e21; },
       "quads_around must be a non-negative number, not -1000000000000000000000"},
      {"volume fit ends", [](RemeshSettings& s) { s.volume_fit = 1.0; }, ""},
      {"volume fit zero", [](RemeshSettings& s) { s.volume_fit = 0.0; }, ""},
      {"volume fit nan", [&](RemeshSettings& s) { s.volume_fit = nan; },
       "volume_fit must be between 0 and 1, not NaN"},
      {"volume fit before adaptivity",
       [](RemeshSettings& s) {
         // Just over the upper end; 1.0 itself passes in a case above. The adaptivity of -1 goes
         // unreported because volume_fit is checked first.
         s.volume_fit = 1.0001;
         s.adaptivity = -1.0;
       },
       "volume_fit must be between 0 and 1, not 1.0001"},
      {"adaptivity", [](RemeshSettings& s) { s.adaptivity = 0.0001 - 1.0; },
       "adaptivity must be between 0 and 1, not -0.9999"},
      {"contrast one", [](RemeshSettings& s) { s.density_contrast = 1.0; }, ""},
      {"contrast inf", [&](RemeshSettings& s) { s.density_contrast = inf; },
       "density_contrast must be 1 or more, not inf"},
      {"contrast small", [](RemeshSettings& s) { s.density_contrast = 0.0001; },
       "density_contrast must be 1 or more, not 0.0001"},
      {"crease 180", [](RemeshSettings& s) { s.crease_angle = 180.0; },
       "crease_angle must be between 0 and 180 degrees, not 180"},
      {"crease 0", [](RemeshSettings& s) { s.crease_angle = 0.0; },
       "crease_angle must be between 0 and 180 degrees, not 0"},
      {"crease nan", [&](RemeshSettings& s) { s.crease_angle = nan; },
       "crease_angle must be between 0 and 180 degrees, not NaN"},
      {"crease 179.5", [](RemeshSettings& s) { s.crease_angle = 179.5; }, ""},
      {"not checked here",
       [&](RemeshSettings& s) {
         // Validation passes these three values as they are, so code that uses an edge angle, a
         // size target or most_quads cannot rely on a sensible range after validate_settings
         // succeeds.
         s.edge_angle = 500.0;
         s.size_target = EdgeLengthTarget{-1.0};
         s.most_quads = 0;
       },
       ""},
  };
  for (const auto& c : cases) {
    // Fresh defaults for each case, so that a broken field does not carry over to the next one.
    RemeshSettings settings = default_settings();
    c.change(settings);
    const Result<void> valid = validate_settings(settings);
    if (std::string(c.message).empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(valid.has_value()) << c.name << ": " << valid.error().message();
    } else {
      ASSERT_FALSE(valid.has_value()) << c.name;
      EXPECT_EQ(valid.error().kind(), Error::InvalidParameters) << c.name;
      // text() is the bare reason, without the "invalid parameters: " that message() puts in
      // front; the table above therefore leaves the prefix out, unlike the table for settings
      // texts.
      EXPECT_EQ(valid.error().text(), c.message) << c.name;
    }
  }
}

// One text and its outcome. A message makes the case a failure, and change is then not used, which
// is why such cases pass none.
struct TextCase {
  std::string text;
  std::string message;  // the error's full text; empty when the text is read
  Change change;        // what a successful read changes, starting from the defaults
};

TEST(SettingsTextTest, LinesKeysReadersAndMessages) {
  const auto none = [](RemeshSettings&) {};
  // Captures n by value, since the returned function runs long after this call has ended.
  const auto quads = [](std::uint64_t n) {
    return [n](RemeshSettings& s) { s.size_target = QuadCountTarget{n}; };
  };
  const auto alignment = [](double a) { return [a](RemeshSettings& s) { s.alignment = a; }; };
  // Keys and values are trimmed, so "  quads \t=  500  \r\n" reads as quads and 500. Lines end at
  // \n only: a lone \r inside a line stays part of the value. The first = divides key from value,
  // so "alignment = 1=2" has the value "1=2". Blank and comment lines still count for the line
  // number in a message.
  const std::vector<TextCase> cases = {
      // Lines, blanks, comments and white space.
      {"", "", none},
      {"\n\n# a comment\n   \t# indented comment\r\n\n", "", none},
      {"quads=500", "", quads(500)},
      {"  quads \t=  500  \r\n", "", quads(500)},
      {"\xC2\xA0quads = 9\xE2\x80\xA8\xE3\x80\x80\xC2\x85", "", quads(9)},
      {"quads = 9\xE2\x80\x8B", "parse error at line 1: '9\xE2\x80\x8B' is not a quad count", none},
      {"quads = 5\r\nseed = 9\r\n", "",
       [](RemeshSettings& s) {
         // The \r before each \n is trimmed as white space, so the values are 5 and 9 and not
         // "5\r".
         s.size_target = QuadCountTarget{5};
         s.seed = 9;
       }},
      {"quads = 5\rseed = 9", "parse error at line 1: '5\rseed = 9' is not a quad count", none},
      {"# one\n\nquads = 1\nalignment\nseed = x", "parse error at line 4: expected 'key = value'",
       none},
      {"Quads = 5", "parse error at line 1: unknown setting 'Quads'", none},
      {" = 5", "parse error at line 1: unknown setting ''", none},
      {"=", "parse error at line 1: unknown setting ''", none},
      {"seed = 3\nseed = 4", "", [](RemeshSettings& s) { s.seed = 4; }},
      // Whole numbers.
      {"seed = -1", "parse error at line 1: '-1' is not a seed", none},
      {"seed = +7", "", [](RemeshSettings& s) { s.seed = 7; }},
      {"quads = 18446744073709551615", "", quads(18446744073709551615u)},
      {"quads = 18446744073709551616",
       "parse error at line 1: '18446744073709551616' is not a quad count", none},
      {"quads =", "parse error at line 1: '' is not a quad count", none},
      {"most_quads = 1e3", "parse error at line 1: '1e3' is not a quad count", none},
      {"closing_work = 1.0", "parse error at line 1: '1.0' is not a whole number", none},
      {"closing_work = 12", "", [](RemeshSettings& s) { s.closing_work = 12; }},
      {"quads = 0", "", quads(0)},
      // Numbers.
      {"alignment = 1e-1", "", alignment(0.1)},
      {"alignment = +.25", "", alignment(0.25)},
      {"alignment = -0", "", alignment(-0.0)},
      {"alignment = 1e-400", "", alignment(0.0)},
      {"alignment = 0x1p3", "parse error at line 1: '0x1p3' is not a number", none},
      {"alignment = nan(1)", "parse error at line 1: 'nan(1)' is not a number", none},
      {"alignment = 1 000", "parse error at line 1: '1 000' is not a number", none},
      {"alignment = 0.5 # half", "parse error at line 1: '0.5 # half' is not a number", none},
      {"alignment = 1=2", "parse error at line 1: '1=2' is not a number", none},
      {"alignment = inf", "invalid parameters: alignment must be a non-negative number, not inf",
       none},
      {"alignment = 1e999", "invalid parameters: alignment must be a non-negative number, not inf",
       none},
      {"alignment = NaN", "invalid parameters: alignment must be a non-negative number, not NaN",
       none},
      {"alignment = -0.5", "invalid parameters: alignment must be a non-negative number, not -0.5",
       none},
      {"alignment = -1\nskip_pieces_under = -2",
       "invalid parameters: skip_pieces_under must be a non-negative number, not -2", none},
      {"slow_time_limit = 0",
       "invalid parameters: slow_time_limit must be a positive number of seconds, not 0", none},
      {"slow_time_limit = soon", "parse error at line 1: 'soon' is not a number of seconds", none},
      {"volume_fit = 0\nadaptivity = 1\ndensity_contrast = 1\nslow_work_limit = 0", "",
       [](RemeshSettings& s) {
         // The ends of the ranges belong to them: 0 and 1 pass for the two fractions, 1 for the
         // contrast and 0 for the work limit.
         s.volume_fit = 0.0;
         s.adaptivity = 1.0;
         s.density_contrast = 1.0;
         s.slow_work_limit = 0.0;
       }},
      {"density_contrast = inf", "invalid parameters: density_contrast must be 1 or more, not inf",
       none},
      // Angles.
      {"crease_angle = 179.5", "", [](RemeshSettings& s) { s.crease_angle = 179.5; }},
      {"crease_angle = 180",
       "invalid parameters: crease_angle must be between 0 and 180 degrees, not 180", none},
      {"crease_angle = 40\ncrease_angle = none", "", none},
      {"crease_angle = None",
       "parse error at line 1: 'None' is not a number of degrees, nor 'none'", none},
      {"edge_angle = 500", "", [](RemeshSettings& s) { s.edge_angle = 500.0; }},
      {"edge_angle = none", "", [](RemeshSettings& s) { s.edge_angle.reset(); }},
      // Size targets.
      {"largest_quad = 2", "",
       [](RemeshSettings& s) {
         // Without a smallest_quad line the smallest size is an eighth of the largest: 2 / 8 =
         // 0.25.
         s.size_target = QuadSizeTarget{2, 0.25};
       }},
      {"largest_quad = 2\nsmallest_quad = 0.5", "",
       [](RemeshSettings& s) {
         // The second line replaces the derived 0.25. It has to come second, because smallest_quad
         // is accepted only while the current target is a pair of quad sizes.
         s.size_target = QuadSizeTarget{2, 0.5};
       }},
      {"smallest_quad = 0.5\nlargest_quad = 2",
       "parse error at line 1: smallest_quad comes after largest_quad", none},
      {"smallest_quad = oops", "parse error at line 1: smallest_quad comes after largest_quad",
       none},
      {"largest_quad = 2\nsmallest_quad = big", "parse error at line 2: 'big' is not a length",
       none},
      {"largest_quad = 2\nquads = 10\nsmallest_quad = 1",
       "parse error at line 3: smallest_quad comes after largest_quad", none},
      {"largest_quad = 2\nsmallest_quad = 0.1\nlargest_quad = 4", "",
       [](RemeshSettings& s) {
         // A later largest_quad starts the pair afresh: the 0.1 is dropped and the smallest size
         // becomes 4 / 8 = 0.5.
         s.size_target = QuadSizeTarget{4, 0.5};
       }},
      {"edge_length = -1", "", [](RemeshSettings& s) { s.size_target = EdgeLengthTarget{-1}; }},
      {"edge_length = short", "parse error at line 1: 'short' is not a length", none},
      // Words.
      {"close_loops = false\nmerge_singularities = true", "",
       [](RemeshSettings& s) {
         // Only the lower-case words true and false are read; the next case refuses "False".
         s.close_loops = false;
         s.merge_singularities = true;
       }},
      {"close_loops = False", "parse error at line 1: 'False' is not true or false", none},
      {"fitter = limit-surface", "",
       [](RemeshSettings& s) { s.fitter = FitterKind::LimitSurface; }},
      {"fitter = Least-Squares",
       "parse error at line 1: invalid parameters: unknown fitter 'Least-Squares' (known: "
       "least-squares, limit-surface)",
       none},
      {"method = triangles ", "", [](RemeshSettings& s) { s.method = MethodKind::Triangles; }},
      {"method = Quad-Layout",
       "parse error at line 1: invalid parameters: unknown method 'Quad-Layout' (known: "
       "instant-meshes, integer-grid, quad-layout, triangles)",
       none},
      {"quality = slow\nfaces = ngons", "",
       [](RemeshSettings& s) {
         // The values are fixed words as well, and an unknown one gets a message that lists the
         // known ones.
         s.quality = Quality::Slow;
         s.faces = FaceKind::Ngons;
       }},
      {"quality = fast",
       "parse error at line 1: invalid parameters: unknown quality 'fast' (known: standard, "
       "slow)",
       none},
      {"\nfaces = tris",
       "parse error at line 2: invalid parameters: unknown faces 'tris' (known: quads, ngons)",
       none},
      {"symmetry = X", "", [](RemeshSettings& s) { s.symmetry = Axis::X; }},
      {"symmetry = z", "", [](RemeshSettings& s) { s.symmetry = Axis::Z; }},
      {"symmetry = y\nsymmetry = none", "", none},
      {"symmetry = xy",
       "parse error at line 1: invalid parameters: unknown axis of symmetry 'xy' (known: x, y, "
       "z)",
       none},
      {"symmetry = None",
       "parse error at line 1: invalid parameters: unknown axis of symmetry 'None' (known: x, y, "
       "z)",
       none},
      {"preserve_volumes =\npreserve_volumes = what = ever", "", none},
      // All or nothing: a good line before a bad one is dropped too.
      {"quads = 10\nalignment = 0.3\nseed = x", "parse error at line 3: 'x' is not a seed", none},
  };
  for (const TextCase& c : cases) {
    RemeshSettings settings = default_settings();
    // A copy, not a second call of default_settings, so that both records hold the same selector
    // and the comparisons below turn on the settings alone.
    const RemeshSettings before = settings;
    const Result<void> read = parse_settings(settings, c.text);
    if (c.message.empty()) {
      ASSERT_TRUE(read.has_value()) << c.text << " -> " << read.error().message();
      RemeshSettings expected = before;
      c.change(expected);
      EXPECT_EQ(settings, expected) << c.text;
      // -0.0 == 0.0 is true, so the comparison above cannot see a lost sign; "alignment = -0" must
      // keep it.
      EXPECT_EQ(std::signbit(settings.alignment), std::signbit(expected.alignment)) << c.text;
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_EQ(read.error().message(), c.message) << c.text;
      EXPECT_EQ(settings, before) << c.text;
    }
  }
}

TEST(SettingsTextTest, ReadSettingsTextComposesTheLayers) {
  const auto expect_message = [](const char* preset, const char* text, const char* message) {
    // The error here is the finished message text, not an Error with a kind, so it is compared
    // directly.
    const auto read = read_settings_text(preset, text);
    ASSERT_FALSE(read.has_value()) << message;
    EXPECT_EQ(read.error(), message);
  };
  const auto defaults_only = read_settings_text(nullptr, nullptr);
  ASSERT_TRUE(defaults_only.has_value());
  RemeshSettings expected = default_settings();
  // The record was made by a separate call, so its selector is taken over before the whole records
  // are compared.
  expected.selector = defaults_only->selector;
  EXPECT_EQ(*defaults_only, expected);

  // Empty strings mean the same as null pointers: no preset and no text.
  const auto empty = read_settings_text("", "");
  ASSERT_TRUE(empty.has_value());
  expected.selector = empty->selector;
  EXPECT_EQ(*empty, expected);

  // The text is applied over the preset. adaptivity goes from the preset's 0.0 to 0.7, while
  // alignment and quads_around, which the text does not name, keep the preset's values.
  const auto hard = read_settings_text("hard-surface", "adaptivity = 0.7\nquads = 300");
  ASSERT_TRUE(hard.has_value());
  EXPECT_EQ(hard->adaptivity, 0.7);
  EXPECT_EQ(hard->alignment, 0.02);
  EXPECT_EQ(hard->quads_around, 0.0);
  EXPECT_EQ(hard->size_target, SizeTarget(QuadCountTarget{300}));

  const auto animation = read_settings_text("animation", nullptr);
  ASSERT_TRUE(animation.has_value());
  EXPECT_EQ(animation->singularity_reach, 3.0);
  // The preset leaves the size alone, so the default target of 2000 quads remains.
  EXPECT_EQ(animation->size_target, SizeTarget(QuadCountTarget{2000}));

  expect_message("Organic", nullptr,
                 "invalid parameters: unknown preset 'Organic' (known: organic, animation, "
                 "hard-surface)");
  expect_message(
      "\xFF"
      "organic",
      "quads = 5", "the preset name is not valid UTF-8");
  // A name with non-ASCII letters is valid UTF-8, so it gets as far as the preset lookup and is
  // quoted back unchanged.
  expect_message("\xC3\xA9t\xC3\xA9", nullptr,
                 "invalid parameters: unknown preset '\xC3\xA9t\xC3\xA9' (known: organic, "
                 "animation, hard-surface)");
  // The UTF-8 check is strict and covers the whole text before any line is parsed: the good first
  // line does not help, and the error gives no line number.
  expect_message("organic", "quads = 5\n\xC0\x80", "the settings is not valid UTF-8");
  expect_message(nullptr, "alignment = 0.1\n\xED\xA0\x80", "the settings is not valid UTF-8");
  // The preset name is checked first, then the preset, then the text.
  expect_message("nope", "\xFF",
                 "invalid parameters: unknown preset 'nope' (known: organic, "
                 "animation, hard-surface)");
  expect_message("organic", "seed = -1", "parse error at line 1: '-1' is not a seed");
  // Validation sees the combined record, so a bad value in the text is refused although the
  // preset's own value for quads_around is valid.
  expect_message("hard-surface", "quads_around = -3",
                 "invalid parameters: quads_around must be a non-negative number, not -3");
}

// NaN passes where nothing checks it (edge_angle, the size target); mark it so that == holds.
RemeshSettings with_nan_marked(RemeshSettings settings) {
  const auto mark = [](double& value) {
    // NaN is unequal to itself, so two records that agree would still compare as different. Any
    // fixed number will do, as long as both sides of a comparison are marked.
    if (std::isnan(value)) value = -123.0;
  };
  if (settings.edge_angle) mark(*settings.edge_angle);
  // The size target holds one alternative at a time, and get_if gives null for the others. A quad
  // count is a whole number and needs no mark.
  if (auto* length = std::get_if<EdgeLengthTarget>(&settings.size_target)) mark(length->length);
  if (auto* sizes = std::get_if<QuadSizeTarget>(&settings.size_target)) {
    mark(sizes->largest);
    mark(sizes->smallest);
  }
  return settings;
}

// Random bytes and random lines: the reader must always answer, and a failure must leave the
// record exactly as it was.
TEST(SettingsTextTest, RandomTextsNeverBreakTheReader) {
  // The known keys come first, followed by some that test the edges: a wrong capital, an empty
  // key, a key with a blank to trim and one that turns the line into a comment.
  const std::vector<std::string> keys = {"crease_angle",
                                         "edge_angle",
                                         "quads",
                                         "edge_length",
                                         "largest_quad",
                                         "smallest_quad",
                                         "alignment",
                                         "singularity_reach",
                                         "singularity_tolerance",
                                         "adaptivity",
                                         "quads_a_turn",
                                         "quads_around",
                                         "most_quads",
                                         "volume_fit",
                                         "density_contrast",
                                         "skip_pieces_under",
                                         "closing_work",
                                         "slow_time_limit",
                                         "slow_work_limit",
                                         "seed",
                                         "fitter",
                                         "close_loops",
                                         "merge_singularities",
                                         "quality",
                                         "faces",
                                         "method",
                                         "symmetry",
                                         "preserve_volumes",
                                         "Seed",
                                         "",
                                         "quads ",
                                         "#quads"};
  // A mix of values that suit some keys and not others, so that a line can pass, fail to parse or
  // fail in validation. Values at a limit are included, such as the largest 64-bit number and the
  // one after it.
  const std::vector<std::string> values = {"0",
                                           "1",
                                           "0.5",
                                           "-0",
                                           "-1",
                                           "+7",
                                           "1e-1",
                                           "1e400",
                                           "inf",
                                           "-inf",
                                           "nan",
                                           "none",
                                           "None",
                                           "true",
                                           "false",
                                           "x",
                                           "y",
                                           "xy",
                                           "slow",
                                           "ngons",
                                           "quads",
                                           "triangles",
                                           "limit-surface",
                                           "179.5",
                                           "180",
                                           "18446744073709551615",
                                           "18446744073709551616",
                                           "",
                                           "0x10",
                                           "1 2",
                                           "=",
                                           "# c",
                                           "\xC2\xA0"
                                           "3",
                                           "3\xE2\x80\x8B",
                                           "\xFF"};
  const std::vector<std::string> blanks = {"", " ", "\t", "\r", "\xC2\xA0", "\xE3\x80\x80"};

  // A fixed seed makes each run produce the same texts, so a failure can be repeated. Adding or
  // removing a draw changes the texts that follow it.
  SplitMix64 random{12345};
  const auto pick = [&](const std::vector<std::string>& from) -> const std::string& {
    return from[random.next_below(from.size())];
  };
  // Each text starts from a copy of this one record, so the selector is shared and a comparison
  // with start shows only real changes.
  const RemeshSettings start = default_settings();
  std::size_t successes = 0;
  // Holds for any text: either the record is valid and reading is repeatable, or the error has a
  // known kind and a message and the record is as before.
  const auto check = [&](const std::string& text) {
    RemeshSettings settings = start;
    const Result<void> read = parse_settings(settings, text);
    if (read) {
      ++successes;
      EXPECT_TRUE(validate_settings(settings).has_value()) << text;
      // Reading the same text again over its own result changes nothing.
      RemeshSettings again = settings;
      // A line sets its value outright instead of adding to the old one. With largest_quad = 2 and
      // smallest_quad = 0.5 the second reading first goes back to 0.25 and then ends at 0.5 again.
      ASSERT_TRUE(parse_settings(again, text).has_value()) << text;
      // Marked on both sides because a NaN that was read for edge_angle or a length passes
      // validation and would make equal records differ.
      EXPECT_EQ(with_nan_marked(again), with_nan_marked(settings)) << text;
    } else {
      EXPECT_TRUE(read.error().kind() == Error::Parse ||
                  read.error().kind() == Error::InvalidParameters)
          << text;
      EXPECT_FALSE(read.error().message().empty());
      EXPECT_EQ(settings, start) << text;
    }
  };

  for (int round = 0; round < 3000; ++round) {
    // Up to 47 bytes, and sometimes none at all, which is a valid text that changes nothing.
    std::string bytes(random.next_below(48), '\0');
    for (char& byte : bytes) {
      // Mostly the characters that steer the reader, some of them arbitrary bytes.
      static constexpr std::string_view kSteering = "=#\n\r .-+e0123456789";
      // About one byte in three is arbitrary, so zero bytes and broken UTF-8 turn up;
      // parse_settings takes them within a string of known length.
      byte = random.next_below(3) == 0 ? static_cast<char>(random.next_below(256))
                                       : kSteering[random.next_below(kSteering.size())];
    }
    check(bytes);
    std::string terminated = bytes;
    // read_settings_text takes C strings, which end at the first zero byte; left in, one would cut
    // off the rest of the text.
    std::erase(terminated, '\0');
    const auto composed =
        read_settings_text(random.next_below(2) ? terminated.c_str() : "", terminated.c_str());
    if (!composed) {
      // Either outcome is fine for random bytes, but a failure has to say something. In about half
      // of the rounds the same bytes serve as the preset name as well.
      EXPECT_FALSE(composed.error().empty());
    }
  }

  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // One to six lines, so that later lines can override earlier ones or spoil a text that was
    // good so far.
    const std::uint64_t lines = 1 + random.next_below(6);
    for (std::uint64_t line = 0; line < lines; ++line) {
      text += pick(blanks) + pick(keys) + pick(blanks);
      // About one line in eight lacks the =, to reach the error for a line that is not key =
      // value.
      if (random.next_below(8) != 0) text += "=";
      text += pick(blanks) + pick(values) + pick(blanks);
      text += random.next_below(4) == 0 ? "\r\n" : "\n";
    }
    // A longer text is more likely to hold a bad line, and one is enough to refuse the whole text.
    check(text);
  }
  // If nearly all texts failed, the checks for a successful reading would hardly run and the test
  // would pass without showing much. The count covers both loops, 6000 texts in total.
  EXPECT_GT(successes, 100u);  // the lines are not all refused
}

}  // namespace
}  // namespace tessivar
