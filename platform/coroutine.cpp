#include "platform/coroutine.h"

#include <cstdlib>
#include <new>
#include <ucontext.h>

#if defined(QNL_SANITIZE)
#include <sanitizer/common_interface_defs.h>
#define QNL_FIBER_ANNOTATE 1
#endif

struct COROUTINE {
    ucontext_t context;
    void *stack;
    size_t stack_size;
    void (*entry)(void);
    void *fake_stack;
};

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
    COROUTINE *co = new (std::nothrow) COROUTINE{};
    if (!co) return nullptr;
    co->stack = malloc(stack_size);
    if (!co->stack || getcontext(&co->context) != 0) {
        free(co->stack);
        delete co;
        return nullptr;
    }
    co->stack_size = stack_size;
    co->entry = entry;
    co->context.uc_stack.ss_sp = co->stack;
    co->context.uc_stack.ss_size = stack_size;
    co->context.uc_link = nullptr;
    makecontext(&co->context, co_trampoline, 0);
    return co;
}

void co_switch(COROUTINE *target)
{
    COROUTINE *from = co_active();
    if (!target || target == from) return;
    running = target;
#if QNL_FIBER_ANNOTATE
    const void *stack_bottom = target->stack;
    size_t stack_size = target->stack_size;
    if (target == &thread_context) {
        stack_bottom = nullptr;
        stack_size = 0;
    }
    __sanitizer_start_switch_fiber(&from->fake_stack, stack_bottom, stack_size);
    swapcontext(&from->context, &target->context);
    fiber_enter(from);
#else
    swapcontext(&from->context, &target->context);
#endif
}

void co_delete(COROUTINE *co)
{
    if (!co || co == &thread_context || co == running) return;
    free(co->stack);
    delete co;
}
