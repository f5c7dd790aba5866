/*
 * What the file-system client core needs of the platform, one form per
 * build: the calling task's identity (the interruption record of an
 * operation), whether that task has an important signal pending (hang-up,
 * interrupt, quit, kill, terminate), the caller's administrator capability,
 * an uninterruptible sleep and the platform's status-to-errno mapping.
 * The kernel form (orv_kernel_fs_client_sys.cc) asks the running task; the
 * user form (orv_posix_fs_client_sys.cc) has no task to watch: its records
 * name no process, so nothing interrupts.
 */
#pragma once

#include "common/orv_types.h"

/* The interruption record of an operation: the task that began it (null:
 * nothing to watch), its pid, flags (bit 0: signals must not interrupt;
 * bits 2 to 5: the pages pinned while the task's signal state is read) and
 * its pid namespace. Laid out as the kernel layer's own record. */
typedef struct orv_eintr_s {
    void *proc;
    orv_uint32_t pid;
    orv_uint32_t flags;
    void *pid_ns;
} orv_eintr_t;
static_assert(sizeof(orv_eintr_t) == 24);

enum : orv_uint32_t {
    ORV_EINTR_FLAG_NOINTR = 0x1, /* signals must not interrupt the operation */
};

/* Fills *out from the calling task (flags 0). */
void orv_fs_client_sys_eintr_fill(orv_eintr_t *out);
/* The calling task's pid. */
orv_uint32_t orv_fs_client_sys_current_pid(void);

/* Pins the task's signal state (pages of the kernel's kind); false when it
 * cannot be pinned (no task, or the task is gone). Every successful pin is
 * released by orv_fs_client_sys_eintr_unpin. */
orv_bool_t orv_fs_client_sys_eintr_pin(orv_eintr_t *eintr, void *pages[4]);
void orv_fs_client_sys_eintr_unpin(orv_eintr_t *eintr, void *pages[4]);
/* Whether the pinned task has an important signal pending. */
orv_bool_t orv_fs_client_sys_eintr_impsig(orv_eintr_t *eintr);
/* The task's first pending signal (-1: none) and its command name (never
 * null). */
int orv_fs_client_sys_eintr_pending_signal(orv_eintr_t *eintr);
const char *orv_fs_client_sys_eintr_comm(orv_eintr_t *eintr);

/* Whether the caller holds the administrator capability. */
orv_bool_t orv_fs_client_sys_caller_is_admin(void);
/* The platform's measured memory-sizing record (the user build has none:
 * all zero). */
typedef struct orv_mem_sizing_measured_kernel_s orv_mem_sizing_measured_kernel_t;
void orv_fs_client_sys_mem_sizing_measured(orv_mem_sizing_measured_kernel_t *out);
/* The platform's mapping of a status to a positive errno. */
int orv_fs_client_sys_status_to_errno(orv_status_t status);

/* The data path's cache unit (a page of 4096 bytes in the module, 128 bytes
 * of the user-space cache data in the user build) and the address of a
 * cache unit's first byte. */
orv_uint64_t orv_fs_client_sys_cache_unit(void);
void *orv_fs_client_sys_cache_data_address(void *cache_data);
/* The user build's data cache, once installed, names a unit's bytes and
 * hears of the bytes a caller wrote into it (null: a handle is its own
 * bytes and nothing is noted). The module build has no such hooks. */
typedef struct orv_fs_client_sys_cache_hooks_s {
    void *(*address)(void *cache_data);
    void (*written)(void *cache_data, orv_uint64_t in_unit, orv_uint64_t length);
} orv_fs_client_sys_cache_hooks_t;
void orv_fs_client_sys_set_cache_hooks(const orv_fs_client_sys_cache_hooks_t *hooks);

/* Copies between a cache unit (from byte in_unit on) and the caller's
 * buffer descriptor (the module's memio transaction; in the user build an
 * orv_fs_client_sys_memio_t) at req_offset of the request: 0 with *copied
 * the bytes moved, or the failure (6714: a bad caller address). Writing
 * into the cache records the written range as dirty in the unit. */
orv_status_t orv_fs_client_sys_copy_cache_to_caller(void *cache_data, orv_uint64_t in_unit, void *memio,
                                                    orv_uint64_t req_offset, orv_uint64_t length,
                                                    orv_uint64_t *copied);
orv_status_t orv_fs_client_sys_copy_caller_to_cache(void *memio, orv_uint64_t req_offset, void *cache_data,
                                                    orv_uint64_t in_unit, orv_uint64_t length, orv_uint64_t *copied);
/* The user build's caller buffer: one flat buffer of length bytes, whose
 * first position bytes were transferred already. */
typedef struct orv_fs_client_sys_memio_s {
    void *buffer;
    orv_uint64_t length;
    orv_uint64_t position;
} orv_fs_client_sys_memio_t;
