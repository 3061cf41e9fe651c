// What the interpreter's tests and fuzz targets put below an instruction.
#pragma once

#include <cstdint>

#include "runtime/opcodes.h"

// Whether the instruction's deepest stack input is a script pointer it
// reads or writes through.
inline bool qnl_dereferences(uint8_t base)
{
    switch (base) {
    case QNL_OP_PTR:
    case QNL_OP_LET:
    case QNL_OP_LETNP:
    case QNL_OP_VARADD:
    case QNL_OP_VARSUB:
    case QNL_OP_VARMUL:
    case QNL_OP_VARDIV:
    case QNL_OP_VARMOD:
    case QNL_OP_VARXOR:
    case QNL_OP_VARAND:
    case QNL_OP_VAROR:
    case QNL_OP_VARROR:
    case QNL_OP_VARROL:
    case QNL_OP_INC:
    case QNL_OP_DEC:
    case QNL_OP_POSTINC:
    case QNL_OP_POSTDEC:
    case QNL_OP_STR2A:
    case QNL_OP_STRACAT: return true;
    default: return false;
    }
}
