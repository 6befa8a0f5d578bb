// The size check the image readers share.
#include <cstdio>
#include "graphics/gtimageformats.h"
#include "graphics/gxerror.h"

// Decides whether an image reader may go on with a width and height. The first limit that is
// broken gives the reason, which is posted under the caller's plugin id, so the caller only has to
// return.
GxBool GtImageSizeAccepted(int32_t pluginID, int64_t width, int64_t height, const char* shown) {
    char size[64];
    std::snprintf(size, sizeof size, "%lld x %lld", static_cast<long long>(width), static_cast<long long>(height));
    char given[160];
    if (shown)
        std::snprintf(given, sizeof given, "its size %s (%s pixels)", shown, size);
    else
        std::snprintf(given, sizeof given, "its size %s", size);
    char reason[256];
    // The order matters: once both sides are positive and within the side limit, their 64-bit
    // product below cannot overflow. Values equal to a limit pass.
    if (width <= 0 || height <= 0) {
        std::snprintf(reason, sizeof reason, "%s has no pixels", given);
    } else if (width > gtIMAGEMAXSIDE || height > gtIMAGEMAXSIDE) {
        std::snprintf(reason, sizeof reason, "%s has a side above the limit of %d pixels", given, gtIMAGEMAXSIDE);
    } else if (width * height > gtIMAGEMAXPIXELS) {
        std::snprintf(reason, sizeof reason, "%s is above the limit of %d pixels (%d x %d)", given, gtIMAGEMAXPIXELS,
                      gtIMAGEMAXSQUARE, gtIMAGEMAXSQUARE);
    } else {
        return GX_TRUE;
    }
    GxErrorPostReason(pluginID, gxERRIMAGE9, reason);
    return GX_FALSE;
}
