/*
 * The permission cache: per orvnode and requester (the credentials
 * record's unique id), the permission bits the file manager granted, so
 * access checks are answered locally. The first requester of a node uses
 * its inline slot; others get 40-byte chain entries, charged against a
 * budget and evicted oldest first. A miss asks the coherence engine.
 *
 * Invariants:
 * - orv_fs_client_perm_lru_lock comes before a node's spin lock; it guards
 *   every node's chain, the LRU chain and orv_fs_client_perm_memory. The
 *   inline slot and the chain head change under both locks.
 * - A requester has at most one record per node: an insert updates it in
 *   place, so newer grants and revocations replace older ones.
 */
#pragma once

#include "common/orv_list_dl.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_perm_stats_wire.h"

typedef struct orv_fs_client_perm_s orv_fs_client_perm_t;
struct orv_fs_client_perm_s {
    orv_uint32_t requester;
    orv_uint32_t bits;
    orv_fs_client_perm_t *next;
    /* The previous entry, or the node's inline slot (whose perm_link.next
     * sits where an entry's next does). */
    orv_fs_client_perm_t *prev;
    orv_list_dl_t lru_link; /* on the freelist: its link */
};

enum : orv_uint32_t {
    ORV_FS_CLIENT_PERM_ENTRY_BYTES = 40,
    ORV_FS_CLIENT_PERM_ENTRIES_MAX = 2048,
    ORV_FS_CLIENT_PERM_ENTRIES_START = 16,
    ORV_FS_CLIENT_PERM_EVICT_QUANTA = 4000,
    ORV_FS_CLIENT_PERM_SNAPSHOT_ROOT_BITS = 3,
    ORV_FS_CLIENT_PERM_DELETE_CHILD = 0x20,
    ORV_FS_CLIENT_PERM_DELETE_CHILD_ANY = 0x8000,
};

extern orv_mutex_t orv_fs_client_perm_lru_lock;
extern orv_list_dl_holder_t orv_fs_client_perm_lru_chain;
extern orv_fs_client_perm_memory_t orv_fs_client_perm_memory;
/* The chain entries' byte budget, copied into dynamic_limit at start (the
 * platform's pre-initialisation sets it). */
extern orv_uint32_t orv_fs_client_perm_memory_limit;

/* 0 when every wanted bit is granted (or nothing is wanted), 6713 when one
 * is missing, or the failure of the file-manager request; out_perms (may
 * be null) gets the granted bits. */
orv_status_t _orv_fs_client_perm_check(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                       orv_uint32_t wanted, orv_uint32_t *out_perms, const char *file, int line);
#define orv_fs_client_perm_check(n, u, w, o) _orv_fs_client_perm_check((n), (u), (w), (o), ORV_FILE_LINE)
/* The check before an entry of dir is removed. */
orv_status_t orv_fs_client_perm_unlink_perm_check(orv_fs_client_cache_orvnode_t *dir, orv_sec_ucreds_t *ucreds,
                                                  orv_uint32_t *out_perms);
/* Records *perms for the requester: 0, or 5. */
orv_status_t orv_fs_client_perm_insert(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                       const orv_uint32_t *perms);
/* The same for bits a reply with serial brought: nothing is recorded (0)
 * when the node's callback has taken in a newer serial since (a break
 * that dropped the permissions after the reply was made). */
orv_status_t orv_fs_client_perm_insert_reply(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                             const orv_uint32_t *perms, const orv_fm_reply_serial_t *serial);
void orv_fs_client_perm_dealloc(orv_fs_client_cache_orvnode_t *node);

void orv_fs_client_perm_memory_t_p_printk(const char *prefix, const orv_fs_client_perm_memory_t *rec);
void orv_fs_client_perm_memory_t_zero(void *record, size_t size);

orv_status_t orv_fs_client_perm_init(void);
void orv_fs_client_perm_shutdown(void);
void orv_fs_client_perm_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_perm_check_initted(void);
orv_status_t orv_fs_client_perm_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_perm_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_perm_real_init(void);
void orv_fs_client_perm_real_shutdown(void);
