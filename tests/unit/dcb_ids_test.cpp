// The identifier lookups give the first record of a name or a code, with
// the loader's index as by the walk of the table; an index made for another
// table is not used.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/dcb.h"

namespace
{

struct DcbIds : ::testing::Test {
    DCB_ID table[6] = {};
    DCB_HEADER saved;
    void SetUp() override
    {
        saved = dcb;
        const struct {
            const char *name;
            uint32_t code;
        } rows[] = {{"B", 7}, {"A", 5}, {"B", 3}, {"C", 3}, {"", 9}, {"AB", 0xFFFFFFFF}};
        for (size_t i = 0; i < 6; i++) {
            strcpy(table[i].Name, rows[i].name);
            table[i].Code = rows[i].code;
        }
        dcb.id = table;
        dcb.data.NID = 6;
    }
    void TearDown() override
    {
        dcb_ids_free();
        dcb = saved;
    }
};

TEST_F(DcbIds, FirstRecordOfANameOrACode)
{
    const struct {
        const char *name;
        int code;
    } names[] = {{"B", 7}, {"A", 5}, {"C", 3}, {"", 9}, {"AB", -1}, {"Z", -1}, {"AA", -1}, {nullptr, -1}};
    const struct {
        uint32_t code;
        const char *name;
    } codes[] = {{3, "B"},           {5, "A"},   {7, "B"},   {9, ""},
                 {0xFFFFFFFF, "AB"}, {0, "(?)"}, {4, "(?)"}, {10, "(?)"}};
    enum { WALK, INDEX, OTHER_TABLE };
    for (int how : {WALK, INDEX, OTHER_TABLE}) {
        SCOPED_TRACE(how);
        DCB_ID other[6];
        if (how != WALK) dcb_ids_index();
        if (how == OTHER_TABLE) {
            // Same count, another table: its own records are found.
            memcpy(other, table, sizeof other);
            other[0].Code = 11;
            strcpy(other[1].Name, "Q");
            dcb.id = other;
        }
        for (const auto &n : names) {
            int want = n.code;
            if (how == OTHER_TABLE && n.name && !strcmp(n.name, "B")) want = 11;
            if (how == OTHER_TABLE && n.name && !strcmp(n.name, "A")) want = -1;
            EXPECT_EQ(getid(n.name), want) << (n.name ? n.name : "null");
        }
        for (const auto &c : codes) {
            const char *want = c.name;
            if (how == OTHER_TABLE && c.code == 7) want = "(?)";
            if (how == OTHER_TABLE && c.code == 5) want = "Q";
            EXPECT_STREQ(getid_name(c.code), want) << c.code;
        }
        dcb.id = table;
        dcb_ids_free();
    }
}

} // namespace
