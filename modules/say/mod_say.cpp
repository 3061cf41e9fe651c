#include <cstdio>

#include "modules/say/mod_say.h"
#include "runtime/sysfunc.h"
#include "runtime/text_out.h"

// SAY(text): the text and a line feed, flushed.
int32_t modsay_say(qnl::Str text)
{
    bool said = text_put_line(stdout, text.c_str());
    fflush(stdout);
    return said;
}

// SAY_FAST(text): the same without the flush.
int32_t modsay_say_fast(qnl::Str text)
{
    return text_put_line(stdout, text.c_str());
}

namespace
{

// Procedures: the rows give no value back.
FUNCTION_EXPORT exports[] = {
    qnl::fn<&modsay_say>("SAY", TYPE_UNDEFINED),
    qnl::fn<&modsay_say_fast>("SAY_FAST", TYPE_UNDEFINED),
    qnl::end_of_exports(),
};

} // namespace

extern const DL_MODULE mod_say_module = {.name = "mod_say", .functions_exports = exports};
