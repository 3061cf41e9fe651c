// Feeds arbitrary lines to the debug console's evaluator over a program with
// numbers, strings, arrays, structures and live processes. Every result text
// must fit its buffer and every dynamic string in a STRING variable must
// hold exactly one use afterwards.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modules/debug/debug_internal.h"
#include "runtime/chartables.h"
#include "runtime/files.h"
#include "runtime/string_table.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/qasm/dcb_builder.h"

namespace
{

// The order procedures are added matters: ENEMY comes second, and start and check_strings reach it
// as procdef_get(1).
std::vector<uint8_t> program(void)
{
    dcbb_program p;
    if (!dcbb_prelude(p)) abort();
    for (const char *op : {"(", ")", "-"})
        dcbb_id(p, op);
    dcbb_global_int(p, "X", 5);
    dcbb_global(p, "D", dcbb_t(DCBB_T_DWORD));
    dcbb_global(p, "SH", dcbb_t(DCBB_T_SHORT));
    dcbb_global(p, "B", dcbb_t(DCBB_T_BYTE), {200});
    dcbb_global(p, "C", dcbb_t(DCBB_T_CHAR), {7});
    dcbb_global(p, "F", dcbb_t(DCBB_T_FLOAT), dcbb_f32(1.5f));
    dcbb_global_string(p, "T", "hello");
    dcbb_global_string(p, "U", "");
    dcbb_global(p, "A", dcbb_t_array(3, dcbb_t(DCBB_T_INT)), dcbb_i32s({1, 2, 3}));
    dcbb_global(p, "M", dcbb_t_array(2, dcbb_t_array(3, dcbb_t(DCBB_T_STRING))));
    dcbb_global(p, "P", dcbb_t_pointer(dcbb_t(DCBB_T_INT)));
    // Made before vec, because the member VI of vec needs the index of this space.
    uint32_t inner = dcbb_varspace(p);
    dcbb_member(p, inner, "Q", dcbb_t(DCBB_T_BYTE));
    uint32_t vec = dcbb_varspace(p);
    dcbb_member(p, vec, "VX", dcbb_t(DCBB_T_INT));
    dcbb_member(p, vec, "VS", dcbb_t(DCBB_T_STRING));
    dcbb_member(p, vec, "VI", dcbb_t_struct(inner));
    dcbb_global(p, "S", dcbb_t_struct(vec));
    dcbb_global(p, "SA", dcbb_t_array(2, dcbb_t_struct(vec)));
    // Same name as the global X, so a lookup of X has two candidates.
    dcbb_local(p, "X", dcbb_t(DCBB_T_INT));
    dcbb_op(dcbb_proc_add(p, "MAIN"), QNL_OP_END);
    dcbb_proc &enemy = dcbb_proc_add(p, "ENEMY");
    dcbb_private(p, enemy, "HP", dcbb_t_array(4, dcbb_t(DCBB_T_INT)));
    // The only public variable of ENEMY, which lets check_strings take the start of pubdata as its
    // string slot.
    dcbb_public(p, enemy, "TAG", dcbb_t(DCBB_T_STRING));
    dcbb_op(enemy, QNL_OP_END);
    dcbb_op(dcbb_proc_add(p, "BULLET"), QNL_OP_END);
    std::vector<uint8_t> b = dcbb_build(p);
    if (b.empty()) abort();
    return b;
}

void start(void)
{
    init_c_type();
    std::vector<uint8_t> b = program();
    fuzz_write("eval.dcb", b.data(), b.size());
    quenlo_internal_string_init();
    if (dcb_load("eval.dcb") != 1) abort();
    file_close(dcb_file); // everything is read
    dcb_file = nullptr;
    instance_maxid = FIRST_INSTANCE_ID;
    INSTANCE *m = instance_new(procdef_get(0), nullptr);
    // Two ENEMY processes run under MAIN, while BULLET is defined but gets no instance.
    if (!m || !instance_new(procdef_get(1), m) || !instance_new(procdef_get(1), m)) abort();
}

// A string slot of a variable holds one use when its string is dynamic.
void check_slot(const uint8_t *at)
{
    int32_t id;
    // Copied bytewise, so the slot may lie at any alignment.
    memcpy(&id, at, 4);
    // Ids below string_reserved are not dynamic and are skipped; the validity test comes before
    // the id indexes string_uct.
    if (id >= string_reserved && string_valid(id) && string_uct[id] != 1) abort();
}

void check_strings(void)
{
    const char *names[] = {"T", "U"};
    for (const char *name : names) {
        int code = getid(name);
        // Globals are matched by identifier code, since that is what their records are compared
        // on.
        for (uint32_t i = 0; i < dcb.data.NGloVars; i++)
            if ((int)dcb.glovar[i].ID == code) check_slot(globaldata + dcb.glovar[i].Offset);
    }
    for (INSTANCE *i = first_instance; i; i = instance_next(i))
        if (i->proc == procdef_get(1)) check_slot(i->pubdata);
}

} // namespace

// The program and its processes are started once, so a value one line assigns is still there for
// the next input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fuzz_start()) start();
    if (size > 4096) size = 4096;
    std::string line(reinterpret_cast<const char *>(data), size);
    // The first byte also stays in the line: "A" (65) gives mode 1, "(" (40) gives mode 0, and
    // empty input gives 0.
    int mode = size && (data[0] & 1);
    const char *r = qnl_dbg::eval_expression(line.c_str(), mode);
    // A null result is accepted; a text may have 1023 characters at most, leaving room for the
    // terminator in 1024 bytes.
    if (r && strlen(r) >= 1024) abort();
    check_strings();
    qnl_dbg::console_clear();
    return 0;
}
