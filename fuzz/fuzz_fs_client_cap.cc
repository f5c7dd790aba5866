/*
 * The capability cache under arbitrary maps and ranges: each 32-byte step
 * inserts a capability (actions, offset, length, component and security
 * counts, the callback type), attaches a map to a new placeholder, or
 * looks a range up. Maps whose end passes 2^64 - 1 or whose counts
 * disagree are refused; every cached range fits; a lookup that matches
 * hands out a capability of the node; everything is given back.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fs/client/orv_fs_client_cap.h"
#include "fuzz/orv_fuzz_codec.h"

namespace {

// Drives one static node's capability list with a sequence of 32-byte steps, each read straight
// into this record. The kind field, modulo 3, picks insert, attach or lookup, and the remaining
// fields supply the arguments. Capabilities left by one step stay on the node for the next, so
// later lookups meet what earlier steps cached. After each step the list is walked under the list
// lock, and at the end both lists are drained so that the next input starts with an empty node.
struct step {
    uint8_t kind, cb_type, ncomps, nsecs;
    uint32_t actions;
    uint64_t offset, length;
    uint32_t flags, spare;
};
// The loop advances by sizeof(step), so a changed field would shift the meaning of every saved
// input.
static_assert(sizeof(step) == 32);

// Builds the map on local arrays and duplicates them into the result, so nothing returned points
// at this stack frame. The caller owns the copies and must pass the map to free_map. Counts are
// taken modulo 8 to stay within the arrays: ncomps 11 gives 3 components, and ncomps 8 gives none.
orv_sm_map_cap_t make_map(const orv_fs_client_cache_orvnode_t *node, const step &s)
{
    orv_sm_map_cap_t m{};
    m.map.map_hdr.version = 1;
    m.map.map_hdr.avail_state = 1;
    m.map.map_hdr.obj_id = node->obj_id;
    orv_agg_comp_obj_t comps[8] = {};
    orv_sm_sec_t secs[8] = {};
    orv_agg_comp_obj_a ca{(orv_rpc_arrdim_t)(s.ncomps % 8), comps};
    orv_sm_sec_a sa{(orv_rpc_arrdim_t)(s.nsecs % 8), secs};
    for (int i = 0; i < 8; i++)
        comps[i].dev_id = 100 + i, comps[i].comp_flags = (uint8_t)(i & 1);
    // A count of zero skips the duplication and leaves the member zeroed from m{}, which free_map
    // is still given.
    if (ca.size > 0)
        orv_fuzz_check(orv_agg_comp_obj_a_dup_simple(&ca, &m.map.components) == ORV_OK);
    if (sa.size > 0)
        orv_fuzz_check(orv_sm_sec_a_dup_simple(&sa, &m.secs) == ORV_OK);
    m.offset = s.offset;
    m.length = s.length;
    m.action_mask = s.actions;
    m.expiration_time.ts_sec = 2000000000;
    return m;
}

void free_map(orv_sm_map_cap_t *m)
{
    orv_sm_sec_a_free(&m->secs);
    orv_agg_full_map_t_free(&m->map);
}

// Tests the end without computing o + l, which could wrap. A length of all ones is accepted at any
// offset; otherwise, with o = 5, the largest length that fits is 2^64 - 6.
bool fits(orv_uint64_t o, orv_uint64_t l) { return l == ~0ull || l <= ~0ull - o; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    static bool started = orv_fs_client_cap_cache_init() == ORV_OK;
    orv_fuzz_check(started);
    static orv_fs_client_cache_orvnode_t node;
    // The node outlives each input, and so do its locks, so they are set up once and not cleared
    // again.
    static bool node_made = [] {
        memset(&node, 0, sizeof(node));
        orv_spinlock_init(&node.spinlock);
        orv_mutex_init(&node.attribs.lock);
        node.type = ORV_FS_CLIENT_ORVNODE_TYPE_FILE;
        node.obj_id.obj_id = 42;
        return true;
    }();
    orv_fuzz_check(node_made);

    // At most 64 steps run, and a partial step at the end is ignored: 100 bytes give three steps
    // and leave 4 bytes unread.
    for (size_t at = 0; at + sizeof(step) <= size && at < 64 * sizeof(step); at += sizeof(step)) {
        step s;
        memcpy(&s, data + at, sizeof(s));
        // The type is set anew for each step, so capabilities already cached can meet a callback
        // type other than the one they were inserted under.
        node.callback.cb_type = s.cb_type % 6;
        switch (s.kind % 3) {
        case 0: {
            orv_sm_map_cap_t m = make_map(&node, s);
            const bool refused = !fits(s.offset, s.length) || m.map.components.size != m.secs.size ||
                                 m.secs.size == 0;
            orv_status_t rc = _orv_fs_client_cap_insert(&node, nullptr, &m, 2000000000, 1);
            // The check runs one way only: an acceptable map may still fail to insert. Under
            // callback type 4 any status is allowed, even for a map that counts as refused.
            if (refused)
                orv_fuzz_check(rc == ORV_FS_CLIENT_E_CAP_LOAD_FAILED || node.callback.cb_type == 4);
            free_map(&m);
            break;
        }
        case 1: {
            orv_sm_map_cap_t m = make_map(&node, s);
            orv_fs_client_cap_t *cap = nullptr;
            // The lock is held from allocation until the map is attached, so the half-filled
            // placeholder is never on the list with the lock free.
            orv_mutex_lock(&orv_fs_client_cap_lists_lock);
            if (orv_fs_client_cap_allocate(&cap, s.actions) == ORV_OK) {
                cap->map_and_caps.offset = s.offset;
                cap->map_and_caps.length = s.length;
                orv_fs_client_cap_attach_orvnode(&node, cap, ORV_FS_CLIENT_CAP_ON_CAP_LIST);
                orv_status_t rc = orv_fs_client_cap_attach_map_caps(cap, &m, 1, nullptr, nullptr);
                // Here only the range decides, in both directions: differing component and
                // security counts must not make the attach fail.
                orv_fuzz_check((rc == ORV_OK) == fits(s.offset, s.length));
            }
            orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
            if (cap != nullptr)
                orv_fs_client_cap_release(cap, s.flags);
            free_map(&m);
            break;
        }
        default: {
            orv_fs_client_cap_request_t r{};
            r.action_mask = s.actions;
            r.offset = s.offset;
            r.length = s.length;
            orv_uint64_t o = 0, l = 0;
            orv_fs_client_cap_t *cap = nullptr;
            orv_mutex_lock(&orv_fs_client_cap_lists_lock);
            // The mask lets only bits 1 to 4 of the input's flags through, so 0xff becomes 0x1e.
            orv_status_t rc = orv_fs_client_cap_lookup(&node, &r, s.flags & 0x1e, &o, &l, &cap);
            orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
            if (cap != nullptr) {
                orv_fuzz_check(rc == ORV_OK || rc == ORV_FS_CLIENT_E_CAP_LOADING);
                orv_fuzz_check(cap->orvnode == &node);
                // The lookup's capability is released only after the list lock is dropped, as in
                // the attach step.
                orv_fs_client_cap_release(cap, 0);
            }
            break;
        }
        }
        /* Every range on the list fits. */
        orv_mutex_lock(&orv_fs_client_cap_lists_lock);
        // Placeholders without an attached map are skipped, because the attach step writes the raw
        // offset and length before they are checked.
        for (auto *c = static_cast<orv_fs_client_cap_t *>(node.cap_list.next); c != nullptr;
             c = static_cast<orv_fs_client_cap_t *>(c->orvnode_link.next))
            if (c->flags & ORV_FS_CLIENT_CAP_F_MAP_ATTACHED)
                orv_fuzz_check(fits(c->map_and_caps.offset, c->map_and_caps.length));
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    }
    /* Give everything back. */
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    // The head is read again on each pass, so the loop ends only because deallocating a capability
    // takes it off its list.
    for (orv_list_dl_t *list : {&node.cap_list, &node.deprecated_cap_list})
        while (list->next != nullptr) {
            auto *c = static_cast<orv_fs_client_cap_t *>(list->next);
            c->flags |= ORV_FS_CLIENT_CAP_F_FREEING;
            orv_fs_client_cap_deallocate(c, ORV_OK);
        }
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    // Both counters cover the whole cache, so a capability that left the lists without being freed
    // shows up here too.
    orv_fuzz_check(orv_fs_client_cap_outstanding_count == 0);
    orv_fuzz_check(orv_fs_client_cap_memory.used == 0);
    return 0;
}
