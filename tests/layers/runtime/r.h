#include <cstdio>

#include "engine/render/render.h"
#include "platform/log.h"
#include "runtime/dcb.h"
