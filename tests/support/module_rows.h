// Calls a module's script function the way the interpreter does: by name and
// signature from the record's export table, with argument words.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/sysprocs.h"

// The row with that name and signature; null (with a test failure) when none.
inline const FUNCTION_EXPORT *module_row(const DL_MODULE &m, const char *name, const char *sig)
{
    for (const FUNCTION_EXPORT *r = m.functions_exports; r && r->name; r++)
        if (!strcmp(r->name, name) && !strcmp(r->paramtypes, sig)) return r;
    ADD_FAILURE() << m.name << " has no " << name << " \"" << sig << "\"";
    return nullptr;
}

inline int32_t float_word(float f)
{
    int32_t w;
    memcpy(&w, &f, sizeof w);
    return w;
}
inline float word_float(int32_t w)
{
    float f;
    memcpy(&f, &w, sizeof f);
    return f;
}

// Runs a row with its argument words; 0 when there is no such row.
inline int32_t call_row(const DL_MODULE &m, const char *name, const char *sig, std::vector<int32_t> words,
                        INSTANCE *my = nullptr)
{
    const FUNCTION_EXPORT *r = module_row(m, name, sig);
    if (!r) return 0;
    EXPECT_EQ(words.size(), strlen(sig)) << name;
    words.resize(strlen(sig) + 1);
    return r->func(my, words.data());
}

// One expected row of an export table.
struct module_row_want {
    const char *name, *sig;
    int32_t type;
};

// The module's export table holds exactly these rows, in this order.
inline void expect_export_table(const DL_MODULE &m, std::initializer_list<module_row_want> want)
{
    const FUNCTION_EXPORT *r = m.functions_exports;
    for (const module_row_want &w : want) {
        ASSERT_NE(r->name, nullptr);
        EXPECT_STREQ(r->name, w.name);
        EXPECT_STREQ(r->paramtypes, w.sig) << w.name;
        EXPECT_EQ(r->type, w.type) << w.name;
        r++;
    }
    EXPECT_EQ(r->name, nullptr);
}
