#pragma once
// The strict terminal model's rules for the terminal the painter was told it has.

#include "screen/render.hpp"
#include "support/screen_model.hpp"

namespace telk::testing {

inline bench::model_rules strict_rules(const terminal_caps& caps) {
  bench::model_rules rules;
  rules.strict = true;
  rules.glyphs = caps.glyphs == glyph_mode::utf8    ? bench::model_glyphs::utf8
                 : caps.glyphs == glyph_mode::cp437 ? bench::model_glyphs::cp437
                                                    : bench::model_glyphs::ascii;
  rules.back_colour_erase = caps.back_colour_erase;
  rules.truecolor = caps.truecolor;
  rules.c1_controls_act = caps.glyphs == glyph_mode::cp437 && caps.c1_controls_act;
  return rules;
}

}  // namespace telk::testing
