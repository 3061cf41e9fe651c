// libpng's message handlers, shared by the PNG reader and writer: messages
// go to the host log, and an error jumps back to the recovery point.
#pragma once

#include <png.h>

[[noreturn]] void map_png_error(png_structp png, png_const_charp message);
void map_png_warning(png_structp png, png_const_charp message);
