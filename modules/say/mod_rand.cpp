#include <cstdlib>

#include "modules/say/mod_say.h"
#include "runtime/sysfunc.h"

// RAND_SEED(seed)
int32_t rand_seed(int32_t seed)
{
    srand((unsigned)seed);
    return 1;
}

// RAND(a, b): from the smaller to the larger bound, both included. The
// width is taken in 64 bits, so the whole int range works too.
int32_t rand_std(int32_t a, int32_t b)
{
    int64_t low = a, high = b;
    if (low > high) {
        int64_t t = low;
        low = high;
        high = t;
    }
    int64_t width = high - low + 1;
    return (int32_t)(low + (int64_t)rand() % width);
}

namespace
{

FUNCTION_EXPORT exports[] = {
    qnl::fn<&rand_seed>("RAND_SEED"),
    qnl::fn<&rand_std>("RAND"),
    qnl::end_of_exports(),
};

} // namespace

extern const DL_MODULE mod_rand_module = {.name = "mod_rand", .functions_exports = exports};
