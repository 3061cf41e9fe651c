// Every arithmetic, logic, conversion, load and store instruction under
// every modifier it executes, on the boundary values of each width. Each
// table runs as one program: case i leaves its result in word i of a
// global array.
#include "tests/unit/vm_fixture.h"

#include <bit>
#include <climits>
#include <cmath>

namespace
{

using vmt::Vm;

// Tables hold raw 32-bit words, so a float goes in as its bit pattern: F(1.5f) is 0x3FC00000,
// where a plain cast would give 1. Results are compared as integers too, which makes the check
// exact to the bit and tells -0.0 from 0.0.
int32_t F(float f)
{
    return std::bit_cast<int32_t>(f);
}
// In the float rows this same word is -0.0, only the sign bit being set. That is why NEG of
// F(0.0f) expects MIN, and why NOT of MIN gives 1 under FLOAT but 0 without a modifier.
constexpr int32_t MIN = INT32_MIN;
constexpr int32_t MAX = INT32_MAX;

// The modifier is joined to the operation by qnl_code when a case is emitted and is printed by
// qnl_mod_name when it fails, so a row needs no separate opcode for each width.
constexpr uint8_t NO = QNL_MOD_NONE, SH = QNL_MOD_SHORT, CH = QNL_MOD_CHAR, FL = QNL_MOD_FLOAT,
                  UN = QNL_MOD_UNSIGNED, WO = QNL_MOD_WORD, BY = QNL_MOD_BYTE;

// Appends an instruction, with its operand when the table says it has one.
void emit(dcbb_proc &m, uint32_t code, uint32_t operand = 0)
{
    // The lookup uses the base code, because code may carry a modifier. If the lookup finds
    // nothing, or the instruction takes no operand, the operand argument is dropped without
    // notice, so a table row can leave it at 0.
    const qnl_opcode_info *op = qnl_opcode_get(qnl_code_base(code));
    if (op && op->operands)
        dcbb_op(m, code, operand);
    else
        dcbb_op(m, code);
}

// ---- operations on the stack ----

struct stack_case {
    uint8_t mod;
    qnl_op op;
    // Pushed left to right, so the last element is on top when the instruction runs: {MIN, 1} with
    // SUB means MIN - 1, which wraps to MAX. It is empty for an instruction that makes its own
    // value, such as PUSH.
    std::vector<int32_t> push;
    // The whole 32-bit word left on the stack, so it also shows how a narrow operand was extended.
    // BNOT of 0x17F as CHAR keeps 0x7F and inverts all 32 bits to -0x80, while BNOT of 0x1FF as
    // BYTE gives 0 with the upper bits clear.
    int32_t expect;
    // The instruction's immediate value, not a stack word. INDEX adds it, so 0x100 with 0x80 gives
    // 0x180; ARRAY multiplies by it, so base 0x100, index 3 and size 12 give 0x100 + 36.
    uint32_t operand = 0;
};

// clang-format off
const stack_case stack_cases[] = {
    {NO, QNL_OP_ADD, {MAX, 1}, MIN},
    {NO, QNL_OP_ADD, {MIN, -1}, MAX},
    {FL, QNL_OP_ADD, {F(1.5f), F(2.25f)}, F(3.75f)},
    {NO, QNL_OP_SUB, {MIN, 1}, MAX},
    {FL, QNL_OP_SUB, {F(1.0f), F(3.0f)}, F(-2.0f)},
    {NO, QNL_OP_MUL, {0x10000, 0x10000}, 0},
    {NO, QNL_OP_MUL, {0xFFFF, 0xFFFF}, (int32_t)0xFFFE0001},
    {SH, QNL_OP_MUL, {0x8000, 2}, 0x10000},
    {CH, QNL_OP_MUL, {0x80, -1}, -0x80},
    {UN, QNL_OP_MUL, {MIN, 2}, 0},
    {WO, QNL_OP_MUL, {0xFFFF, 0x10001}, -1},
    {BY, QNL_OP_MUL, {0xFF, 0xFF}, 0xFE01},
    {FL, QNL_OP_MUL, {F(-1.5f), F(4.0f)}, F(-6.0f)},
    {NO, QNL_OP_DIV, {-7, 2}, -3},
    {NO, QNL_OP_DIV, {MIN, -1}, MIN},
    {SH, QNL_OP_DIV, {-0x8000, 0x80}, -0x100},
    {CH, QNL_OP_DIV, {-0x80, -1}, 0x80},
    {UN, QNL_OP_DIV, {-2, 2}, MAX},
    {WO, QNL_OP_DIV, {-1, 0x10}, 0x0FFFFFFF},
    {BY, QNL_OP_DIV, {MIN, 0x80}, 0x01000000},
    {FL, QNL_OP_DIV, {F(1.0f), F(0.0f)}, F(INFINITY)},
    {NO, QNL_OP_MOD, {-7, 2}, -1},
    {NO, QNL_OP_MOD, {MIN, -1}, 0},
    {SH, QNL_OP_MOD, {-0x8001, 0x8000}, -1},
    {CH, QNL_OP_MOD, {MIN, 3}, -2},
    {UN, QNL_OP_MOD, {-1, 10}, 5},
    {WO, QNL_OP_MOD, {MIN, 3}, 2},
    {BY, QNL_OP_MOD, {0xFF, 0x80}, 0x7F},
    {NO, QNL_OP_NEG, {MIN}, MIN},
    {UN, QNL_OP_NEG, {1}, -1},
    {FL, QNL_OP_NEG, {F(0.0f)}, MIN},
    {NO, QNL_OP_NOT, {0}, 1},
    {NO, QNL_OP_NOT, {MIN}, 0},
    {UN, QNL_OP_NOT, {0x80}, 0},
    {FL, QNL_OP_NOT, {MIN}, 1}, // -0.0
    {FL, QNL_OP_NOT, {F(1.0f)}, 0},
    {NO, QNL_OP_AND, {2, 4}, 1},
    {NO, QNL_OP_AND, {MIN, 0}, 0},
    {NO, QNL_OP_OR, {0, 0}, 0},
    {NO, QNL_OP_OR, {0, 0x80}, 1},
    {NO, QNL_OP_XOR, {3, 5}, 0},
    {NO, QNL_OP_XOR, {0, MIN}, 1},
    {NO, QNL_OP_BAND, {(int32_t)0xFF00FF00, 0xFFFF}, 0xFF00},
    {UN, QNL_OP_BAND, {MIN, -1}, MIN},
    {NO, QNL_OP_BOR, {0x8000, 0x80}, 0x8080},
    {UN, QNL_OP_BOR, {MIN, 1}, MIN + 1},
    {NO, QNL_OP_BXOR, {0xFFFF, 0xFF}, 0xFF00},
    {UN, QNL_OP_BXOR, {-1, MIN}, MAX},
    {NO, QNL_OP_BNOT, {0}, -1},
    {UN, QNL_OP_BNOT, {MIN}, MAX},
    {SH, QNL_OP_BNOT, {0x8000}, 0x7FFF},
    {SH, QNL_OP_BNOT, {0x12345}, (int32_t)0xFFFFDCBA},
    {CH, QNL_OP_BNOT, {0x80}, 0x7F},
    {CH, QNL_OP_BNOT, {0x17F}, -0x80},
    {WO, QNL_OP_BNOT, {0xFFFF}, 0},
    {WO, QNL_OP_BNOT, {0x8000}, 0x7FFF},
    {BY, QNL_OP_BNOT, {0x80}, 0x7F},
    {BY, QNL_OP_BNOT, {0x1FF}, 0},
    {NO, QNL_OP_ROR, {-8, 1}, -4},
    {NO, QNL_OP_ROR, {MIN, 33}, MIN / 2},
    {UN, QNL_OP_ROR, {-8, 1}, 0x7FFFFFFC},
    {SH, QNL_OP_ROR, {0x8000, 1}, -0x4000},
    {SH, QNL_OP_ROR, {0x17FFF, 4}, 0x7FF},
    {CH, QNL_OP_ROR, {0x80, 1}, -0x40},
    {WO, QNL_OP_ROR, {0x18000, 1}, 0x4000},
    {WO, QNL_OP_ROR, {0xFFFF, 8}, 0xFF},
    {BY, QNL_OP_ROR, {0xFF, 4}, 0xF},
    {BY, QNL_OP_ROR, {0x180, 7}, 1},
    {NO, QNL_OP_ROL, {1, 31}, MIN},
    {NO, QNL_OP_ROL, {1, 32}, 1},
    {UN, QNL_OP_ROL, {0x8000, 16}, MIN},
    {SH, QNL_OP_ROL, {0x8001, 1}, -65534},
    {CH, QNL_OP_ROL, {0x80, 1}, -0x100},
    {WO, QNL_OP_ROL, {0x8001, 1}, 2},
    {BY, QNL_OP_ROL, {0x80, 1}, 0},
    {BY, QNL_OP_ROL, {0xFF, 4}, 0xF0},
    {NO, QNL_OP_EQ, {MIN, MIN}, 1},
    {NO, QNL_OP_EQ, {0xFF, 0x80}, 0},
    {FL, QNL_OP_EQ, {F(0.0f), MIN}, 1}, // 0.0 == -0.0
    {FL, QNL_OP_EQ, {F(NAN), F(NAN)}, 0},
    {NO, QNL_OP_NE, {0x8000, 0xFFFF}, 1},
    {FL, QNL_OP_NE, {F(NAN), F(NAN)}, 1},
    {NO, QNL_OP_GT, {0, MIN}, 1},
    {UN, QNL_OP_GT, {0, MIN}, 0},
    {FL, QNL_OP_GT, {F(-1.0f), F(0.5f)}, 0},
    {NO, QNL_OP_LT, {MIN, 0}, 1},
    {UN, QNL_OP_LT, {MIN, 0}, 0},
    {FL, QNL_OP_LT, {F(-1.0f), F(0.5f)}, 1},
    {NO, QNL_OP_GTE, {0xFF, 0xFF}, 1},
    {UN, QNL_OP_GTE, {0x7FFFFFFF, MIN}, 0},
    {FL, QNL_OP_GTE, {F(2.0f), F(2.0f)}, 1},
    {NO, QNL_OP_LTE, {-1, MIN}, 0},
    {UN, QNL_OP_LTE, {1, -1}, 1},
    {FL, QNL_OP_LTE, {F(3.0f), F(2.0f)}, 0},
    // Conversions of the top (element 0).
    {NO, QNL_OP_INT2FLOAT, {MIN}, F(-2147483648.0f)},
    {UN, QNL_OP_INT2FLOAT, {-1}, F(-1.0f)},
    {WO, QNL_OP_INT2FLOAT, {0x18000}, F(32768.0f)},
    {BY, QNL_OP_INT2FLOAT, {0x1FF}, F(255.0f)},
    {NO, QNL_OP_FLOAT2INT, {F(-2.7f)}, -2},
    {NO, QNL_OP_FLOAT2INT, {F(65535.9f)}, 0xFFFF},
    {NO, QNL_OP_FLOAT2INT, {F(3e9f)}, MIN},
    {NO, QNL_OP_FLOAT2INT, {F(NAN)}, MIN},
    {NO, QNL_OP_INT2WORD, {0x18000}, 0x8000},
    {UN, QNL_OP_INT2WORD, {-1}, 0xFFFF},
    {NO, QNL_OP_INT2BYTE, {0x1FF}, 0xFF},
    {UN, QNL_OP_INT2BYTE, {MIN | 0x80}, 0x80},
    // Stack and addresses.
    {NO, QNL_OP_PUSH, {}, MIN, (uint32_t)MIN},
    {NO, QNL_OP_POP, {0xFF, 0x80}, 0xFF},
    {NO, QNL_OP_NOP, {0xFFFF}, 0xFFFF},
    {NO, QNL_OP_INDEX, {0x100}, 0x180, 0x80},
    {BY, QNL_OP_INDEX, {-1}, 0x7F, 0x80},
    {NO, QNL_OP_ARRAY, {0x100, 3}, 0x100 + 3 * 12, 12},
    {NO, QNL_OP_TYPE, {}, 0, 0},
};
// clang-format on

TEST_F(Vm, StackOperationsOnBoundaryValues)
{
    dcbb_program p;
    ASSERT_TRUE(dcbb_prelude(p));
    const int n = (int)std::size(stack_cases);
    // RES has one INT for each case, and res is its byte offset in the global area, hence the
    // steps of 4 below. Adding a row to the table enlarges the array by itself.
    uint32_t res = dcbb_global(p, "RES", dcbb_t_array(n, dcbb_t(DCBB_T_INT)));
    dcbb_proc &m = dcbb_proc_add(p, "MAIN");
    for (int i = 0; i < n; i++) {
        const stack_case &c = stack_cases[i];
        // The result's address goes on the stack before the inputs, so it lies under whatever the
        // instruction leaves. Pushed later, it would be taken as an operand of the instruction
        // under test.
        dcbb_op(m, QNL_OP_GLOBAL, res + 4 * i);
        for (int32_t v : c.push)
            dcbb_op(m, QNL_OP_PUSH, (uint32_t)v);
        emit(m, qnl_code(c.op, c.mod), c.operand);
        // Stores without a modifier, so all 32 bits of the result reach RES. It takes both the
        // value and the address, which leaves the stack level for the next case. This works only
        // if the instruction leaves exactly one word: POP on {0xFF, 0x80} drops 0x80 and leaves
        // 0xFF to be stored.
        dcbb_op(m, QNL_OP_LETNP);
    }
    dcbb_op(m, QNL_OP_END);
    ASSERT_TRUE(load(p));
    run();
    // Checking starts once the whole program has ended. EXPECT_EQ lets the loop go on after a
    // mismatch, so one run reports every failing row, each with its index, modifier and
    // instruction name.
    for (int i = 0; i < n; i++) {
        const stack_case &c = stack_cases[i];
        EXPECT_EQ(global("RES", i), c.expect)
            << "case " << i << ": " << qnl_mod_name(c.mod) << " " << qnl_opcode_get(c.op)->name;
    }
}

// Counting from 0 at the top, the stack before INT2BYTE 2 is 0x8000, the address of res[1], 0x1FF,
// the address of res[0]. The two stores then unwind it from the top: res[1] is written first,
// res[0] second.
TEST_F(Vm, ConversionsReachTheElementBelowTheTop)
{
    // INT2BYTE 2 turns the third word from the top; the words above stay.
    ASSERT_TRUE(load_asm(R"(
.global INT res[2]
.proc MAIN
    GLOBAL res[0]
    PUSH 0x1FF
    GLOBAL res[1]
    PUSH 0x8000
    INT2BYTE 2
    LETNP
    LETNP
    END
.end
)"));
    run();
    // 0x1FF cut to a byte is 0xFF. It would still be 0x1FF had the conversion missed element 2.
    EXPECT_EQ(global("RES", 0), 0xFF);
    // Had the top been converted instead, 0x8000 would have become 0.
    EXPECT_EQ(global("RES", 1), 0x8000);
}

// ---- loads, stores and operations on variables ----

// What a variable case leaves in its result word.
enum leaves { LEAVES_NOTHING, LEAVES_POINTER, LEAVES_VALUE };

// A case has two outcomes to check: the variable's own bytes, and what the instruction leaves on
// the stack. The fields that have defaults come last, so a row stops at the last one it needs.
struct var_case {
    uint8_t mod;
    qnl_op op;
    // Given as a full word even for narrow operations, with 0xAA in the bytes that must not
    // change. A SHORT store of 0x18000 over 0xAAAAAAAA has to give 0xAAAA8000: the low half is
    // replaced, the value's bit 16 is lost and the upper half survives.
    uint32_t init;             // the variable's 4 bytes before
    std::vector<int32_t> push; // pushed after the variable's pointer
    // Equal to init for the PTR rows, which checks that a load does not write.
    uint32_t after;            // its 4 bytes after
    // A row that ends at after therefore also claims that the variable's pointer is still on the
    // stack, as for LET and the VAR operations.
    leaves left = LEAVES_POINTER;
    // Already extended to 32 bits: the half word 0x8000 loads as -0x8000 under SHORT and as 0x8000
    // under WORD.
    int32_t value = 0; // the value left (LEAVES_VALUE)
    // The step of INC, DEC, POSTINC and POSTDEC. It is an integer even for a FLOAT variable: INC
    // by 2 takes 1.5 to 3.5. Being the last field, it forces those rows to spell out left and
    // value as well.
    uint32_t operand = 0;
};

// clang-format off
const var_case var_cases[] = {
    // Loads through the pointer, at each width.
    {NO, QNL_OP_PTR, 0x80FF8080, {}, 0x80FF8080, LEAVES_VALUE, (int32_t)0x80FF8080},
    {FL, QNL_OP_PTR, 0xBF800000, {}, 0xBF800000, LEAVES_VALUE, F(-1.0f)},
    {UN, QNL_OP_PTR, 0xFFFFFFFF, {}, 0xFFFFFFFF, LEAVES_VALUE, -1},
    {SH, QNL_OP_PTR, 0xAAAA8000, {}, 0xAAAA8000, LEAVES_VALUE, -0x8000},
    {WO, QNL_OP_PTR, 0xAAAA8000, {}, 0xAAAA8000, LEAVES_VALUE, 0x8000},
    {CH, QNL_OP_PTR, 0xAAAAAA80, {}, 0xAAAAAA80, LEAVES_VALUE, -0x80},
    {BY, QNL_OP_PTR, 0xAAAAAAFF, {}, 0xAAAAAAFF, LEAVES_VALUE, 0xFF},
    // Stores at each width; LET keeps the pointer, LETNP nothing.
    {NO, QNL_OP_LET, 0xAAAAAAAA, {MIN}, 0x80000000},
    {FL, QNL_OP_LET, 0, {F(2.5f)}, (uint32_t)F(2.5f)},
    {UN, QNL_OP_LET, 0, {-1}, 0xFFFFFFFF},
    {SH, QNL_OP_LET, 0xAAAAAAAA, {0x18000}, 0xAAAA8000},
    {WO, QNL_OP_LET, 0xAAAAAAAA, {0xFFFF}, 0xAAAAFFFF},
    {CH, QNL_OP_LET, 0xAAAAAAAA, {0x180}, 0xAAAAAA80},
    {BY, QNL_OP_LET, 0xAAAAAAAA, {0xFF}, 0xAAAAAAFF},
    {NO, QNL_OP_LETNP, 0, {0x8000}, 0x8000, LEAVES_NOTHING},
    {SH, QNL_OP_LETNP, 0xAAAAAAAA, {0xFFFF}, 0xAAAAFFFF, LEAVES_NOTHING},
    {BY, QNL_OP_LETNP, 0xAAAAAAAA, {0x80}, 0xAAAAAA80, LEAVES_NOTHING},
    // INC and DEC keep the pointer, POSTINC and POSTDEC leave the value before.
    {NO, QNL_OP_INC, MAX, {}, 0x80000000, LEAVES_POINTER, 0, 1},
    {UN, QNL_OP_INC, 0xFFFFFFFF, {}, 0, LEAVES_POINTER, 0, 1},
    {SH, QNL_OP_INC, 0xAAAA7FFF, {}, 0xAAAA8000, LEAVES_POINTER, 0, 1},
    {WO, QNL_OP_INC, 0xAAAAFFFF, {}, 0xAAAA0000, LEAVES_POINTER, 0, 1},
    {CH, QNL_OP_INC, 0xAAAAAA7F, {}, 0xAAAAAA80, LEAVES_POINTER, 0, 1},
    {BY, QNL_OP_INC, 0xAAAAAAFF, {}, 0xAAAAAA00, LEAVES_POINTER, 0, 1},
    {FL, QNL_OP_INC, (uint32_t)F(1.5f), {}, (uint32_t)F(3.5f), LEAVES_POINTER, 0, 2},
    {NO, QNL_OP_DEC, 0x80000000, {}, MAX, LEAVES_POINTER, 0, 1},
    {WO, QNL_OP_DEC, 0xAAAA0000, {}, 0xAAAAFFFF, LEAVES_POINTER, 0, 1},
    {BY, QNL_OP_DEC, 0xAAAAAA00, {}, 0xAAAAAAFF, LEAVES_POINTER, 0, 1},
    {FL, QNL_OP_DEC, 0, {}, (uint32_t)F(-128.0f), LEAVES_POINTER, 0, 0x80},
    {NO, QNL_OP_POSTINC, 0x80000000, {}, 0x80000001, LEAVES_VALUE, MIN, 1},
    {UN, QNL_OP_POSTINC, 0xFFFFFFFF, {}, 0, LEAVES_VALUE, -1, 1},
    {SH, QNL_OP_POSTINC, 0xAAAA8000, {}, 0xAAAA8001, LEAVES_VALUE, -0x8000, 1},
    {WO, QNL_OP_POSTINC, 0xAAAA8000, {}, 0xAAAA8001, LEAVES_VALUE, 0x8000, 1},
    {CH, QNL_OP_POSTINC, 0xAAAAAA80, {}, 0xAAAAAA81, LEAVES_VALUE, -0x80, 1},
    {BY, QNL_OP_POSTINC, 0xAAAAAAFF, {}, 0xAAAAAA00, LEAVES_VALUE, 0xFF, 1},
    {FL, QNL_OP_POSTINC, (uint32_t)F(0.5f), {}, (uint32_t)F(1.5f), LEAVES_VALUE, F(0.5f), 1},
    {NO, QNL_OP_POSTDEC, 0, {}, 0xFFFFFFFF, LEAVES_VALUE, 0, 1},
    {SH, QNL_OP_POSTDEC, 0xAAAA8000, {}, 0xAAAA7FFF, LEAVES_VALUE, -0x8000, 1},
    {WO, QNL_OP_POSTDEC, 0xAAAA0000, {}, 0xAAAAFFFF, LEAVES_VALUE, 0, 1},
    {CH, QNL_OP_POSTDEC, 0xAAAAAA80, {}, 0xAAAAAA7F, LEAVES_VALUE, -0x80, 1},
    {BY, QNL_OP_POSTDEC, 0xAAAAAA00, {}, 0xAAAAAAFF, LEAVES_VALUE, 0, 1},
    {FL, QNL_OP_POSTDEC, (uint32_t)F(1.0f), {}, (uint32_t)F(0.0f), LEAVES_VALUE, F(1.0f), 1},
    // Arithmetic on variables, at the variable's width.
    {NO, QNL_OP_VARADD, MAX, {1}, 0x80000000},
    {UN, QNL_OP_VARADD, 0xFFFFFFFF, {1}, 0},
    {SH, QNL_OP_VARADD, 0xAAAA7FFF, {1}, 0xAAAA8000},
    {WO, QNL_OP_VARADD, 0xAAAAFFFF, {0x10001}, 0xAAAA0000},
    {CH, QNL_OP_VARADD, 0xAAAAAA7F, {1}, 0xAAAAAA80},
    {BY, QNL_OP_VARADD, 0x123456FF, {1}, 0x12345600},
    {FL, QNL_OP_VARADD, (uint32_t)F(1.5f), {F(2.0f)}, (uint32_t)F(3.5f)},
    {NO, QNL_OP_VARSUB, 0x80000000, {1}, MAX},
    {UN, QNL_OP_VARSUB, 0, {1}, 0xFFFFFFFF},
    {SH, QNL_OP_VARSUB, 0xAAAA8000, {1}, 0xAAAA7FFF},
    {WO, QNL_OP_VARSUB, 0xAAAA0000, {1}, 0xAAAAFFFF},
    {CH, QNL_OP_VARSUB, 0xAAAAAA80, {1}, 0xAAAAAA7F},
    {BY, QNL_OP_VARSUB, 0xAAAAAA00, {1}, 0xAAAAAAFF},
    {FL, QNL_OP_VARSUB, (uint32_t)F(1.0f), {F(0.25f)}, (uint32_t)F(0.75f)},
    {NO, QNL_OP_VARMUL, 0x10000, {0x10000}, 0},
    {UN, QNL_OP_VARMUL, 0xFFFF, {0xFFFF}, 0xFFFE0001},
    {SH, QNL_OP_VARMUL, 0xAAAA0100, {0x100}, 0xAAAA0000},
    {WO, QNL_OP_VARMUL, 0xAAAA8000, {2}, 0xAAAA0000},
    {CH, QNL_OP_VARMUL, 0xAAAAAA80, {-1}, 0xAAAAAA80},
    {BY, QNL_OP_VARMUL, 0xAAAAAA10, {0x10}, 0xAAAAAA00},
    {FL, QNL_OP_VARMUL, (uint32_t)F(-2.0f), {F(4.0f)}, (uint32_t)F(-8.0f)},
    // 32- and 16-bit variables divide signed, 8-bit ones unsigned.
    {NO, QNL_OP_VARDIV, 0x80000000, {-1}, 0x80000000},
    {UN, QNL_OP_VARDIV, 0xFFFFFFFE, {2}, 0xFFFFFFFF},
    {SH, QNL_OP_VARDIV, 0xAAAA8000, {-1}, 0xAAAA8000},
    {WO, QNL_OP_VARDIV, 0xAAAAFFFF, {2}, 0xAAAA0000},
    {CH, QNL_OP_VARDIV, 0xAAAAAAFC, {2}, 0xAAAAAA7E},
    {BY, QNL_OP_VARDIV, 0xAAAAAAFF, {0x10}, 0xAAAAAA0F},
    {FL, QNL_OP_VARDIV, (uint32_t)F(1.0f), {F(4.0f)}, (uint32_t)F(0.25f)},
    {NO, QNL_OP_VARMOD, 0x80000000, {-1}, 0},
    {UN, QNL_OP_VARMOD, 0xFFFFFFF9, {2}, 0xFFFFFFFF},
    {SH, QNL_OP_VARMOD, 0xAAAAFFF9, {2}, 0xAAAAFFFF},
    {WO, QNL_OP_VARMOD, 0xAAAA8001, {0x100}, 0xAAAAFF01},
    {CH, QNL_OP_VARMOD, 0xAAAAAAFF, {0x10}, 0xAAAAAA0F},
    {BY, QNL_OP_VARMOD, 0xAAAAAA80, {3}, 0xAAAAAA02},
    {NO, QNL_OP_VARXOR, 0xFFFF0000, {-1}, 0x0000FFFF},
    {UN, QNL_OP_VARXOR, 0x80000000, {MIN}, 0},
    {SH, QNL_OP_VARXOR, 0xAAAA8000, {0x1FFFF}, 0xAAAA7FFF},
    {WO, QNL_OP_VARXOR, 0xAAAA0000, {0xFFFF}, 0xAAAAFFFF},
    {CH, QNL_OP_VARXOR, 0xAAAAAAF0, {0x1FF}, 0xAAAAAA0F},
    {BY, QNL_OP_VARXOR, 0xAAAAAA80, {0x80}, 0xAAAAAA00},
    {NO, QNL_OP_VARAND, 0xFFFFFFFF, {0x8000}, 0x8000},
    {UN, QNL_OP_VARAND, 0x80000001, {MIN}, 0x80000000},
    {SH, QNL_OP_VARAND, 0xAAAAFFFF, {0x8000}, 0xAAAA8000},
    {WO, QNL_OP_VARAND, 0xAAAAFFFF, {0}, 0xAAAA0000},
    {CH, QNL_OP_VARAND, 0xAAAAAAFF, {0x80}, 0xAAAAAA80},
    {BY, QNL_OP_VARAND, 0xAAAAAAFF, {0x100}, 0xAAAAAA00},
    {NO, QNL_OP_VAROR, 0, {MIN}, 0x80000000},
    {UN, QNL_OP_VAROR, 0x7FFFFFFF, {MIN}, 0xFFFFFFFF},
    {SH, QNL_OP_VAROR, 0xAAAA0000, {0x18000}, 0xAAAA8000},
    {WO, QNL_OP_VAROR, 0xAAAA0000, {0xFFFF}, 0xAAAAFFFF},
    {CH, QNL_OP_VAROR, 0xAAAAAA00, {0x180}, 0xAAAAAA80},
    {BY, QNL_OP_VAROR, 0xAAAAAA00, {0xFF}, 0xAAAAAAFF},
    {NO, QNL_OP_VARROR, 0xFFFFFFF8, {1}, 0xFFFFFFFC},
    {UN, QNL_OP_VARROR, 0xFFFFFFF8, {1}, 0x7FFFFFFC},
    {SH, QNL_OP_VARROR, 0xAAAA8000, {1}, 0xAAAAC000},
    {WO, QNL_OP_VARROR, 0xAAAA8000, {1}, 0xAAAA4000},
    {CH, QNL_OP_VARROR, 0xAAAAAA80, {7}, 0xAAAAAAFF},
    {BY, QNL_OP_VARROR, 0xAAAAAA80, {39}, 0xAAAAAA01},
    {NO, QNL_OP_VARROL, 1, {31}, 0x80000000},
    {UN, QNL_OP_VARROL, 0xFFFF, {16}, 0xFFFF0000},
    {SH, QNL_OP_VARROL, 0xAAAA8001, {1}, 0xAAAA0002},
    {WO, QNL_OP_VARROL, 0xAAAAFFFF, {8}, 0xAAAAFF00},
    {CH, QNL_OP_VARROL, 0xAAAAAA81, {1}, 0xAAAAAA02},
    {BY, QNL_OP_VARROL, 0xAAAAAAFF, {33}, 0xAAAAAAFE},
};
// clang-format on

TEST_F(Vm, VariableOperationsOnBoundaryValues)
{
    dcbb_program p;
    ASSERT_TRUE(dcbb_prelude(p));
    const int n = (int)std::size(var_cases);
    std::vector<uint8_t> init;
    // Splits each word into bytes, lowest first, as the variable lies in memory: 0xAAAA8000
    // becomes 00 80 AA AA. A narrow access through the word's address thus meets the 0x8000 or its
    // low byte, and the AA padding lies behind it.
    for (const var_case &c : var_cases)
        for (int b = 0; b < 4; b++)
            init.push_back(uint8_t(c.init >> (8 * b)));
    // VARS and RES are separate arrays with the same index, so storing a case's result cannot
    // disturb the variable bytes that are checked afterwards.
    uint32_t vars = dcbb_global(p, "VARS", dcbb_t_array(n, dcbb_t(DCBB_T_INT)), init);
    uint32_t res = dcbb_global(p, "RES", dcbb_t_array(n, dcbb_t(DCBB_T_INT)));
    dcbb_proc &m = dcbb_proc_add(p, "MAIN");
    for (int i = 0; i < n; i++) {
        const var_case &c = var_cases[i];
        // Pushed only when something will be left to store. For a LETNP case this address would
        // have no store to consume it and would stay on the stack for the rest of the program.
        if (c.left != LEAVES_NOTHING) dcbb_op(m, QNL_OP_GLOBAL, res + 4 * i);
        dcbb_op(m, QNL_OP_GLOBAL, vars + 4 * i);
        for (int32_t v : c.push)
            dcbb_op(m, QNL_OP_PUSH, (uint32_t)v);
        emit(m, qnl_code(c.op, c.mod), c.operand);
        // Stores the pointer or the value left by the instruction into the case's RES word. It has
        // no modifier, so a value extended wrongly shows in the upper bits.
        if (c.left != LEAVES_NOTHING) dcbb_op(m, QNL_OP_LETNP);
    }
    dcbb_op(m, QNL_OP_END);
    ASSERT_TRUE(load(p));
    run();
    for (int i = 0; i < n; i++) {
        const var_case &c = var_cases[i];
        // Built ahead because the check of the variable and the check of the result share it.
        std::string what = std::string("case ") + std::to_string(i) + ": " + qnl_mod_name(c.mod) + " " +
                           qnl_opcode_get(c.op)->name;
        // Checked in every case, whatever was left on the stack, so damage to the neighbouring
        // bytes is caught for loads as well as stores.
        EXPECT_EQ((uint32_t)global("VARS", i), c.after) << what;
        if (c.left == LEAVES_POINTER) {
            // The pointer left must be the very one pushed. The host address of the variable is
            // turned into its script form, because that is what a stack word holds. A
            // LEAVES_NOTHING case has no check here, its RES word never being written.
            EXPECT_EQ((uint32_t)global("RES", i), qnl_ptr_to_sp(globaldata + vars + 4 * i)) << what;
        } else if (c.left == LEAVES_VALUE) {
            EXPECT_EQ(global("RES", i), c.value) << what;
        }
    }
}

// The program text is generated: 4 direct loads, one GET_REMOTE and one GET_REMOTE_PUBLIC, each
// under 7 modifiers, make 42 results. They must fit in res[64], so raise that size when adding
// areas or modifiers.
TEST_F(Vm, LoadsFromEveryAreaAtEveryWidth)
{
    // The same bytes in the private, public, local, global and remote areas,
    // read at every width; each load leaves its value in res.
    std::string text = R"(
.local INT lvar = 0x80FF8080
.global INT gvar = 0x80FF8080
.global INT res[64]
.global INT n
.proc MAIN
    .private INT pvar = 0x80FF8080
    .public INT uvar = 0x80FF8080
)";
    // The order here must match expect below, which is picked by the load's number modulo 7.
    const char *mods[] = {"", "FLOAT", "UNSIGNED", "SHORT", "WORD", "CHAR", "BYTE"};
    const char *loads[] = {"GET_PRIVATE pvar", "GET_PUBLIC uvar", "GET_LOCAL lvar", "GET_GLOBAL gvar"};
    int k = 0;
    // Modifiers vary fastest, so a failing load number can be decoded: load 24 is 24 / 7 = 3,
    // GET_GLOBAL, and 24 % 7 = 3, SHORT.
    for (const char *ld : loads)
        for (const char *mod : mods)
            text += "    GLOBAL res[" + std::to_string(k++) + "]\n    " + mod + " " + ld + "\n    LETNP\n";
    // The process passes its own id, so the remote load reads its own lvar and must give the same
    // values as GET_LOCAL. The modifier stands before GET_REMOTE only; the id itself is loaded
    // whole.
    for (const char *mod : mods)
        text += "    GLOBAL res[" + std::to_string(k++) + "]\n    GET_LOCAL id\n    " + mod +
                " GET_REMOTE lvar\n    LETNP\n";
    // The public variable is named through its procedure, MAIN::uvar, and is again read from the
    // running process itself.
    for (const char *mod : mods)
        text += "    GLOBAL res[" + std::to_string(k++) + "]\n    GET_LOCAL id\n    " + mod +
                " GET_REMOTE_PUBLIC MAIN::uvar\n    LETNP\n";
    text += "    END\n.end\n";
    ASSERT_TRUE(load_asm(text));
    run();
    // The low half of 0x80FF8080 is 0x8080, which is 0x8080 - 0x10000 = -32640 when signed; the
    // low byte 0x80 is -0x80 when signed. The first three modifiers take all 32 bits unchanged,
    // FLOAT included, since a load does not convert.
    const int32_t expect[] = {
        (int32_t)0x80FF8080, (int32_t)0x80FF8080, (int32_t)0x80FF8080, -32640, 0x8080, -0x80, 0x80};
    for (int i = 0; i < k; i++)
        EXPECT_EQ(global("RES", i), expect[i % 7]) << "load " << i;
}

// Each instruction stores the address it pushes, and the test compares it with the address the
// runtime itself holds for that area. That needs the process to be alive still after the run,
// hence the FRAME before END.
TEST_F(Vm, AddressesOfEveryAreaPointAtTheirBytes)
{
    ASSERT_TRUE(load_asm(R"(
.local INT lvar
.global INT res[6]
.proc MAIN
    .private INT pvar
    .public INT uvar
    GLOBAL res[0]
    PRIVATE pvar
    LETNP
    GLOBAL res[1]
    PUBLIC uvar
    LETNP
    GLOBAL res[2]
    LOCAL lvar
    LETNP
    GLOBAL res[3]
    GLOBAL res[5]
    LETNP
    GLOBAL res[4]
    GET_LOCAL id
    REMOTE lvar
    LETNP
    GLOBAL res[5]
    GET_LOCAL id
    REMOTE_PUBLIC MAIN::uvar
    LETNP
    PUSH 100
    FRAME
    END
.end
)"));
    // Stops the run after one frame, while MAIN waits at its FRAME. If it went on to END, the
    // instance and the areas compared below would be gone. It has to be set before run().
    vmt::exit_after = 1;
    run();
    EXPECT_EQ(vmt::frames, 1);
    INSTANCE *main = first_instance;
    // Fatal, unlike the checks below, because they read through main.
    ASSERT_NE(main, nullptr);
    // pvar is the only private, so its address is the start of the private area; the same holds
    // for uvar in the public area.
    EXPECT_EQ((uint32_t)global("RES", 0), qnl_ptr_to_sp(main->pridata));
    EXPECT_EQ((uint32_t)global("RES", 1), qnl_ptr_to_sp(main->pubdata));
    // res[3] got the address of res[5], which is 5 * 4 = 20 bytes into the array. That res[5] is
    // itself overwritten later does not matter, as only its address is compared.
    EXPECT_EQ((uint32_t)global("RES", 3), qnl_ptr_to_sp(globaldata + global_offset("RES") + 20));
    // LOCAL and REMOTE on the process's own id must agree. The two are compared with each other,
    // so the test does not depend on where lvar lies in the local area, which also holds id.
    EXPECT_EQ(global("RES", 2), global("RES", 4));
    EXPECT_EQ((uint32_t)global("RES", 5), qnl_ptr_to_sp(main->pubdata));
}

} // namespace
