// The outfit pictures of the sample people (see people.cpp): 256 x 256 RGB,
// one per outfit, named as the body's material names them.
#pragma once
#include <cstdint>
#include <vector>

namespace ks_people {

constexpr uint32_t kSize = 256;
constexpr int kOutfits = 4;
// "char_player", "char_enemy1", "char_enemy2", "char_civilian".
extern const char* const kOutfitNames[kOutfits];
// The picture of one outfit, RGB, top row first.
std::vector<uint8_t> DrawOutfit(int outfit);

}  // namespace ks_people
