// Error records of the graphics library.
//
// Nothing in the library throws. A failing function posts an error record
// {plug-in id, code} and returns null or FALSE. The engine keeps one slot:
// the first error posted since the last GxErrorTake stays, later ones are
// dropped. A reader that refuses a number of its file posts the reason
// with it (GxErrorPostReason), which the slot keeps until the take. Codes
// with bit 31 set are common to all modules and are stored with plug-in id
// 0; others carry the posting module's id (1 for the core). The empty slot
// reads {0, 0x80000000}. Posts made while no engine is started (no error
// module open) are dropped.
#pragma once
#include "graphics/gxtypes.h"

struct GxErrorInfo {
    int32_t pluginID;
    int32_t errorCode;
};

// Common codes (stored with plug-in id 0).
enum : uint32_t {
    gxERRNOERROR = 0x80000000u,
    gxERRBADSTAGE = 0x80000001u,        // the engine is not in the stage the call needs
    gxERRFILEOPEN = 0x80000002u,        // a file for a stream cannot be opened
    gxERRINVALIDCOMBINE = 0x80000003u,  // "Invalid combination type"
    gxERRBADVERSION = 0x80000004u,      // chunk version outside the accepted window
    gxERRIMAGE8 = 0x80000008u,
    gxERRIMAGE9 = 0x80000009u,
    gxERRIMAGEA = 0x8000000au,
    gxERRRASTERFORMAT = 0x8000000cu,
    gxERRRASTERTYPE = 0x8000000du,
    gxERRRASTERLOCKED = 0x8000000eu,
    gxERRRASTERNOTLOCKED = 0x80000011u,
    gxERRNOMEMORY = 0x80000013u,
    gxERRNULLARG = 0x80000016u,
    gxERREXTENSIONREFUSED = 0x80000017u,
    gxERRNOTDEFAULTSTATE = 0x80000018u,
    gxERRSHORTREAD = 0x8000001au,
    gxERRWRITE = 0x8000001cu,
    gxERRNAMETOOLONG = 0x8000001eu,
    gxERRBADCHUNK = 0x80000020u,  // a chunk's length runs past its parent or the stream
};

// Core codes (plug-in id 1).
enum : int32_t {
    gxERRDEVICECONVERT = 2,
    gxERRENDOFSTREAM = 5,
    gxERRARENA = 12,
    gxERRSTREAMACCESS = 13,
    gxERRSTREAMTYPE = 14,
    gxERRTEXTURENOTFOUND = 22,
    gxERRDEVICEREQUEST = 24,
    gxERRZEROVECTOR = 25,
    gxERRSINGULARMATRIX = 26,
    gxERRPIPECYCLE = 28,         // nodes cut off from the entry node, or a loop
    gxERRPIPEREQUIREMENT = 29,   // a required cluster is not produced upstream
    gxERRPIPECLUSTERTWICE = 30,  // a node names one cluster twice
    gxERRPIPENOCLUSTER = 31,     // a cluster of interest names no cluster
    gxERRPIPEMEMORY = 32,        // no working memory for a commit
    gxERRPIPENOINPUT = 34,       // a node other than the entry has no input
    gxERRIM3DNOTACTIVE = 35,     // drawing with no open immediate-mode batch
    gxERRPIPEENTRY = 36,         // the entry node is missing or has inputs
    gxERRIM3DPRIMTYPE = 37,      // a primitive type outside what immediate mode draws
    gxERRPIPECLUSTERS = 40,      // more than 32 clusters of interest
    gxERRPIPEOUTPUTS = 41,       // 33 or more outputs
    gxERRPIPENODES = 42,         // more nodes than the node maximum
    gxERRIM3DVERTICES = 50,      // more vertices than one batch holds
    gxERRPIPELOCKED = 52,        // editing a pipeline that is not locked
};

enum { gxPLUGINIDCORE = 1, gxPLUGINIDWORLD = 2 };

// Stores the record unless an error is pending; returns record.
GxErrorInfo* GxErrorPost(GxErrorInfo* record);
// Copies the slot into record and empties the slot; returns record.
GxErrorInfo* GxErrorTake(GxErrorInfo* record);
// Posts {pluginID, code}; the optional message is for debugging and not kept.
void GxErrorPostCode(int32_t pluginID, uint32_t code, const char* message = nullptr);
// Posts a core error (plug-in id 1, or 0 for common codes).
inline void GxErrorPostCore(uint32_t code, const char* message = nullptr) {
    GxErrorPostCode(gxPLUGINIDCORE, code, message);
}
// Passes a code through unchanged (a hook point for diagnostics).
uint32_t GxErrorCodePass(uint32_t code, const char* message = nullptr);
// Posts {pluginID, code} as GxErrorPostCode does and, when the slot takes
// it, keeps `reason` beside it (cut to 255 characters): what in the file
// was refused, with its numbers and the limit ("8192 x 8192 pixels, above
// the limit of ..."), for the caller that names the file.
void GxErrorPostReason(int32_t pluginID, uint32_t code, const char* reason);
// The reason kept with the pending error; "" when none is pending or it
// came without one. Valid until the next take.
const char* GxErrorReason();
