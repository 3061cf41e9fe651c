// Defines engine_calls, which passes on platform_only's result through a local declaration.
int platform_only(void);
int engine_calls(void)
{
    return platform_only();
}
