#include <cstdio>

#include "modules/say/mod_say.h"
#include "runtime/string_table.h"

// SAY(text): the text and a line feed, flushed.
int32_t modsay_say(INSTANCE *my, int32_t *params)
{
    puts(string_get(params[0]));
    fflush(stdout);
    string_discard(params[0]);
    return 1;
}

// SAY_FAST(text): the same without the flush.
int32_t modsay_say_fast(INSTANCE *my, int32_t *params)
{
    puts(string_get(params[0]));
    string_discard(params[0]);
    return 1;
}

FUNCTION_EXPORT mod_say_functions_exports[] = {
    {"SAY", "S", 0, modsay_say},
    {"SAY_FAST", "S", 0, modsay_say_fast},
    {nullptr, nullptr, 0, nullptr},
};
