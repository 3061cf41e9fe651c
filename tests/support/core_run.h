// Runs of a core file through the headless frontend (tools/qrun) for tests
// that link qnl_qrun_lib: each start loads a fresh copy of the file, so every
// run begins with new interpreter globals, on a program assembled from text
// and written into a temporary content folder.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/content_dir.h"
#include "tools/qrun/qrun.h"

// The program file of an assembly text (include files from tools/qasm);
// empty after a test failure when it does not assemble or build.
std::string qnl_assemble(const std::string &text);

// Log lines of the level that contain text.
int qnl_log_count(const qrun_report &r, int level, const std::string &text);
inline bool qnl_logged(const qrun_report &r, int level, const std::string &text)
{
    return qnl_log_count(r, level, text) > 0;
}

// The last picture's pixel as 0xRRGGBB; 0xFF000000 outside the picture.
uint32_t qnl_pixel(const qrun_report &r, int x, int y);
// A 16-bit pixel of the frontend's format as it shows it (0xRRGGBB).
uint32_t qnl_rgb16(int pixel_format, uint16_t pixel);

// The tests' frontend settings for a core file and a game: quiet, a fixed
// clock step, frame-driven audio; keep as qrun_config::keep_core.
qrun_config qnl_test_config(const std::string &core_path, const std::string &content_path, int keep = 0);

struct qnl_core_run {
    qnl_content_dir dir;
    qrun_config config; // quiet, fixed clock step, frame-driven audio
    std::string core_file;

    explicit qnl_core_run(const char *core_file);
    ~qnl_core_run();
    qnl_core_run(const qnl_core_run &) = delete;
    qnl_core_run &operator=(const qnl_core_run &) = delete;

    // Writes the program as game.dcb and starts a fresh copy of the core on it.
    int start(const std::string &program);
    // Up to n frames; stops at the first status that is not QRUN_OK.
    int frames(int n);
    // Unloads and closes the core; its final status.
    int finish();
    const qrun_report &report() const;

  private:
    int copies = 0;
    bool running = false;
};
