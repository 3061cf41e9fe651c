// The interpreter's main function and the globals it sets.
#pragma once

#include <cstdint>

extern char *appexename;     // the interpreter's file name
extern char *appexefullpath; // the full game path of the first argument
extern char *appexepath;     // its folder, with the trailing "/"
extern bool standalone;      // the plain interpreter (file name begins with "qnli")
extern bool embedded;        // a program is appended to the interpreter's own file
// A program was loaded by the last start-up.
extern bool qnli_program_loaded;

// "DCB Stub", 1A 0D 0A 00, then the little-endian offset of the program.
constexpr int QNLI_TRAILER_SIZE = 16;

// Runs the interpreter: start-up, the program's MAIN until the game ends,
// clean-up. Returns the game's exit value, or -1 when it could not start.
int qnli_main(int argc, char *argv[]);
// The same with the program's name fixed: argv[program_arg] is the program
// and is never read as an option word. -1 finds it as qnli_main does.
int qnli_run(int argc, char *argv[], int program_arg);

// After a fatal runtime error inside a run: the module finalisers when the
// modules had been started and not yet finalised, then the release of what
// start-up holds (files, texts, the allocator's range). Nothing when no run
// is under way.
void qnli_abandon(void);

// Compares at most n characters exactly: 0 when they are equal or both texts
// end together before n, else the difference of the first differing ones.
int strncmpi(const char *a, const char *b, int n);
