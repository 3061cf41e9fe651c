// The mod_blendop module row and its script functions.
#include "modules/blendop/blendop.h"

#include "engine/grbase/grbase.h"
#include "runtime/sysfunc.h"

namespace
{

// The table of a handle: found is false for a value that names no live
// table (0 names none and is found).
struct table_ref {
    BLEND_TABLE *table;
    bool found;
};

table_ref table_of(int32_t handle)
{
    if (!handle) return {nullptr, true};
    BLEND_TABLE *t = blend_table_find(handle);
    return {t, t != nullptr};
}

// Runs op on the handle's table: 1, or 0 for a handle of no live table.
template <class F> int32_t with_table(int32_t handle, F op)
{
    table_ref r = table_of(handle);
    if (!r.found) return 0;
    if (r.table) op(r.table);
    return 1;
}

int32_t blendop_new()
{
    BLEND_TABLE *t = blend_create();
    return t ? t->handle : 0;
}

int32_t blendop_identity(int32_t table)
{
    return with_table(table, [](BLEND_TABLE *t) { blend_init(t); });
}

int32_t blendop_tint(int32_t table, float amount, int32_t r, int32_t g, int32_t b)
{
    return with_table(table, [&](BLEND_TABLE *t) { blend_tint(t, r & 0xFF, g & 0xFF, b & 0xFF, amount); });
}

int32_t blendop_translucency(int32_t table, float amount)
{
    return with_table(table, [&](BLEND_TABLE *t) { blend_translucency(t, amount); });
}

int32_t blendop_intensity(int32_t table, float factor)
{
    return with_table(table, [&](BLEND_TABLE *t) { blend_intensity(t, factor); });
}

int32_t blendop_swap(int32_t table)
{
    return with_table(table, [](BLEND_TABLE *t) { blend_swap(t); });
}

int32_t blendop_grayscale(int32_t table, int32_t method)
{
    return with_table(table, [&](BLEND_TABLE *t) { blend_grayscale(t, method); });
}

// 0 removes the graph's table.
int32_t blendop_assign(int32_t library, int32_t code, int32_t table)
{
    BITMAP *map = bitmap_get(library, code);
    table_ref r = table_of(table);
    if (!map || !r.found) return 0;
    blend_assign(map, r.table);
    return 1;
}

// Graphs of other depths are left alone.
int32_t blendop_apply(int32_t library, int32_t code, int32_t table)
{
    BITMAP *map = bitmap_get(library, code);
    table_ref r = table_of(table);
    if (!map || !r.found) return 0;
    blend_apply(map, r.table);
    return 1;
}

// The graphs that carry the table let it go first.
int32_t blendop_free(int32_t table)
{
    return with_table(table, [](BLEND_TABLE *t) { blend_free(t); });
}

using qnl::fn;

FUNCTION_EXPORT exports[] = {
    fn<&blendop_new>("BLENDOP_NEW"),
    fn<&blendop_identity>("BLENDOP_IDENTITY"),
    fn<&blendop_tint>("BLENDOP_TINT"),
    fn<&blendop_translucency>("BLENDOP_TRANSLUCENCY"),
    fn<&blendop_intensity>("BLENDOP_INTENSITY"),
    fn<&blendop_swap>("BLENDOP_SWAP"),
    fn<&blendop_assign>("BLENDOP_ASSIGN"),
    fn<&blendop_apply>("BLENDOP_APPLY"),
    fn<&blendop_free>("BLENDOP_FREE"),
    fn<&blendop_grayscale>("BLENDOP_GRAYSCALE"),
    qnl::end_of_exports(),
};

const char *dependency[] = {"libgrbase", nullptr};

} // namespace

extern const DL_MODULE mod_blendop_module = {
    .name = "mod_blendop",
    .functions_exports = exports,
    .modules_dependency = dependency,
};
