// Script module mod_effects: grey conversion, tinting by luminance, box
// blurs and a 3 x 3 convolution of 16- and 32-bit graphs, in place. A pixel
// of value 0 is transparent and never changed.
#pragma once

#include "runtime/sysprocs.h"

extern const DL_MODULE mod_effects_module;
