// CCmdManager: registration and lookup of variables and commands, key binds, the configuration file.
#include "core/cmd/cmdmanager.h"

#include <cstring>

#include "core/cmd/cmdexec.h"
#include "core/cmd/keyservice.h"

// Keeps the registry of console variables and commands, turns held keys into command runs and
// action flags, and decides which values the configuration file gets. Entries have to be
// registered first, because binds, hooks and lookups all find them by name. Each frame, Frame
// tests the binds against g_pKeyService and executes commands; those handled by OnActionCmd come
// back into OnAction, which sets the flags other code reads in the same frame. The kCmdHasBind
// flag on an entry and its record in m_Binds must change together, since AddBind relies on the
// flag. The developer-settings calls bracket the reading of one file, so that its changes can be
// told from the player's.
CCmdManager* g_pCmdManager = nullptr;
IKeyService* g_pKeyService = nullptr;

namespace {

int CompareNames(const char* a, const char* b) {
    return strcmp(a, b);  // strcmp compares as unsigned bytes
}

// Codes 0 and -1 count as held, so the unused places of a four-key combination never block it:
// {shift, w, 0, 0} needs only its two real keys. Without a key service a real key counts as up.
bool KeyDown(int32_t code) {
    if (code == 0 || code == -1) return true;
    return g_pKeyService && g_pKeyService->IsKeyDown(code) != 0;
}

}  // namespace

CCmdManager::~CCmdManager() { Destroy(); }

int32_t CCmdManager::Create(void*) {
    m_InputMode = 1;
    memset(m_Actions, 0, sizeof(m_Actions));
    memset(m_PreviousActions, 0, sizeof(m_PreviousActions));
    memset(m_Requests, 0, sizeof(m_Requests));
    memset(m_PreviousRequests, 0, sizeof(m_PreviousRequests));
    return 0;
}

// The binds go first, because RemoveAllBinds clears a flag through each record's command pointer,
// which would dangle once the entries were deleted. The lists are left empty, so the destructor
// can run this again after an explicit call.
int32_t CCmdManager::Destroy() {
    RemoveAllBinds();
    for (int32_t i = 0; i < m_Entries.Count(); ++i) delete m_Entries[i];
    m_Entries.Purge();
    m_ValuesBefore.Purge();
    m_DeveloperValues.Purge();
    m_ReadingDeveloper = false;
    m_Binds.Purge();
    m_HeldConfig.clear();
    m_HoldingConfig = false;
    return 0;
}

void CCmdManager::RemoveAllBinds() {
    for (int32_t i = 0; i < m_Binds.Count(); ++i) {
        // Clearing the flag lets a later AddBind create a new record; left set, AddBind would look
        // for a record, find none and drop the bind.
        m_Binds[i]->command->SetFlag(kCmdHasBind, false);
        m_Binds[i]->combos.Purge();
        delete m_Binds[i];
    }
    m_Binds.RemoveAll();
}

void CCmdManager::RemovePlayerBinds() {
    // Both loops run backwards, so erasing an element does not shift one that is still to be
    // visited. A record that keeps a developer combination stays, with its flag set.
    for (int32_t i = m_Binds.Count() - 1; i >= 0; --i) {
        CBind* bind = m_Binds[i];
        for (int32_t c = bind->combos.Count() - 1; c >= 0; --c)
            if (!bind->combos[c].developer) bind->combos.Erase(c, 1);
        if (bind->combos.Count() > 0) continue;
        bind->command->SetFlag(kCmdHasBind, false);
        delete bind;
        m_Binds.Erase(i, 1);
    }
}

void CCmdManager::AddCmd(CCmdBase* entry) {
    if (!entry) return;
    // Insertion at the sorted place gives the same order as sorting again.
    int32_t at = m_Entries.Count();
    while (at > 0 && CompareNames(m_Entries[at - 1]->GetName(), entry->GetName()) > 0) --at;
    // Appending only makes room for one more; the loop below then shifts the later entries up and
    // the new one takes its place. Adding b to [a, c] gives at = 1, then [a, c, b], [a, c, c] and
    // finally [a, b, c]. An equal name goes behind the one already there, and FindCmd returns the
    // first.
    m_Entries.AddToTail(entry);
    for (int32_t i = m_Entries.Count() - 1; i > at; --i) m_Entries[i] = m_Entries[i - 1];
    m_Entries[at] = entry;
}

CCmdBase* CCmdManager::FindCmd(const char* name) const {
    if (!name) return nullptr;
    for (int32_t i = 0; i < m_Entries.Count(); ++i)
        if (strcmp(m_Entries[i]->GetName(), name) == 0) return m_Entries[i];
    return nullptr;
}

CCvar* CCmdManager::FindCvar(const char* name) const {
    if (!name) return nullptr;
    for (int32_t i = 0; i < m_Entries.Count(); ++i) {
        CCmdBase* e = m_Entries[i];
        // The kind is tested before the cast, as the list mixes both classes and only a variable
        // may be treated as a CCvar.
        if (!e->IsCommand() && strcmp(e->GetName(), name) == 0) return static_cast<CCvar*>(e);
    }
    return nullptr;
}

CBind* CCmdManager::FindBind(const char* commandName) const {
    if (!commandName) return nullptr;
    for (int32_t i = 0; i < m_Binds.Count(); ++i)
        if (strcmp(m_Binds[i]->command->GetName(), commandName) == 0) return m_Binds[i];
    return nullptr;
}

// Expects the manager's entry to exist already. The new combination carries the developer mark
// while BeginDeveloperSettings is in force, which is what RemovePlayerBinds later goes by.
void CCmdManager::AddBind(const int32_t keys[4], const char* name) {
    CCmdBase* entry = FindCmd(name);
    if (!entry) return;
    TKeyCombo combo;
    memcpy(combo.keys, keys, sizeof(combo.keys));
    combo.developer = m_ReadingDeveloper ? 1 : 0;
    CBind* bind = nullptr;
    // The flag answers whether the command has a record without a search; only a command that has
    // one needs the loop in the other branch.
    if (!entry->HasFlags(kCmdHasBind)) {
        bind = new CBind;
        bind->command = entry;
        m_Binds.AddToTail(bind);
        entry->AddFlags(kCmdHasBind);
    } else {
        for (int32_t i = 0; i < m_Binds.Count() && !bind; ++i)
            if (m_Binds[i]->command == entry) bind = m_Binds[i];
        if (!bind) return;
    }
    // A combination the command already has is kept once (a saved file
    // read again, dev.cfg's binds on every run); bound again outside the
    // developer file it becomes the player's own.
    for (int32_t c = 0; c < bind->combos.Count(); ++c) {
        TKeyCombo& known = bind->combos[c];
        // The codes are compared place by place, so the same keys in another order make a separate
        // combination.
        if (memcmp(known.keys, combo.keys, sizeof(combo.keys)) != 0) continue;
        // The mark is only ever taken off here: the developer file repeating a player's
        // combination leaves it the player's.
        if (!m_ReadingDeveloper) known.developer = 0;
        return;
    }
    bind->combos.AddToTail(combo);
}

void CCmdManager::BeginDeveloperSettings() {
    m_ReadingDeveloper = true;
    m_ValuesBefore.RemoveAll();
    for (int32_t i = 0; i < m_Entries.Count(); ++i) {
        CCmdBase* e = m_Entries[i];
        // Commands get a placeholder 0, so that index i means the same entry in both lists when
        // EndDeveloperSettings compares them.
        m_ValuesBefore.AddToTail(e->IsCommand() ? 0.0f : static_cast<CCvar*>(e)->GetFloatVal());
    }
}

void CCmdManager::EndDeveloperSettings() {
    if (!m_ReadingDeveloper) return;
    m_ReadingDeveloper = false;
    // Entries are registered before any file is read, so the list is the same.
    for (int32_t i = 0; i < m_Entries.Count() && i < m_ValuesBefore.Count(); ++i) {
        CCmdBase* e = m_Entries[i];
        if (e->IsCommand()) continue;
        const CCvar* var = static_cast<const CCvar*>(e);
        // Only a difference in value is recorded; a variable the file set to the value it already
        // had is treated as untouched.
        if (var->GetFloatVal() != m_ValuesBefore[i])
            m_DeveloperValues.AddToTail(TDeveloperValue{var, m_ValuesBefore[i], var->GetFloatVal()});
    }
    m_ValuesBefore.Purge();
}

float CCmdManager::GetSavedValue(const CCvar* var) const {
    for (int32_t i = 0; i < m_DeveloperValues.Count(); ++i) {
        const TDeveloperValue& d = m_DeveloperValues[i];
        // The earlier value is returned only while the variable still equals what the developer
        // file left. With cg_soundvol at 1 before and 0 after that file, a current 0 gives 1,
        // while a later change to 0.5 gives 0.5. The exact float comparison works because the
        // record was copied from the variable itself.
        if (d.var == var && var->GetFloatVal() == d.developer) return d.before;
    }
    return var->GetFloatVal();
}

// Combinations are tried in the order they were bound and the first one held wins, so its first
// key supplies the value. The value is set before Frame executes the command, so a handler can
// already read it.
bool CCmdManager::IsBindDown(CBind* bind) {
    for (int32_t c = 0; c < bind->combos.Count(); ++c) {
        const TKeyCombo& combo = bind->combos[c];
        if (KeyDown(combo.keys[0]) && KeyDown(combo.keys[1]) && KeyDown(combo.keys[2]) && KeyDown(combo.keys[3])) {
            float pressed = g_pKeyService ? g_pKeyService->GetKeyTime(combo.keys[0]) : 0.0f;
            bind->command->SetValue(pressed);
            return true;
        }
    }
    return false;
}

// The flags of the last pass must be copied before they are cleared, and both must happen before
// any command runs, since OnAction writes the new ones and reads the previous requests. Binds on
// variables are passed over.
int32_t CCmdManager::Frame() {
    memcpy(m_PreviousActions, m_Actions, sizeof(m_Actions));
    memset(m_Actions, 0, sizeof(m_Actions));
    memcpy(m_PreviousRequests, m_Requests, sizeof(m_Requests));
    memset(m_Requests, 0, sizeof(m_Requests));
    for (int32_t i = 0; i < m_Binds.Count(); ++i) {
        CBind* bind = m_Binds[i];
        CCmdBase* entry = bind->command;
        if (!entry->IsCommand()) continue;
        bool down = IsBindDown(bind);
        // kCmdBindDown still holds the state of the previous pass here and is updated only
        // afterwards. A key held for three frames therefore runs a plain command in the first and
        // a kCmdRepeat command in all three.
        if (down && (entry->HasFlags(kCmdRepeat) || !entry->HasFlags(kCmdBindDown)))
            static_cast<CCmd*>(entry)->Execute();
        entry->SetFlag(kCmdBindDown, down);
    }
    return 0;
}

void CCmdManager::ApplyCvars() {
    for (int32_t i = 0; i < m_Entries.Count(); ++i) {
        CCmdBase* e = m_Entries[i];
        if (!e->IsCommand()) {
            CCvar* var = static_cast<CCvar*>(e);
            var->SetFloat(var->GetFloatVal());
        }
    }
}

void CCmdManager::SetInputMode(int32_t mode) {
    if (mode >= 1 && mode <= 3) m_InputMode = mode;
}

void CCmdManager::OnAction(CCmdBase* cmd) {
    if (!cmd) return;
    // id -> (action flag, needs mode 1, once per press)
    struct TActionRule {
        int32_t id;
        int32_t action;
        bool playOnly;
        bool oncePerPress;
    };
    // The ids are those cvars_init gives the commands, so a changed id must be changed here too.
    // An id without a row sets nothing.
    static const TActionRule kRules[] = {
        {1, kActForward, true, false},   {2, kActBack, true, false},         {3, kActMoveRight, true, false},
        {4, kActMoveLeft, true, false},  {7, kActTurnLeft, false, false},    {8, kActTurnRight, false, false},
        {9, kActLookUp, false, false},   {10, kActLookDown, false, false},   {16, kActRun, true, false},
        {17, kActCrouch, true, false},   {19, kActWeapon2, true, true},      {20, kActWeapon3, true, true},
        {21, kActAction1, false, false}, {22, kActAction2, true, false},     {23, kActJump, true, true},
        {24, kActUse, true, true},       {25, kActSwitchWeapon, true, true}, {26, kActReloadWeapon, true, true},
    };
    int32_t id = cmd->GetId();
    for (const TActionRule& rule : kRules) {
        if (rule.id != id) continue;
        // Outside mode 1 a play-only command leaves both its flag and its request at 0. In mode 2
        // the view handler is called on every run of forward or back, with no once-per-press test.
        if (rule.playOnly && m_InputMode != 1) {
            // In the mission view forward and back step the mission script's view level.
            if (m_InputMode == 2 && m_ViewStep) {
                if (id == 1) m_ViewStep(+1);
                if (id == 2) m_ViewStep(-1);
            }
            return;
        }
        // A one-shot action fires when its command did not run in the
        // previous frame, so a held key gives it once per press.
        m_Requests[rule.action] = 1;
        // The request is stored before this test so that a held key goes on blocking itself. Jump
        // held for three frames gives requests 1, 1, 1 and actions 1, 0, 0; stored after the
        // return, the request would be missing in the second frame and jump would fire again in
        // the third.
        if (rule.oncePerPress && m_PreviousRequests[rule.action]) return;
        m_Actions[rule.action] = 1;
        return;
    }
}

int32_t CCmdManager::InstallHooks(const TCmdHook* hooks, int32_t count) {
    int32_t found = 0;
    for (int32_t i = 0; i < count; ++i) {
        CCmdBase* entry = FindCmd(hooks[i].name);
        // The kind check guards the cast below; a variable of that name is skipped and not
        // counted.
        if (!entry || !entry->IsCommand()) continue;
        static_cast<CCmd*>(entry)->SetHandler(hooks[i].handler);
        ++found;
    }
    return found;
}

int32_t CCmdManager::InstallHooks(const TCvarHook* hooks, int32_t count) {
    int32_t found = 0;
    for (int32_t i = 0; i < count; ++i) {
        CCvar* var = FindCvar(hooks[i].name);
        if (!var) continue;
        var->SetChangeHandler(hooks[i].handler);
        ++found;
    }
    return found;
}

void CCmdManager::RemoveHooks(const TCmdHook* hooks, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        CCmdBase* entry = FindCmd(hooks[i].name);
        if (!entry || !entry->IsCommand()) continue;
        CCmd* cmd = static_cast<CCmd*>(entry);
        // When another owner has since put its own handler on the command, that one stays.
        if (cmd->GetHandler() == hooks[i].handler) cmd->SetHandler(nullptr);
    }
}

void CCmdManager::RemoveHooks(const TCvarHook* hooks, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        CCvar* var = FindCvar(hooks[i].name);
        if (var && var->GetChangeHandler() == hooks[i].handler) var->SetChangeHandler(nullptr);
    }
}

void OnActionCmd(CCmd* cmd) {
    if (g_pCmdManager) g_pCmdManager->OnAction(cmd);
}

void CCmdManager::SetDefaultBinds() {
    // One bind of whatever origin is enough to keep the defaults out.
    if (m_Binds.Count() == 0) ExecDefaultBinds();
}

int32_t CCmdManager::WriteConfig() { return WriteConfigFile(this, kConfigFileName); }
