// The benchmark algorithms in plain C, for the table's C column.
#include "bench/vm/native.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Keeps the optimiser from folding a loop into a closed form.
#define KEEP(v) __asm__ volatile("" : "+r"(v))

int64_t native_loop(void)
{
    uint32_t s = 0;
    for (int32_t i = 1; i <= 100000000; i++) {
        s += (uint32_t)i;
        KEEP(s);
    }
    return s;
}

int64_t native_sieve(void)
{
    const int n = 10000000;
    uint8_t *a = (uint8_t *)calloc(n + 1, 1);
    for (int i = 2; i * i <= n; i++)
        if (!a[i])
            for (int j = i * i; j <= n; j += i)
                a[j] = 1;
    int64_t count = 0;
    for (int k = 2; k <= n; k++)
        count += !a[k];
    free(a);
    return count;
}

static int32_t fib(int32_t n)
{
    KEEP(n);
    if (n < 2) return n;
    return fib(n - 1) + fib(n - 2);
}

int64_t native_fib(void)
{
    return fib(30);
}

int64_t native_strings(void)
{
    int64_t total = 0;
    for (int k = 0; k < 1000; k++) {
        // Fresh string per append, as the script's s = s + i does.
        char *s = strdup("");
        size_t len = 0;
        for (int i = 0; i < 1000; i++) {
            char num[12];
            int n = snprintf(num, sizeof num, "%d", i);
            char *t = (char *)malloc(len + n + 1);
            memcpy(t, s, len);
            memcpy(t + len, num, n + 1);
            free(s);
            s = t;
            len += n;
        }
        total += (int64_t)len;
        free(s);
    }
    return total;
}

int64_t native_calls(void)
{
    uint32_t s = 0;
    for (int32_t i = 0; i < 10000000; i++) {
        s += (uint32_t)(i & 7);
        KEEP(s);
    }
    return s;
}
