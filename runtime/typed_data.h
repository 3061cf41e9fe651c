// Typed data: the walk over type descriptors that copies, saves and loads
// script values of any type (numbers, strings, arrays, structures), keeping
// string use counts right.
//
// A descriptor's levels are read from the first: ARRAY multiplies the
// element count by that level's Count and goes on; INT, DWORD, FLOAT and
// POINTER are 4-byte values (a pointer's target is not walked), SHORT and
// WORD 2-byte, SIGNED BYTE, BYTE and CHAR 1-byte, STRING string ids and
// STRUCT the members of the varspace named by Members, packed one after
// another. Any other code is outside the list.
//
// The walkers below take host addresses and trust them to hold the type's
// bytes; typed_data_checked gives such an address for data a script names.
//
// Save format (little-endian, nothing between values): numbers as held in
// memory, each string as a 32-bit length and its text without terminator,
// arrays and structures as their elements and members in order.
#pragma once

#include <cstdint>

#include "runtime/dcb.h"
#include "runtime/sysfunc.h"

struct FILE_HANDLE;

// Bytes of the data of n descriptors in order, all of that c times: -1 when
// a descriptor is outside the list (a structure that does not exist
// included) or the total is above INT32_MAX; 0 when n or c is 0 or less.
int32_t typed_size(const DCB_TYPEDEF *types, int n, int c = 1);
// The address of that data at a script pointer, its size in *bytes: null
// when typed_size refuses or the bytes do not lie whole in the script range.
// Data of 0 bytes gives the address without a range check (nothing is
// touched through it).
void *typed_data_checked(uint32_t sp, const DCB_TYPEDEF *types, int n, int c, int32_t *bytes);

// ---- copy ----

// Numbers byte for byte (the areas may overlap); each string id gains a use
// before the destination's old id loses one. A type outside the list ends
// the run ("Could not copy datatype", status 1). Each gives the bytes copied,
// -1 when the call is stopped on the way (work.h).
int32_t copytype(void *dst, const void *src, const DCB_TYPEDEF *type);
// n descriptors in order, all of that c times; 0 when n or c is 0 or less.
int32_t copytypes(void *dst, const void *src, const DCB_TYPEDEF *types, int n, int c);
// Each variable's descriptor in order, the data packed one after another.
int32_t copyvars(void *dst, const void *src, const DCB_VAR *vars, int n);

// ---- save and load ----

// Bytes of data whose values reached the file (a failed write gives fewer
// than the type's size), or -1 for a type outside the list or when the call
// is stopped on the way (work.h).
int32_t savetype(FILE_HANDLE *fp, const void *data, const DCB_TYPEDEF *type);
// Bytes of data filled from the file: a file that ends early gives fewer
// and leaves the rest as it was. A string slot is replaced only by a string
// read whole (its old id loses one use, the new one holds one); a length
// beyond the file's end stops the load there. -1 for a type outside the
// list, a string that cannot be allocated ("loadtype: out of memory") or a
// call stopped on the way.
int32_t loadtype(FILE_HANDLE *fp, void *data, const DCB_TYPEDEF *type);
// Sums over n descriptors (or variables) in order; -1 as soon as one
// gives -1.
int32_t savetypes(FILE_HANDLE *fp, const void *data, const DCB_TYPEDEF *types, int n);
int32_t loadtypes(FILE_HANDLE *fp, void *data, const DCB_TYPEDEF *types, int n);
int32_t savevars(FILE_HANDLE *fp, const void *data, const DCB_VAR *vars, int n);
int32_t loadvars(FILE_HANDLE *fp, void *data, const DCB_VAR *vars, int n);

// ---- the built-in rows ("#COPY#", "#MEMCOPY#", "#COPYSTRA#") ----

// Destination, source with its n descriptors, element count c: copytypes
// over data that lies whole in the script range; the bytes copied, 0 when
// nothing was copied or the call is stopped.
int32_t qnl_copy_struct(qnl::Ptr<> dst, qnl::Var src, int32_t count);
// memmove of len bytes: 1; 0 when either area is not whole in the range or
// the call is stopped.
int32_t qnl_internal_memcopy(qnl::Ptr<> dst, qnl::Ptr<> src, int32_t len);
// Copies n string ids from the last down, each gaining a use and the
// destination's old id losing one: 1; 0 when either array is not whole in
// the range or the call is stopped.
int32_t qnl_internal_copy_string_array(qnl::Ptr<int32_t> dst, qnl::Ptr<int32_t> src, int32_t n);
