// Interpreter start-up: the interpreter's own name and folder, the program's
// name from the arguments or an appended program, loading and linking, the
// run of MAIN, and the clean-up.
#include "host/libretro/startup.h"
#include "runtime/bgload.h"

#include "engine/font/font.h"
#include "engine/grbase/grbase.h"
#include "engine/input/input.h"
#include "engine/render/render.h"
#include "engine/video/video.h"

#include <cstdio>
#include <cstring>

#include "platform/log.h"
#include "platform/paths.h"
#include "runtime/alloc.h"
#include "runtime/chartables.h"
#include "runtime/config.h"
#include "runtime/dcb.h"
#include "runtime/files.h"
#include "runtime/instances.h"
#include "runtime/runtime_globals.h"
#include "runtime/scheduler.h"
#include "runtime/string_table.h"
#include "runtime/sysprocs.h"

char *appexename = nullptr;
char *appexefullpath = nullptr;
char *appexepath = nullptr;
bool standalone = false;
bool embedded = false;
bool qnli_program_loaded = false;

// How far the current run has come, for the clean-up after a fatal error.
enum { QNLI_IDLE, QNLI_STARTING, QNLI_RUNNING, QNLI_FINALISING };
static int qnli_stage = QNLI_IDLE;
static FILE_HANDLE *exe_file = nullptr; // the executable, while open

static constexpr int dcb_version_major = 7;
static constexpr uint8_t trailer_magic[12] = {'D', 'C', 'B', ' ', 'S', 't', 'u', 'b', 0x1A, 0x0D, 0x0A, 0x00};

int strncmpi(const char *a, const char *b, int n)
{
    for (int i = 0; i < n; i++) {
        if (a[i] != b[i]) return (unsigned char)a[i] - (unsigned char)b[i];
        if (!a[i]) return 0;
    }
    return 0;
}

// A qnl_strdup copy of the first n bytes of text.
static char *dup_prefix(const char *text, size_t n)
{
    char *s = (char *)qnl_malloc(n + 1);
    if (!s) return nullptr;
    memcpy(s, text, n);
    s[n] = 0;
    return s;
}

// A qnl_malloc text of a followed by b.
static char *concat(const char *a, const char *b)
{
    size_t na = strlen(a), nb = strlen(b);
    char *s = (char *)qnl_malloc(na + nb + 1);
    if (!s) return nullptr;
    memcpy(s, a, na);
    memcpy(s + na, b, nb + 1);
    return s;
}

// The program's name without folder and without a final known extension
// (compared exactly, cut only from a component of at least 4 characters).
static char *make_appname(const char *program)
{
    const char *base = path_basename(program);
    size_t n = strlen(base);
    if (n >= 4) {
        const char *ext = base + n - 4;
        for (const char *known : {".exe", ".dcb", ".dat", ".bin"})
            if (!strcmp(ext, known)) return dup_prefix(base, n - 4);
    }
    return dup_prefix(base, n);
}

// Offset of the program appended to an open executable, or -1.
static int64_t appended_program(FILE_HANDLE *exe)
{
    int64_t size = file_size(exe);
    if (size < QNLI_TRAILER_SIZE || size - QNLI_TRAILER_SIZE > INT32_MAX) return -1;
    uint8_t trailer[QNLI_TRAILER_SIZE];
    if (file_seek(exe, (int32_t)(size - QNLI_TRAILER_SIZE), 0) != 0) return -1;
    if (file_read(exe, trailer, QNLI_TRAILER_SIZE) != QNLI_TRAILER_SIZE) return -1;
    if (memcmp(trailer, trailer_magic, sizeof trailer_magic) != 0) return -1;
    return (int64_t)trailer[12] | (int64_t)trailer[13] << 8 | (int64_t)trailer[14] << 16 |
           (int64_t)trailer[15] << 24;
}

static void print_usage(void)
{
    printf("%s\n", qnl_getversion());
    printf("Usage: %s [options] program[.dcb] [arguments...]\n\n", appexename ? appexename : "qnli");
    printf("   -d       Debug mode; repeat it to raise the debug level\n");
    printf("   -i dir   Add the directory to the search paths\n");
    fflush(stdout);
}

// Takes argv[i] out of the list, moving the later ones down.
static char *take_arg(int &argc, char *argv[], int i)
{
    char *arg = argv[i];
    for (int k = i; k < argc - 1; k++)
        argv[k] = argv[k + 1];
    argv[--argc] = nullptr;
    return arg;
}

// Reads the option words of the plain interpreter and takes the program's
// name out of the list. Returns the name, or null when none is given.
static char *parse_arguments(int &argc, char *argv[])
{
    char *program = nullptr;
    for (int i = 1; i < argc;) {
        char *arg = argv[i];
        if (arg[0] != '-') {
            if (program) {
                i++;
                continue;
            }
            program = take_arg(argc, argv, i);
            continue;
        }
        for (int j = 1; arg[j]; j++) {
            if (arg[j] == 'd') {
                debug++;
            } else if (arg[j] == 'i') {
                if (arg[j + 1]) {
                    file_addp(arg + j + 1);
                } else if (i + 1 < argc) {
                    file_addp(argv[++i]);
                } else {
                    fputs("You must provide a directory", stderr);
                    qnl_fatal_exit(0);
                }
                break;
            }
        }
        i++;
    }
    return program;
}

static bool load_program(const char *program, FILE_HANDLE *exe, int64_t offset)
{
    if (exe && offset >= 0 && dcb_load_from(exe, appexefullpath, (uint32_t)offset)) return true;
    if (dcb_load(program)) return true;
    for (const char *ext : {".dcb", ".dat", ".bin"}) {
        char *name = concat(appname, ext);
        bool ok = name && dcb_load(name);
        qnl_free(name);
        if (ok) return true;
    }
    return false;
}

static void release_text(char *&text)
{
    qnl_free(text);
    text = nullptr;
}

// The engine libraries back to their start state, whether the game used
// them or not; users before what they use. Fonts go before the graphs, also
// when a start-up that failed never ran the module finalisers.
static void release_libraries(void)
{
    librender_reset();
    libmouse_reset();
    libkey_reset();
    libvideo_reset();
    libfont_module_finalize();
    libgrbase_reset();
}

static int clean_up(int result)
{
    if (dcb_file && dcb_file != exe_file) file_close(dcb_file);
    dcb_file = nullptr;
    if (exe_file) file_close(exe_file);
    exe_file = nullptr;
    release_text(configfile);
    release_text(appexename);
    release_text(appexepath);
    release_text(appexefullpath);
    release_text(appname);
    // Loader threads write into the range: let them finish first.
    bgload_drop_all();
    release_libraries();
    // The program's code and its maps live outside the range: runtime_release
    // frees them with the rest.
    runtime_release();
    qnl_malloc_cleanup();
    qnli_stage = QNLI_IDLE;
    return result;
}

void qnli_abandon(void)
{
    if (qnli_stage == QNLI_IDLE) return;
    if (qnli_stage == QNLI_RUNNING) {
        qnli_stage = QNLI_FINALISING;
        sysproc_finalize();
    }
    clean_up(-1);
}

int qnli_run(int argc, char *argv[], int program_arg)
{
    qnli_program_loaded = false;
    embedded = false;
    if (argc < 1 || !argv || !argv[0]) return -1;
    if (!qnl_malloc_initialize()) {
        log_cb(QNL_LOG_ERROR, "Failed to initialize allocator\n");
        return -1;
    }
    qnli_stage = QNLI_STARTING;

    appexename = qnl_strdup(path_basename(argv[0]));
    appexefullpath = getfullpath(argv[0]);
    if (!appexefullpath) appexefullpath = qnl_strdup(argv[0]);
    if (!appexename || !appexefullpath) return clean_up(-1);
    appexepath = dup_prefix(appexefullpath, path_basename(appexefullpath) - appexefullpath);
    // A game executable handed over by the host is never the plain interpreter.
    standalone = program_arg != 0 && strncmpi(appexename, "qnli", 4) == 0;
    file_addp(appexepath);

    int64_t offset = -1;
    char *program = nullptr;
    if (!standalone) {
        exe_file = file_open(appexefullpath, "rb0");
        if (exe_file) {
            offset = appended_program(exe_file);
            embedded = offset >= 0;
        }
        program = appexefullpath;
    } else if (program_arg > 0 && program_arg < argc) {
        program = take_arg(argc, argv, program_arg);
    } else {
        program = parse_arguments(argc, argv);
        if (!program) {
            print_usage();
            return clean_up(-1);
        }
    }

    quenlo_internal_string_init();
    init_c_type();

    appname = make_appname(program);
    if (!appname) return clean_up(-1);
    if (!load_program(program, exe_file, offset)) {
        printf("%s: doesn't exist or isn't version %d DCB compatible\n", program, dcb_version_major);
        fflush(stdout);
        return clean_up(-1);
    }
    qnli_program_loaded = true;
    if (dcb.data.NSourceFiles == 0) debug = 0;

    configfile = concat(appname, ".ini");
    sysproc_init();
    qnli_stage = QNLI_RUNNING;

    argv[0] = program;
    qnlrtm_entry(argc, argv);

    int result = -1;
    if (mainproc) {
        instance_new(mainproc, nullptr);
        result = instance_go_all();
    }
    qnli_stage = QNLI_FINALISING;
    qnlrtm_exit(result);
    return clean_up(result);
}

int qnli_main(int argc, char *argv[])
{
    return qnli_run(argc, argv, -1);
}
