// A full disk for the tests: while a qnl_full_disk lives, every write to a
// regular file fails past limit bytes (the process's file-size limit, with
// its signal ignored), though files still open and are made.
#pragma once

#include <csignal>
#include <sys/resource.h>

struct qnl_full_disk {
    rlimit saved{};
    void (*saved_handler)(int) = SIG_DFL;

    explicit qnl_full_disk(rlim_t limit = 0)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        saved_handler = signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~qnl_full_disk()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, saved_handler);
    }
    qnl_full_disk(const qnl_full_disk &) = delete;
    qnl_full_disk &operator=(const qnl_full_disk &) = delete;
};
