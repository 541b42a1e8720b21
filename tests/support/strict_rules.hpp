#pragma once
// The strict terminal model's rules for the terminal the painter was told it has.

#include "screen/render.hpp"
#include "support/screen_model.hpp"

namespace telk::testing {

inline bench::MODEL_RULES strict_rules(const TERMINAL_CAPS& caps) {
  bench::MODEL_RULES rules;
  rules.strict = true;
  rules.glyphs = caps.glyphs == GLYPH_MODE::UTF8    ? bench::MODEL_GLYPHS::UTF8
                 : caps.glyphs == GLYPH_MODE::CP437 ? bench::MODEL_GLYPHS::CP437
                                                    : bench::MODEL_GLYPHS::ASCII;
  rules.back_colour_erase = caps.back_colour_erase;
  rules.truecolor = caps.truecolor;
  rules.c1_controls_act = caps.glyphs == GLYPH_MODE::CP437 && caps.c1_controls_act;
  return rules;
}

}  // namespace telk::testing
