// Helpers shared by the file layer's sources.
#pragma once

#include "runtime/files.h"

// Positions the container of a packed entry at the handle's position; on
// failure (no container, or it cannot be positioned) sets the end flag and
// gives false.
bool seek_container(FILE_HANDLE *fp);
