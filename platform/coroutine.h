// Coroutines: execution contexts with stacks of their own, switched by hand.
#pragma once

#include <cstddef>

struct COROUTINE;

// A context running entry on a stack of stack_size bytes from the system
// allocator; null when memory runs out. The entry must never return.
COROUTINE *co_create(size_t stack_size, void (*entry)(void));
// Saves the running context and resumes target where it last switched away.
void co_switch(COROUTINE *target);
// The running context; the calling thread's own context on first use.
COROUTINE *co_active(void);
// Frees a context made by co_create (never the running one).
void co_delete(COROUTINE *co);
// Bytes of stack left below the caller's frame in the running context (its
// own stack, or the thread's stack for a thread's own context); SIZE_MAX
// when the thread's stack bounds cannot be found.
size_t co_stack_left(void);
