// The interface pictures, each drawn from code: the menu backgrounds and
// title, the button captions in their three looks (at rest, under the
// pointer, pressed), the widgets (slider track, knob and arrows, check and
// radio boxes, key caps), the screens' badges and icons, the bullet hole of
// the menus, the mission cards and the ten mission pictures, the pointer
// and the HUD's bars, reticles, weapon icons and overlays.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "canvas.h"

namespace ksui {

enum class FileKind { Png, Tiff, Bmp };

struct Picture {
    std::string name;                   // file name in the pictures' folder
    int width, height;                  // pixels
    float logicalWidth, logicalHeight;  // the units the drawing uses
    FileKind kind;
    std::function<void(Canvas&)> draw;
};

// Every picture of the interface.
std::vector<Picture> InterfacePictures();

}  // namespace ksui
