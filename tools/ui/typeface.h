// The interface's display typeface: capitals, digits and a few signs drawn
// as strokes with cut (chamfered) corners, the look of stencilled military
// lettering. A glyph sits on a grid 4 units wide and 6 high above the
// baseline; the text is laid out in logical units of a canvas and becomes a
// shape (signed distance) that the canvas paints, glows or outlines.
// Lower-case letters are drawn as capitals.
#pragma once
#include <string>
#include <vector>

#include "canvas.h"

namespace ksui {

struct TextStyle {
    float capHeight;  // logical units from the baseline to the top of a capital
    float weight;     // stroke width as a share of the cap height
    float slant;      // x shift per unit of height (forward lean)
    float tracking;   // extra space between letters, as a share of the cap height
};

struct TextShape {
    Sdf shape;
    float x0, y0, x1, y1;  // logical bounds (y downward)
};

// The width of a text in logical units.
float TextWidth(const std::string& text, const TextStyle& style);
// The text's strokes with the baseline's left end at (x, baseline).
TextShape LayoutText(const std::string& text, const TextStyle& style, float x, float baseline);
// Centred on cx.
TextShape LayoutTextCentred(const std::string& text, const TextStyle& style, float cx, float baseline);

// Paints a text with an optional dark shadow offset by `shadow` logical units.
void DrawText(Canvas& canvas, const TextShape& text, const Paint& paint, float shadow = 0.0f);

}  // namespace ksui
