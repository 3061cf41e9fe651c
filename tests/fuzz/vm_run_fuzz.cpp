// Runs programs made from arbitrary bytes: each input becomes the code of
// three procedures that the loader checks and the scheduler then runs for a
// few frames, as a game would run. A run may end in a runtime error (the
// fatal path takes it back here, as the shell does) but must never crash,
// leak host memory or reach memory outside the script range.
//
// Every 3 bytes pick an instruction (among those the interpreter runs), its
// modifier and its operand. Jumps go to the start of an instruction group;
// a local subroutine call goes to a balanced body of its own group.
// The instructions that dereference a pointer come in groups that push an
// address inside one of the program's own areas first: a write through an
// arbitrary script pointer is allowed to spoil any script data, and the
// sanitizer build's poisoned free blocks would report it.
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/time.h>
#include <unistd.h>

#include "runtime/chartables.h"
#include "runtime/dcb.h"
#include "runtime/files.h"
#include "runtime/host_services.h"
#include "runtime/instances.h"
#include "runtime/opcodes.h"
#include "runtime/runtime_globals.h"
#include "runtime/scheduler.h"
#include "runtime/string_table.h"
#include "runtime/sysprocs.h"
#include "runtime/vm.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/vm_inputs.h"
#include "tools/qasm/dcb_builder.h"

namespace
{

std::jmp_buf fatal_return;

void fatal_hook(int, const char *)
{
    std::longjmp(fatal_return, 1);
}

// A long run ends: after a few frames, slices (the interpreter's and the
// work budget's looks at the clock) or processes.
int frames_left, slices_left, creations_left;

// Every point where the core's host could take control back. A run that
// goes a second of processor time without one would never hand back to a
// frontend: the watchdog stops it as a crash, before the fuzzer's timeout.
volatile sig_atomic_t handbacks = 0, running = 0;

void watchdog(int)
{
    static sig_atomic_t seen = -1;
    if (running && handbacks == seen) {
        static const char text[] = "vm_run_fuzz: a run went on without handing back\n";
        ssize_t n = write(2, text, sizeof text - 1);
        (void)n;
        abort();
    }
    seen = running ? handbacks : -1;
}

void frame_end(void)
{
    handbacks = handbacks + 1;
    if (--frames_left <= 0) must_exit = 1;
}

void slice_end(void)
{
    handbacks = handbacks + 1;
    if (--slices_left <= 0) must_exit = 1;
}

// As the host's: past the limit the game is being closed, and the call that
// looked must stop.
bool work_look(void)
{
    slice_end();
    return must_exit != 0;
}

void created(INSTANCE *)
{
    handbacks = handbacks + 1;
    if (--creations_left <= 0) must_exit = 1;
}

int32_t first_param(INSTANCE *, int32_t *params)
{
    return params[0];
}

int32_t discard_text(INSTANCE *, int32_t *params)
{
    string_discard(params[0]);
    return 0;
}

int32_t nothing(INSTANCE *, int32_t *)
{
    return 0;
}

FUNCTION_EXPORT fuzz_exports[] = {
    {"ECHO", "I", 1, first_param},
    {"SAY", "S", 0, discard_text},
    {"NONE", "", 0, nothing},
    {nullptr, nullptr, 0, nullptr},
};
DL_MODULE fuzz_modules[] = {
    {.name = "mod_fuzz", .functions_exports = fuzz_exports, .instance_create_hook = created},
    {.name = nullptr},
};

// The areas' sizes: the prelude's globals and 68 bytes more; MAIN's and the
// others' privates (a parameter among them); the fixed locals and 16 bytes.
constexpr uint32_t GLOBAL_BYTES = 140 + 68, PRIVATE_BYTES = 32, PUBLIC_BYTES = 16, LOCAL_BYTES = 44 + 16;
const char *const proc_names[] = {"MAIN", "CHILD", "OTHER"};

// The instructions the interpreter runs, but the line marker.
std::vector<const qnl_opcode_info *> runnable(void)
{
    std::vector<const qnl_opcode_info *> v;
    for (const qnl_opcode_info &op : qnl_opcodes)
        // A2STR reads up to a NUL, past the area for a char array without one.
        if (op.mods && op.kind != QNL_OPND_LINE && op.code != QNL_OP_A2STR) v.push_back(&op);
    return v;
}

struct generator {
    dcbb_program &p;
    std::vector<uint32_t> strings, sysfuncs;
    const std::vector<const qnl_opcode_info *> ops = runnable();

    uint32_t area_offset(uint32_t area_bytes, uint8_t b) const { return (b % (area_bytes / 4)) * 4; }

    // An address inside one of the program's areas, 4 bytes from its end at
    // the least.
    void address(dcbb_proc &c, uint8_t b)
    {
        switch (b & 3) {
        case 0: dcbb_op(c, QNL_OP_GLOBAL, area_offset(GLOBAL_BYTES, b >> 2)); break;
        case 1: dcbb_op(c, QNL_OP_PRIVATE, area_offset(PRIVATE_BYTES, b >> 2)); break;
        case 2: dcbb_op(c, QNL_OP_PUBLIC, area_offset(PUBLIC_BYTES, b >> 2)); break;
        default: dcbb_op(c, QNL_OP_LOCAL, area_offset(LOCAL_BYTES, b >> 2)); break;
        }
    }

    uint32_t value(uint8_t mod, uint8_t b)
    {
        if (mod == QNL_MOD_STRING) return b & 1 ? strings[b % strings.size()] : b;
        static const int32_t values[] = {0, 1, 2, 3, -1, 7, 100, 0x7FFFFFFF, INT32_MIN, 0x10000, 65535, 255};
        return (uint32_t)(b < 128 ? values[b % (sizeof values / sizeof values[0])] : (int32_t)b - 192);
    }

    // One group from 3 bytes; its first instruction's label is "g<k>".
    void group(dcbb_proc &c, int k, int groups, const uint8_t *b)
    {
        dcbb_label(c, "g" + std::to_string(k));
        const qnl_opcode_info &op = *ops[b[0] % ops.size()];
        std::vector<uint8_t> mods;
        for (uint8_t m = 0; m < 16; m++)
            if (op.mods & (1u << m)) mods.push_back(m);
        uint8_t mod = mods[b[1] % mods.size()];
        uint32_t code = qnl_code(op.code, mod);
        if (qnl_dereferences(op.code)) {
            address(c, b[2]);
            const bool chars = op.code == QNL_OP_STR2A || op.code == QNL_OP_STRACAT;
            const bool stores = op.code == QNL_OP_LET || op.code == QNL_OP_LETNP ||
                                (op.code >= QNL_OP_VARADD && op.code <= QNL_OP_VARROL);
            // The value goes above the address: a string for the char arrays.
            if (chars || stores) {
                uint8_t vmod = chars || mod == QNL_MOD_STRING ? QNL_MOD_STRING : QNL_MOD_NONE;
                dcbb_op(c, qnl_code(QNL_OP_PUSH, vmod), value(vmod, b[1]));
            }
        }
        if (op.code == QNL_OP_MN_NCALL) {
            // A local subroutine of its own that leaves its stack as it
            // found it: its END returns into this group, nowhere else.
            const std::string tag = std::to_string(k);
            dcbb_jump(c, code, "s" + tag);
            dcbb_jump(c, QNL_OP_JUMP, "a" + tag);
            dcbb_label(c, "s" + tag);
            if (b[2] & 1) {
                dcbb_op(c, QNL_OP_PUSH, value(QNL_MOD_NONE, b[2]));
                dcbb_op(c, QNL_OP_POP);
            }
            dcbb_op(c, QNL_OP_END);
            dcbb_label(c, "a" + tag);
            return;
        }
        if (op.kind == QNL_OPND_JUMP) {
            dcbb_jump(c, code, "g" + std::to_string(b[2] % groups));
            return;
        }
        if (op.operands == 0) {
            dcbb_op(c, code);
            return;
        }
        uint32_t operand = 0;
        switch (op.kind) {
        case QNL_OPND_VALUE: operand = value(mod, b[2]); break;
        case QNL_OPND_COUNT:
            // Char arrays: the NUL too within the 4 bytes the address leaves.
            operand = op.code == QNL_OP_STR2A || op.code == QNL_OP_STRACAT ? 1 + b[2] % 3 : b[2] % 9;
            break;
        case QNL_OPND_ELEMENT: operand = b[2] % 3; break;
        case QNL_OPND_PRIVATE: operand = area_offset(PRIVATE_BYTES, b[2]); break;
        case QNL_OPND_LOCAL: operand = area_offset(LOCAL_BYTES, b[2]); break;
        case QNL_OPND_PUBLIC: operand = area_offset(PUBLIC_BYTES, b[2]); break;
        case QNL_OPND_GLOBAL: operand = area_offset(GLOBAL_BYTES, b[2]); break;
        case QNL_OPND_PROC: operand = b[2] % 3; break;
        case QNL_OPND_SYSFUNC: operand = sysfuncs[b[2] % sysfuncs.size()]; break;
        default: break;
        }
        dcbb_op(c, code, operand);
    }
};

// The program of an input; empty when it does not build.
std::vector<uint8_t> program_of(const uint8_t *data, size_t size)
{
    dcbb_program p;
    if (!dcbb_prelude(p)) abort();
    dcbb_import(p, "mod_fuzz");
    generator g{p, {}, {}};
    for (const char *text : {"", "a", "text", "0123456789"})
        g.strings.push_back(dcbb_string(p, text));
    g.sysfuncs.push_back(dcbb_sysfunc(p, "ECHO", 0, "I"));
    g.sysfuncs.push_back(dcbb_sysfunc(p, "SAY", 0, "S"));
    g.sysfuncs.push_back(dcbb_sysfunc(p, "NONE", 0, ""));
    dcbb_global(p, "G", dcbb_t_array(16, dcbb_t(DCBB_T_INT)));
    dcbb_global_string(p, "T", "global");
    dcbb_local(p, "L", dcbb_t_array(3, dcbb_t(DCBB_T_INT)));
    dcbb_local(p, "LS", dcbb_t(DCBB_T_STRING));

    // The first byte shares the groups out among the procedures.
    size_t groups = size > 1 ? (size - 1) / 3 : 0;
    size_t first = size ? groups * (data[0] & 15) / 16 : 0, second = size ? groups * (data[0] >> 4) / 16 : 0;
    if (first + second > groups) second = groups - first;
    const size_t counts[3] = {groups - first - second, first, second};
    const uint8_t *b = data + 1;
    for (int k = 0; k < 3; k++) {
        dcbb_proc &c = dcbb_proc_add(p, proc_names[k]);
        if (k > 0) dcbb_param(p, c, "N", dcbb_t(DCBB_T_INT));
        dcbb_private(p, c, "A", dcbb_t_array(PRIVATE_BYTES / 4 - (k > 0 ? 2 : 1), dcbb_t(DCBB_T_INT)));
        dcbb_private(p, c, "S", dcbb_t(DCBB_T_STRING));
        dcbb_public(p, c, "P", dcbb_t_array(PUBLIC_BYTES / 4 - 1, dcbb_t(DCBB_T_INT)));
        dcbb_public(p, c, "PS", dcbb_t(DCBB_T_STRING));
        int n = (int)counts[k];
        for (int i = 0; i < n; i++, b += 3)
            g.group(c, i, n + 1, b);
        dcbb_label(c, "g" + std::to_string(n));
        dcbb_op(c, QNL_OP_END);
    }
    return dcbb_build(p, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fuzz_start()) {
        init_c_type();
        if (!freopen("/dev/null", "w", stdout)) abort();
        host_services.fatal = fatal_hook;
        host_services.work_pause = work_look;
        vm_frame_end_hook = frame_end;
        vm_slice_hook = slice_end;
        signal(SIGVTALRM, watchdog);
        itimerval second = {{1, 0}, {1, 0}};
        setitimer(ITIMER_VIRTUAL, &second, nullptr);
    }
    if (size > 3 * 600 + 1) return 0;
    std::vector<uint8_t> program = program_of(data, size);
    if (program.empty()) return 0;
    fuzz_write("fuzz.dcb", program.data(), program.size());

    frames_left = 4;
    slices_left = 4;
    creations_left = 300;
    quenlo_internal_string_init();
    sysproc_reset();
    dl_module_table = fuzz_modules;
    if (setjmp(fatal_return) == 0 && dcb_load("fuzz.dcb") == 1 && mainproc) {
        sysproc_init();
        handbacks = handbacks + 1; // a new run
        running = 1;
        if (instance_new(mainproc, nullptr)) instance_go_all();
    }
    running = 0;
    // As the shell ends a game: the program file, every runtime global, the range.
    if (dcb_file) file_close(dcb_file);
    dcb_file = nullptr;
    runtime_release();
    qnl_malloc_cleanup();
    if (!qnl_malloc_initialize()) abort();
    return 0;
}
