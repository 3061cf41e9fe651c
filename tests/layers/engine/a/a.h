// Implemented by a_draw.cpp, which needs b.h: a cycle across folders.
#pragma once
