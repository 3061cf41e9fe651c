// qrun: runs a libretro core without a window.
#include <cstdio>

#include "tools/qrun/qrun.h"

int main(int argc, char **argv)
{
    qrun_config config;
    bool help = false;
    int status = qrun_parse_args(argc, argv, &config, &help);
    if (status != QRUN_OK) return status;
    if (help) {
        fputs(qrun_help_text(), stdout);
        return QRUN_OK;
    }
    return qrun_run(config, nullptr);
}
