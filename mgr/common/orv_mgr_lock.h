/*
 * The manager runtime's locks: one lock per manager type (in that type's
 * hash table), the operations lock guarding the type registry with a
 * record of its holder, and the helper mutex through which a thread
 * sleeps on a unit's or operation's condition while giving up its type
 * lock.
 *
 * Order: at most two type locks at once, lower type first, or all types
 * ascending; a type lock is never held while taking the operations lock,
 * nor the reverse. A failed lock call reports itself and panics.
 */
#pragma once

#include "common/orv_mgr_parse.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"

extern orv_mutex_t orv_mgr_ops_mutex;
extern orv_mutex_t orv_mgr_hash_lock_cond_helper_mutex;
/* The holder of orv_mgr_ops_mutex while held (under it), and the last one. */
extern const char *orv_mgr_ops_lock_holder_file;
extern int orv_mgr_ops_lock_holder_line;
extern const char *orv_mgr_ops_lock_prev_holder_file;
extern int orv_mgr_ops_lock_prev_holder_line;

/* Type locks: type at most 31 (asserted). lock2 takes the lower first
 * (one lock when equal); unlock2 releases the higher first. */
void orv_mgr_type_lock(const char *file, int line, orv_mgr_type_t type);
void orv_mgr_type_unlock(const char *file, int line, orv_mgr_type_t type);
void orv_mgr_type_lock2(orv_mgr_type_t type_1, orv_mgr_type_t type_2);
void orv_mgr_type_unlock2(orv_mgr_type_t type_1, orv_mgr_type_t type_2);
void orv_mgr_type_lock_all(void);
void orv_mgr_type_unlock_all(void);
/* Sleeps on cond with the type lock given up; holds it again on return. */
void orv_mgr_type_cond_wait(const char *file, int line, orv_mgr_type_t type, orv_cond_t *cond);
void orv_mgr_type_cond_signal(orv_mgr_type_t type, orv_cond_t *cond);
void orv_mgr_type_cond_broadcast(orv_mgr_type_t type, orv_cond_t *cond);

void orv_mgr_ops_lock(const char *file, int line);
void orv_mgr_ops_unlock(void);
/* Caller holds the operations lock; the holder record survives the wait. */
void orv_mgr_ops_cond_wait(const char *file, int line, orv_cond_t *cond);
void orv_mgr_ops_cond_broadcast(orv_cond_t *cond);

#define orv_mgr_type_lock_here(type) orv_mgr_type_lock(ORV_FILE_LINE, (type))
#define orv_mgr_type_unlock_here(type) orv_mgr_type_unlock(ORV_FILE_LINE, (type))
#define orv_mgr_ops_lock_here() orv_mgr_ops_lock(ORV_FILE_LINE)

/* A hook for tests of the lock order: called with each type as its lock
 * is taken (null: nothing). */
extern void (*orv_mgr_type_lock_observer)(orv_mgr_type_t type);
