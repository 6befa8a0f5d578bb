// A scripted keyboard for the command manager: a small key-name table and
// key states the test sets, installed as g_pKeyService while it lives.
#pragma once
#include <cstring>
#include <map>
#include <string>

#include "core/cmd/keyservice.h"

namespace ks_test {

// Answers key queries from a name table and two arrays indexed by key code, which Press and
// Release change and the command manager polls. The constructor remembers the service it replaces
// and the destructor puts it back, so nested instances must end in reverse order.
class FakeKeys : public IKeyService {
public:
    FakeKeys() : m_Previous(g_pKeyService) {
        const std::pair<const char*, int> names[] = {
            {"w", 87},    {"s", 83},     {"a", 65},     {"d", 68},       {"e", 69},     {"r", 82},
            {"q", 81},    {"space", 32}, {"shift", 16}, {"control", 17}, {"esc", 27},   {"tab", 9},
            {"caps", 20}, {"2", 50},     {"3", 51},     {"mouse1", 1},   {"mouse2", 2}, {"up", 38},
            {"f1", 112},  {"left", 37},  {"right", 39}, {"f12", 123},
        };
        for (const auto& n : names) m_Codes[n.first] = n.second;
        g_pKeyService = this;
    }
    ~FakeKeys() override { g_pKeyService = m_Previous; }

    int32_t GetKeyCode(const char* name) override {
        auto it = m_Codes.find(name ? name : "");
        return it == m_Codes.end() ? -1 : it->second;
    }
    const char* GetKeyName(int32_t code) override {
        for (const auto& n : m_Codes)
            if (n.second == code) return n.first.c_str();
        // A found name points into the map, so it is valid only while this object lives.
        return nullptr;
    }
    int32_t IsKeyDown(int32_t code) override {
        // Code 0 counts as down so that unused places in a combination do not block it: 16, 17,
        // 87, 0 needs three keys.
        if (code == 0 || code == -1) return 1;
        return (code > 0 && code < 256 && m_Down[code]) ? 1 : 0;
    }
    float GetKeyTime(int32_t code) override { return (code > 0 && code < 256) ? m_Time[code] : 0.0f; }

    void Press(const char* name, float time = 0.0f) {
        int32_t c = GetKeyCode(name);
        // Pressing a held key again keeps its first press time until Release.
        if (!m_Down[c]) m_Time[c] = time;
        m_Down[c] = true;
    }
    void Release(const char* name) { m_Down[GetKeyCode(name)] = false; }

private:
    std::map<std::string, int32_t> m_Codes;
    bool m_Down[256] = {};
    float m_Time[256] = {};
    IKeyService* m_Previous;
};

}  // namespace ks_test
