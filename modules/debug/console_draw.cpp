// The console's render object: once a frame (console_info) the slide, the
// source line of a held statement and the SHOW overlay's values; for each
// clip rectangle (console_draw) the overlay, the text area, the input line
// and the help bar or the list window.
#include "modules/debug/console_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/render/render.h"
#include "engine/video/video.h"
#include "runtime/vm.h"

namespace qnl_dbg
{

namespace
{

// Longer values are cut to 511 characters when copied.
constexpr int SHOW_TEXT_MAX = 512;

// The overlay as last evaluated: texts and where they go.
struct SHOWN {
    char text[SHOW_TEXT_MAX];
    int x, y, w;
};
// Filled by console_info and only read while drawing, so all clip rectangles of a frame show the
// same values without evaluating again.
SHOWN shown[SHOW_MAX];
int shown_count = 0;

int screen_w(void)
{
    return scr_width > 0 ? scr_width : 0;
}

int screen_h(void)
{
    return scr_height > 0 ? scr_height : 0;
}

// Each literal stops right after \x03 because a hex escape would otherwise swallow any hex digits
// that follow.
const char *const help_bar =
    CON_ESC "01F1:" CON_ESC "00?\x03" CON_ESC "01F2:" CON_ESC "00Procs\x03" CON_ESC "01F5:" CON_ESC
            "00Go\x03" CON_ESC "01F7:" CON_ESC "00Trace\x03" CON_ESC "01F8:" CON_ESC "00Step\x03" CON_ESC
            "01F10:" CON_ESC "00NFrame\x03" CON_ESC "01F11:" CON_ESC "00NProc";
const char *const types_bar = CON_ESC "01F1:" CON_ESC "00?\x03" CON_ESC "01F2:" CON_ESC "00Brief\x03" CON_ESC
                                      "01F6:" CON_ESC "00Procs\x03" CON_ESC "01F9:" CON_ESC "00Break";
const char *const instances_bar =
    CON_ESC "01F1:" CON_ESC "00?\x03" CON_ESC "01F2:" CON_ESC "00Brief\x03" CON_ESC "01F3:" CON_ESC
            "00Loc\x03" CON_ESC "01F4:" CON_ESC "00Pri\x03" CON_ESC "01F5:" CON_ESC "00Pub\x03" CON_ESC
            "01F6:" CON_ESC "00Types\x03" CON_ESC "01F9:" CON_ESC "00Brk";

// Moves eight pixels a call and stops exactly at the end: 20 lines take 20 calls to reach 160. If
// console_lines shrinks while the console is open, the next call brings it to the new height at
// once.
void slide(void)
{
    if (debugger_show_console) {
        console_y = std::min(console_y + 8, console_lines * 8);
    } else {
        console_y = std::max(console_y - 8, 0);
    }
}

// The statement a process is held at, printed once.
void print_source_line(void)
{
    // While the console is hidden the statement stays pending, so it is printed once the console
    // opens.
    if (!debugger_show_console || trace_sentence == -1) return;
    int32_t file = source_file_of(trace_sentence), line = source_line_of(trace_sentence);
    // The process may have ended since it was held, and the numbers come from packed data, so all
    // are checked before indexing. Lines count from 1, the array from 0.
    INSTANCE *i = trace_instance;
    if (i && instance_exists(i) && dcb.sourcelines && dcb.sourcecount && file >= 0 &&
        (uint32_t)file < dcb.data.NSourceFiles && line >= 1 && line <= dcb.sourcecount[file]) {
        console_printf(CON_ESC "07[%s(%d):%d]\n" CON_ESC "14%s" CON_ESC "07\n\n", instance_display_name(i),
                       instance_local(i, LOC_ID), line, dcb.sourcelines[file][line - 1]);
    }
    // Cleared even when no source was found, so the lookup is not repeated every frame.
    trace_sentence = -1;
}

// Evaluates every overlay expression; a failed one leaves the overlay.
void evaluate_overlay(void)
{
    shown_count = 0;
    // Walks the slots by reference so that a failed expression can be freed and its slot emptied
    // in place.
    for (char *&e : show_expression) {
        if (!e) continue;
        const char *text = eval_expression(e, 0);
        if (!text) {
            free(e);
            e = nullptr;
            show_expression_count--;
            continue;
        }
        SHOWN &s = shown[shown_count];
        snprintf(s.text, sizeof s.text, "%s", text);
        s.w = GLYPH_W * (int)strlen(s.text);
        // Centres the text: 60 pixels on a 320-pixel screen start at 130.
        s.x = (screen_w() - s.w) / 2;
        // Below an open console the texts clear the input line at console_y, the bar 8 pixels
        // lower and one pixel of outline. Using shown_count, not the slot number, leaves no gaps
        // for empty slots.
        s.y = (console_y > 0 ? console_y + 17 : 2) + GLYPH_H * shown_count;
        // Marks the text with its outline, one pixel on each side.
        gr_mark_rect(s.x - 1, s.y - 1, s.w + 2, GLYPH_H + 2);
        shown_count++;
    }
}

void draw_overlay(BITMAP *dest)
{
    // The text is drawn in black at its eight neighbouring positions, then in its own colour in
    // the middle, which makes the outline.
    static const int around[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}};
    for (int n = 0; n < shown_count; n++) {
        const SHOWN &s = shown[n];
        int cells = (int)strlen(s.text);
        for (const auto &d : around) {
            systext_color(0x000000, 0);
            systext_puts(dest, s.x + d[0], s.y + d[1], s.text, cells);
        }
        systext_color(console_showcolor, 0);
        systext_puts(dest, s.x, s.y, s.text, cells);
    }
}

// Walks back through the ring from console_tail, one past the newest line, to the first line to
// show, then draws forward. Rows left after the newest line are blank.
void draw_text_area(BITMAP *dest, int x0, int y0)
{
    int walked = 0, idx = console_tail;
    while (walked < console_scroll_pos + console_lines && idx != console_head) {
        // Steps back one slot without going negative: from 0 it reaches CONSOLE_MAX_LINES - 1.
        idx = (idx + CONSOLE_MAX_LINES - 1) % CONSOLE_MAX_LINES;
        walked++;
    }
    // Stops scrolling at the oldest line: with 30 lines held and 20 rows, a scroll of 50 becomes
    // 10.
    console_scroll_pos = std::min(console_scroll_pos, std::max(0, walked - console_lines));
    // True here only when the ring is empty; it must be known before the first row reads
    // console[idx].
    bool past_end = idx == console_tail;
    for (int row = 0; row < console_lines; row++) {
        systext_color(0xC0C0C0, 0x000020);
        const char *text = past_end ? "" : console[idx];
        if (!text) text = "";
        text = systext_skip(text, console_scroll_lateral_pos);
        systext_puts(dest, x0, y0 + row * GLYPH_H, text, console_columns);
        if (!past_end) {
            idx = (idx + 1) % CONSOLE_MAX_LINES;
            past_end = idx == console_tail;
        }
    }
}

const char *row_marker(bool selected, bool breakpoint)
{
    if (selected) return breakpoint ? CON_ESC "15" CON_ESC "19" : CON_ESC "15" CON_ESC "17";
    return breakpoint ? CON_ESC "15" CON_ESC "18" : CON_ESC "00" CON_ESC "23";
}

void draw_row(BITMAP *dest, int x, int y, bool selected, bool breakpoint, const char *text)
{
    systext_puts(dest, x, y, row_marker(selected, breakpoint), 1);
    // Only the text follows the list's sideways scroll; the marker is sent separately.
    systext_puts(dest, x, y, systext_skip(text, console_list_x_pos[console_list_current]), 40);
}

void draw_list_window(BITMAP *dest, int x0, int bar_y)
{
    const int x = x0 + console_columns * GLYPH_W - 240;
    const int list = console_list_current;
    systext_color(0x000000, 0xC0C0C0);
    // Rows are counted on every draw, as processes come and go between frames.
    if (list == 0) {
        console_list_y_max[0] = procdef_count;
    } else {
        int n = 0;
        for (INSTANCE *i = first_instance; i; i = instance_next(i))
            n++;
        console_list_y_max[1] = n;
    }
    int &sel = console_list_y_pos[list];
    // The outer max comes last so that an empty list, whose upper bound is -1, gives 0.
    sel = std::max(0, std::min(sel, console_list_y_max[list] - 1));
    // First row shown, chosen so the selection stays in view: with console_y at 160 there are 19
    // rows, and selecting row 30 shows rows 12 to 30.
    const int k = std::max(0, sel - (console_y / 8 - 2));
    systext_puts(dest, x, 0,
                 list == 0 ? CON_ESC "00" CON_ESC "21PROCESS TYPES" : CON_ESC "00" CON_ESC "21INSTANCES", 40);

    if (list == 0) {
        for (int row = k, y = 8; row < procdef_count && y - 8 < console_y - 8; row++, y += 8)
            draw_row(dest, x, y, row == sel, procs[row].breakpoint, proc_display_name(&procs[row]));
    } else {
        // Cleared first, so an empty list leaves no pointer to a process that is gone.
        console_list_current_instance = nullptr;
        int row = 0, y = 8;
        for (INSTANCE *i = first_instance; i; i = instance_next(i), row++) {
            if (row == sel) console_list_current_instance = i;
            // Skips instead of ending the loop, so the selected process is found even when no row
            // fits during the slide.
            if (row < k || y - 8 >= console_y - 8) continue;
            char tags[16], text[128];
            instance_tags(i, tags, sizeof tags);
            snprintf(text, sizeof text, "%d %-6.6s %s", instance_local(i, LOC_ID), tags,
                     instance_display_name(i));
            draw_row(dest, x, y, row == sel, i->breakpoint, text);
            y += 8;
        }
    }
    systext_color(0x404040, 0x00C0C0);
    systext_puts(dest, x0, bar_y, list == 0 ? types_bar : instances_bar, console_columns);
}

} // namespace

// Drops the evaluated texts and the clip pointer; the SHOW expressions themselves stay.
void console_draw_reset(void)
{
    shown_count = 0;
    systext_clip = nullptr;
}

int32_t source_file_of(int32_t sentence)
{
    uint32_t s = (uint32_t)sentence;
    return (int32_t)(dcb.data.Version >= 0x0710 ? s >> 20 : s >> 24);
}

int32_t source_line_of(int32_t sentence)
{
    uint32_t s = (uint32_t)sentence;
    return (int32_t)(dcb.data.Version >= 0x0710 ? s & 0xFFFFF : s & 0xFFFFFF);
}

int console_info(void *, REGION *bbox, int *, int *ready)
{
    if (!console_installed) {
        *ready = 0;
        return 0;
    }
    // While this flag is set the console neither moves nor evaluates anything, and console_draw
    // draws nothing.
    if (!break_on_next_proc) {
        // Without a screen there is nothing to fit.
        if (screen_w() > 0 && screen_h() > 0) {
            console_columns = std::max(0, std::min(console_columns, screen_w() / GLYPH_W));
            // Keeps 24 pixels free beneath the text area for the input line and the bar.
            console_lines = std::max(0, std::min(console_lines, (screen_h() - 24) / GLYPH_H));
        }
        // The slide comes after the size limits it uses and before the overlay, whose position
        // depends on console_y.
        slide();
        print_source_line();
        evaluate_overlay();
    }
    const int w = screen_w(), h = screen_h();
    // Claims the whole screen while any part is visible, including the slide shut after the
    // console is switched off.
    if (console_y > 0 || debugger_show_console) {
        *ready = 1;
        *bbox = REGION{0, 0, w, h};
        return 1;
    }
    if (!shown_count) {
        *ready = 0;
        return 0;
    }
    // The outline reaches one pixel around every text.
    int left = w, right = 0, bottom = 0;
    // Joins the outlined texts into one box; its top stays at 0.
    for (int n = 0; n < shown_count; n++) {
        left = std::min(left, shown[n].x - 1);
        right = std::max(right, shown[n].x + shown[n].w);
        bottom = std::max(bottom, shown[n].y + GLYPH_H);
    }
    *ready = 1;
    *bbox = REGION{left, 0, right, bottom};
    return 1;
}

void console_draw(void *, REGION *clip)
{
    BITMAP *dest = scrbitmap;
    if (break_on_next_proc || !dest) return;
    systext_clip = clip;
    // Drawn first, so the console covers any overlay text it meets.
    draw_overlay(dest);
    if (console_y > 0) {
        const int w = (int)dest->width;
        const int x0 = (w - console_columns * GLYPH_W) / 2;
        // Negative during the slide: 80 pixels of text with console_y at 24 start at -56, so the
        // newest rows come into view first.
        const int y0 = console_y - console_lines * GLYPH_H;
        draw_text_area(dest, x0, y0);
        const int input_y = y0 + console_lines * GLYPH_H;
        systext_color(0xFFFFFF, 0x404040);
        systext_puts(dest, x0, input_y, ">", 2);
        // The two extra characters are the cursor underscore and the terminator.
        char input[INPUT_MAX + 2];
        snprintf(input, sizeof input, "%s_", console_input);
        systext_puts(dest, x0 + 12, input_y, input, console_columns - 2);
        // Either of the two low bits swaps the help bar for the list window.
        if (!(shift_status_value() & 3)) {
            systext_color(0x404040, 0x00C0C0);
            systext_puts(dest, x0, input_y + 8, help_bar, console_columns);
        } else {
            draw_list_window(dest, x0, input_y + 8);
        }
    }
    // The clip rectangle belongs to the caller, so the pointer is not kept after the call.
    systext_clip = nullptr;
}

} // namespace qnl_dbg
