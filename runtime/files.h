// Runtime file layer: the one file interface of the runtime and the script
// modules. A game file is opened by name and read or written whether it is a
// plain file, a gzip-compressed file or an entry packed inside the compiled
// program. Names are game paths (the host file layer resolves them).
//
// Open modes are C-library mode strings ("r", "w", "a", "+", "b") with two
// additions: a "0" anywhere turns gzip decoding and encoding off, and for
// writing the last decimal digit is the gzip level (6 when none). Without
// "0", gzip-compressed files read transparently and written files are
// gzip-compressed.
#pragma once

#include <cstdint>

struct FILESTREAM;
struct GZ_LIBRETRO_FILE;

#define QNL_FILE_NAME_MAX 4096 // name fields, terminator included
#define QNL_MAX_PATHS 128      // search directory slots, the last one stays null

enum {
    QNL_FILE_PACKED = 1, // entry packed inside the compiled program
    QNL_FILE_PLAIN = 2,
    QNL_FILE_GZIP = 3,
};

struct FILE_HANDLE {
    int32_t type;
    FILESTREAM *fp;       // plain file, or the container of a packed entry
    GZ_LIBRETRO_FILE *gz; // gzip stream
    int32_t xfile;        // packed entry: row of x_file
    int32_t short_read;   // gzip: last read came back short or last write failed
    char name[QNL_FILE_NAME_MAX];
    int64_t pos; // packed entry: absolute position in the container
    int32_t eof; // packed entry: a transfer met the entry's end
};

// One file packed inside the compiled program.
struct XFILE {
    char *stubname; // path of the container
    char *name;     // entry name, '\' turned into '/'
    int32_t offset; // first byte in the container
    int32_t size;
    FILESTREAM *fp; // container stream at registration (not read)
};

extern XFILE *x_file;
extern int x_files_count;
extern int x_files_allocated;

// Search directories, each ending in "/", null after the last.
extern char *possible_paths[QNL_MAX_PATHS];
// Open handles (approximate while background loads run).
extern int opened_files;

// Tries, in order, stopping at the first that opens: the name (gzip, then
// plain); for read-only binary modes a packed entry of that exact name; the
// file name inside a folder named after its extension; the file name in
// each search directory. Null when nothing opens or the name is too long.
FILE_HANDLE *file_open(const char *name, const char *mode);
void file_close(FILE_HANDLE *fp); // null is ignored
// 1 when the name opens with "rb0".
int file_exists(const char *name);

// Whole-file writes. file_create opens, for a writing mode, a new file
// beside the one file_open would write (same folder, same checks, under a
// name listings skip); the target is left as it is until file_commit
// flushes the new file to the disk (a piece at a time, the work counted,
// then the last sync waited for in counted looks: a stop fails it) and
// renames it over the target (1), or fails and removes it (0).
// file_discard closes and removes it. Both take only handles from
// file_create, and free them.
FILE_HANDLE *file_create(const char *name, const char *mode);
int file_commit(FILE_HANDLE *fp);
void file_discard(FILE_HANDLE *fp);

// Appends a search directory ('\' turned into '/', "/" appended); null and
// empty are ignored. 1 added, 0 refused (list full or name too long).
int file_addp(const char *dir);

// Makes room for count packed entries (replacing any earlier table);
// 1 on success, 0 when the table cannot be allocated.
int xfile_init(int count);
// Registers a packed entry of the container fp at the absolute offset.
// 1 added, 0 refused: table full, bad offset or size, names missing or too
// long, or out of memory.
int file_add_xfile(FILE_HANDLE *fp, const char *stubname, int32_t offset, const char *name, int32_t size);

// The host layer's results: 0 or -1.
int file_remove(const char *name);
int file_move(const char *old_name, const char *new_name);
// qnl_strdup copy of the name made absolute against the game's current
// directory; null when it cannot be resolved.
char *getfullpath(const char *name);
// Always null.
char *whereis(const char *name);

// Bytes read, never negative.
int file_read(FILE_HANDLE *fp, void *buffer, int len);
// Bytes written; a gzip stream gives len when all was accepted, else 0.
int file_write(FILE_HANDLE *fp, const void *buffer, int len);
// One line up to a line feed (kept) or len - 1 bytes, terminated; the
// string length, 0 with an empty buffer at the end of the file.
int file_gets(FILE_HANDLE *fp, char *buffer, int len);
// Writes the text without terminator or line end.
int file_puts(FILE_HANDLE *fp, const char *text);
// Quoted lines: one logical line with '\' written as "\\" and a line feed
// as "\n", cut into physical lines of about 1000 bytes ending in "\" and a
// line feed, the last one ending in a line feed. file_qgets reads one
// physical line and decodes it; a continued line comes back ending in a
// line feed.
int file_qgets(FILE_HANDLE *fp, char *buffer, int len);
int file_qputs(FILE_HANDLE *fp, const char *text);

int64_t file_size(FILE_HANDLE *fp);
int64_t file_pos(FILE_HANDLE *fp);
int file_eof(FILE_HANDLE *fp);
// whence 0 set, 1 current, 2 end. Gzip streams accept only whence 0 and
// give the offset or -1; plain files give the host's 0 or -1; packed
// entries clamp the target to the entry and give it.
int file_seek(FILE_HANDLE *fp, int32_t offset, int whence);
void file_rewind(FILE_HANDLE *fp);
int file_flush(FILE_HANDLE *fp);

// Little-endian values. The single forms give what file_read / file_write
// give (bytes); the array forms give whole elements transferred.
int file_writeSint8(FILE_HANDLE *fp, const int8_t *buffer);
int file_writeUint8(FILE_HANDLE *fp, const uint8_t *buffer);
int file_writeSint16(FILE_HANDLE *fp, const int16_t *buffer);
int file_writeUint16(FILE_HANDLE *fp, const uint16_t *buffer);
int file_writeSint32(FILE_HANDLE *fp, const int32_t *buffer);
int file_writeUint32(FILE_HANDLE *fp, const uint32_t *buffer);
int file_readSint8(FILE_HANDLE *fp, int8_t *buffer);
int file_readUint8(FILE_HANDLE *fp, uint8_t *buffer);
int file_readSint16(FILE_HANDLE *fp, int16_t *buffer);
int file_readUint16(FILE_HANDLE *fp, uint16_t *buffer);
int file_readSint32(FILE_HANDLE *fp, int32_t *buffer);
int file_readUint32(FILE_HANDLE *fp, uint32_t *buffer);

int file_writeSint8A(FILE_HANDLE *fp, const int8_t *buffer, int n);
int file_writeUint8A(FILE_HANDLE *fp, const uint8_t *buffer, int n);
int file_writeSint16A(FILE_HANDLE *fp, const int16_t *buffer, int n);
int file_writeUint16A(FILE_HANDLE *fp, const uint16_t *buffer, int n);
int file_writeSint32A(FILE_HANDLE *fp, const int32_t *buffer, int n);
int file_writeUint32A(FILE_HANDLE *fp, const uint32_t *buffer, int n);
int file_readSint8A(FILE_HANDLE *fp, int8_t *buffer, int n);
int file_readUint8A(FILE_HANDLE *fp, uint8_t *buffer, int n);
int file_readSint16A(FILE_HANDLE *fp, int16_t *buffer, int n);
int file_readUint16A(FILE_HANDLE *fp, uint16_t *buffer, int n);
int file_readSint32A(FILE_HANDLE *fp, int32_t *buffer, int n);
int file_readUint32A(FILE_HANDLE *fp, uint32_t *buffer, int n);
