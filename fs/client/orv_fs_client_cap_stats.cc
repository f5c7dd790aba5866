/* Capability statistics (printers, clears, the statistics peers) and the
 * two per-orvnode dumps: one 256-byte record per capability, and the
 * chosen capability's map ten components to a record. */
#include <cstring>

#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_sys_copyinout.h"
#include "fs/client/orv_fs_client_cap.h"
#include "fs/client/orv_fs_client_cap_dump.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_stats.h"

/* ---- printers and clears --------------------------------------------------------- */

void orv_fs_client_cap_memory_t_p_printk(const char *prefix, const orv_fs_client_cap_memory_t *rec)
{
    orv_fs_client_cap_memory_t_log(ORV_LOG_WARNING, 0, prefix, rec);
}

void orv_fs_client_cap_opstats_t_p_printk(const char *prefix, const orv_fs_client_cap_opstats_t *rec)
{
    orv_fs_client_cap_opstats_t_log(ORV_LOG_WARNING, 0, prefix, rec);
}

void _orv_fs_client_cap_memory_clear_counters(void)
{
    // The new high-water mark is the present use, not 0, because the memory in use now is already
    // a peak of that size.
    orv_fs_client_cap_memory.highwater = orv_fs_client_cap_memory.used;
}

// Clears the event counters but carries the two in-cache counts over, since they describe
// capabilities that still exist: with 12 read and 3 write capabilities cached, those numbers stay
// while the rest become 0. The lists lock is held from the saving to the restoring.
void _orv_fs_client_cap_clear_opstats(void)
{
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    orv_uint64_t r = orv_fs_client_cap_opstats.num_rcaps_in_cache, w = orv_fs_client_cap_opstats.num_wcaps_in_cache;
    memset(&orv_fs_client_cap_opstats, 0, sizeof(orv_fs_client_cap_opstats));
    orv_fs_client_cap_opstats.num_rcaps_in_cache = r;
    orv_fs_client_cap_opstats.num_wcaps_in_cache = w;
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
}

static void display_opstats(const char *prefix)
{
    orv_fs_client_cap_opstats_t_p_printk(prefix, &orv_fs_client_cap_opstats);
}
static void display_memory(const char *prefix)
{
    orv_fs_client_cap_memory_t_p_printk(prefix, &orv_fs_client_cap_memory);
}

// Enters both statistics peers, or with on false takes them out by setting null. The memory peer
// has no clear procedure.
void orv_fs_client_cap_stats_register_peers(orv_bool_t on)
{
    orv_fs_client_stats_peer_t opstats = {display_opstats, _orv_fs_client_cap_clear_opstats};
    orv_fs_client_stats_peer_t memory = {display_memory, nullptr};
    orv_fs_client_stats_set_peer(ORV_FS_CLIENT_STATS_PEER_CAP, on ? &opstats : nullptr);
    orv_fs_client_stats_set_peer(ORV_FS_CLIENT_STATS_PEER_CAP_MEMORY, on ? &memory : nullptr);
}

/* ---- dumps ----------------------------------------------------------------------------- */

static orv_status_t cap_stats_copy_record(const void *rec, orv_uint64_t user, orv_uint32_t *copied)
{
    // Copies a full record size from rec, so rec must be at least that large. *copied is both the
    // write offset and the result: it moves on only after a successful copy, so on an error it
    // still counts whole records. The third 256-byte record lands at offset 512.
    int err = orv_sys_copyout(rec, (void *)(uintptr_t)(user + *copied), ORV_FS_CLIENT_CAP_DUMP_RECORD_SIZE);
    if (err != 0)
        return orv_sys_fs_client_errno_convert_errno(err, ORV_FILE_LINE);
    *copied += ORV_FS_CLIENT_CAP_DUMP_RECORD_SIZE;
    return ORV_OK;
}

// The caller holds the capability's spin lock, so that the fields fit together.
static void fill_cap_record(const orv_fs_client_cap_t *c, orv_fs_client_cap_dump_record_t *r)
{
    // Clears the padding and unused fields too, which would otherwise carry old memory contents
    // out to user space.
    memset(r, 0, sizeof(*r));
    r->tag = ORV_FS_CLIENT_CAP_DUMP_TAG;
    r->cap = (orv_uint64_t)(uintptr_t)c;
    r->orvnode = (orv_uint64_t)(uintptr_t)c->orvnode;
    r->refcnt = c->refcnt;
    r->shared_holders = c->shared_holders;
    r->flags = c->flags;
    r->offset = c->map_and_caps.offset;
    r->length = c->map_and_caps.length;
    r->action_mask = c->map_and_caps.action_mask;
    r->handle = c->map_and_caps.handle;
    r->components = c->map_and_caps.map.components.size;
    r->exp_sec = c->map_and_caps.expiration_time.ts_sec;
    r->exp_nsec = c->map_and_caps.expiration_time.ts_nsec;
    r->off_plus_len = c->off_plus_len;
    r->bytes_written = c->bytes_written;
    r->mem_size = c->mem_size;
    r->write_id = c->write_id;
}

// Writes the node's current capabilities, then its deprecated ones. Answers 22 when the buffer is
// full, with the records that fitted already copied, and 5 when the work record cannot be
// allocated. *copied must not exceed size, as the remaining room is an unsigned difference.
orv_status_t orv_fs_client_cap_dump_caps(orv_fs_client_cache_orvnode_t *node, orv_uint64_t user, orv_uint32_t size,
                                         orv_uint32_t *copied)
{
    auto *rec = static_cast<orv_fs_client_cap_dump_record_t *>(
        orv_malloc(sizeof(orv_fs_client_cap_dump_record_t), ORV_MEM_POOL_ID__ORV_MAIN));
    if (rec == nullptr)
        return 5;
    orv_status_t rc = ORV_OK;
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    for (const orv_list_dl_t *list : {&node->cap_list, &node->deprecated_cap_list}) {
        for (auto *c = static_cast<orv_fs_client_cap_t *>(list->next); c != nullptr && rc == ORV_OK;
             c = static_cast<orv_fs_client_cap_t *>(c->orvnode_link.next)) {
            // With a size of 600 and nothing copied before, two records fit; the third finds 600 -
            // 512 = 88 bytes left and ends the dump with 22.
            if (size - *copied < ORV_FS_CLIENT_CAP_DUMP_RECORD_SIZE) {
                rc = 22;
                break;
            }
            // The record is filled under the spin lock and copied after it is dropped, since a
            // copy to user memory may sleep.
            orv_spinlock_lock(&c->spinlock);
            fill_cap_record(c, rec);
            orv_spinlock_unlock(&c->spinlock);
            rc = cap_stats_copy_record(rec, user, copied);
        }
        // The break for a full buffer leaves only the inner loop; this one keeps the deprecated
        // list from being started.
        if (rc != ORV_OK)
            break;
    }
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    orv_free(rec, sizeof(*rec), ORV_MEM_POOL_ID__ORV_MAIN);
    return rc;
}

// Dumps the map of one capability, chosen from the current list only. A buffer without room for
// one record answers 22 before anything is looked up; a node with no attached map, or an empty
// one, answers ORV_OK and leaves *copied alone.
orv_status_t orv_fs_client_cap_dump_map(orv_fs_client_cache_orvnode_t *node, orv_uint64_t user, orv_uint32_t size,
                                        orv_uint32_t *copied)
{
    if (size - *copied < ORV_FS_CLIENT_CAP_DUMP_RECORD_SIZE)
        return 22;
    auto *rec = static_cast<orv_fs_client_cap_map_dump_record_t *>(
        orv_malloc(sizeof(orv_fs_client_cap_map_dump_record_t), ORV_MEM_POOL_ID__ORV_MAIN));
    if (rec == nullptr)
        return 5;
    orv_status_t rc = ORV_OK;
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    orv_fs_client_cap_t *chosen = nullptr;
    orv_uint64_t version = 0;
    for (auto *c = static_cast<orv_fs_client_cap_t *>(node->cap_list.next); c != nullptr;
         c = static_cast<orv_fs_client_cap_t *>(c->orvnode_link.next)) {
        if (!(c->flags & ORV_FS_CLIENT_CAP_F_MAP_ATTACHED))
            continue;
        // The highest map version wins, and among equal versions the one later in the list.
        if (chosen == nullptr || c->map_and_caps.map.map_hdr.version >= version) {
            chosen = c;
            version = c->map_and_caps.map.map_hdr.version;
        }
    }
    if (chosen != nullptr && chosen->map_and_caps.map.components.size > 0) {
        orv_spinlock_lock(&chosen->spinlock);
        const orv_agg_full_map_t &m = chosen->map_and_caps.map;
        const orv_uint32_t n = m.components.size;
        // The version was read above without the capability's spin lock. It is compared once under
        // the lock, and the result goes into each record of this dump.
        const bool version_changed = m.map_hdr.version != version;
        orv_uint32_t i = 0;
        while (i < n) {
            if (size - *copied < ORV_FS_CLIENT_CAP_DUMP_RECORD_SIZE) {
                rc = 22;
                break;
            }
            memset(rec, 0, sizeof(*rec));
            rec->tag = ORV_FS_CLIENT_CAP_MAP_DUMP_TAG;
            // The map's leading bytes are copied as they lie in memory, so the start of
            // orv_agg_full_map_t is part of the record format.
            memcpy(rec->header, &m, sizeof(rec->header));
            orv_uint32_t k = 0;
            // k counts within the record while i runs on through the map: 23 components give
            // records of 10, 10 and 3, and the third is marked last.
            for (; k < ORV_FS_CLIENT_CAP_MAP_DUMP_COMPONENTS && i < n; k++, i++) {
                const orv_agg_comp_obj_t &c = m.components.data[i];
                rec->comps[k].dev_id = c.dev_id;
                rec->comps[k].avail_state = c.avail_state;
                rec->comps[k].comp_flags = c.comp_flags;
                rec->comps[k].sam_ic_flags = c.sam_ic_flags;
                rec->comps[k].ic_spare = c.ic_spare;
            }
            rec->count = k;
            rec->last = i == n ? 1 : 0;
            rec->version_changed = version_changed ? 1 : 0;
            /* Copying to user memory may fault in pages: not under the
             * capability's spin lock. */
            orv_spinlock_unlock(&chosen->spinlock);
            rc = cap_stats_copy_record(rec, user, copied);
            // Taken again before rc is looked at, because the next round, the break and the unlock
            // after the loop each expect it held.
            orv_spinlock_lock(&chosen->spinlock);
            if (rc != ORV_OK)
                break;
        }
        orv_spinlock_unlock(&chosen->spinlock);
    }
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    orv_free(rec, sizeof(*rec), ORV_MEM_POOL_ID__ORV_MAIN);
    return rc;
}
