/*
 * Turns assembly text into program bytes and drives the headless frontend on them, one run at a
 * time. start() ends any earlier run, copies the core, writes the program next to it and starts
 * the frontend; frames() then advances it and finish() closes it. The frontend keeps a single
 * report, which stays readable after finish() and is what the log and pixel helpers are given.
 */
#include "tests/support/core_run.h"

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "tools/qasm/dcb_builder.h"

std::string qnl_assemble(const std::string &text)
{
    dcbb_program p;
    std::string error;
    if (!dcbb_assemble(p, text, "test.qasm", &error)) {
        ADD_FAILURE() << error;
        return "";
    }
    std::vector<uint8_t> bytes = dcbb_build(p, &error);
    if (bytes.empty()) ADD_FAILURE() << error;
    return std::string(bytes.begin(), bytes.end());
}

int qnl_log_count(const qrun_report &r, int level, const std::string &text)
{
    int n = 0;
    for (const qrun_log_line &l : r.log)
        if (l.level == level && l.text.find(text) != std::string::npos) n++;
    return n;
}

uint32_t qnl_pixel(const qrun_report &r, int x, int y)
{
    // Negative values are ruled out before the casts to unsigned. Real pixels have a zero top
    // byte, so 0xFF000000 cannot be mistaken for one.
    if (x < 0 || y < 0 || (unsigned)x >= r.width || (unsigned)y >= r.height) return 0xFF000000;
    // Three bytes per pixel without row padding: at width 320, pixel (2, 1) starts at (320 + 2) *
    // 3 = 966.
    size_t at = ((size_t)y * r.width + (size_t)x) * 3;
    if (at + 2 >= r.rgb.size()) return 0xFF000000;
    return (uint32_t)r.rgb[at] << 16 | (uint32_t)r.rgb[at + 1] << 8 | r.rgb[at + 2];
}

uint32_t qnl_rgb16(int pixel_format, uint16_t pixel)
{
    std::vector<uint8_t> rgb;
    if (!qrun_to_rgb(pixel_format, &pixel, 1, 1, 2, &rgb)) return 0xFF000000;
    return (uint32_t)rgb[0] << 16 | (uint32_t)rgb[1] << 8 | rgb[2];
}

qrun_config qnl_test_config(const std::string &core_path, const std::string &content_path, int keep)
{
    qrun_config config;
    config.core_path = core_path;
    config.content_path = content_path;
    config.quiet = true;
    config.time_step_us = 16666;
    config.audio_callback = false;
    config.keep_core = keep;
    return config;
}

// Both paths stay empty until start() fills them in.
qnl_core_run::qnl_core_run(const char *file) : config(qnl_test_config("", "")), core_file(file)
{
}

qnl_core_run::~qnl_core_run()
{
    finish();
}

int qnl_core_run::start(const std::string &program)
{
    finish();
    // The number gives each start a path of its own. The dynamic loader can hand back a library it
    // already has loaded for a known file, with the globals of the earlier run.
    std::string copy = dir.file("core" + std::to_string(++copies) + ".so");
    std::error_code error;
    if (!std::filesystem::copy_file(core_file, copy, error)) {
        ADD_FAILURE() << "cannot copy " << core_file << ": " << error.message();
        return QRUN_NO_CORE;
    }
    config.core_path = copy;
    if (!dir.write("game.dcb", program)) {
        ADD_FAILURE() << "cannot write the program";
        return QRUN_IO_ERROR;
    }
    config.content_path = dir.file("game.dcb");
    // Set before the start itself, so that finish() also closes a run whose start failed.
    running = true;
    return qrun_start(config);
}

int qnl_core_run::frames(int n)
{
    // With n of 0 or less no frame runs and the status is QRUN_OK.
    int status = QRUN_OK;
    for (int i = 0; i < n && status == QRUN_OK; i++)
        status = qrun_frame();
    return status;
}

int qnl_core_run::finish()
{
    // Makes repeated calls harmless to the frontend: after the first, only the stored status is
    // returned. The destructor relies on this.
    if (!running) return qrun_get_report().status;
    running = false;
    return qrun_finish();
}

const qrun_report &qnl_core_run::report() const
{
    return qrun_get_report();
}
