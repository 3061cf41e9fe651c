#include <cstdlib>

#include "modules/say/mod_say.h"

// RAND_SEED(seed)
int32_t rand_seed(INSTANCE *my, int32_t *params)
{
    srand((unsigned)params[0]);
    return 1;
}

// RAND(a, b): from the smaller to the larger bound, both included. The
// width is taken in 64 bits, so the whole int range works too.
int32_t rand_std(INSTANCE *my, int32_t *params)
{
    int64_t low = params[0], high = params[1];
    if (low > high) {
        int64_t t = low;
        low = high;
        high = t;
    }
    int64_t width = high - low + 1;
    return (int32_t)(low + (int64_t)rand() % width);
}

FUNCTION_EXPORT mod_rand_functions_exports[] = {
    {"RAND_SEED", "I", 1, rand_seed},
    {"RAND", "II", 1, rand_std},
    {nullptr, nullptr, 0, nullptr},
};
