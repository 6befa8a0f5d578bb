// A command manager with the game's whole table registered, installed as
// g_pCmdManager, over a scripted keyboard.
#pragma once
#include <gtest/gtest.h>

#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "fake_keys.h"

namespace ks_test {

class CmdFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_Previous = g_pCmdManager;
        m_Manager.Create(nullptr);
        cvars_init(&m_Manager);
        m_Manager.ApplyCvars();
        g_pCmdManager = &m_Manager;
    }
    void TearDown() override {
        m_Manager.Destroy();
        g_pCmdManager = m_Previous;
    }
    CCvar* Var(const char* name) { return m_Manager.FindCvar(name); }
    float Value(const char* name) {
        CCvar* v = Var(name);
        return v ? v->GetFloatVal() : -12345.0f;
    }

    CCmdManager m_Manager;
    FakeKeys m_Keys;
    CCmdManager* m_Previous = nullptr;
};

}  // namespace ks_test
