// Helpers shared by the scroll library's own files.
#pragma once

#include "engine/scroll/scroll.h"

// The graphs of a plane that can be updated and drawn: a running plane 0 to
// 9 whose foreground exists, and whose background exists when it names one,
// each of a positive size. *bg is none without a background.
bool scroll_plane_graphs(int32_t n, BITMAP **fg, BITMAP **bg);
// Frees the list of gathered processes.
void scroll_draw_reset(void);
