// Camera paths: timed camera positions read from a text file and played by
// the camera manager's track mode (developer option "-campath <file>").
//
// The file holds "trackkey" blocks, each one key of the track, in order:
//
//     trackkey
//     {
//         start 0          // seconds of total time; 0: right after the
//                          // previous key (the first: when the path starts)
//         blend 2          // seconds to move from the previous key to this one
//         hold 1           // seconds to stay at this key
//         pos 4 6 -2       // camera position
//         look 10 0 8      // the point the camera looks at
//         fov 60           // field of view in degrees
//     }
//
// "pos" and "look" are needed and must differ; the others default to 0
// (times) and 60 (field of view); times may not be negative. Every key is
// handed to the manager as a track record (type 4) through SetMode, so the
// manager's own track walk places the camera each frame: the camera moves
// from key to key in a straight line over each key's blend time and stays
// at a key for its hold time, and stays at the last key once the path ends.
//
// The track plays only while the manager has a target; with no characters
// in the game the path's own marker (a still point at the first key's look
// point) stands in for one.
#pragma once
#include <cstdint>
#include <vector>

#include "core/sys/camera/cameramanager.h"

class CParser;

// Reads the text's track keys into keys (appended). 0 when the whole text
// was read and held at least one key; 1 after reporting what was wrong (the
// keys read before stay).
int32_t ParseCameraPathText(CParser* parser, std::vector<TTrackKey>* keys);
// The same for a file; "WARNING: couldn't open %s" when it cannot be read.
int32_t ParseCameraPath(const char* path, std::vector<TTrackKey>* keys);

// The track record (type 4) of a key.
TCameraMode TrackKeyRecord(const TTrackKey& key);

// The still target of a path: its position, no rotation, never dead.
class CCameraPathMarker : public ICameraTarget {
public:
    void SetPosition(const float position[3]);
    void GetWorldTransform(float position[3], float rotation[9]) override;
    int32_t TestCmdFlag(int32_t) override { return 0; }
    void SetAimAngles(float, float, float) override {}
    int32_t IsDead() override { return 0; }

private:
    float m_Position[3] = {0.0f, 0.0f, 0.0f};
};

// Plays keys on the manager: the path's marker becomes its target (at the
// first key's look point), free flight is switched off, and every key goes
// to SetMode as a track record. Nothing happens without keys. A manager that
// already plays a track takes the keys after its own (SetMode appends keys
// of the same type); from any other mode the path starts a new track.
void PlayCameraPath(CCameraManager* manager, const std::vector<TTrackKey>& keys);

// The developer option "-campath <file>": when the command line names a
// file, reads it and plays it on the manager, and reports
// "camera path: %i keys from %s, %.2f s". The manager's Init calls it.
void StartCameraPathOption(CCameraManager* manager);
// True while the manager follows a developer path's marker: a path asked for
// on the command line keeps the camera, and the game leaves it to the path.
bool CameraPathPlaying(const CCameraManager* manager);
