// Materials: typed properties, the materials file, the collider tables.
#include <gtest/gtest.h>

#include "core/game/entitydef.h"

#include <string>

#include "core/parser/parser.h"
#include "core/sys/materials/materials.h"

namespace {

// Parses text into a fresh list; the result and the messages.
struct Parsed {
    // Has no value until ParseText sets it: 0 when the whole text was read, 1 when reading stopped
    // at an error. The list may hold materials in both cases.
    int32_t result;
    std::string out;
    // Materials reached through At or FindById belong with this list, so use them while the Parsed
    // object is alive.
    CMaterialList list;
};

// The parser is gone when this returns, so the tests see only what was stored in the list and the
// captured messages. It opens its own stderr capture and must not be called while another one is
// active.
void ParseText(const char* text, Parsed* p) {
    CParser parser;
    parser.LoadFromMemory(text);
    testing::internal::CaptureStderr();
    p->result = ParseMaterials(&parser, &p->list);
    p->out = testing::internal::GetCapturedStderr();
}

}  // namespace

// Numeric properties convert between int and float; the other mismatched accesses tried here
// change nothing, return 0 or null and print a report.
TEST(Props, ConvertWhereTheirTypeAllowsAndReportEverythingElse) {
    // The second constructor argument is the next property in the chain. This one passes null and
    // so ends it; each later property points back at the one made before.
    CPropInt i("Id", nullptr, -1);
    i.SetFloat(-2.9f);
    EXPECT_EQ(i.GetInt(), -2) << "truncated toward zero";
    EXPECT_FLOAT_EQ(i.GetFloat(), -2.0f);
    CPropFloat f("Friction", &i, 0.4f);
    f.SetInt(3);
    EXPECT_FLOAT_EQ(f.GetFloat(), 3.0f);
    f.SetFloat(2.75f);
    EXPECT_EQ(f.GetInt(), 2);
    CPropString s("Texture", &f);
    std::string copy = "panel01";
    s.SetString(copy.c_str());
    // Alters the caller's buffer after SetString; a property that had kept the pointer would now
    // read "Xanel01".
    copy[0] = 'X';
    EXPECT_STREQ(s.GetString(), "panel01") << "the property keeps its own copy";
    s.SetString("crate01");
    EXPECT_STREQ(s.GetString(), "crate01");
    CPropRef r("FXBlood", &s);
    int target = 0;
    r.SetRef(&target);
    EXPECT_EQ(r.GetRef(), &target);
    // Walking from the newest property leads to the older ones, the order in which a material's
    // own list is walked too.
    EXPECT_EQ(r.m_Next, &s);
    EXPECT_EQ(s.m_Next, &f);

    // Unsupported: reported with the property source's path, nothing changes, getters answer nothing.
    testing::internal::CaptureStderr();
    // First of five unsupported accesses in this capture: SetInt and GetInt on a string, GetString
    // on an int, GetRef on a float and SetFloat on a reference. Each must give one report, hence
    // the 5 below.
    s.SetInt(5);
    EXPECT_EQ(s.GetInt(), 0);
    EXPECT_EQ(i.GetString(), nullptr);
    EXPECT_EQ(f.GetRef(), nullptr);
    r.SetFloat(1.0f);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(s.GetString(), "crate01");
    EXPECT_EQ(r.GetRef(), &target);
    size_t reports = 0;
    // Each search resumes one character after the last hit, so every report is counted once and
    // the loop ends when no further path is found.
    for (size_t at = out.find("src\\engine\\core\\Prop("); at != std::string::npos;
         at = out.find("src\\engine\\core\\Prop(", at + 1))
        ++reports;
    EXPECT_EQ(reports, 5u) << out;
    EXPECT_NE(out.find("failed: NULL"), std::string::npos) << out;
    EXPECT_EQ(i.GetType(), PROP_INT);
    EXPECT_EQ(f.GetType(), PROP_FLOAT);
    EXPECT_EQ(s.GetType(), PROP_STRING);
    EXPECT_EQ(r.GetType(), PROP_REF);
}

// The table checks how each kind of bad text ends the reading; the longer text after it checks
// values, defaults and lookups.
TEST(MaterialsFile, ReadsPropertiesWithTheirDefaultsAndKeepsWhatWasReadOnFailure) {
    struct Case {
        const char* name;
        const char* text;
        int32_t result;
        // Materials in the list afterwards, failures included. A material joins the list once its
        // opening brace is read: "material Name a" gives 0, while "material { Name" gives 1
        // although its value is missing.
        int materials;
        const char* message;  // must appear ("" none required)
    };
    // An unsupported reference property is the mild case: its value is passed over with a warning,
    // the Id after it is still read and the result is 0. An unknown word, even inside a trash
    // block, stops the file with 1.
    const Case cases[] = {
        {"empty", "", 0, 0, ""},
        {"two materials", "material { Name a Id 4 } material { Name b }", 0, 2, ""},
        {"not a material", "materia { }", 1, 0, "WARNING: 'material' expected"},
        {"no brace", "material Name a", 1, 0, "WARNING: '{' expected after 'material'"},
        {"lower-case property", "material { Name a id 3 }", 1, 1, "unknown token 'id'"},
        {"missing value", "material { Name", 1, 1, "token expected after"},
        {"reference property", "material { Name a FXBlood x Id 2 }", 0, 1, "WARNING: unsupported property type (5)"},
        {"garbage after", "material { Name a } junk", 1, 1, "WARNING: 'material' expected"},
        {"bad word in trash", "material { Name a trash { density 1 oops 2 } }", 1, 1, "unknown token 'oops'"},
    };
    for (const Case& c : cases) {
        Parsed p;
        ParseText(c.text, &p);
        EXPECT_EQ(p.result, c.result) << c.name << "\n" << p.out;
        EXPECT_EQ(p.list.Count(), c.materials) << c.name;
        if (*c.message) {
            EXPECT_NE(p.out.find(c.message), std::string::npos) << c.name << "\n" << p.out;
        }
    }

    Parsed p;
    // The third material repeats Id 7 to test the lookup order, and the fourth ends in an unknown
    // word so that the text as a whole fails after all four have been started.
    ParseText(
        "material { Name stone Id 7 Texture first Texture panel01 Friction 0.8 Decal d1 }\n"
        "material { Name noid Texture x }\n"
        "material { Name twin Id 7 Restitution 0.9 RecieveDecals 0 }\n"
        "material { Name broken Id 9 Friction 0.1 wrong 1 }\n",
        &p);
    EXPECT_EQ(p.result, 1);
    // Asserted because the checks below index up to entry 3.
    ASSERT_EQ(p.list.Count(), 4) << "a failing file keeps every material read, the broken one too";
    const CMaterial* stone = p.list.At(0);
    EXPECT_STREQ(stone->Name(), "stone");
    EXPECT_EQ(stone->Id(), 7);
    EXPECT_STREQ(stone->Texture(), "panel01") << "the second Texture line wins";
    EXPECT_FLOAT_EQ(stone->Friction(), 0.8f);
    EXPECT_FLOAT_EQ(stone->Restitution(), 0.5f) << "default restitution";
    EXPECT_STREQ(stone->FindProp("Decal")->GetString(), "d1");
    // The text gives stone no RecieveDecals line, so this 1 is the default; the twin material sets
    // it to 0.
    EXPECT_EQ(stone->FindProp("RecieveDecals")->GetInt(), 1);
    EXPECT_EQ(stone->FindProp("decal"), nullptr) << "names are compared with their letter case";
    EXPECT_EQ(p.list.At(1)->Id(), -1) << "no Id line keeps -1";
    EXPECT_FLOAT_EQ(p.list.At(2)->Friction(), 0.4f) << "default friction";
    EXPECT_EQ(p.list.At(2)->FindProp("RecieveDecals")->GetInt(), 0);
    EXPECT_EQ(p.list.FindById(7), stone) << "the first material of an id";
    EXPECT_EQ(p.list.FindById(9), p.list.At(3));
    // Read before the unknown word, so the value stays although the file failed there.
    EXPECT_FLOAT_EQ(p.list.At(3)->Friction(), 0.1f);
    EXPECT_EQ(p.list.FindById(8), nullptr);

    // The list walks from the last property pushed to the first.
    const char* order[] = {"RecieveDecals", "Decal",   "Restitution", "Friction", "FXPSPhys",
                           "FXSpark",       "FXBlood", "Texture",     "Id",       "Name"};
    int k = 0;
    // New properties go to the front of the list, so the walk meets RecieveDecals, the last one
    // made, first and Name last.
    for (CProp* prop = stone->m_Props; prop; prop = prop->m_Next, ++k) {
        // Stops the walk before order is read past its ten entries, should a material gain a
        // property.
        ASSERT_LT(k, 10);
        EXPECT_STREQ(prop->m_Name, order[k]);
    }
    // Catches the opposite case, a list that ends too early.
    EXPECT_EQ(k, 10);
}

// Each material exercises one path: a builds a set, b has an item but no density, c and d lack a
// brace, and e carries an entity block. None of these counts as an error, so the file returns 0.
TEST(MaterialsFile, TrashBlocksMakeOneSetFromTheFirstDensity) {
    Parsed p;
    // In material a the first density opens the set. The early.clump item stands before it and is
    // lost, 0.5 is kept, 9 is ignored, and the two items that follow are stored.
    ParseText(
        "material { Name a trash { trashitem { filename early.clump } density 0.5 density 9\n"
        "  trashitem { filename one.clump factor 2 filename two.clump } trashitem { filename three.clump } } }\n"
        "material { Name b trash { trashitem { filename x } } Id 4 }\n"
        "material { Name c trash }\n"
        "material { Name d trash { density 1 trashitem x Id 6 }\n"
        "material { Name e entity partsys { name spark group_id 90 } Id 8 }\n",
        &p);
    EXPECT_EQ(p.result, 0) << p.out;
    ASSERT_EQ(p.list.Count(), 5);
    const TTrashSet* set = p.list.At(0)->m_Trash;
    ASSERT_NE(set, nullptr);
    // The material's position in the list, not its Id: material a has no Id line, so its Id would
    // be -1.
    EXPECT_EQ(set->materialIndex, 0);
    EXPECT_FLOAT_EQ(set->density, 0.5f) << "later densities are ignored";
    ASSERT_EQ(set->items.size(), 2u) << "the item before any density is dropped";
    EXPECT_EQ(set->items[0].fileName, "two.clump") << "a second file name replaces the first";
    EXPECT_FLOAT_EQ(set->items[0].factor, 2.0f);
    EXPECT_FLOAT_EQ(set->items[1].factor, 1.0f) << "default factor";
    EXPECT_EQ(p.list.At(1)->m_Trash, nullptr) << "no density, no set";
    EXPECT_EQ(p.list.At(1)->Id(), 4);
    // `trash` without its brace ends the material (the brace after it is taken as its end).
    EXPECT_STREQ(p.list.At(2)->Name(), "c");
    // Material d had already given a density, yet it has no set: an abandoned block leaves nothing
    // behind, and the material continues with Id 6.
    EXPECT_EQ(p.list.At(3)->m_Trash, nullptr) << "an item without a brace abandons the trash block";
    EXPECT_EQ(p.list.At(3)->Id(), 6);
    EXPECT_EQ(p.list.At(4)->Id(), 8) << "the entity block is read whole";
    // GetRef returns an untyped pointer, so the cast relies on FXSpark holding an entity
    // definition. No FXSpark line is in the text; the reference comes from the entity block with
    // group_id 90.
    auto* spark = static_cast<TEntityDef*>(p.list.At(4)->FindProp("FXSpark")->GetRef());
    ASSERT_NE(spark, nullptr) << "a group 90 definition is kept as the spark effect";
    EXPECT_STREQ(spark->esi.name, "spark");
    EXPECT_EQ(spark->keep, 1);
}

// Fills one table past its limit, then checks short texts for errors and bad ids. Colliders are
// read up to the end of the text, without braces around them.
TEST(CollisionInfo, ATableTakesThirtyTwoCollidersAndRefusesMore) {
    std::string text;
    // Ids start at 1 while entries start at 0, so entry 31 holds id 32 and "part33" is the one too
    // many.
    for (int i = 1; i <= 33; ++i) text += "collider " + std::to_string(i) + " part" + std::to_string(i) + "\n";
    // Zeroed so that the count starts at 0; ParseColliders adds to the table it is given.
    TColInfo table = {};
    CParser parser;
    parser.LoadFromMemory(text.c_str());
    testing::internal::CaptureStderr();
    // A full table is not a failure: the surplus collider is named in a warning and the result
    // stays 0.
    EXPECT_EQ(ParseColliders(&parser, &table), 0);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(table.count, 32);
    EXPECT_EQ(table.entries[31].id, 32);
    EXPECT_STREQ(table.entries[31].name, "part32");
    EXPECT_NE(out.find("collider 'part33' skipped"), std::string::npos) << out;
    table.Destroy();
    EXPECT_EQ(table.count, 0);

    struct Case {
        const char* text;
        int32_t result;
        int32_t count;
        const char* message;
    };
    // An entry is added once both its id and its name are read, so "collider 3" alone leaves the
    // count at 0. Colliders read before an error stay: the row with "bone" returns 1 and still has
    // one entry.
    const Case cases[] = {
        {"collider 3 head collider 4 neck", 0, 2, ""},
        {"collider 3 head bone 4 neck", 1, 1, "ERROR: 'collider' expected"},
        {"collider 3", 1, 0, "token expected after '3'"},
        // An id that is no bone is said and its collider skipped; the next one reads.
        {"collider 99999999999 head collider 4 neck", 0, 1,
         "WARNING: collider 'head' id 99999999999 is out of range (0 to 1023) - collider skipped ((memory), line 1)"},
        {"collider -2147483648 head collider 4 neck", 0, 1, "collider 'head' id -2147483648 is out of range"},
    };
    for (const Case& c : cases) {
        TColInfo t = {};
        CParser p;
        p.LoadFromMemory(c.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ParseColliders(&p, &t), c.result) << c.text;
        std::string o = testing::internal::GetCapturedStderr();
        EXPECT_EQ(t.count, c.count) << c.text;
        if (*c.message) {
            EXPECT_NE(o.find(c.message), std::string::npos) << c.text << "\n" << o;
        }
        // Each row fills its own table and releases it here, before the next round makes a new
        // one.
        t.Destroy();
    }
}

// Numbers outside their range: a property keeps its default, a trash density
// makes no set, a trash item is left out; each is said with its place and the
// material reads on.
TEST(MaterialsFile, NumbersOutsideTheirRangeAreSaidAndLeftOut) {
    struct Case {
        const char* text;
        const char* message;
        // Checks the material after the bad value: the default must be in place and a key written
        // later, such as Id 3, must have been read. The lambdas capture nothing, which lets them
        // convert to this plain function pointer.
        bool (*kept)(const CMaterial& m);
    };
    // The first density decides even when it is refused: "density 1e20 density 1" gives no set. A
    // refused item factor costs only its item, so one row keeps "y" and another ends with a set
    // that has no items.
    const Case cases[] = {
        {"material { Name a Friction 1e20 Id 3 }",
         "WARNING: material property 'Friction' 1e20 is out of range (0 to 10) - default kept ((memory), line 1)",
         [](const CMaterial& m) { return m.Friction() == 0.4f && m.Id() == 3; }},
        {"material { Name a Restitution 1.5 Id 3 }", "material property 'Restitution' 1.5 is out of range (0 to 1)",
         [](const CMaterial& m) { return m.Restitution() == 0.5f && m.Id() == 3; }},
        {"material { Name a Restitution -1e40 Id 3 }", "material property 'Restitution' -1e40 is out of range",
         [](const CMaterial& m) { return m.Restitution() == 0.5f && m.Id() == 3; }},
        {"material { Name a\n Id 99999999999 Friction 1 }",
         "material property 'Id' 99999999999 is out of range (-1 to 2147483647) - default kept ((memory), line 2)",
         [](const CMaterial& m) { return m.Id() == -1 && m.Friction() == 1.0f; }},
        {"material { Name a Id -2147483648 Friction 1 }", "material property 'Id' -2147483648 is out of range",
         [](const CMaterial& m) { return m.Id() == -1 && m.Friction() == 1.0f; }},
        {"material { Name a RecieveDecals 2 Id 3 }", "material property 'RecieveDecals' 2 is out of range (0 to 1)",
         [](const CMaterial& m) { return m.FindProp("RecieveDecals")->GetInt() == 1 && m.Id() == 3; }},
        // A density beyond its range would place billions of models (and overflow their count): no set.
        {"material { Name a trash { density 1e20 density 1 trashitem { filename x factor 1 } } Id 3 }",
         "WARNING: trash density 1e20 is out of range (0 to 10) - no trash set ((memory), line 1)",
         [](const CMaterial& m) { return m.m_Trash == nullptr && m.Id() == 3; }},
        {"material { Name a trash { density nan } Id 3 }", "trash density nan is out of range",
         [](const CMaterial& m) { return m.m_Trash == nullptr && m.Id() == 3; }},
        // A negative or NaN weight would break the weighted pick of a model: the item is left out.
        {"material { Name a trash { density 1 trashitem { filename x factor -1 } trashitem { filename y } } Id 3 }",
         "WARNING: trash item factor -1 is out of range (0 to 1000) - trash item left out",
         [](const CMaterial& m) {
             // The null test comes first, since the later terms read through m_Trash.
             return m.m_Trash && m.m_Trash->items.size() == 1 && m.m_Trash->items[0].fileName == "y" && m.Id() == 3;
         }},
        {"material { Name a trash { density 1 trashitem { factor nan filename x } } Id 3 }",
         "trash item factor nan is out of range",
         [](const CMaterial& m) { return m.m_Trash && m.m_Trash->items.empty() && m.Id() == 3; }},
        // At the ends of their ranges: kept.
        {"material { Name a Friction 10 Restitution 0 Id 2147483647 trash { density 10 trashitem { factor 1000 "
         "filename x } } }",
         nullptr,
         [](const CMaterial& m) {
             // Restitution 0 is not compared here; its acceptance shows in the output, which must
             // contain no "out of range" for this row.
             return m.Friction() == 10.0f && m.Id() == 2147483647 && m.m_Trash && m.m_Trash->items.size() == 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p;
        ParseText(c.text, &p);
        // A refused number does not fail the file, whichever key it belongs to.
        EXPECT_EQ(p.result, 0) << p.out;
        // At(0) is dereferenced next, so the list must hold the material.
        ASSERT_EQ(p.list.Count(), 1);
        EXPECT_TRUE(c.kept(*p.list.At(0)));
        // Rows without a message are the valid ones at the ends of their ranges.
        if (c.message) {
            EXPECT_NE(p.out.find(c.message), std::string::npos) << p.out;
        } else {
            EXPECT_EQ(p.out.find("out of range"), std::string::npos) << p.out;
        }
    }
}
