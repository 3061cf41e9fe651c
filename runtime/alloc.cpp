#include "runtime/alloc.h"

#include <cstdlib>
#include <cstring>

uint8_t *allocated_chunk = nullptr;
uint64_t reseved_address_space = 0x100000000ull;

int qnl_malloc_initialize(void) { return 0; }
void qnl_malloc_cleanup(void) {}
void *qnl_malloc(size_t size) { return nullptr; }
void *qnl_calloc(size_t count, size_t size) { return nullptr; }
void *qnl_realloc(void *ptr, size_t size) { return nullptr; }
char *qnl_strdup(const char *s) { return nullptr; }
void qnl_free(void *ptr) {}
