// Display modes of the Windows stand-in: ChangeDisplaySettingsA with a
// DEVMODEA switches the backend's screen to another size, depth and
// refresh rate, which GetSystemMetrics then reports; a NULL mode returns to
// the screen the program started with.
#pragma once
#include "platform/wintypes.h"
#include "platform/win32_kernel.h"

#define CCHDEVICENAME 32
#define CCHFORMNAME 32

#define DM_BITSPERPEL 0x00040000u
#define DM_PELSWIDTH 0x00080000u
#define DM_PELSHEIGHT 0x00100000u
#define DM_DISPLAYFLAGS 0x00200000u
#define DM_DISPLAYFREQUENCY 0x00400000u

#define CDS_UPDATEREGISTRY 0x00000001u
#define CDS_TEST 0x00000002u
#define CDS_FULLSCREEN 0x00000004u

#define DISP_CHANGE_SUCCESSFUL 0L
#define DISP_CHANGE_RESTART 1L
#define DISP_CHANGE_FAILED (-1L)
#define DISP_CHANGE_BADMODE (-2L)
#define DISP_CHANGE_BADFLAGS (-4L)
#define DISP_CHANGE_BADPARAM (-5L)

// A display mode. Only the fields named by dmFields are read.
typedef struct _devicemodeA {
    BYTE dmDeviceName[CCHDEVICENAME];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;  // sizeof(DEVMODEA)
    WORD dmDriverExtra;
    DWORD dmFields;  // DM_* bits of the fields that are set
    LONG dmPositionX;
    LONG dmPositionY;
    DWORD dmDisplayOrientation;
    DWORD dmDisplayFixedOutput;
    SHORT dmColor;
    SHORT dmDuplex;
    SHORT dmYResolution;
    SHORT dmTTOption;
    SHORT dmCollate;
    BYTE dmFormName[CCHFORMNAME];
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFlags;
    DWORD dmDisplayFrequency;
    DWORD dmICMMethod;
    DWORD dmICMIntent;
    DWORD dmMediaType;
    DWORD dmDitherType;
    DWORD dmReserved1;
    DWORD dmReserved2;
    DWORD dmPanningWidth;
    DWORD dmPanningHeight;
} DEVMODEA, *LPDEVMODEA;

// Switches the display to mode (NULL: back to the starting mode). CDS_TEST
// only checks. Fields not named in dmFields keep their current value.
// DISP_CHANGE_BADMODE for a zero or negative size or a depth other than
// 8, 16, 24 or 32; DISP_CHANGE_BADPARAM for a dmSize smaller than the
// fields up to dmDisplayFrequency.
LONG ChangeDisplaySettingsA(LPDEVMODEA mode, DWORD flags);
