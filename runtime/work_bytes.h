// Fills, copies and compares of many bytes that count their work: 64 KiB at
// a time, a unit per 64 bytes. False when the call must stop
// (part of the bytes may be done then).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t WORK_PIECE = size_t(1) << 16;

bool work_memset(void *dst, int value, size_t n);
// Overlapping areas give the moved bytes, as memmove.
bool work_memmove(void *dst, const void *src, size_t n);
// memcmp's answer in *result.
bool work_memcmp(const void *a, const void *b, size_t n, int *result);
// Counts the units of n bytes already worked through (a scan).
bool work_bytes(size_t n);
// strlen in pieces.
bool work_strlen(const char *s, size_t *len);
