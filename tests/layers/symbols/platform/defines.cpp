// Defines platform_only, a function without parameters that returns constant 2.
int platform_only(void)
{
    return 2;
}
