// Shared parts of mod_proc: its locals, the alive test and the lookups of
// targets by id or type.
#pragma once

#include <cstdint>

#include "runtime/instances.h"
#include "runtime/sysprocs.h"

// Process locals.
#define MOD_PROC_LOCALS(X)                                                                                   \
    X(PL_ID, "id")                                                                                           \
    X(PL_PROCESS_TYPE, "reserved.process_type")                                                              \
    X(PL_STATUS, "reserved.status")                                                                          \
    X(PL_ID_SCAN, "mod_proc_reserved.id_scan")                                                               \
    X(PL_TYPE_SCAN, "mod_proc_reserved.type_scan")                                                           \
    X(PL_CONTEXT, "mod_proc_reserved.context")                                                               \
    X(PL_SIGNAL_ACTION, "mod_proc_reserved.signal_action")
enum { MOD_PROC_LOCALS(QNL_VAR_ID) PL_COUNT };

extern VAR_FIXUP proc_locals_fixup[PL_COUNT + 1];

// A module local of an instance; null when the program lacks it.
int32_t *proc_local(INSTANCE *i, int row);
// The signal-ignore bits of an instance (0 when the program has none).
int32_t proc_signal_action(INSTANCE *i);

// Running, sleeping or frozen, waiting or not.
inline bool proc_alive(INSTANCE *i)
{
    return (instance_local(i, LOC_STATUS) & ~(STATUS_WAITING_MASK | STATUS_KILLED)) != 0;
}

// Targets from this value up are process ids; 0 is "all", the rest types.
constexpr int32_t PROC_FIRST_ID = FIRST_INSTANCE_ID;

// Script functions.
int32_t proc_get_id(INSTANCE *my, int32_t type);
int32_t proc_get_status(int32_t id);
int32_t proc_exists(int32_t what);
int32_t proc_signal(INSTANCE *my, int32_t target, int32_t signal);
int32_t proc_signal_action_self(INSTANCE *my, int32_t signal, int32_t action);
int32_t proc_signal_action_of(INSTANCE *my, int32_t target, int32_t signal, int32_t action);
int32_t proc_let_me_alone(INSTANCE *my);

// Pre-execute hook: a scan lasts until the process's next frame.
void proc_reset_scans(INSTANCE *i);
