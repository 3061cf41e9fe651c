// Texts on a small 16-bit screen: the graph, font and render libraries, the
// string table and the system font around each test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "engine/font/font.h"
#include "engine/render/render.h"
#include "engine/text/text.h"
#include "engine/video/video.h"
#include "runtime/alloc.h"
#include "runtime/string_table.h"
#include "tests/support/golden.h"
#include "tests/support/grbase_fixture.h"

class text_test : public qnl_grbase_test
{
  protected:
    void SetUp() override
    {
        qnl_grbase_test::SetUp();
        quenlo_internal_string_init();
        screen(16, 48, 48);
        libfont_module_initialize();
    }
    void TearDown() override
    {
        libtext_module_finalize();
        libfont_module_finalize();
        librender_reset();
        scr_width = scr_height = 0;
        qnl_grbase_test::TearDown();
    }
    // A screen and a black background of that size and depth.
    void screen(int depth, int w, int h)
    {
        bitmap_destroy(scrbitmap);
        bitmap_destroy(background);
        free(sys_pixel_format);
        sys_pixel_format = bitmap_create_format(depth);
        scr_width = w, scr_height = h;
        scrbitmap = bitmap_new(0, w, h, depth);
        background = bitmap_new(0, w, h, depth);
        memset(background->data, 0, (size_t)background->pitch * h);
        memset(scrbitmap->data, 0, (size_t)scrbitmap->pitch * h);
        bitmap_set_cpoint(background, 0, 0, 0);
    }
    // One complete frame into the screen graph.
    void frame() { gr_draw_screen(scrbitmap, 1, 1); }
    // Script memory for a variable of n bytes holding value.
    template <class T> uint32_t var(T value, size_t n = sizeof(T))
    {
        void *p = qnl_malloc(n);
        memset(p, 0, n);
        memcpy(p, &value, sizeof(T) < n ? sizeof(T) : n);
        return qnl_ptr_to_sp(p);
    }
    // Script memory holding exactly n bytes of text, no terminator.
    uint32_t bytes(const char *text, size_t n)
    {
        void *p = qnl_malloc(n);
        memcpy(p, text, n);
        return qnl_ptr_to_sp(p);
    }
    template <class T> void set(uint32_t sp, T value) { memcpy(qnl_sp_to_ptr(sp), &value, sizeof(T)); }
};
