// Pictures of what tests drew: PNG files under the build's artifact folder
// (bin/test-artifacts/, or $KS_TEST_ARTIFACTS), for a person to look at.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ks_test {

// The path an artifact called `name` (with its extension) is written to;
// the folder is made when missing.
std::string ArtifactPath(const std::string& name);
// Copies a file a test wrote and read in a folder of its own to the artifact
// called `name` (a failure of the test when it cannot). Tests whose runs
// write a file and read it back keep it apart until then: two runs of one
// test side by side in one build folder share the artifact folder, and one
// run's writer truncated the file the other still wrote or read.
void KeepArtifact(const std::string& path, const std::string& name);
// The path of a file of the sample data as the sources hold it (data/...),
// e.g. the shipped configuration "default.cfg", which a run of the built
// program may have written over beside it.
std::string SourceDataPath(const std::string& name);
// The path of a fixture beside the tests' sources (tests/<name>). A test
// finds its fixtures here, never through __FILE__: the compiler cache hands
// a checkout an object compiled in another one, whose __FILE__ names that
// other checkout's sources.
std::string TestSourcePath(const std::string& name);
// Writes width x height A8R8G8B8 pixels (top row first) as an RGBA PNG.
bool WritePng(const std::string& path, unsigned width, unsigned height, const std::vector<uint32_t>& argb);
// Reads an 8-bit RGB or RGBA PNG into A8R8G8B8 pixels (top row first; alpha
// 255 when the file has none). False when the file is missing or of another kind.
bool ReadPng(const std::string& path, unsigned* width, unsigned* height, std::vector<uint32_t>* argb);
// Reads an uncompressed 24-bit BMP (bottom row first, as the game writes its
// screenshots) into A8R8G8B8 pixels, top row first. False when the file is
// missing, short or of another kind.
bool ReadBmp24(const std::string& path, unsigned* width, unsigned* height, std::vector<uint32_t>* argb);
// Rewrites the header of a PNG file's bytes to claim width x height pixels,
// its CRC made to match so that a reader takes the header: what a reader
// sees of a large picture before it decodes a row. False (the bytes left as
// they were) when they do not begin with a PNG header chunk.
bool ClaimPngSize(std::string* png, uint32_t width, uint32_t height);
// The colours A8R8G8B8 pixels show, told apart at 5 bits a channel (so that
// a codec's or a scaler's noise does not count).
size_t CountColours(const std::vector<uint32_t>& argb);

// Writes width x height A8R8G8B8 pixels as the artifact `name` and compares
// them with the committed reference picture `folder`/`name` (`folder` taken
// from the tests' source folder, e.g. "engine/reference"). Succeeds when at
// most `share` of the pixels differ by more than `tolerance` in a colour
// channel: the rasterizer's rounding may move an edge by a pixel. A missing
// reference fails and names the artifact to look at and commit.
::testing::AssertionResult MatchesReference(const std::string& folder, const std::string& name, unsigned width,
                                            unsigned height, const std::vector<uint32_t>& argb, int tolerance,
                                            double share);

}  // namespace ks_test
