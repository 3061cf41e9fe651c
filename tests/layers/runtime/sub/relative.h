#include "../../modules/m/m.h"
#include "../r.h"
