// The component-object base of the platform's device interfaces.
//
// Every device object (the Direct3D object, the device, its surfaces,
// textures, buffers, declarations, shaders and swap chains) is reference
// counted: a creator hands out one reference, AddRef adds one, Release drops
// one and destroys the object when the count reaches zero. QueryInterface
// answers the object's own interface identifiers. The layout of the classes
// is this compiler's; nothing outside the process ever sees them.
#pragma once
#include "platform/wintypes.h"

#ifndef KS_PLATFORM_IUNKNOWN_DEFINED
#define KS_PLATFORM_IUNKNOWN_DEFINED
class IUnknown {
public:
    // Stores the object as the interface `riid` (adding a reference) or
    // answers E_NOINTERFACE with *ppv cleared.
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    // Adds a reference; answers the new count.
    virtual ULONG AddRef() = 0;
    // Drops a reference; answers the new count (0: the object is gone).
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

inline bool KsGuidEqual(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
#endif
