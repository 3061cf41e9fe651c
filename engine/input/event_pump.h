// Event pump (libsdlhandler): once per frame, before the input libraries
// read the media library's event queue, the events the previous frame left
// are thrown away and fresh ones are pumped from the drivers.
#pragma once

#include "runtime/sysprocs.h"

extern HANDLER_HOOK libsdlhandler_handler_hooks[];

// Starts the media library's event-thread subsystem unless it runs.
void libsdlhandler_module_initialize(void);
// Stops it when it runs.
void libsdlhandler_module_finalize(void);
// The library's row of the module table.
extern const DL_MODULE libsdlhandler_module;
// The frame hook (priority 5000): empties the queue, then pumps the drivers.
void dump_new_events(void);
