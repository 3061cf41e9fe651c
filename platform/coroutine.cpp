#include "platform/coroutine.h"

#include <cstdint>
#include <cstdlib>
#include <pthread.h>
#include <new>
#include <ucontext.h>

#if defined(QNL_SANITIZE)
#include <sanitizer/common_interface_defs.h>
#define QNL_FIBER_ANNOTATE 1
#endif

struct COROUTINE {
    ucontext_t *context; // where it was saved when it switched away
    void *stack;
    size_t stack_size;
    void (*entry)(void);
    void *fake_stack;
};

// A context made by co_create, with its saved state.
struct MADE_COROUTINE {
    COROUTINE co;
    ucontext_t context;
};

// The thread's own context saves its state in co_switch's frame, which
// lasts while the thread is switched away: the thread-local block stays
// small enough for the static one.
static thread_local COROUTINE thread_context;
static thread_local COROUTINE *running;

COROUTINE *co_active(void)
{
    if (!running) running = &thread_context;
    return running;
}

#if QNL_FIBER_ANNOTATE
static void fiber_enter(COROUTINE *from)
{
    const void *bottom;
    size_t size;
    __sanitizer_finish_switch_fiber(from->fake_stack, &bottom, &size);
}
#endif

static void co_trampoline(void)
{
#if QNL_FIBER_ANNOTATE
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
    running->entry();
    // An entry must never return; stop here rather than run off the stack.
    abort();
}

COROUTINE *co_create(size_t stack_size, void (*entry)(void))
{
    co_active();
    if (!entry || stack_size < 16384) return nullptr;
    MADE_COROUTINE *made = new (std::nothrow) MADE_COROUTINE{};
    if (!made) return nullptr;
    COROUTINE *co = &made->co;
    co->context = &made->context;
    co->stack = malloc(stack_size);
    if (!co->stack || getcontext(co->context) != 0) {
        free(co->stack);
        delete made;
        return nullptr;
    }
    co->stack_size = stack_size;
    co->entry = entry;
    co->context->uc_stack.ss_sp = co->stack;
    co->context->uc_stack.ss_size = stack_size;
    co->context->uc_link = nullptr;
    makecontext(co->context, co_trampoline, 0);
    return co;
}

void co_switch(COROUTINE *target)
{
    COROUTINE *from = co_active();
    if (!target || target == from) return;
    ucontext_t saved;
    if (from == &thread_context) from->context = &saved;
    running = target;
#if QNL_FIBER_ANNOTATE
    const void *stack_bottom = target->stack;
    size_t stack_size = target->stack_size;
    if (target == &thread_context) {
        stack_bottom = nullptr;
        stack_size = 0;
    }
    __sanitizer_start_switch_fiber(&from->fake_stack, stack_bottom, stack_size);
    swapcontext(from->context, target->context);
    fiber_enter(from);
#else
    swapcontext(from->context, target->context);
#endif
}

void co_delete(COROUTINE *co)
{
    if (!co || co == &thread_context || co == running) return;
    free(co->stack);
    delete (MADE_COROUTINE *)co;
}

// Lowest address of the calling thread's stack, looked up once per thread
// (1 when it cannot be found).
static uintptr_t thread_stack_low(void)
{
    static thread_local uintptr_t low = 0;
    if (low) return low;
    low = 1;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *addr = nullptr;
        size_t size = 0, guard = 0;
        if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr) {
            pthread_attr_getguardsize(&attr, &guard);
            low = (uintptr_t)addr + guard;
        }
        pthread_attr_destroy(&attr);
    }
    return low;
}

size_t co_stack_left(void)
{
    uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    COROUTINE *co = co_active();
    uintptr_t low = co == &thread_context ? thread_stack_low() : (uintptr_t)co->stack;
    if (low == 1) return SIZE_MAX;
    return here > low ? here - low : 0;
}
