// Typed properties: the unsupported conversions report and do nothing.
#include "core/sys/materials/prop.h"

#include "core/util/utils.h"

namespace {
// The path failed property checks name, as the game's sources have it.
const char* const kPropSource = "src\\engine\\core\\Prop";
// The caller passes its number as a literal, so the number an operation reports stays the same
// when lines of this file move.
void Unsupported(int line) { ReportMessage("NULL", kPropSource, line); }
}  // namespace

// m_Next stays, so a property cleared in the middle of a list still leads to the ones after it.
void CProp::Init() { m_Name = nullptr; }
void CProp::SetRef(void*) { Unsupported(21); }
void CProp::SetString(const char*) { Unsupported(26); }
void CProp::SetFloat(float) { Unsupported(31); }
void CProp::SetInt(int32_t) { Unsupported(36); }
int32_t CProp::GetInt() const {
    Unsupported(41);
    return 0;
}
float CProp::GetFloat() const {
    Unsupported(47);
    return 0.0f;
}
const char* CProp::GetString() const {
    Unsupported(53);
    return nullptr;
}
void* CProp::GetRef() const {
    Unsupported(59);
    return nullptr;
}

void CPropInt::Init() {
    CProp::Init();
    m_Value = 0;
}

void CPropFloat::Init() {
    CProp::Init();
    m_Value = 0.0f;
}

CPropString::~CPropString() { FreeString(m_Value); }

void CPropString::Init() {
    CProp::Init();
    // The copy is released before the pointer is cleared, because the destructor can only free
    // what m_Value still points at.
    FreeString(m_Value);
    m_Value = nullptr;
}

void CPropString::SetString(const char* text) {
    FreeString(m_Value);
    m_Value = DupString(text);
}

void CPropRef::Init() {
    CProp::Init();
    m_Value = nullptr;
}
