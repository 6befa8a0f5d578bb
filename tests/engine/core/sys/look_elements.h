// Small 2D elements for the list's tests: a filled rectangle and a line of
// text in one of the game's fonts, each remembering when it was drawn and
// released.
#pragma once
#include <string>
#include <vector>

#include "core/sys/render/render2d.h"
#include "graphics/gt2d.h"

namespace ks_test {

class TestElement : public I2dElement {
public:
    TestElement(int id, int32_t priority, std::vector<int>* drawn, bool removesItself = true)
        : m_Id(id), m_Priority(priority), m_Drawn(drawn), m_RemovesItself(removesItself) {}
    int32_t Destroy() override {
        ++released;
        if (m_RemovesItself) g_2dRender->Remove(this);
        return 0;
    }
    int32_t GetPriority() override { return m_Priority; }
    int32_t Render() override {
        if (m_Drawn) m_Drawn->push_back(m_Id);
        return 1;
    }
    int released = 0;

protected:
    int m_Id;
    int32_t m_Priority;
    std::vector<int>* m_Drawn;
    bool m_RemovesItself;
};

// A rectangle in one colour (logical coordinates, 0..1 with y up).
class TestSprite : public TestElement {
public:
    TestSprite(int id, int32_t priority, float x, float y, float w, float h, Gt2dRGBA colour)
        : TestElement(id, priority, nullptr), m_Box{x, y, w, h}, m_Colour(colour) {}
    int32_t Render() override {
        Gt2dBrush* brush = Gt2dBrushCreate();
        Gt2dPath* path = Gt2dPathCreate();
        if (brush && path) {
            Gt2dBrushSetRGBA(brush, &m_Colour, &m_Colour, &m_Colour, &m_Colour);
            Gt2dPathRect(path, m_Box[0], m_Box[1], m_Box[2], m_Box[3]);
            Gt2dPathFill(path, brush);
        }
        if (path) Gt2dPathDelete(path);
        if (brush) Gt2dBrushDelete(brush);
        return 1;
    }

private:
    float m_Box[4];
    Gt2dRGBA m_Colour;
};

// A line of text in the font at an index of the text list, with the shared brush.
class TestLabel : public TestElement {
public:
    TestLabel(int id, int32_t priority, int32_t font, const char* text, float x, float y, float height, Gt2dRGBA colour)
        : TestElement(id, priority, nullptr),
          m_Font(font),
          m_Text(text),
          m_X(x),
          m_Y(y),
          m_Height(height),
          m_Colour(colour) {}
    int32_t Render() override {
        Gt2dFont* font = g_2dStrRender->GetFont(m_Font);
        Gt2dBrush* brush = g_2dStrRender->Brush();
        // A missing font draws nothing.
        if (!font || !brush) return 1;
        Gt2dBrushSetRGBA(brush, &m_Colour, &m_Colour, &m_Colour, &m_Colour);
        GxV2d at{m_X, m_Y};
        Gt2dFontDrawString(font, m_Text.c_str(), m_Height, &at, brush);
        return 1;
    }

private:
    int32_t m_Font;
    std::string m_Text;
    float m_X, m_Y, m_Height;
    Gt2dRGBA m_Colour;
};

}  // namespace ks_test
