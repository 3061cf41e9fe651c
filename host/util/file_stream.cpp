/*
 * Each call gives a fixed result and uses none of its arguments: rfopen and rfgets give null, the
 * other calls with a result give -1. As size_t, the -1 of rfread and rfwrite arrives as the
 * largest value, not as zero.
 */
#include "host/util/file_stream.h"

void filestream_vfs_init(const struct retro_vfs_interface_info *info)
{}

FILESTREAM * rfopen(const char *path, const char *mode)
{ return nullptr; }

int rfclose(FILESTREAM *stream)
{ return -1; }

size_t rfread(void *buffer, size_t size, size_t count, FILESTREAM *stream)
{ return -1; }

size_t rfwrite(const void *buffer, size_t size, size_t count, FILESTREAM *stream)
{ return -1; }

int rfseek(FILESTREAM *stream, int64_t offset, int whence)
{ return -1; }

int64_t rftell(FILESTREAM *stream)
{ return -1; }

int64_t rfsize(FILESTREAM *stream)
{ return -1; }

int rfeof(FILESTREAM *stream)
{ return -1; }

char * rfgets(char *buffer, int n, FILESTREAM *stream)
{ return nullptr; }

int rfflush(FILESTREAM *stream)
{ return -1; }

int filestream_delete(const char *path)
{ return -1; }

int filestream_rename(const char *old_path, const char *new_path)
{ return -1; }
