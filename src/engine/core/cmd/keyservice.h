// IKeyService: what the command manager needs of the input singleton.
//
// Key binds name keys by their names ("w", "space", "mouse1") and test key
// codes against the keyboard state each frame. The input singleton owns the
// key-name table and the key states; it publishes itself here as
// `g_pKeyService` while it exists, and tests install a scripted one. Without
// a key service no key name is known and no key is down.
#pragma once
#include <cstdint>

class IKeyService {
public:
    virtual ~IKeyService() {}
    // The code of a key name (exact, letter case counting), or -1.
    virtual int32_t GetKeyCode(const char* name) = 0;
    // The name of a key code, or null.
    virtual const char* GetKeyName(int32_t code) = 0;
    // 1 while the key is down; codes 0 and -1 always count as down.
    virtual int32_t IsKeyDown(int32_t code) = 0;
    // g_TotalTime when the key last went down.
    virtual float GetKeyTime(int32_t code) = 0;
};

extern IKeyService* g_pKeyService;
