// The file-system manager: every file the graphics library reads or writes.
//
// The manager keeps a list of named file systems (GtFileDevice), each with
// a device prefix such as "ks:" and a fixed number of file slots (GtFile).
// A path goes to the file system whose prefix it starts with (compared
// without regard to case, up to any ':' in the first 99 characters), or to
// the default file system when none matches. Open takes the first free slot
// of that file system under the manager's lock and forwards to the file
// system's own open; read, write, seek, line reading, end test and
// existence test are forwarded likewise. The manager stores no file data.
//
// A file system's owner allocates the record and its slots, fills the
// operations, calls GtFileDeviceInit and GtFileDeviceRegister; from then on
// the record belongs to the manager, which runs its shutdown operation and
// frees it (with GxEngineFreeMemory) when the manager closes.
#pragma once
#include "graphics/gxtypes.h"

struct GtFileDevice;

enum GtFileState {
    gtFILESTATEFREE = 1,
    gtFILESTATEOPEN = 2,
    gtFILESTATEBUSY = 3,
    gtFILESTATERESERVED = 5,
};

enum GtFileAccess {
    gtFILEREAD = 0x1,
    gtFILEWRITE = 0x2,
    gtFILECREATE = 0x4,
    gtFILEAPPEND = 0x8,
    gtFILEASYNC = 0x10,
};

// Seek modes of a file system's seek operation.
enum { gtFILESEEKSTART = 1, gtFILESEEKCURRENT = 2, gtFILESEEKEND = 3 };

// Error codes passed to the manager's error callback.
enum {
    gtFILEERRNODEVICE = 4,
    gtFILEERRNOROOM = 5,
    gtFILEERRNOTFOUND = 6,
    gtFILEERRNAMEUSED = 7,
    gtFILEERRNOSLOT = 8,
};

struct GtFile {
    int64_t size;      // set by the file system's open
    int64_t position;  // kept by the file system's operations
    int32_t async;
    int32_t openResult;  // 2 after a successful open
    int32_t state;       // GtFileState
    int32_t pendingOp;   // 2 open, 4 seek (asynchronous file systems only)
    void (*callback)(GtFile* file, void* data);
    void* callbackData;
    GtFileDevice* owner;
    void* handle;  // the file system's own handle
    char* name;    // diagnostics text owned by the file system
};

struct GtFileDevice {
    GtFileDevice* next;
    int32_t numSlots;
    int32_t state;  // 2 once initialised
    char* prefix;   // owned copy
    int32_t async;
    GtFile* (*getSlot)(GtFileDevice* device, int32_t index);
    void (*shutdown)(GtFileDevice* device);
    void* reserved;
    void (*registerHook)(const char* name);
    void (*unregisterHook)(const char* name);
    int32_t (*open)(GtFileDevice* device, GtFile* file, const char* path, uint32_t access);  // 1 success
    void (*close)(GtFile* file);
    size_t (*read)(GtFile* file, void* buffer, size_t bytes);
    size_t (*write)(GtFile* file, const void* buffer, size_t bytes);
    int32_t (*seek)(GtFile* file, int64_t offset, int32_t mode);  // 0 success, -1 failure
    int32_t (*wait)(GtFile* file);
    void (*cancel)(GtFile* file);
    int32_t (*atEnd)(GtFile* file);
    int32_t (*status)(GtFile* file);
    int32_t (*exists)(GtFileDevice* device, const char* path);
    char name[8];
};

// Opens the manager; maximum <= 0 means no limit. 1.
int32_t GtFileDeviceRegistryOpen(int32_t maximum);
// Shuts down and frees every registered file system and closes the manager.
void GtFileDeviceRegistryClose();
// Installs the error callback (null: none).
void GtFileDeviceRegistrySetErrorCallback(void (*callback)(int32_t code));
// Last error code stored by the manager.
int32_t GtFileDeviceRegistryLastError();
// Initialises a record: 1 done, 2 no room, 6 name taken, 7 prefix taken.
int32_t GtFileDeviceInit(GtFileDevice* device, int32_t numSlots, const char* name, const char* prefix);
// Registers an initialised record: 1 done, 0 no room or name taken.
int32_t GtFileDeviceRegister(GtFileDevice* device);
// The registered file system with this prefix (case-blind), or null.
GtFileDevice* GtFileDeviceFind(const char* prefix);
// Makes a file system the default for paths without a known prefix.
void GtFileDeviceSetDefault(GtFileDevice* device);
// The default file system, or null.
GtFileDevice* GtFileDeviceGetDefault();
// Runs the register (1) or unregister (2) hook.
void GtFileDeviceRunHook(GtFileDevice* device, int32_t which);
// The default end test: position all ones, or at or past the size.
int32_t GtFileDefaultAtEnd(GtFile* file);
// Access bits for a mode text ("rb" 1, "wb" 6, "ab" 14).
uint32_t GtFileAccessFromMode(const char* mode);

// Opens a file by path; its slot, or null.
GtFile* GtFileOpen(const char* path, const char* mode);
// Frees the slot and closes the file. 0.
int32_t GtFileClose(GtFile* file);
// Items read.
size_t GtFileRead(void* buffer, size_t itemSize, size_t count, GtFile* file);
// Items written.
size_t GtFileWrite(const void* buffer, size_t itemSize, size_t count, GtFile* file);
// origin 0 start, 1 current, 2 end; 0 on success, -1 otherwise.
int32_t GtFileSeek(GtFile* file, int64_t offset, int32_t origin);
// One line with its line feed (carriage return before it removed), or null at the end.
char* GtFileGetLine(char* buffer, int32_t size, GtFile* file);
// The file system's end test.
int32_t GtFileAtEnd(GtFile* file);
// The file system's existence test; 0 when no file system takes the path.
int32_t GtFileExists(const char* path);
