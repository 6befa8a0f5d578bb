// Pictures of a level as the game draws it: the game's renderer on the
// Direct3D stand-in (headless), a map loaded from the built sample data, and
// a camera placed for each picture. The movie tool films its camera flights
// with it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ksmovie {

class LevelCamera {
public:
    LevelCamera();
    ~LevelCamera();
    // Starts the renderer on a window of width x height with the data folder
    // `dataRoot` (the built bin/data/, ending in '/') and loads `map`
    // ("maps/sample.map"). False with *error when a step fails or the load
    // says an ERROR line (a level built without what it names).
    bool Start(const std::string& dataRoot, const char* map, int width, int height, std::string* error);
    // Draws the level seen from eye toward target; `seconds` is the frame's
    // time step (the sky and effects move with it). The picture is
    // width * height 0xAARRGGBB (alpha 255).
    bool Draw(const float eye[3], const float target[3], float seconds, std::vector<uint32_t>* argb);
    // Unloads and stops everything Start made (also done by the destructor).
    void Stop();

private:
    struct State;
    std::unique_ptr<State> m_State;
};

}  // namespace ksmovie
