// A runtime file that calls up into the host, and one call that stays down.
int host_only(void);
int platform_only(void);
int runtime_calls(void)
{
    return host_only() + platform_only();
}
