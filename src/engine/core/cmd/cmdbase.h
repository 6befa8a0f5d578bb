// Console variables and commands: the entries of the command manager.
//
// Every entry has a name (case-sensitive), a flag word and an id. A console
// variable (`CCvar`) holds a float that other code reads directly, the same
// value as text ("%-8.3f"), an optional clamp range (flag kCmdClamped) and an
// optional change handler that runs after every change. A command (`CCmd`)
// calls its handler when one of its key binds fires; typing a command's name
// never runs it. `bindValue` keeps the time at which the keys of the bind
// that last fired it went down.
#pragma once
#include <cstdint>

#include "core/util/utlvector.h"

// Entry flags.
enum : uint32_t {
    kCmdIsCommand = 0x1,   // a command (clear: a console variable)
    kCmdHasBind = 0x2,     // the command has a bind record
    kCmdBindDown = 0x4,    // its bind was down at the last bind check
    kCmdSaved = 0x20,      // the variable is written to the configuration file
    kCmdClamped = 0x40,    // the variable is clamped to its minimum and maximum
    kCmdDeveloper = 0x80,  // developer command (a label only)
    kCmdRepeat = 0x100,    // the command runs every frame while its keys are held
};

class CCmdBase {
public:
    virtual ~CCmdBase() {}
    // Stores the value handed over by the bind that fired the command.
    virtual void SetValue(float value) { m_BindValue = value; }
    virtual float GetValue() { return m_BindValue; }

    const char* GetName() const { return m_pName; }
    int32_t GetId() const { return m_Id; }
    void SetId(int32_t id) { m_Id = id; }
    uint32_t GetFlags() const { return m_Flags; }
    // True when every bit of mask is set.
    bool HasFlags(uint32_t mask) const { return (m_Flags & mask) == mask; }
    void AddFlags(uint32_t mask) { m_Flags |= mask; }
    void SetFlag(uint32_t mask, bool on) { m_Flags = on ? (m_Flags | mask) : (m_Flags & ~mask); }
    bool IsCommand() const { return (m_Flags & kCmdIsCommand) != 0; }

protected:
    char* m_pName = nullptr;
    uint32_t m_Flags = 0;
    int32_t m_Id = 0;
    float m_BindValue = 0.0f;
};

class CCmd;
class CCvar;
typedef void (*TCmdHandler)(CCmd* cmd);
typedef void (*TCvarHandler)(CCvar* var);

class CCmd : public CCmdBase {
public:
    // The name is copied into the memory pool (the heap when there is none).
    CCmd(const char* name, TCmdHandler handler, uint32_t flags);
    ~CCmd() override;
    CCmd(const CCmd&) = delete;
    CCmd& operator=(const CCmd&) = delete;
    // Calls the handler with this command; nothing without one.
    void Execute();
    // The handler its owner installed (CCmdManager::InstallHooks), or null.
    TCmdHandler GetHandler() const { return m_Handler; }
    void SetHandler(TCmdHandler handler) { m_Handler = handler; }

private:
    TCmdHandler m_Handler;
    bool m_NameInPool = false;
};

class CCvar : public CCmdBase {
public:
    // Takes the value from the default text and clamps it; the handler is
    // stored afterwards, so it does not run here.
    CCvar(const char* name, uint32_t flags, const char* defaultText, float minimum, float maximum,
          TCvarHandler onChange);
    ~CCvar() override;
    CCvar(const CCvar&) = delete;
    CCvar& operator=(const CCvar&) = delete;

    // Clamps (with kCmdClamped), rewrites the text, runs the change handler.
    void Update();
    // value = the text's number (0 when it is none), then Update.
    void SetString(const char* text);
    void SetFloat(float value);
    void SetInt(int32_t value);

    float GetFloatVal() const { return m_Value; }
    // The value as text, "%-8.3f".
    const char* GetString() const { return m_pText; }
    float GetMinimum() const { return m_Minimum; }
    float GetMaximum() const { return m_Maximum; }
    // The change handler its owner installed, or null. Installing one does
    // not run it.
    TCvarHandler GetChangeHandler() const { return m_OnChange; }
    void SetChangeHandler(TCvarHandler handler) { m_OnChange = handler; }

private:
    char* m_pText = nullptr;
    float m_Value = 0.0f;
    float m_Minimum;
    float m_Maximum;
    TCvarHandler m_OnChange = nullptr;
};

// Four key codes that must all be down; 0 and -1 mark empty places.
// developer: bound by the developer file (dev.cfg), not written at exit.
struct TKeyCombo {
    int32_t keys[4];
    int32_t developer;
};

// The key combinations of one bound command.
struct CBind {
    CUtlVector<TKeyCombo> combos;
    CCmdBase* command = nullptr;
};
