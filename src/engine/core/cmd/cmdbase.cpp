// Console variables and commands: values, limits, text forms and change handlers.
#include "core/cmd/cmdbase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/util/mempool.h"
#include "core/util/utils.h"

CCmd::CCmd(const char* name, TCmdHandler handler, uint32_t flags) : m_Handler(handler) {
    if (!name) name = "";
    size_t n = strlen(name) + 1;
    char* copy = nullptr;
    if (g_pMemPool) copy = static_cast<char*>(g_pMemPool->Alloc(static_cast<int32_t>(n)));
    if (copy) {
        memcpy(copy, name, n);
        m_NameInPool = true;
    } else {
        copy = DupString(name);
    }
    m_pName = copy;
    m_Flags = flags;
}

CCmd::~CCmd() {
    if (m_NameInPool) {
        if (g_pMemPool) g_pMemPool->Free(m_pName);
    } else {
        FreeString(m_pName);
    }
}

void CCmd::Execute() {
    if (m_Handler) m_Handler(this);
}

CCvar::CCvar(const char* name, uint32_t flags, const char* defaultText, float minimum, float maximum,
             TCvarHandler onChange)
    : m_Minimum(minimum), m_Maximum(maximum) {
    m_pName = DupString(name ? name : "");
    m_Flags = flags;
    m_Value = static_cast<float>(atof(defaultText ? defaultText : ""));
    Update();
    m_OnChange = onChange;
}

CCvar::~CCvar() {
    FreeString(m_pName);
    FreeString(m_pText);
}

void CCvar::Update() {
    // A text such as "nan" must not slip past the range.
    if (m_Value != m_Value) m_Value = 0.0f;
    if (HasFlags(kCmdClamped)) {
        if (m_Value < m_Minimum) m_Value = m_Minimum;
        if (m_Value > m_Maximum) m_Value = m_Maximum;
    }
    char text[64];
    snprintf(text, sizeof(text), "%-8.3f", static_cast<double>(m_Value));
    FreeString(m_pText);
    m_pText = DupString(text);
    if (m_OnChange) m_OnChange(this);
}

void CCvar::SetString(const char* text) {
    m_Value = static_cast<float>(atof(text ? text : ""));
    Update();
}

void CCvar::SetFloat(float value) {
    m_Value = value;
    Update();
}

void CCvar::SetInt(int32_t value) {
    m_Value = static_cast<float>(value);
    Update();
}
