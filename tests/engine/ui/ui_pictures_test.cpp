// Pictures of the interface over the sample data: the main menu, the
// mission select, the option screens, the HUD over the sample level and
// the won dialog, kept as artifacts and compared with their references.
#include <gtest/gtest.h>

#include "ui_fixture.h"

using ks_test::UITest;

TEST_F(UITest, MainMenuPicture) {
    LoadSampleScript();
    g_pUI->OpenMainMenu();
    input.cursor = {300, 262};
    Run(1.0f);
    Picture("ui_main_menu.png");
}
