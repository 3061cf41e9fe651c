// Every script function row of the built-in modules, and the pieces of an
// assembler program that calls one: the imports of its module (and of what
// that depends on), its declaration and its call.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "host/libretro/host.h"
#include "runtime/host_services.h"
#include "runtime/sysprocs.h"

struct script_row {
    const DL_MODULE *module;
    const FUNCTION_EXPORT *f;
};

// In table order: module by module, row by row.
inline std::vector<script_row> every_script_row(void)
{
    host_services.modules = builtin_modules;
    fake_dl_init();
    std::vector<script_row> rows;
    for (int i = 0; i < FAKE_DL_ROWS; i++)
        for (const FUNCTION_EXPORT *f = __fake_dl[i].functions_exports; f && f->name; f++)
            rows.push_back({&__fake_dl[i], f});
    return rows;
}

inline const DL_MODULE *script_module_named(const char *name)
{
    for (int i = 0; i < FAKE_DL_ROWS; i++)
        if (__fake_dl[i].name && !strcmp(__fake_dl[i].name, name)) return &__fake_dl[i];
    return nullptr;
}

// The module and what it depends on, dependencies first.
inline void script_module_imports(const DL_MODULE *m, std::vector<const DL_MODULE *> &out)
{
    for (const DL_MODULE *seen : out)
        if (seen == m) return;
    for (const char **d = m->modules_dependency; d && *d; d++)
        if (const DL_MODULE *dep = script_module_named(*d)) script_module_imports(dep, out);
    out.push_back(m);
}

// ".import" lines for the row's module and its dependencies.
inline std::string script_row_imports(const script_row &r)
{
    std::vector<const DL_MODULE *> mods;
    script_module_imports(r.module, mods);
    std::string s;
    for (const DL_MODULE *m : mods)
        s += ".import \"" + std::string(m->name) + "\"\n";
    return s;
}

// The row's ".sysfunc" declaration.
inline std::string script_row_declaration(const script_row &r)
{
    return ".sysfunc " + std::string(r.f->name) + " " + std::to_string(r.f->type) + " \"" + r.f->paramtypes +
           "\"\n";
}

// The call of the row, its arguments pushed before (its value, if any, stays
// on the stack).
inline std::string script_row_call(const script_row &r)
{
    return "    SYSPROC " + std::string(r.f->name) + " \"" + r.f->paramtypes + "\"\n";
}

// The row's name with its signature, as NAME "SIG".
inline std::string script_row_title(const script_row &r)
{
    return std::string(r.f->name) + " \"" + r.f->paramtypes + "\"";
}
