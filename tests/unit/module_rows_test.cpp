// Every registered row of the built-in module table, checked as the
// registry and the loader's binding use them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "runtime/dcb.h"
#include "host/libretro/host.h"
#include "runtime/host_services.h"
#include "runtime/sysprocs.h"

namespace
{

// A signature's characters: one word each, "V" always followed by "++".
bool valid_signature(const char *sig)
{
    // Inside the loop *c is never the terminator, which strchr would otherwise find in its list.
    // For "V++" two characters are skipped here and the third by the loop's own step, so "V+++"
    // fails on the leftover plus sign.
    for (const char *c = sig; *c; c++) {
        if (strchr("IFSPBW", *c)) continue;
        if (*c == 'V' && c[1] == '+' && c[2] == '+') {
            c += 2;
            continue;
        }
        return false;
    }
    return true;
}

bool valid_name(const char *name)
{
    // The loop below would accept an empty name, so it is refused first.
    if (!*name) return false;
    for (const char *c = name; *c; c++)
        if (!(*c >= 'A' && *c <= 'Z') && !(*c >= '0' && *c <= '9') && *c != '_') return false;
    return true;
}

bool valid_return_type(int32_t type)
{
    // TYPE_UNDEFINED is accepted as a return type too.
    for (int32_t t : {TYPE_UNDEFINED, TYPE_INT, TYPE_DWORD, TYPE_BYTE, TYPE_FLOAT, TYPE_STRING, TYPE_POINTER})
        if (type == t) return true;
    return false;
}

TEST(ModuleRows, SignatureCheckItself)
{
    // The near misses matter most: a V with one plus or none, a plus after another letter, and a
    // lower-case letter.
    struct {
        const char *sig;
        bool ok;
    } cases[] = {{"", true},       {"IFSPBW", true}, {"V++", true},   {"SV++I", true},
                 {"V++V++", true}, {"V", false},     {"V+", false},   {"+", false},
                 {"I+", false},    {"i", false},     {"V+++", false}, {"X", false}};
    for (auto &c : cases)
        EXPECT_EQ(valid_signature(c.sig), c.ok) << c.sig;
}

TEST(ModuleRows, EveryRegisteredRowIsWellFormed)
{
    // The module list is put in place before fake_dl_init, and the checks then read the resulting
    // __fake_dl table.
    host_services.modules = builtin_modules;
    fake_dl_init();
    int with_functions = 0;
    for (int i = 0; i < FAKE_DL_ROWS; i++) {
        const DL_MODULE &m = __fake_dl[i];
        // Fatal, unlike most checks here, because the name is used as text straight afterwards;
        // the same goes for paramtypes below.
        ASSERT_NE(m.name, nullptr) << i;
        SCOPED_TRACE(m.name);
        // A repeated name and signature in one module would leave one row
        // unreachable (the later one takes the code).
        std::set<std::pair<std::string, std::string>> seen;
        // A module may have no function table at all, so the pointer is tested before the name
        // that ends the table. The fixup, hook and dependency loops do the same.
        for (const FUNCTION_EXPORT *f = m.functions_exports; f && f->name; f++) {
            SCOPED_TRACE(f->name);
            EXPECT_TRUE(valid_name(f->name));
            ASSERT_NE(f->paramtypes, nullptr);
            EXPECT_TRUE(valid_signature(f->paramtypes)) << f->paramtypes;
            EXPECT_TRUE(valid_return_type(f->type)) << f->type;
            EXPECT_NE(f->func, nullptr);
            // insert reports false in second when the pair is already there. The same name with
            // another signature is a legal overload.
            EXPECT_TRUE(seen.insert({f->name, f->paramtypes}).second)
                << "(" << f->paramtypes << ") listed twice";
        }
        with_functions += !seen.empty();
        for (VAR_FIXUP *tab : {m.globals_fixup, m.locals_fixup})
            for (const VAR_FIXUP *v = tab; v && v->var; v++)
                EXPECT_TRUE(*v->var) << "an empty variable path";
        for (const HANDLER_HOOK *h = m.handler_hooks; h && h->hook; h++)
            EXPECT_GT(h->prio, 0) << "handler hook priorities are positive";
        // Each dependency must name some row of the table; its position before or after the
        // dependent module is not checked.
        for (const char **d = m.modules_dependency; d && *d; d++) {
            bool known = false;
            for (int k = 0; k < FAKE_DL_ROWS; k++)
                known = known || !strcmp(__fake_dl[k].name, *d);
            EXPECT_TRUE(known) << "depends on " << *d;
        }
    }
    // The table has one more entry after its FAKE_DL_ROWS rows, whose null name ends it.
    EXPECT_EQ(__fake_dl[FAKE_DL_ROWS].name, nullptr);
    // Rows without functions pass the loops above unchecked, so at least one module must have
    // contributed some.
    EXPECT_GT(with_functions, 0);
}

TEST(ModuleRows, EveryListedRecordIsInstalledInItsRow)
{
    host_services.modules = builtin_modules;
    fake_dl_init();
    int listed = 0;
    // The list ends with a null pointer, and listed counts the records for the final check, which
    // keeps an empty list from passing.
    for (const DL_MODULE *const *r = builtin_modules; *r; r++, listed++) {
        const DL_MODULE *rec = *r;
        ASSERT_NE(rec->name, nullptr);
        SCOPED_TRACE(rec->name);
        // Stays null when no row bears the record's name, and the assertion after the search then
        // stops the test before the row is read.
        const DL_MODULE *row = nullptr;
        for (int i = 0; i < FAKE_DL_ROWS; i++)
            if (!strcmp(__fake_dl[i].name, rec->name)) row = &__fake_dl[i];
        ASSERT_NE(row, nullptr);
        // Pointers are compared, not contents: the row has to refer to the record's own tables and
        // functions.
        EXPECT_EQ(row->functions_exports, rec->functions_exports);
        EXPECT_EQ(row->globals_fixup, rec->globals_fixup);
        EXPECT_EQ(row->locals_fixup, rec->locals_fixup);
        EXPECT_EQ(row->module_initialize, rec->module_initialize);
        EXPECT_EQ(row->module_finalize, rec->module_finalize);
        EXPECT_EQ(row->handler_hooks, rec->handler_hooks);
        EXPECT_EQ(row->module_config, rec->module_config);
        // A record with nothing in it would be a module that does nothing.
        EXPECT_TRUE(rec->functions_exports || rec->globals_fixup || rec->locals_fixup ||
                    rec->module_initialize || rec->module_finalize || rec->handler_hooks ||
                    rec->instance_create_hook);
    }
    EXPECT_GT(listed, 0);
}

} // namespace
