// Trigger ids carried by an atomic's string user data, read in base 10.
#include <gtest/gtest.h>

#include "core/sys/gxutil.h"
#include "graphics/gpclump.h"
#include "graphics/gpgeom.h"
#include "graphics/gpuserdata.h"
#include "scene_fixture.h"

namespace {

class AtomicIdTest : public ks_test::SceneTest {
protected:
    // An atomic whose geometry holds an integer array and then a string array
    // with one element (none when `text` is null); no arrays at all when
    // `arrays` is false.
    GpAtomic* Make(const char* text, bool arrays = true) {
        GpGeom* g = GpGeomNew(3, 1, 0);
        GpAtomic* a = GpAtomicNew();
        if (!g || !a) return nullptr;
        if (arrays) {
            GpUserDataTable* t = GpUserDataTableOf(gpUSERDATAGEOMETRY, g);
            EXPECT_EQ(GpUserDataTableAddArray(t, "n", gpINTUSERDATA, 1), 0);
            EXPECT_EQ(GpUserDataTableAddArray(t, "id", gpSTRINGUSERDATA, 1), 1);
            GpUserDataArraySetString(&t->arrays[1], 0, text);
        }
        GpAtomicSetGeom(a, g, 0);
        GpGeomDispose(g);  // the atomic holds it
        return a;
    }
};

TEST_F(AtomicIdTest, TheIdIsTheDecimalNumberFromTheFirstDigitOn) {
    const struct {
        const char* text;
        int32_t id;
    } cases[] = {
        {"trigger12", 12}, {"010", 10},   // leading zeros are not octal
        {"09", 9},         {"t0x1F", 0},  // nor is 0x hexadecimal: the number stops at the x
        {"a7b", 7},
    };
    for (const auto& c : cases) {
        GpAtomic* a = Make(c.text);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(GetAtomicId(a), c.id) << c.text;
        const char* text = nullptr;
        EXPECT_EQ(GetAtomicUserData(a, gpSTRINGUSERDATA, 0, &text), 1);
        EXPECT_STREQ(text, c.text);
        int32_t n = -1;
        EXPECT_EQ(GetAtomicUserData(a, gpINTUSERDATA, 0, &n), 1);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(GetAtomicUserData(a, gpINTUSERDATA, 1, &n), 0);  // only one entry
        GpAtomicDispose(a);
    }
}

TEST_F(AtomicIdTest, AnAtomicWithoutAnIdTextHasIdZeroAndSaysWhy) {
    const struct {
        const char* what;
        const char* text;
        bool arrays;
        const char* message;
    } cases[] = {
        {"no arrays", nullptr, false, "ERROR GetAtomicUserData(Atomic,gpSTRINGUSERDATA,0,&Str)"},
        {"a missing string", nullptr, true, "ERROR GetAtomicUserData(Atomic,gpSTRINGUSERDATA,0,&Str)"},
        {"no digit", "door", true, "ERROR Str1=StrFindDigit(Str)"},
    };
    for (const auto& c : cases) {
        GpAtomic* a = Make(c.text, c.arrays);
        ASSERT_NE(a, nullptr);
        testing::internal::CaptureStderr();
        EXPECT_EQ(GetAtomicId(a), 0) << c.what;
        EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos) << c.what;
        GpAtomicDispose(a);
    }
}

}  // namespace
