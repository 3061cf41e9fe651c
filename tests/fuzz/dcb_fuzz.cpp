// Loads arbitrary bytes as a compiled program. A program that loads must be
// safe to use: every procedure gets an instance (and a clone), the system
// functions bind, every variable's type has a size and module variable paths
// resolve inside their areas.
//
// An input that starts with 'P' is a list of patches to a valid program that
// fills every section: 8 bytes each, a position and a 32-bit value (a byte
// when the position's top bit is set). Patches reach the checks behind the
// header that random bytes seldom get to.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/chartables.h"
#include "runtime/dcb.h"
#include "runtime/files.h"
#include "runtime/instances.h"
#include "runtime/string_table.h"
#include "runtime/sysprocs.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/qasm/dcb_builder.h"

#include <vector>

namespace
{

int32_t nothing(INSTANCE *, int32_t *)
{
    return 0;
}

const FUNCTION_EXPORT fuzz_exports[] = {
    {"SAY", "S", 0, nothing},     {"WRITE", "IIIIS", 0, nothing}, {"GET_ID", "I", 1, nothing},
    {"SAVE", "SV++", 1, nothing}, {nullptr, nullptr, 0, nullptr},
};

const char *const paths[] = {"argc",    "argv[3]",  "os_id", "reserved.status", "id", "priority",
                             "mouse.x", "timer[2]", "a.b.c", "x[0][1].y",       "[",  "."};

void check_fixup(const VAR_FIXUP &f, const DCB_VAR *vars, uint32_t n, uint32_t area)
{
    if (!fixup_resolved(f)) {
        if (f.data || f.size != -1) abort();
        return;
    }
    if (f.size < 0 || f.elements < 1) abort();
    uint64_t end = (uint64_t)(uintptr_t)f.data + (uint64_t)f.size * (uint64_t)f.elements;
    if (end > area) abort();
}

void use_program(void)
{
    sysproc_reset();
    sysproc_add_tab(fuzz_exports);
    sysprocs_fixup();
    sysproc_build_tab();
    for (int32_t c = 0; c < sysproc_tab_size; c++)
        sysproc_get(c);

    for (uint32_t i = 0; i < dcb.data.NGloVars; i++)
        if (tsize(&dcb.glovar[i].Type) < 0) abort();
    for (const char *path : paths) {
        VAR_FIXUP g = {path, nullptr, 0, 0}, l = {path, nullptr, 0, 0};
        get_var_info(&g, dcb.glovar, (int)dcb.data.NGloVars, nullptr);
        get_var_info(&l, dcb.locvar, (int)dcb.data.NLocVars, nullptr);
        check_fixup(g, dcb.glovar, dcb.data.NGloVars, dcb.data.SGlobal);
        check_fixup(l, dcb.locvar, dcb.data.NLocVars, dcb.data.SLocal);
    }
    // Paths made of the program's own names.
    for (uint32_t i = 0; i < dcb.data.NGloVars && i < 32; i++) {
        VAR_FIXUP g = {getid_name(dcb.glovar[i].ID), nullptr, 0, 0};
        get_var_info(&g, dcb.glovar, (int)dcb.data.NGloVars, nullptr);
        check_fixup(g, dcb.glovar, dcb.data.NGloVars, dcb.data.SGlobal);
    }

    INSTANCE *father = nullptr;
    for (int32_t i = 0; i < procdef_count && i < 64; i++) {
        PROCDEF *p = procdef_get(i);
        if (p->code && p->code[p->code_size / 4] != 0) abort();
        INSTANCE *inst = instance_new(p, father);
        if (!inst) abort();
        if (!father) father = inst;
    }
    if (father) instance_duplicate(first_instance);
    INSTANCE *cursor = nullptr;
    while (instance_get_by_type(1, &cursor))
        ;
    instance_destroy_all(nullptr);
    instance_maxid = FIRST_INSTANCE_ID;
    sysproc_reset();
}

std::vector<uint8_t> rich_program(void)
{
    dcbb_program p;
    if (!dcbb_prelude(p)) abort();
    dcbb_import(p, "mod_say");
    uint32_t point = dcbb_varspace(p);
    dcbb_member(p, point, "X", dcbb_t(DCBB_T_INT));
    dcbb_member(p, point, "Y", dcbb_t(DCBB_T_SHORT));
    dcbb_member(p, point, "NEXT", dcbb_t_pointer(dcbb_t_struct(point)));
    uint32_t box = dcbb_varspace(p);
    dcbb_member(p, box, "CORNERS", dcbb_t_array(2, dcbb_t_struct(point)));
    dcbb_member(p, box, "NAME", dcbb_t(DCBB_T_STRING));
    dcbb_global(p, "MOUSE", dcbb_t_struct(point));
    dcbb_global(p, "TIMER", dcbb_t_array(10, dcbb_t(DCBB_T_INT)));
    dcbb_global(p, "BOXES", dcbb_t_array(3, dcbb_t_struct(box)));
    dcbb_global_string(p, "TITLE", "title");
    dcbb_local(p, "NAME", dcbb_t(DCBB_T_STRING));
    uint32_t say = dcbb_sysfunc(p, "SAY", 0, "S");
    dcbb_sysfunc(p, "WRITE", 0, "IIIIS");
    dcbb_proc &m = dcbb_proc_add(p, "MAIN");
    dcbb_param(p, m, "N", dcbb_t(DCBB_T_INT));
    dcbb_private(p, m, "S", dcbb_t(DCBB_T_STRING));
    dcbb_public(p, m, "PUB", dcbb_t(DCBB_T_STRING));
    dcbb_label(m, "top");
    dcbb_op(m, QNL_MOD_STRING, QNL_OP_PUSH, dcbb_string(p, "hello"));
    dcbb_op(m, QNL_OP_SYSPROC, say);
    dcbb_op(m, QNL_OP_GET_GLOBAL, 0);
    dcbb_jump(m, QNL_OP_JFALSE, "end");
    dcbb_jump(m, QNL_OP_MN_NCALL, "end");
    dcbb_jump(m, QNL_OP_CLONE, "top");
    dcbb_label(m, "end");
    dcbb_op(m, QNL_OP_END);
    m.exit_label = "end";
    dcbb_proc &c = dcbb_proc_add(p, "CHILD", 4);
    dcbb_param(p, c, "A", dcbb_t(DCBB_T_INT));
    dcbb_op(c, QNL_OP_GET_PRIVATE, 0);
    dcbb_op(c, QNL_OP_RETURN);
    dcbb_packed_file(p, "a.txt", {'a', 'b', 'c'});
    dcbb_source_file(p, "main.prg");
    std::vector<uint8_t> b = dcbb_build(p);
    if (b.empty()) abort();
    return b;
}

std::vector<uint8_t> patched(const uint8_t *data, size_t size)
{
    static const std::vector<uint8_t> base = rich_program();
    std::vector<uint8_t> out = base;
    for (size_t i = 1; i + 8 <= size; i += 8) {
        uint32_t at, value;
        memcpy(&at, data + i, 4);
        memcpy(&value, data + i + 4, 4);
        size_t pos = (at & 0x7FFFFFFF) % out.size();
        if (at & 0x80000000)
            out[pos] = (uint8_t)value;
        else if (pos + 4 <= out.size())
            dcbb_put32(out, pos, value);
    }
    return out;
}

// A new string table; the table leaves an earlier one's texts to its
// allocator range, which a long run would fill.
void fresh_strings(void)
{
    for (int i = string_reserved; i < string_allocated; i++)
        if (string_ptr && string_ptr[i]) qnl_free(string_ptr[i]);
    qnl_free(string_mem);
    quenlo_internal_string_init();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fuzz_start()) {
        init_c_type();
        if (!freopen("/dev/null", "w", stdout)) abort(); // source-file warnings
    }
    std::vector<uint8_t> program;
    if (size && data[0] == 'P') {
        program = patched(data, size);
        data = program.data();
        size = program.size();
    }
    fuzz_write("fuzz.dcb", data, size);

    FILE_HANDLE *f = file_open("fuzz.dcb", "rb0");
    if (!f) abort();
    fresh_strings();
    if (dcb_load_from(f, "fuzz.dcb", 0)) use_program();
    dcb_unload();
    file_close(f);
    xfile_init(0);
    return 0;
}
