/*
 * Defines the host file interface with fixed answers: no function here touches a file, its
 * arguments or the globals. Functions that return a pointer give null, those that return a number
 * give -1, can_create_new_file gives false, and the rest have empty bodies.
 */
#include "host/fs/hostfs.h"

const char qnl_dir_root[] = "/fake_root_dir/";
// Length of the text above without its terminating zero; the two must change together.
const size_t qnl_dir_root_len = 15;
// Static storage starts this pointer as null, the length below as 0 and the flag as false.
char *retro_dir_root;
size_t retro_dir_root_len;
bool case_insensitive_io;

void init_filesystem(const char *content_path, const char *save_dir, const struct retro_vfs_interface_info *vfs, bool case_insensitive)
{}

void cleanup_filesystem(void)
{}

const char * get_content_basename(void)
{ return nullptr; }

const char * resolve_qnl_path(const char *path)
{ return nullptr; }

// *status is not written, so a caller that reads it must set it beforehand.
const char * to_retro_path(const char *path, bool create, int *status)
{ return nullptr; }

FILESTREAM * fopen_libretro(const char *path, const char *mode)
{ return nullptr; }

int fclose_libretro(FILESTREAM *stream)
{ return -1; }

// Non-zero counts as true, so a loop that reads until the end of the file stops at its first test.
int feof_libretro(FILESTREAM *stream)
{ return -1; }

int fflush_libretro(FILESTREAM *stream)
{ return -1; }

size_t fread_libretro(void *buffer, size_t size, size_t count, FILESTREAM *stream)
{ return -1; }

size_t fwrite_libretro(const void *buffer, size_t size, size_t count, FILESTREAM *stream)
{ return -1; }

int fseek_libretro(FILESTREAM *stream, int64_t offset, int whence)
{ return -1; }

int64_t ftell_libretro(FILESTREAM *stream)
{ return -1; }

// The buffer stays untouched on this null return, so its contents must not be taken for a line.
char * fgets_libretro(char *buffer, int n, FILESTREAM *stream)
{ return nullptr; }

int remove_libretro(const char *path)
{ return -1; }

int unlink_libretro(const char *path)
{ return -1; }

int rmdir_libretro(const char *path)
{ return -1; }

int rename_libretro(const char *old_path, const char *new_path)
{ return -1; }

int mkdir_libretro(const char *path)
{ return -1; }

int chdir_libretro(const char *path)
{ return -1; }

const char * get_current_dir_libretro(void)
{ return nullptr; }

void add_filename_to_cache(const char *host_path)
{}

void remove_from_filename_cache(const char *host_path)
{}

void create_file_map(const char *root, const char *rel, char *buffer)
{}

bool can_create_new_file(const char *mode)
{ return false; }

int diropen_libretro(DIR_HANDLE *handle)
{ return -1; }

int dirread_libretro(DIR_HANDLE *handle)
{ return -1; }

void dirclose_libretro(DIR_HANDLE *handle)
{}

GZ_LIBRETRO_FILE * gzopen_libretro(const char *path, const char *mode)
{ return nullptr; }

int gzclose_libretro(GZ_LIBRETRO_FILE *gz)
{ return -1; }

int gzread_libretro(GZ_LIBRETRO_FILE *gz, void *buffer, unsigned len)
{ return -1; }

int gzwrite_libretro(GZ_LIBRETRO_FILE *gz, const void *data, unsigned len)
{ return -1; }

// As with feof_libretro, -1 tests as true and reads as the end of the data.
int gzeof_libretro(GZ_LIBRETRO_FILE *gz)
{ return -1; }

int64_t gztell_libretro(GZ_LIBRETRO_FILE *gz)
{ return -1; }

int64_t gzseek_libretro(GZ_LIBRETRO_FILE *gz, int64_t offset, int whence)
{ return -1; }

int64_t gzrewind_libretro(GZ_LIBRETRO_FILE *gz)
{ return -1; }

char * gzgets_libretro(GZ_LIBRETRO_FILE *gz, char *buffer, int len)
{ return nullptr; }
