// Script module mod_blendop: blend tables made, shaped, attached to graphs
// and burnt into them by scripts. A table's handle is its script pointer;
// only live tables are found through it.
#pragma once

#include "runtime/sysprocs.h"

extern const DL_MODULE mod_blendop_module;
