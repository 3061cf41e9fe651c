// Character tables shared by the string functions, the tokenizers, the
// keyboard and the text code: classification bits, case maps that drop the
// accents of Latin-1 letters, and the DOS / Windows code-page conversions.
#pragma once

#include <array>

// c_type bits.
enum {
    QNL_CT_LETTER = 0x01,
    QNL_CT_DIGIT = 0x02,
    QNL_CT_IDCHAR = 0x04,  // letter, digit or "_"
    QNL_CT_IDSTART = 0x08, // letter or "_"
    QNL_CT_SPACE = 0x10,   // space, tab, line feed, carriage return
    QNL_CT_HEX = 0x20,     // 0-9, A-F, a-f
};

// Indexed by an unsigned byte; filled by init_c_type.
using qnl_char_table = std::array<unsigned char, 256>;

extern qnl_char_table c_type;
extern qnl_char_table c_upper;
extern qnl_char_table c_lower;

// Fixed conversion tables (identity below 0x80).
extern const qnl_char_table dos_to_win;
extern const qnl_char_table win_to_dos;

// Builds c_type, c_upper and c_lower; may be called again.
void init_c_type(void);

// win_to_dos of the low 8 bits of c.
int convert(int c);
