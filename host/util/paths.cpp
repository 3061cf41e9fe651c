/*
 * Path queries answer false, null or -1 whatever the path, and the calls without a result leave
 * the caller's string as it was. fill_pathname_join_special gives false without writing to out.
 */
#include "host/util/paths.h"

void path_vfs_init(const struct retro_vfs_interface_info *info)
{}

bool path_is_absolute(const char *path)
{ return false; }

const char * find_last_slash(const char *path)
{ return nullptr; }

const char * path_basename(const char *path)
{ return nullptr; }

void path_basedir(char *path, size_t size)
{}

bool path_is_directory(const char *path)
{ return false; }

int32_t path_get_size(const char *path)
{ return -1; }

bool path_mkdir(const char *dir)
{ return false; }

bool fill_pathname_join_special(char *out, const char *base, const char *name, size_t size)
{ return false; }

void string_to_lower(char *s)
{}

void string_replace_all_chars(char *s, char find, char replace)
{}

char * strldup(const char *s, size_t n)
{ return nullptr; }
