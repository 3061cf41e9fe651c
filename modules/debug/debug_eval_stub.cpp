// Stand-ins for the evaluator and the variable listings until they land.
#include "modules/debug/debug_internal.h"

#include <cmath>
#include <cstdio>

namespace qnl_dbg
{

EVAL_TOKEN token;
const char *token_ptr = "";
EVAL_VALUE result;
EVAL_VALUE lvalue;

char *describe_type(char *out, const DCB_TYPEDEF &, int)
{
    out[0] = 0;
    return out;
}

char *show_value(char *out, const DCB_TYPEDEF &, int, const uint8_t *)
{
    out[0] = 0;
    return out;
}

void show_var(const DCB_VAR &, const char *, const uint8_t *, const char *, int) {}

void get_token(void)
{
    token.kind = TOKEN_END;
}

void eval_subexpression(void)
{
    result.result = EVAL_FAILED;
}

void var2const(void) {}

const char *eval_expression(const char *, int)
{
    result.result = EVAL_FAILED;
    return nullptr;
}

const char *eval_string(size_t *len)
{
    if (len) *len = 0;
    return nullptr;
}

void eval_reset(void) {}

int32_t eval_to_int32(double v)
{
    // NaN has to be caught first: every comparison with it is false, so it would pass both range
    // tests and reach the cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    // Both limits are exact as doubles. 3e9 gives INT32_MAX and -3e9 gives INT32_MIN, while
    // 2147483646.9 passes and is cut to 2147483646.
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return (int32_t)v;
}

} // namespace qnl_dbg
