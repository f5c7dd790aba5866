/*
 * The global RPC lock: one mutex per process that serialises bindings,
 * requests, transport tables, the reply cache and timer-wheel processing.
 * It is not recursive in user space; whoever holds it never calls out to
 * user code. The holder's file and line are recorded for diagnosis.
 */
#pragma once

#include "common/orv_thread.h"
#include "common/orv_types.h"

typedef orv_mutex_t orv_rpc_lock_t;

extern orv_rpc_lock_t orv_rpc_mutex;
extern const char *orv_rpc_mutex_file_current;
extern int orv_rpc_mutex_line_current;
extern const char *orv_rpc_mutex_file_prev;
extern int orv_rpc_mutex_line_prev;

void _orv_rpc_lock(const char *file, int line);
void _orv_rpc_unlock(const char *file, int line);
#define orv_rpc_lock() _orv_rpc_lock(ORV_FILE_LINE)
#define orv_rpc_unlock() _orv_rpc_unlock(ORV_FILE_LINE)

/* Counted: the first call creates the mutex, the matching last
 * orv_rpc_lock_shutdown destroys it. */
orv_status_t orv_rpc_lock_init(void);
void orv_rpc_lock_shutdown(void);
