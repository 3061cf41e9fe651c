// Feeds arbitrary command lines and key presses to the debug console over a
// program with processes, updates it after each and draws it on a small
// screen at the end. The rings stay inside their bounds and no line
// outgrows the printer's buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/video/video.h"
#include "modules/debug/console_internal.h"
#include "runtime/chartables.h"
#include "runtime/files.h"
#include "runtime/runtime_globals.h"
#include "runtime/string_table.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/qasm/dcb_builder.h"

namespace
{

const char *const text = R"(
.include "prelude.qasm"
.source "game.prg"
.global INT x = 5
.global INT a[3] = 1, 2, 3
.global STRING s = "hi"
.global INT shift_status
.proc MAIN
    .private INT pv = 7
    .line 0 1
    END
.end
.proc BULLET
    .param INT px
    .param FLOAT pf
    .line 0 2
    END
.end
.proc NAMED
    .param STRING who
    .public STRING tag
    END
.end
)";

BITMAP *screen = nullptr;

void start(void)
{
    init_c_type();
    libgrbase_module_initialize();
    sys_pixel_format = bitmap_create_format(8);
    dcbb_program p;
    std::string err;
    if (!dcbb_assemble(p, text, "fuzz.qasm", &err)) abort();
    std::vector<uint8_t> b = dcbb_build(p);
    if (b.empty()) abort();
    fuzz_write("console.dcb", b.data(), b.size());
    const char source[] = "first\nsecond\n";
    fuzz_write("game.prg", (const uint8_t *)source, sizeof source - 1);
    quenlo_internal_string_init();
    if (dcb_load("console.dcb") != 1) abort();
    file_close(dcb_file);
    dcb_file = nullptr;
    instance_maxid = FIRST_INSTANCE_ID;
    INSTANCE *m = instance_new(procdef_get(0), nullptr);
    if (!m || !instance_new(procdef_get(1), m) || !instance_new(procdef_get(2), m)) abort();
    scr_width = 200;
    scr_height = 120;
    screen = bitmap_new(0, 200, 120, 8);
    scrbitmap = screen;
    qnl_dbg::console_installed = true;
}

// Keeps the number of processes small: the newest ones beyond 40 go.
void trim_processes(void)
{
    int n = 0;
    for (INSTANCE *i = first_instance; i; i = instance_next(i))
        n++;
    while (n-- > 40 && first_instance)
        instance_destroy(first_instance);
}

void check(void)
{
    using namespace qnl_dbg;
    if (console_head < 0 || console_head >= CONSOLE_MAX_LINES || console_tail < 0 ||
        console_tail >= CONSOLE_MAX_LINES)
        abort();
    for (char *l : console)
        if (l && strlen(l) >= 5000) abort();
    if (command_count < 0 || command_count > COMMAND_HISTORY - 1) abort();
    if (history_offset > 0 || history_offset < -command_count) abort();
    int shows = 0;
    for (char *e : show_expression)
        shows += e != nullptr;
    if (shows != show_expression_count) abort();
    if (strlen(console_input) > 126) abort();
}

// The once-a-frame update; drawn as well when draw is set.
void frame(bool draw)
{
    REGION box;
    int z = 0, ready = 0;
    if (qnl_dbg::console_info(nullptr, &box, &z, &ready) && ready && draw) {
        REGION clip{0, 0, 99, 119};
        qnl_dbg::console_draw(nullptr, &clip);
        clip = REGION{100, 0, 199, 119};
        qnl_dbg::console_draw(nullptr, &clip);
    }
}

} // namespace

// Lines of the input are commands; a line that starts with byte 1 is a key
// press (symbol low and high byte, modifier bits, character) instead.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fuzz_start()) start();
    if (size > 8192) size = 8192;
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t at = 0;
    while (at <= input.size()) {
        size_t nl = input.find('\n', at);
        if (nl == std::string::npos) nl = input.size();
        std::string line = input.substr(at, nl - at);
        at = nl + 1;
        if (!line.empty() && line[0] == '\x01') {
            line.resize(5, '\0');
            SDL_keysym k{};
            k.sym = (SDLKey)((uint8_t)line[1] | (uint8_t)line[2] << 8);
            k.mod = (SDLMod)((uint8_t)line[3] | ((uint8_t)line[3] & 0x80 ? 0x100 : 0));
            k.unicode = (uint8_t)line[4];
            qnl_dbg::console_keyboard_handler_cb(&k);
        } else {
            qnl_dbg::console_do(line.c_str());
        }
        trim_processes();
        frame(at > input.size());
        check();
        must_exit = 0;
    }
    qnl_dbg::console_clear();
    return 0;
}
