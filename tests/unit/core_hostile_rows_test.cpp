// Every script function of every built-in module, called by a game in the
// real core with arguments a hostile program could pass: zeros, negative and
// huge numbers, strings that do not exist or name paths outside the game's
// folder, pointers to nothing or to the range's last byte, type descriptors
// of garbage. The game may go on or end with a runtime error; the frontend
// goes on either way, no file appears outside the game's folder, and the
// next game starts as usual.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/dcb.h"
#include "runtime/sysprocs.h"
#include "tests/support/core_run.h"
#include "tests/support/script_rows.h"

namespace
{

using row = script_row;

std::string word(uint32_t w)
{
    return std::to_string(w);
}

std::string float_word(float f)
{
    uint32_t w;
    memcpy(&w, &f, sizeof w);
    return word(w);
}

// Paths of files outside the game's folder (the content folder's game/).
std::string outside_relative = "../escaped.txt", outside_absolute;

// The instructions that push one argument of type c in a variant; the last
// passes the calling process's own id for every number. Only the one before
// passes pointers to the game's own memory, with small numbers:
// a function may spoil any script data through them, and the sanitizer
// build would report a read or write past the scratch area as an error.
std::string argument(char c, int variant)
{
    switch (c) {
    case 'S': {
        const std::string texts[] = {"    STRING PUSH \"\"\n",
                                     "    PUSH 2147483632\n",
                                     "    STRING PUSH \"" + outside_relative + "\"\n",
                                     "    PUSH -1\n",
                                     "    STRING PUSH \"" + outside_absolute + "\"\n",
                                     "    STRING PUSH \"x\"\n"};
        return texts[variant];
    }
    case 'F': {
        const float values[] = {0.0f, -1.0f, 1e30f, NAN, INFINITY, 1.0f};
        return "    PUSH " + float_word(values[variant]) + "\n";
    }
    case 'P': {
        // Nothing, the range's last byte, its last 16, nothing, the scratch area.
        const char *pointers[] = {"    PUSH 0\n", "    PUSH -1\n",        "    PUSH -16\n",
                                  "    PUSH 0\n", "    GLOBAL scratch\n", "    PUSH 0\n"};
        return pointers[variant];
    }
    default: {
        // The last: the calling process's own id.
        const int32_t values[] = {0, -1, 2147483647, -2147483647 - 1, 3, 65536};
        return "    PUSH " + std::to_string(values[variant]) + "\n";
    }
    }
}

// A typed variable: data, descriptors and their count.
std::string variable(int variant)
{
    switch (variant) {
    case 0:
    case 5: return "    PUSH 0\n    PUSH 0\n    PUSH 0\n";
    case 1: return "    PUSH -1\n    PUSH -1\n    PUSH -1\n";
    case 2: return "    PUSH -16\n    PUSH -16\n    PUSH 2147483647\n";
    case 3: return "    PUSH 0\n    GLOBAL garbage\n    PUSH 1\n";
    default: return "    GLOBAL scratch\n    GLOBAL garbage\n    PUSH 8\n";
    }
}

constexpr int variants = 6;

// A game that calls the row once with arguments of one variant, then shows
// frames.
std::string game(const row &r, int variant)
{
    std::string s = ".include \"prelude.qasm\"\n" + script_row_imports(r);
    // Garbage where a type descriptor is expected: every byte 0xA5.
    s += ".global BYTE scratch[65536]\n.global INT garbage[64] = ";
    for (int i = 0; i < 64; i++)
        s += std::string(i ? ", " : "") + "-1515870811";
    s += "\n" + script_row_declaration(r) + ".proc MAIN\n";
    for (const char *c = r.f->paramtypes; *c; c++) {
        if (*c == 'V') {
            s += variable(variant);
            c += 2;
        } else {
            s += argument(*c, variant);
        }
    }
    s += script_row_call(r);
    s += "forever:\n    PUSH 100\n    FRAME\n    JUMP forever\n.end\n";
    return s;
}

const char plain_game[] = R"(.include "prelude.qasm"
.global INT g
.proc MAIN
    GLOBAL g
    PUSH 7
    LETNP
forever:
    PUSH 100
    FRAME
    JUMP forever
.end
)";

bool start(qnl_content_dir &dir, const std::string &program)
{
    if (!dir.write("game/game.dcb", program)) return false;
    return qrun_start(qnl_test_config(QNL_CORE, dir.file("game/game.dcb"), QRUN_KEEP_INITIALISED)) == QRUN_OK;
}

TEST(HostileRows, EveryScriptFunctionTakesHostileArgumentsAndTheFrontendGoesOn)
{
    qnl_content_dir dir;
    outside_absolute = dir.file("escaped_abs.txt");
    const std::string plain = qnl_assemble(plain_game);
    ASSERT_FALSE(plain.empty());
    const std::vector<row> rows = every_script_row();
    ASSERT_GT(rows.size(), 100u);
    int started = 0;
    for (const row &r : rows)
        for (int v = 0; v < variants; v++) {
            SCOPED_TRACE(std::string(r.module->name) + " " + script_row_title(r) + " variant " + std::to_string(v));
            const std::string text = game(r, v);
            const std::string bytes = qnl_assemble(text);
            ASSERT_FALSE(bytes.empty()) << text;
            // The game may fail to start, go on or end with an error.
            if (start(dir, bytes)) {
                started++;
                for (int i = 0; i < 3; i++)
                    qrun_frame();
                qrun_finish();
            }
        }
    EXPECT_GT(started, 0);
    // No file was made outside the game's folder.
    EXPECT_FALSE(dir.exists("escaped.txt"));
    EXPECT_FALSE(dir.exists("escaped_abs.txt"));
    // And a plain game after all of them.
    ASSERT_TRUE(start(dir, plain));
    EXPECT_EQ(qrun_frame(), QRUN_OK);
    EXPECT_EQ(qrun_finish(), QRUN_OK);
    qrun_close_core();
}

} // namespace
