// Internal: the open and close functions of the core modules, registered as
// engine extensions by GxEngineInit in this order.
#pragma once
#include <cstdint>

void* GxErrorModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxErrorModuleClose(void* instance, int32_t offset, int32_t size);
void* GxVectorModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxVectorModuleClose(void* instance, int32_t offset, int32_t size);
void* GxColourModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxColourModuleClose(void* instance, int32_t offset, int32_t size);
void* GxMatrixModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxMatrixModuleClose(void* instance, int32_t offset, int32_t size);
void* GxStreamModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxStreamModuleClose(void* instance, int32_t offset, int32_t size);
void* GxChunkGroupModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxChunkGroupModuleClose(void* instance, int32_t offset, int32_t size);
void* GxArenaModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxArenaModuleClose(void* instance, int32_t offset, int32_t size);

void* GxRasterModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxRasterModuleClose(void* instance, int32_t offset, int32_t size);
void* GxFrameModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxFrameModuleClose(void* instance, int32_t offset, int32_t size);
void* GxCameraModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxCameraModuleClose(void* instance, int32_t offset, int32_t size);
void* GxImageModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxImageModuleClose(void* instance, int32_t offset, int32_t size);
void* GxTextureModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxTextureModuleClose(void* instance, int32_t offset, int32_t size);
