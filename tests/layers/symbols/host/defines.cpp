// Defines host_only, a function without parameters that returns constant 1.
int host_only(void)
{
    return 1;
}
