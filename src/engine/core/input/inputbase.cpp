// CInputBase: the key-state table, key times and the per-frame bookkeeping.
#include "core/input/inputbase.h"

#include <cstdlib>
#include <cstring>

namespace {

// Holds the key state that needs no platform calls: a record per key code, a list of the keys
// released this frame, and the lookup of key names. Create must succeed before the records exist;
// until then, and after Destroy, the methods that use them do nothing or answer zero or null.
// MarkReleased puts a key on the list, and EndFrame walks that list to take the keys up, then
// empties it.
struct TKeyName {
    const char* name;
    int32_t code;
};

// The key names of binds and configuration files with their codes.
const TKeyName kKeyNames[] = {
    {"mouse1", 1},
    {"mouse2", 2},
    {"mouse3", 4},
    {"mousex1", 5},
    {"mousex2", 6},
    {"back", 8},
    {"tab", 9},
    {"clear", 12},
    {"enter", 13},
    {"pause", 19},
    {"esc", 27},
    {"space", 32},
    {"pgup", 33},
    {"pgdn", 34},
    {"end", 35},
    {"home", 36},
    {"left", 37},
    {"up", 38},
    {"right", 39},
    {"down", 40},
    {"print", 42},
    {"ins", 45},
    {"del", 46},
    {"0", 48},
    {"1", 49},
    {"2", 50},
    {"3", 51},
    {"4", 52},
    {"5", 53},
    {"6", 54},
    {"7", 55},
    {"8", 56},
    {"9", 57},
    {"a", 65},
    {"b", 66},
    {"c", 67},
    {"d", 68},
    {"e", 69},
    {"f", 70},
    {"g", 71},
    {"h", 72},
    {"i", 73},
    {"j", 74},
    {"k", 75},
    {"l", 76},
    {"m", 77},
    {"n", 78},
    {"o", 79},
    {"p", 80},
    {"q", 81},
    {"r", 82},
    {"s", 83},
    {"t", 84},
    {"u", 85},
    {"v", 86},
    {"w", 87},
    {"x", 88},
    {"y", 89},
    {"z", 90},
    {"lwin", 91},
    {"rwin", 92},
    {"apps", 93},
    {"sleep", 95},
    {"pad0", 96},
    {"pad1", 97},
    {"pad2", 98},
    {"pad3", 99},
    {"pad4", 100},
    {"pad5", 101},
    {"pad6", 102},
    {"pad7", 103},
    {"pad8", 104},
    {"pad9", 105},
    {"padasterisk", 106},
    {"padplus", 107},
    {"padpoint", 108},
    {"padminus", 109},
    {"pad_enter", 110},
    {"pad_divide", 111},
    {"f1", 112},
    {"f2", 113},
    {"f3", 114},
    {"f4", 115},
    {"f5", 116},
    {"f6", 117},
    {"f7", 118},
    {"f8", 119},
    {"f9", 120},
    {"f10", 121},
    {"f11", 122},
    {"f12", 123},
    {"numlock", 144},
    {"scroll", 145},
    {"shift", 16},
    {"control", 17},
    {"alt", 18},
    {"caps", 20},
    {"lshift", 160},
    {"rshift", 161},
    {"lctrl", 162},
    {"rctrl", 163},
    {"lalt", 164},
    {"ralt", 165},
    {";", 186},
    {"equals", 187},
    {",", 188},
    {"-", 189},
    {".", 190},
    {"/", 191},
    {"`", 192},
    {"[", 219},
    {"]", 221},
    {"'", 222},
    {"\\", 220},
    {"mwheelup", kKeyWheelUp},
    {"mwheeldown", kKeyWheelDown},
};

}  // namespace

CInputBase::CInputBase() : m_pKeys(nullptr) {}

CInputBase::~CInputBase() {
    // Another object may have become the key service since, so the global is cleared only while it
    // still points here.
    if (g_pKeyService == this) g_pKeyService = nullptr;
    free(m_pKeys);
}

int32_t CInputBase::Create(void*) {
    FillKeyNames();
    // A repeated Create would leak the earlier table without this. The names are inserted again as
    // well, but a map insert leaves existing entries alone.
    free(m_pKeys);
    m_pKeys = static_cast<TKeyState*>(calloc(kNumKeys, sizeof(TKeyState)));
    m_ReleasedCount = 0;
    if (!m_pKeys) return 1;
    g_pKeyService = this;
    return 0;
}

int32_t CInputBase::Init() {
    ClearAll();
    return 0;
}

int32_t CInputBase::Destroy() {
    free(m_pKeys);
    m_pKeys = nullptr;
    m_ReleasedCount = 0;
    if (g_pKeyService == this) g_pKeyService = nullptr;
    return 0;
}

void CInputBase::FillKeyNames() {
    for (const TKeyName& k : kKeyNames) m_KeyNames.insert(std::make_pair(std::string(k.name), k.code));
}

float CInputBase::GetKeyTime(int32_t code) { return m_pKeys && ValidCode(code) ? m_pKeys[code].pressTime : 0.0f; }

void CInputBase::KeyDown(int32_t code) {
    if (m_pKeys && ValidCode(code)) m_pKeys[code].down = 1;
}

void CInputBase::KeyUp(int32_t code) {
    if (m_pKeys && ValidCode(code)) m_pKeys[code].down = 0;
}

void CInputBase::ClearAll() {
    if (m_pKeys) memset(m_pKeys, 0, kNumKeys * sizeof(TKeyState));
    // The list must be emptied together with the flags: a leftover entry would make the next
    // EndFrame take up a key pressed after the clear.
    m_ReleasedCount = 0;
}

void CInputBase::MarkReleased(int32_t code) {
    // The released flag keeps a key from entering the list twice, so the count cannot pass 256,
    // the size of m_Released. ValidCode also keeps the cast to uint8_t lossless.
    if (!m_pKeys || !ValidCode(code) || m_pKeys[code].released) return;
    m_pKeys[code].released = 1;
    m_Released[m_ReleasedCount++] = static_cast<uint8_t>(code);
}

void CInputBase::EndFrame() {
    if (!m_pKeys) return;
    for (int32_t i = 0; i < m_ReleasedCount; ++i) {
        TKeyState& key = m_pKeys[m_Released[i]];
        // pressTime is left alone, so GetKeyTime still answers for a key that is up.
        key.down = 0;
        key.released = 0;
    }
    m_ReleasedCount = 0;
}

int32_t CInputBase::GetKeyCode(const char* name) {
    if (!name) return -1;
    auto it = m_KeyNames.find(name);
    return it == m_KeyNames.end() ? -1 : it->second;
}

// Walks the map entry by entry because it is sorted by name, not by code. The returned text
// belongs to the map entry, so the caller must not free it.
const char* CInputBase::GetKeyName(int32_t code) {
    for (const auto& entry : m_KeyNames)
        if (entry.second == code) return entry.first.c_str();
    return nullptr;
}

// The pointer leads into the table itself and dangles after Destroy or another Create.
const TKeyState* CInputBase::GetKeyRecord(int32_t code) const {
    return m_pKeys && ValidCode(code) ? &m_pKeys[code] : nullptr;
}
