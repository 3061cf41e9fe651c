// The text slots: making, moving and destroying texts, their colours, and
// the module row.
#include <cstdlib>
#include <cstring>

#include "engine/render/render.h"
#include "engine/text/text.h"
#include "runtime/alloc.h"
#include "runtime/dcb.h"
#include "runtime/instances.h"
#include "runtime/work_bytes.h"

// Manages texts as slots of a fixed array in which the id is the index. Making a text claims a
// slot and a render object that points at it; destroying one frees both. Slot 0 is not given out,
// because 0 means failure when a text is made and all texts when one is destroyed. Texts marked as
// doomed are swept by a frame hook and again before each new text, so their slots can be reused.
TEXT_OBJECT texts[MAX_TEXTS] = {};
// One above the highest slot in use. Slots below it may be free, so loops up to it still test the
// kind.
int32_t text_nextid = 1;
int32_t text_count = 0;
int32_t fntcolor8 = -1;
int32_t fntcolor16 = 0xFFFF;
int32_t fntcolor32 = (int32_t)0xFFFFFFFF;

namespace
{

// gr_text_z and gr_text_flags read these by index, so their order matters.
VAR_FIXUP globals_fixup[] = {
    {"text_z", nullptr, -1, -1},
    {"text_flags", nullptr, -1, -1},
    {nullptr, nullptr, 0, 0},
};

int32_t global_int(const VAR_FIXUP &f)
{
    if (!fixup_resolved(f) || f.size < 4 || (uintptr_t)f.data % 4) return 0;
    return *(const int32_t *)f.data;
}

int screen_depth(void)
{
    int d = sys_pixel_format ? sys_pixel_format->depth : 0;
    // 15-bit modes share the 16-bit colour field.
    return d == 15 ? 16 : d;
}

// Frees what a slot holds; the slot is then free.
void release(TEXT_OBJECT &t)
{
    // The render object points at this slot, so it is removed before the slot is cleared.
    gr_destroy_object(t.objectid);
    free(t.text);
    t = TEXT_OBJECT{};
}

void lower_nextid(void)
{
    // Skips slots freed earlier as well: with 1 in use and 2 already free, destroying 3 takes the
    // value from 4 down to 2.
    while (text_nextid > 1 && texts[text_nextid - 1].kind == TEXT_FREE)
        text_nextid--;
}

void set_colors(int c, int32_t &c8, int32_t &c16, int32_t &c32)
{
    // Colour 0 is set for every depth and needs no pixel format.
    if (c == 0) {
        c8 = c16 = c32 = 0;
        return;
    }
    int r, g, b;
    switch (screen_depth()) {
    case 8: c8 = c; break;
    case 16:
        c16 = c & 0xFFFF;
        gr_get_rgb((uint32_t)c, &r, &g, &b);
        // The palette entry is kept along with the deep colour; the field of the other deep mode
        // is left as it was.
        c8 = gr_find_nearest_color(r, g, b);
        break;
    case 32:
        c32 = c;
        gr_get_rgb((uint32_t)c, &r, &g, &b);
        c8 = gr_find_nearest_color(r, g, b);
        break;
    default: break;
    }
}

int color_of(int32_t c8, int32_t c16, int32_t c32)
{
    switch (screen_depth()) {
    case 8: return c8;
    case 16: return c16;
    case 32: return c32;
    default: return 0;
    }
}

bool usable(int id)
{
    return id > 0 && id < text_nextid && texts[id].kind != TEXT_FREE;
}

} // namespace

int32_t gr_text_z(void)
{
    return global_int(globals_fixup[0]);
}

int32_t gr_text_flags(void)
{
    return global_int(globals_fixup[1]);
}

int gr_text_new2(int fontid, int x, int y, int z, int alignment, const char *text)
{
    // Run first, so that the slots of doomed texts count as free in the search below.
    text_sweep();
    int id = 0;
    // Gaps are refilled only once the end of the array is reached, lowest id first. At most
    // MAX_TEXTS - 1 = 511 texts exist at a time.
    if (text_nextid < MAX_TEXTS) {
        id = text_nextid;
    } else {
        for (int i = 1; i < MAX_TEXTS && !id; i++)
            if (texts[i].kind == TEXT_FREE) id = i;
        if (!id) return 0;
    }
    TEXT_OBJECT &t = texts[id];
    t = TEXT_OBJECT{};
    if (text) {
        // A text may be hundreds of MiB: copied in counted pieces.
        t.text = work_strdup(text, malloc, free);
        // The kind is still TEXT_FREE here and at the next failure, so the slot simply remains
        // free.
        if (!t.text) return 0;
    }
    // The address of the slot stays valid for the object's life, because the array does not move.
    t.objectid = gr_new_object(z, info_text, draw_text, &t);
    if (!t.objectid) {
        free(t.text);
        t = TEXT_OBJECT{};
        return 0;
    }
    // A refilled gap lies below text_nextid, which then stays as it is.
    if (id == text_nextid) text_nextid++;
    text_count++;
    t.id = id;
    t.kind = TEXT_STRING;
    t.fontid = fontid;
    t.x = x;
    t.y = y;
    t.z = z;
    t.alignment = alignment;
    // The current colours are copied, so a later gr_text_setcolor changes only texts made after
    // it.
    t.color8 = fntcolor8;
    t.color16 = fntcolor16;
    t.color32 = fntcolor32;
    return id;
}

int gr_text_new(int fontid, int x, int y, int alignment, const char *text)
{
    return gr_text_new2(fontid, x, y, gr_text_z(), alignment, text);
}

int gr_text_new_var2(int fontid, int x, int y, int z, int alignment, uint32_t var, int kind, int32_t len)
{
    // Made as a string text without a string, then given its real kind, so slot, object and
    // failure are handled in one place.
    int id = gr_text_new2(fontid, x, y, z, alignment, nullptr);
    if (!id) return 0;
    texts[id].kind = kind;
    if (kind > TEXT_STRING) {
        texts[id].var = var;
        texts[id].var_len = len;
    }
    return id;
}

int gr_text_new_var(int fontid, int x, int y, int alignment, uint32_t var, int kind, int32_t len)
{
    return gr_text_new_var2(fontid, x, y, gr_text_z(), alignment, var, kind, len);
}

void gr_text_move(int id, int x, int y)
{
    // A free slot below text_nextid may be written here; it is cleared before it is used again.
    if (id <= 0 || id >= text_nextid) return;
    texts[id].x = x;
    texts[id].y = y;
}

void gr_text_move2(int id, int x, int y, int z)
{
    if (id <= 0 || id >= text_nextid) return;
    texts[id].x = x;
    texts[id].y = y;
    texts[id].z = z;
}

void gr_text_destroy(int id)
{
    if (id == 0) {
        for (int i = 1; i < text_nextid; i++)
            if (texts[i].kind != TEXT_FREE) release(texts[i]);
        // Slots were released directly, without the bookkeeping of the single case, so both
        // counters are set here in one go.
        text_count = 0;
        text_nextid = 1;
        return;
    }
    if (!usable(id)) return;
    release(texts[id]);
    text_count--;
    if (id == text_nextid - 1) lower_nextid();
}

void gr_text_setcolor(int c)
{
    set_colors(c, fntcolor8, fntcolor16, fntcolor32);
}

void gr_text_setcolor2(int id, int c)
{
    if (id <= 0 || id >= text_nextid) return;
    set_colors(c, texts[id].color8, texts[id].color16, texts[id].color32);
}

int gr_text_getcolor(void)
{
    return color_of(fntcolor8, fntcolor16, fntcolor32);
}

int gr_text_getcolor2(int id)
{
    if (!usable(id)) return 0;
    return color_of(texts[id].color8, texts[id].color16, texts[id].color32);
}

void text_sweep(void)
{
    // Destroying the last text lowers text_nextid during the loop, so the bound is read anew each
    // turn. The other slots keep their places.
    for (int i = 1; i < text_nextid; i++)
        if (texts[i].kind != TEXT_FREE && texts[i].doomed) gr_text_destroy(i);
}

void libtext_instance_destroy_hook(INSTANCE *i)
{
    struct area {
        const uint8_t *data;
        int64_t size;
    } areas[] = {
        {instance_locdata(i), (int64_t)local_size + 4},
        {i->pridata, (int64_t)i->private_size + 4},
        {i->pubdata, (int64_t)i->public_size + 4},
    };
    for (int id = 1; id < text_nextid; id++) {
        TEXT_OBJECT &t = texts[id];
        // Fixed strings own their copy, and a variable already detached has nothing left to
        // compare.
        if (t.kind <= TEXT_STRING || !t.var) continue;
        for (const area &a : areas) {
            if (!a.data) continue;
            // Compared as script pointers, in 64 bits so that the difference can be negative. For
            // an area at 1000 of size 204, a variable at 1100 has offset 100 and is detached,
            // while one at 1204 is outside.
            int64_t off = (int64_t)t.var - (int64_t)qnl_ptr_to_sp(a.data);
            // Only the pointer is cleared: the text keeps its slot and its id until it is
            // destroyed.
            if (off >= 0 && off < a.size) t.var = 0;
        }
    }
}

void libtext_module_finalize(void)
{
    // Removes the render objects and string copies too; the colours then return to their start
    // values, so the next program does not inherit them.
    gr_text_destroy(0);
    fntcolor8 = -1;
    fntcolor16 = 0xFFFF;
    fntcolor32 = (int32_t)0xFFFFFFFF;
}

namespace
{

const char *dependency[] = {"libgrbase", "libblit", "librender", "libfont", nullptr};

// After the frame is drawn (librender draws at 9000).
HANDLER_HOOK hooks[] = {
    {8900, text_sweep},
    {0, nullptr},
};

} // namespace

extern const DL_MODULE libtext_module = {
    .name = "libtext",
    .globals_fixup = globals_fixup,
    .module_finalize = libtext_module_finalize,
    .instance_destroy_hook = libtext_instance_destroy_hook,
    .handler_hooks = hooks,
    .modules_dependency = dependency,
};
