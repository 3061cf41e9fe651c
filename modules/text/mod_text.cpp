// Script module mod_text: writing strings and live variables on screen,
// moving and deleting them, text colours, measuring, and a string rendered
// into a new graph.
#include "engine/text/text.h"
#include "runtime/sysfunc.h"

namespace
{

using qnl::Ptr;
using qnl::Str;
using qnl::Var;

// The text of a string id, none for an id that holds no string.
const char *text_of(const Str &s)
{
    // Testing the id first turns one that names no string into a null pointer. The writing
    // functions answer that with 0, while text_width and text_height pass the null on.
    return string_valid(s.id()) ? s.c_str() : nullptr;
}

// Creates nothing and returns 0 when the id holds no string; otherwise the script gets the
// engine's result unchanged.
int32_t write(int32_t font, int32_t x, int32_t y, int32_t alignment, Str text)
{
    const char *s = text_of(text);
    return s ? gr_text_new(font, x, y, alignment, s) : 0;
}

int32_t write_z(int32_t font, int32_t x, int32_t y, int32_t z, int32_t alignment, Str text)
{
    const char *s = text_of(text);
    return s ? gr_text_new2(font, x, y, z, alignment, s) : 0;
}

// KIND is fixed by the export row, so one body serves WRITE_INT, WRITE_FLOAT and WRITE_STRING.
// What goes to the engine is the variable's script address, not its present value, and the kind
// tells the engine how to read it.
template <int KIND> int32_t write_ptr(int32_t font, int32_t x, int32_t y, int32_t alignment, Ptr<> var)
{
    return gr_text_new_var(font, x, y, alignment, var.sp, KIND);
}

template <int KIND>
int32_t write_ptr_z(int32_t font, int32_t x, int32_t y, int32_t z, int32_t alignment, Ptr<> var)
{
    return gr_text_new_var2(font, x, y, z, alignment, var.sp, KIND);
}

// The kind that shows a variable of this type, 0 for none.
int kind_of(const Var &v)
{
    // A variable without type information gets 0, the same answer as a type that cannot be shown,
    // so callers have one case to test.
    const DCB_TYPEDEF *t = v.types();
    if (!t) return 0;
    switch (t->BaseType[0]) {
    case TYPE_INT: return TEXT_INT;
    case TYPE_DWORD: return TEXT_DWORD;
    case TYPE_SHORT: return TEXT_SHORT;
    case TYPE_WORD: return TEXT_WORD;
    case TYPE_SBYTE: return TEXT_SBYTE;
    case TYPE_BYTE: return TEXT_BYTE;
    case TYPE_CHAR: return TEXT_CHAR;
    case TYPE_FLOAT: return TEXT_FLOAT;
    case TYPE_STRING: return TEXT_STRINGVAR;
    // Only the element type directly below the array counts: an array of TYPE_CHAR is shown as
    // text, while an array of ints, or of arrays, gives 0.
    case TYPE_ARRAY: return t->BaseType[1] == TYPE_CHAR ? TEXT_CHARARRAY : 0;
    case TYPE_POINTER: return TEXT_POINTER;
    default: return 0;
    }
}

// Unlike write, which returns 0 for an unusable string, this returns -1 when kind_of finds no way
// to show the variable. The size is passed for character arrays alone; other kinds send 0.
int32_t write_var_z(int32_t font, int32_t x, int32_t y, int32_t z, int32_t alignment, Var var)
{
    int kind = kind_of(var);
    if (!kind) return -1;
    return gr_text_new_var2(font, x, y, z, alignment, var.data, kind,
                            kind == TEXT_CHARARRAY ? var.size() : 0);
}

// Takes the depth from gr_text_z() and leaves the type check to write_var_z, so both forms refuse
// the same variables.
int32_t write_var(int32_t font, int32_t x, int32_t y, int32_t alignment, Var var)
{
    return write_var_z(font, x, y, gr_text_z(), alignment, var);
}

// The result is 1 whatever the id was, so a script cannot learn from it whether a text was moved.
// The delete and colour setters answer in the same way.
int32_t move_text(int32_t id, int32_t x, int32_t y)
{
    gr_text_move(id, x, y);
    return 1;
}

int32_t move_text_z(int32_t id, int32_t x, int32_t y, int32_t z)
{
    gr_text_move2(id, x, y, z);
    return 1;
}

int32_t delete_text(int32_t id)
{
    gr_text_destroy(id);
    return 1;
}

int32_t write_in_map(int32_t font, Str text, int32_t alignment)
{
    const char *s = text_of(text);
    // Both an id without a string and a failed rendering end as a null map, which the script sees
    // as 0; otherwise it gets the new graph's code.
    BITMAP *map = s ? gr_text_bitmap(font, s, alignment) : nullptr;
    return map ? map->code : 0;
}

int32_t text_width(int32_t font, Str text)
{
    return gr_text_width(font, (const unsigned char *)text_of(text));
}

int32_t text_height(int32_t font, Str text)
{
    return gr_text_height(font, (const unsigned char *)text_of(text));
}

int32_t get_text_color()
{
    return gr_text_getcolor();
}

int32_t get_text_color_of(int32_t id)
{
    return gr_text_getcolor2(id);
}

int32_t set_text_color(int32_t color)
{
    gr_text_setcolor(color);
    return 1;
}

int32_t set_text_color_of(int32_t id, int32_t color)
{
    gr_text_setcolor2(id, color);
    return 1;
}

using qnl::fn;

// Rows that share a name are overloads with different parameter counts, such as WRITE with five
// or, with a z, six. A new kind of live variable needs both a write_ptr and a write_ptr_z row.
FUNCTION_EXPORT exports[] = {
    fn<&write>("WRITE"),
    fn<&write_z>("WRITE"),
    fn<&write_ptr<TEXT_INT>>("WRITE_INT"),
    fn<&write_ptr_z<TEXT_INT>>("WRITE_INT"),
    fn<&move_text>("MOVE_TEXT"),
    fn<&move_text_z>("MOVE_TEXT"),
    fn<&delete_text>("DELETE_TEXT"),
    fn<&write_in_map>("WRITE_IN_MAP"),
    fn<&text_width>("TEXT_WIDTH"),
    fn<&text_height>("TEXT_HEIGHT"),
    fn<&get_text_color>("GET_TEXT_COLOR"),
    fn<&get_text_color_of>("GET_TEXT_COLOR"),
    fn<&set_text_color>("SET_TEXT_COLOR"),
    fn<&set_text_color_of>("SET_TEXT_COLOR"),
    fn<&write_var>("WRITE_VAR"),
    fn<&write_var_z>("WRITE_VAR"),
    fn<&write_ptr<TEXT_FLOAT>>("WRITE_FLOAT"),
    fn<&write_ptr_z<TEXT_FLOAT>>("WRITE_FLOAT"),
    fn<&write_ptr<TEXT_STRINGVAR>>("WRITE_STRING"),
    fn<&write_ptr_z<TEXT_STRINGVAR>>("WRITE_STRING"),
    qnl::end_of_exports(),
};

const char *dependency[] = {"libgrbase", "libblit", "libtext", "libfont", nullptr};

} // namespace

extern const DL_MODULE mod_text_module = {
    .name = "mod_text",
    .functions_exports = exports,
    .modules_dependency = dependency,
};
