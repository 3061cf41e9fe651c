#include "runtime/string_table.h"

char **string_ptr = nullptr;
uint32_t *string_uct = nullptr;
uint32_t *string_bmp = nullptr;
int string_allocated = 0;
int string_reserved = 0;
int string_last_id = 0;
char *string_mem = nullptr;

void quenlo_internal_string_init(void) {}
void string_alloc(int n) {}
int string_load_static(const uint8_t *offsets, int n, const char *text, int size) { return 0; }
int string_getid(void) { return 0; }
bool string_valid(int id) { return false; }
int string_new(const char *text) { return 0; }
int string_newa(const char *buf, unsigned n) { return 0; }
const char *string_get(int id) { return ""; }
void string_use(int id) {}
void string_discard(int id) {}
int string_concat(int id, const char *text) { return id; }
int string_add(int a, int b) { return 0; }
int string_comp(int a, int b) { return 0; }
int string_casecmp(int a, int b) { return 0; }
int string_char(int id, int pos) { return 0; }
int string_substr(int id, int start, int count) { return 0; }
int string_find(int haystack, int needle, int start) { return -1; }
int string_ucase(int id) { return 0; }
int string_lcase(int id) { return 0; }
int string_strip(int id) { return 0; }
int string_pad(int id, int width, int right) { return 0; }
int string_itoa(int32_t v) { return 0; }
int string_uitoa(uint32_t v) { return 0; }
int string_ptoa(uint32_t v) { return 0; }
int string_ftoa(float v) { return 0; }
int string_format(int decimals, char dec, char sep, double x) { return 0; }
void string_dump(string_print_fn print) {}
char *_string_ntoa(char *buf, int32_t v) { return buf; }
char *_string_utoa(char *buf, uint32_t v) { return buf; }
char *_string_ptoa(char *buf, uint32_t v) { return buf; }
