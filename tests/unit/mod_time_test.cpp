// mod_time (GET_TIMER, TIME, FTIME) and mod_timers (the ten self-counting
// timers), with the clock replaced by one the test drives.
#include "modules/time/mod_time.h"

#include <SDL.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/module_rows.h"
#include "tests/unit/vm_fixture.h"

namespace
{

uint32_t fake_now = 0;
uint32_t fake_step = 0;
// Each reading moves the clock on by fake_step.
uint32_t fake_ticks(void)
{
    uint32_t t = fake_now;
    fake_now += fake_step;
    return t;
}

const FUNCTION_EXPORT *row(const char *name)
{
    for (const FUNCTION_EXPORT *r = mod_time_module.functions_exports; r->name; r++)
        if (!strcmp(r->name, name)) return r;
    ADD_FAILURE() << "no row " << name;
    return nullptr;
}

int32_t call(const char *name, std::vector<int32_t> words = {0})
{
    const FUNCTION_EXPORT *r = row(name);
    return r ? r->func(nullptr, words.data()) : -99;
}

// The local time zone for one test.
struct time_zone {
    std::string saved;
    bool had;
    explicit time_zone(const char *tz)
    {
        const char *old = getenv("TZ");
        had = old != nullptr;
        if (had) saved = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~time_zone()
    {
        if (had)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};

TEST(ModTimeRows, RecordsAndSignatures)
{
    expect_export_table(mod_time_module,
                        {{"GET_TIMER", "", TYPE_INT}, {"TIME", "", TYPE_INT}, {"FTIME", "SI", TYPE_STRING}});

    EXPECT_EQ(mod_timers_module.functions_exports, nullptr);
    EXPECT_STREQ(mod_timers_module.globals_fixup[0].var, "timer");
    EXPECT_EQ(mod_timers_module.handler_hooks[0].prio, 100);
    EXPECT_EQ(mod_timers_module.handler_hooks[1].hook, nullptr);
}

TEST(ModTime, TimerSubsystemStartsAndStops)
{
    ASSERT_FALSE(SDL_WasInit(SDL_INIT_TIMER));
    mod_time_module.module_initialize();
    EXPECT_TRUE(SDL_WasInit(SDL_INIT_TIMER));
    mod_time_module.module_finalize();
    EXPECT_FALSE(SDL_WasInit(SDL_INIT_TIMER));
}

TEST(ModTime, GetTimerAndTime)
{
    uint32_t (*saved)(void) = time_ticks;
    time_ticks = fake_ticks;
    fake_step = 0;
    for (uint32_t t : {0u, 1500u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        fake_now = t;
        EXPECT_EQ((uint32_t)call("GET_TIMER"), t);
    }
    time_ticks = saved;

    int32_t before = (int32_t)(uint32_t)time(nullptr);
    int32_t got = call("TIME");
    int32_t after = (int32_t)(uint32_t)time(nullptr);
    EXPECT_GE(got, before);
    EXPECT_LE(got, after);
}

std::string ftime(const char *format, int32_t t)
{
    int32_t f = string_new(format);
    string_use(f);
    int32_t id = call("FTIME", {f, t});
    EXPECT_FALSE(string_valid(f)) << "the format keeps a use";
    EXPECT_EQ(string_uct[id], 1u);
    std::string s = string_get(id);
    string_discard(id);
    return s;
}

TEST(ModTime, FtimeFormatsLocalTime)
{
    const std::string long_format(127, 'x'), too_long = long_format + "%Y";
    struct {
        const char *tz, *format;
        int32_t t;
        std::string want;
    } cases[] = {
        {"UTC", "%d/%m/%Y", 0, "01/01/1970"},
        {"UTC", "%Y-%m-%d %H:%M:%S", 86399, "1970-01-01 23:59:59"},
        {"UTC", "%Y-%m-%d %H:%M:%S", -1, "1969-12-31 23:59:59"}, // widened with its sign
        {"UTC", "%Y-%m-%d %H:%M:%S", INT_MIN, "1901-12-13 20:45:52"},
        {"UTC", "%Y-%m-%d %H:%M:%S", INT_MAX, "2038-01-19 03:14:07"},
        {"<+05>-5", "%d/%m/%Y %H", 0, "01/01/1970 05"}, // east of UTC
        {"UTC", "", 0, ""},
        {"UTC", long_format.c_str(), 0, long_format}, // 127 characters fit
        {"UTC", too_long.c_str(), 0, ""},             // 131 do not
    };
    for (auto &c : cases) {
        time_zone zone(c.tz);
        EXPECT_EQ(ftime(c.format, c.t), c.want) << c.tz << " " << c.format << " " << c.t;
    }
}

// Timers run by a program under the scheduler, with a clock that moves
// 1500 ms per frame and wraps between the first and the second frame.
struct ModTimers : vmt::Vm {
    DL_MODULE table[4];
    uint32_t (*saved)(void) = nullptr;

    void SetUp() override
    {
        vmt::Vm::SetUp();
        table[0] = vmt::test_modules[0]; // mod_say
        table[1] = vmt::test_modules[3]; // mod_test
        table[2] = mod_timers_module;
        table[3] = DL_MODULE{};
        dl_module_table = table;
        saved = time_ticks;
        time_ticks = fake_ticks;
        fake_now = 0xFFFFFC00u;
        fake_step = 1500;
    }
    void TearDown() override
    {
        sysproc_finalize();
        time_ticks = saved;
        vmt::Vm::TearDown();
    }

    // Logs timer 0, 3, 5 and 7 every frame; writes -1 into timer 5 before
    // the first frame, and 1000 into timer 3 and 300000000 into timer 7 in
    // the frame after the second.
    void run_timers()
    {
        ASSERT_TRUE(load_asm(R"(
.import "mod_timers"
.global INT timer[10]
.proc MAIN
    GLOBAL timer[5]
    PUSH -1
    LETNP
loop:
    GET_GLOBAL timer[0]
    SYSPROC LOG
    GET_GLOBAL timer[3]
    SYSPROC LOG
    GET_GLOBAL timer[5]
    SYSPROC LOG
    GET_GLOBAL timer[7]
    SYSPROC LOG
    SYSCALL FRAMES
    PUSH 2
    EQ
    JFALSE next
    GLOBAL timer[3]
    PUSH 1000
    LETNP
    GLOBAL timer[7]
    PUSH 300000000
    LETNP
next:
    PUSH 100
    FRAME
    JUMP loop
.end
)"));
        vmt::exit_after = 6;
        vmt::logged.clear();
        vmt::frames = 0;
        run();
    }
};

TEST_F(ModTimers, CountAcrossTheClockWrapAndFromWrittenValues)
{
    run_timers();
    // Clock readings: 0xFFFFFC00 (4294966272), then 1500 ms more each frame.
    const std::vector<int32_t> want = {
        0,   0,    -1,        0,         // before the first frame
        0,   0,    429496627, 0,         // first frame: 0; timer 5 from the clock
        150, 150,  429496777, 150,       // the clock has wrapped
        300, 1000, 429496927, 300000000, // the written values
        450, 1150, 429497077, 300000150, // go on counting
    };
    ASSERT_GE(vmt::logged.size(), want.size());
    EXPECT_EQ(std::vector<int32_t>(vmt::logged.begin(), vmt::logged.begin() + (long)want.size()), want);
}

TEST_F(ModTimers, NextGameStartsFromTheStartState)
{
    run_timers();
    sysproc_finalize();
    instance_destroy_all(nullptr);
    instance_maxid = FIRST_INSTANCE_ID;
    fake_now = 0xFFFFFC00u;
    run_timers();
    ASSERT_GE(vmt::logged.size(), 8u);
    EXPECT_EQ(vmt::logged[4], 0);
    EXPECT_EQ(vmt::logged[6], 429496627); // not the last game's values
}

} // namespace
