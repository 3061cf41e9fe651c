// The descriptor walk shared by copy, save and load.
#pragma once

#include <cstdint>

#include "runtime/dcb.h"

enum TYPED_KIND {
    TYPED_BAD = 0, // outside the list
    TYPED_NUMBER,
    TYPED_STRING,
    TYPED_STRUCT,
};

// One descriptor read down to the level that ends it.
struct TYPED_STEP {
    int kind;
    uint32_t count;  // elements (the array counts multiplied)
    uint32_t size;   // bytes of one element
    uint32_t bytes;  // count x size
    uint32_t nvars;  // structure: members of the varspace
    DCB_VAR *vars;   // structure: its member rows
};

// Reads a descriptor; TYPED_BAD also when the total is above INT32_MAX or
// the structure does not exist.
TYPED_STEP typed_step(const DCB_TYPEDEF *type);
