/*
 * Calls the text functions as a script would, through the rows of mod_text_module's export table,
 * and compares their results with the texts, text_count and bounding boxes that the calls leave
 * behind. Arguments travel as 32-bit words: plain numbers, string ids from str(), and script
 * addresses of variables made with var(). WRITE_VAR also takes a type descriptor built by type().
 * Ids are handed out in order from 1, so several expectations depend on the sequence of calls
 * inside their test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "runtime/dcb.h"
#include "tests/support/text_fixture.h"

extern const DL_MODULE mod_text_module;

namespace
{

class ModText : public text_test
{
  protected:
    // Both name and signature must match, because a name such as WRITE has two rows that differ
    // only in their parameters. The number of words is not compared with the signature, so the
    // caller must supply one per character; "V++" takes three. An unknown row records a failure
    // and returns -99, a value no test here expects.
    int32_t call(const char *name, const char *sig, std::vector<int32_t> args = {})
    {
        for (const FUNCTION_EXPORT *f = mod_text_module.functions_exports; f->name; f++)
            if (!strcmp(f->name, name) && !strcmp(f->paramtypes, sig)) return f->func(nullptr, args.data());
        ADD_FAILURE() << name << " " << sig;
        return -99;
    }
    // A string argument holding its one use.
    int32_t str(const char *text)
    {
        int32_t id = string_new(text);
        string_use(id);
        return id;
    }
    // A variable's type descriptor in script memory.
    uint32_t type(std::initializer_list<uint8_t> base, uint32_t count = 0)
    {
        // Starts zeroed, so the levels after the given ones stay 0. {TYPE_ARRAY, TYPE_CHAR} with
        // count 6 gives BaseType[0] = TYPE_ARRAY, BaseType[1] = TYPE_CHAR and Count[0] = 6. The
        // list must fit in BaseType.
        DCB_TYPEDEF t = {};
        int i = 0;
        for (uint8_t b : base)
            t.BaseType[i++] = b;
        t.Count[0] = count;
        return var(t);
    }
};

TEST_F(ModText, EveryRowIsThere)
{
    std::set<std::string> rows;
    for (const FUNCTION_EXPORT *f = mod_text_module.functions_exports; f->name; f++) {
        rows.insert(std::string(f->name) + " " + f->paramtypes);
        EXPECT_EQ(f->type, TYPE_INT) << f->name;
    }
    // Comparing whole sets fails on a missing row as well as on an extra one, while the order in
    // the table is free. A new function or overload therefore has to be added here too. The
    // trailing space in "GET_TEXT_COLOR " comes from its empty signature.
    std::set<std::string> want = {
        "WRITE IIIIS",       "WRITE IIIIIS",       "WRITE_INT IIIIP",    "WRITE_INT IIIIIP",
        "MOVE_TEXT III",     "MOVE_TEXT IIII",     "DELETE_TEXT I",      "WRITE_IN_MAP ISI",
        "TEXT_WIDTH IS",     "TEXT_HEIGHT IS",     "GET_TEXT_COLOR ",    "GET_TEXT_COLOR I",
        "SET_TEXT_COLOR I",  "SET_TEXT_COLOR II",  "WRITE_VAR IIIIV++",  "WRITE_VAR IIIIIV++",
        "WRITE_FLOAT IIIIP", "WRITE_FLOAT IIIIIP", "WRITE_STRING IIIIP", "WRITE_STRING IIIIIP",
    };
    EXPECT_EQ(rows, want);
}

TEST_F(ModText, WriteCentresAndDeleteAllStartsAgain)
{
    EXPECT_EQ(call("WRITE", "IIIIS", {0, 24, 20, 4, str("Ai")}), 1);
    frame();
    REGION &box = gr_object_get(texts[1].objectid)->bbox;
    // Integer division makes 13 / 2 six, so x is 18; y is 16.
    EXPECT_EQ(box.x, 24 - 13 / 2);
    EXPECT_EQ(box.y, 20 - 4);
    // The longer form has z as its fourth word, ahead of the alignment.
    EXPECT_EQ(call("WRITE", "IIIIIS", {0, 0, 0, -5, 0, str("z")}), 2);
    EXPECT_EQ(texts[2].z, -5);
    EXPECT_EQ(call("MOVE_TEXT", "IIII", {2, 3, 4, 9}), 1);
    EXPECT_EQ(texts[2].x, 3);
    EXPECT_EQ(texts[2].z, 9);
    EXPECT_EQ(call("WRITE", "IIIIS", {0, 0, 0, 0, 123456}), 0) << "no such string";
    EXPECT_EQ(call("WRITE", "IIIIS", {0, 0, 0, 0, -7}), 0);
    // Id 0 stands for all texts. Numbering then restarts, which is why the next WRITE returns 1
    // and not 3.
    EXPECT_EQ(call("DELETE_TEXT", "I", {0}), 1);
    EXPECT_EQ(text_count, 0);
    EXPECT_EQ(call("WRITE", "IIIIS", {0, 0, 0, 0, str("again")}), 1);
}

TEST_F(ModText, WriteVarFollowsTheType)
{
    // A kind of -1 marks a descriptor that must be refused. An array is accepted for characters
    // but not for integers, and a pointer gets one kind whatever it points to.
    struct {
        std::initializer_list<uint8_t> base;
        uint32_t count;
        int kind;
    } cases[] = {
        {{TYPE_INT}, 0, TEXT_INT},
        {{TYPE_DWORD}, 0, TEXT_DWORD},
        {{TYPE_SHORT}, 0, TEXT_SHORT},
        {{TYPE_WORD}, 0, TEXT_WORD},
        {{TYPE_SBYTE}, 0, TEXT_SBYTE},
        {{TYPE_BYTE}, 0, TEXT_BYTE},
        {{TYPE_CHAR}, 0, TEXT_CHAR},
        {{TYPE_FLOAT}, 0, TEXT_FLOAT},
        {{TYPE_STRING}, 0, TEXT_STRINGVAR},
        {{TYPE_ARRAY, TYPE_CHAR}, 6, TEXT_CHARARRAY},
        {{TYPE_POINTER, TYPE_INT}, 0, TEXT_POINTER},
        {{TYPE_ARRAY, TYPE_INT}, 2, -1},
        {{TYPE_STRUCT}, 0, -1},
        {{0}, 0, -1},
    };
    uint32_t data = var<char[8]>({});
    for (auto &c : cases) {
        // Texts pile up over the cases, so the count is taken anew each time.
        int before = text_count;
        int32_t id =
            call("WRITE_VAR", "IIIIV++", {0, 0, 0, 0, (int32_t)data, (int32_t)type(c.base, c.count), 1});
        if (c.kind < 0) {
            EXPECT_EQ(id, -1);
            EXPECT_EQ(text_count, before) << "no text made";
            continue;
        }
        ASSERT_GT(id, 0);
        EXPECT_EQ(texts[id].kind, c.kind);
        EXPECT_EQ(texts[id].var, data);
    }
    // The last word counts the descriptors; with 0 even a valid one is refused.
    EXPECT_EQ(call("WRITE_VAR", "IIIIV++", {0, 0, 0, 0, (int32_t)data, (int32_t)type({TYPE_INT}), 0}), -1)
        << "no descriptor";
    EXPECT_EQ(call("WRITE_VAR", "IIIIV++", {0, 0, 0, 0, (int32_t)data, -16, 1}), -1)
        << "descriptor outside the range";
}

TEST_F(ModText, LiveTextsShowTheCurrentValue)
{
    uint32_t n = var<int32_t>(5), f = var<float>(0.5f), s = var<int32_t>(str("one"));
    int32_t a = call("WRITE_INT", "IIIIP", {0, 0, 0, 0, (int32_t)n});
    int32_t b = call("WRITE_FLOAT", "IIIIIP", {0, 0, 8, 3, 0, (int32_t)f});
    int32_t c = call("WRITE_STRING", "IIIIP", {0, 0, 16, 0, (int32_t)s});
    // The variables change after the texts were made, so the new values can only appear if a text
    // keeps the address and reads it when asked.
    set<int32_t>(n, 77);
    set<int32_t>(s, str("two"));
    EXPECT_STREQ(get_text(&texts[a]), "77");
    EXPECT_STREQ(get_text(&texts[b]), "0.5");
    EXPECT_EQ(texts[b].z, 3);
    EXPECT_STREQ(get_text(&texts[c]), "two");
}

TEST_F(ModText, MeasureAndRender)
{
    int32_t code = call("WRITE_IN_MAP", "ISI", {0, str("Hello"), 0});
    EXPECT_GE(code, 1000);
    BITMAP *map = bitmap_get(0, code);
    ASSERT_NE(map, nullptr);
    // Measuring must agree with the bitmap that rendering the same string produced.
    EXPECT_EQ(call("TEXT_WIDTH", "IS", {0, str("Hello")}), (int32_t)map->width);
    EXPECT_EQ(call("TEXT_HEIGHT", "IS", {0, str("Hello")}), (int32_t)map->height);
    EXPECT_EQ(call("TEXT_WIDTH", "IS", {40, str("Hello")}), 0) << "no such font";
    EXPECT_EQ(call("TEXT_WIDTH", "IS", {0, 99999}), 0);
    EXPECT_EQ(call("WRITE_IN_MAP", "ISI", {0, str(""), 0}), 0);
    EXPECT_EQ(call("WRITE_IN_MAP", "ISI", {-1, str("x"), 0}), 0);
}

TEST_F(ModText, Colours)
{
    EXPECT_EQ(call("SET_TEXT_COLOR", "I", {0x001F}), 1);
    EXPECT_EQ(call("GET_TEXT_COLOR", "", {}), 0x001F);
    int32_t id = call("WRITE", "IIIIS", {0, 0, 0, 0, str("x")});
    EXPECT_EQ(call("SET_TEXT_COLOR", "II", {id, 0x07E0}), 1);
    EXPECT_EQ(call("GET_TEXT_COLOR", "I", {id}), 0x07E0);
    // No text has this id, and the answer is 0 instead of the default colour.
    EXPECT_EQ(call("GET_TEXT_COLOR", "I", {id + 1}), 0);
    EXPECT_EQ(call("GET_TEXT_COLOR", "", {}), 0x001F);
}

} // namespace
