// The flat part of the picture: the 2D element list and the text list.
//
// g_2dRender keeps the interface's sprites and labels in priority order
// (lowest first, so higher priorities land on top) and draws them after the
// 3D picture through the graphics library's 2D toolkit, which it opens on
// the renderer's camera. g_2dStrRender owns the game's fonts, addressed by
// the index they were added under, and the one brush all text is drawn with.
// Neither list owns its elements: an element takes itself out of the list
// when it is hidden or released.
#pragma once
#include <cstdint>
#include <list>
#include <vector>

struct Gt2dFont;
struct Gt2dBrush;

// What the 2D list needs of an element.
class I2dElement {
public:
    virtual ~I2dElement() {}
    // Frees the element's toolkit objects and hides it (which takes it out of the list).
    virtual int32_t Destroy() = 0;
    // Lower priorities are drawn first.
    virtual int32_t GetPriority() = 0;
    virtual int32_t Render() = 0;
};

class C2dRender {
public:
    // Opens the 2D toolkit on the renderer's camera with the logical area (0, 0) - (1, 1); once
    // open, measures the camera's rasters and view window again for the same area. 1 / 0.
    int32_t Init();
    // Inserts before the first element of equal or greater priority. 1.
    int32_t Add(I2dElement* element);
    // Removes every entry of the element. 1.
    int32_t Remove(I2dElement* element);
    // Sets the flat-drawing states and draws every element, lowest priority first. 1.
    int32_t Render();
    // Releases every element, empties the list; when Init opened the toolkit, clears the text list
    // (its fonts and brush are toolkit objects) and closes it. 1.
    int32_t Clear();

    const std::list<I2dElement*>& Elements() const { return m_List; }
    int32_t IsToolkitOpen() const { return m_ToolkitOpen; }
    // The camera's view-window height (twice its half-height) when Init set
    // the logical area: the unit square covers the view at that height, so
    // elements placed for the whole view scale by the current height over it.
    float GetAreaViewHeight() const { return m_AreaViewHeight; }

private:
    std::list<I2dElement*> m_List;
    int32_t m_ToolkitOpen = 0;
    float m_AreaViewHeight = 1.0f;
};

class C2dStrRender {
public:
    // Reads a font and gives it the next index. A font that cannot be read
    // still takes its index (as an empty slot), so the fonts after it keep
    // theirs. 1 / 0.
    int32_t AddFont(const char* fileName);
    // Draws every text element in list order. 1.
    int32_t Render();
    // Deletes every font and the brush, empties both lists. 1.
    int32_t Clear();

    // The font at an index, or null for an index past the array or a font that did not load.
    Gt2dFont* GetFont(int32_t index) const;
    int32_t FontCount() const { return static_cast<int32_t>(m_Fonts.size()); }
    Gt2dBrush* Brush() const { return m_Brush; }
    std::list<I2dElement*>& Elements() { return m_List; }

private:
    std::list<I2dElement*> m_List;
    std::vector<Gt2dFont*> m_Fonts;
    Gt2dBrush* m_Brush = nullptr;
};

// Reads one font through the file system ("/" as the toolkit's font path); null on failure.
Gt2dFont* CreateFont(const char* fileName);

extern C2dRender* g_2dRender;
extern C2dStrRender* g_2dStrRender;
