// Internal: the filter-and-addressing word that opens a texture chunk, read
// the same way by the texture reader and the texture dictionary reader.
#pragma once
#include <cstdint>
#include "graphics/gxtypes.h"

// Reads the texture's struct chunk: the filter word (a V addressing of 0
// takes U's), skipping what follows it in the chunk. A chunk too short for
// the word posts gxERRSHORTREAD for `errorModule`. The stream, or null.
GxStream* GxTextureReadFilterWord(GxStream* stream, int32_t errorModule, uint32_t* word);
