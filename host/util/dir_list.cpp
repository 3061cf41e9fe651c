/*
 * Every directory call here reports failure: opening and names give null, reading gives false and
 * closing gives -1.
 */
#include "host/util/dir_list.h"

void dirent_vfs_init(const struct retro_vfs_interface_info *info)
{}

RDIR * retro_opendir_include_hidden(const char *path, bool include_hidden)
{ return nullptr; }

bool retro_readdir(RDIR *dir)
{ return false; }

const char * retro_dirent_get_name(RDIR *dir)
{ return nullptr; }

bool retro_dirent_is_dir(RDIR *dir)
{ return false; }

int retro_closedir(RDIR *dir)
{ return -1; }
