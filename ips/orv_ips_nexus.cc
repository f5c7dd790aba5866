/*
 * Sessions, identifiers, the socket map, digests and command-table
 * entries of the nexus.
 */
#include "ips/orv_ips_nexus.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_delay.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "debug/orv_debug_data.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cfg.h"
#include "ips/orv_ips_cmd_desc.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_stat.h"
#include "ips/orv_ips_trace.h"
#include "net/orv_sock_sys.h"

// Null until orv_ips_nexus_init makes the freelist, and null again if its destruction can't be put
// on the shutdown list, so a failed start leaves no dangling pointer here.
orv_freelist_t *orv_ips_nexus_connection_create_op_freelist = nullptr;

namespace {

// Initial value of orv_ips_nexus_cmd_desc_destroy_proc: the descriptor goes back to the
// command-descriptor freelist rather than to the heap.
void orv_ips_nexus_cmd_desc_destroy_default(orv_ips_cmd_desc_t *cd)
{
    orv_ips_mem_cmd_desc_put(cd);
}

// Packs three argument type codes of 5 bits each, the first argument lowest. A pointer, a socket
// and a 32-bit value give 5 | 3 << 5 | 2 << 10 = 2149. A trace with more than three arguments ORs
// in a second triple shifted by 15, as orv_ips_nexus_cmd_add_ptr does.
#define ORV_IPS_TRACE_ARGS3(a, b, c) ((a) | (b) << 5 | (c) << 10)
/* A socket handle goes in whole: in the module build it is the address
 * of the kernel socket record. */
constexpr orv_uint32_t ORV_IPS_TA_U32 = 2, ORV_IPS_TA_SOCK = 3, ORV_IPS_TA_PTR = 5;

/* ---- id hashes ---- */

/* The id holders match on their id and hash to it. */
template <typename H>
orv_status_t orv_ips_nexus_id_match(void *key, void *item)
{
    // Key and item are both holders of type H, and just the id is compared, so a lookup key can be
    // a zeroed holder with its id filled in.
    return ((H *)key)->id == ((H *)item)->id ? ORV_OK : ORV_E_HASH_NOT_ITEM;
}
template <typename H>
orv_uint32_t orv_ips_nexus_id_hash(void *item)
{
    // Callers that insert, query or delete pass the id itself as the hash value. This function has
    // to return the same number, or an entry would be looked for in the wrong chain.
    return ((H *)item)->id;
}

/* The id hashes wait (at most 1000 rounds of 1 ms) for their holders to be
 * returned, then go whatever they still hold. */
void orv_ips_nexus_id_hash_drain_destroy(orv_hash_table_t **tablep)
{
    // Takes the address of the table pointer so that the pointer can be cleared after the destroy;
    // a second run then ends at the null test.
    orv_hash_table_t *t = *tablep;
    if (t == nullptr)
        return;
    for (int round = 0; round < 1000; round++) {
        orv_uint32_t n = 0;
        // A failing count ends the wait just as an empty table does, so shutdown can't hang on it.
        if (orv_hash_count(t, 0, &n) != ORV_OK || n == 0)
            break;
        // 1000000 ns is 1 ms, so ids that are still out hold up shutdown for about a second in
        // all.
        orv_timespec_t ms = {0, 1000000};
        orv_sys_ts_delay(&ms, ORV_FALSE);
    }
    orv_hash_destroy(t);
    *tablep = nullptr;
}

// Has the signature of a shutdown procedure; the argument is unused because the table is reached
// through orv_ips_ctx.
void orv_ips_nexus_isid_hash_destroy(void *unused)
{
    orv_ips_nexus_id_hash_drain_destroy(&orv_ips_ctx.nexus.isid_hash);
}

void orv_ips_nexus_tsid_hash_destroy(void *unused)
{
    orv_ips_nexus_id_hash_drain_destroy(&orv_ips_ctx.nexus.tsid_hash);
}

// Items are unlinked before they are freed. They are given back with the size of a port holder to
// the main pool, so whatever is put on port_list must have been allocated that way.
void orv_ips_nexus_port_list_destroy(void *unused)
{
    orv_list_dl_holder_t *l = &orv_ips_ctx.nexus.port_list;
    while (!orv_list_dl_isempty(l)) {
        void *item = nullptr;
        orv_status_t st = orv_list_dl_remove_at_head(l, &item);
        // Leaving the loop matters here: a list that can't give up its head would stay non-empty
        // and the loop would spin.
        if (st != ORV_OK) {
            orv_ips_log_error_internal(5, "nexus shutdown, list dl remove at head, ~E\n", st);
            break;
        }
        orv_free(item, sizeof(orv_ips_nexus_port_holder_t), ORV_MEM_POOL_ID__ORV_MAIN);
    }
}

// Common settings of the nexus hashes. next_offset is where the chain link sits inside an item, so
// an item can be in one such table at a time through that link. Whatever the reason for a failure,
// the caller sees ORV_E_NOMEM.
orv_status_t orv_ips_nexus_hash_create(orv_uint32_t chains, orv_hash_matchfunc_t match, orv_hash_hashfunc_t hash,
                                       orv_vmoffset_t next_offset, orv_hash_table_t **tablep, const char *name)
{
    orv_status_t st = orv_hash_create(chains, match, hash, nullptr, nullptr, sizeof(void *), next_offset, 0, tablep,
                                      name);
    return st == ORV_OK ? ORV_OK : ORV_E_NOMEM;
}

/* Whether table (of holders H) holds id. */
template <typename H>
bool orv_ips_nexus_id_held(orv_hash_table_t *table, orv_uint16_t id)
{
    // The probe lives on the stack and is used for matching alone. A query that fails for a reason
    // other than a missing entry also reads as not held.
    H key;
    memset(&key, 0, sizeof(key));
    key.id = id;
    void *found = nullptr;
    return orv_hash_query(table, &key, id, 0, &found) == ORV_OK;
}

/* A 16-bit session id from counter: 0 and multiples of 65536 are skipped,
 * an id in use is skipped too (counted as a collision for ISIDs). ISIDs
 * and TSIDs key one session table, so an id the other side's table
 * (holders O) holds is skipped as well: an initiator and a target in one
 * process start their counters alike. Each side inserts before it looks
 * at the other, so of two taking one id at once at least one sees it. */
template <typename H, typename O>
orv_status_t orv_ips_nexus_sid_alloc(orv_uint32_t *counter, orv_hash_table_t *table, orv_hash_table_t *other,
                                     orv_uint16_t *out, bool initiator, const char *label)
{
    // The statistics count ISIDs alone; a target's allocation passes initiator as false and leaves
    // them untouched.
    orv_ips_opstats_t *os = &orv_ips_opstats;
    if (initiator)
        os->nexus_isid_get_call++;
    // The holder is allocated once, before the search, and carried from one candidate id to the
    // next. On success it belongs to the table until orv_ips_nexus_id_put frees it.
    H *h = (H *)orv_malloc(sizeof(H), ORV_MEM_POOL_ID__ORV_MAIN);
    if (h == nullptr) {
        ORV_IPS_LOG_FAILURE(label, ORV_E_NOMEM);
        if (initiator)
            os->nexus_isid_get_failure++;
        return ORV_E_NOMEM;
    }
    memset(h, 0, sizeof(*h));
    /* Every value of the 16-bit space is tried at most once per call. */
    for (orv_uint32_t tries = 0; tries <= 65536; tries++) {
        // The atomic add gives concurrent callers different values. The counter is 32 bits wide
        // but its low 16 bits make the id: 0xFFFF gives 65535, 0x10000 is skipped, 0x10001 gives
        // 1.
        orv_uint32_t v = __atomic_fetch_add(counter, 1, __ATOMIC_ACQ_REL);
        if ((v & 0xFFFF) == 0)
            continue;
        h->id = (orv_uint16_t)v;
        // The unique insert is the claim itself. Looking first and inserting afterwards would let
        // two callers take the same id.
        orv_status_t st = orv_hash_insert_unique(table, h, h->id, h, 0);
        if (st == ORV_E_EXISTS) {
            if (initiator)
                os->nexus_isid_get_collision++;
            // The insert failed, so the holder is in no table and can be given the next id.
            continue;
        }
        if (st != ORV_OK) {
            ORV_IPS_LOG_FAILURE(label, st);
            if (initiator)
                os->nexus_isid_get_failure++;
            // The holder didn't get into the table, so it is still this function's to free.
            orv_free(h, sizeof(H), ORV_MEM_POOL_ID__ORV_MAIN);
            return st;
        }
        if (orv_ips_nexus_id_held<O>(other, h->id)) {
            (void)orv_hash_delete(table, h->id, h, 0);
            // The claim has just been withdrawn, so the holder can be renumbered. When both sides
            // claim one id at the same moment, both may withdraw it and go on to their next
            // values.
            continue;
        }
        if (initiator)
            os->nexus_isid_get_success++;
        *out = h->id;
        return ORV_OK;
    }
    /* All 65535 ids in use. */
    ORV_IPS_LOG_FAILURE(label, ORV_E_EXISTS);
    if (initiator)
        os->nexus_isid_get_failure++;
    orv_free(h, sizeof(H), ORV_MEM_POOL_ID__ORV_MAIN);
    return ORV_E_EXISTS;
}

/* Frees only the holder its own delete took out: of two puts of one id
 * (a data-out's and a session abort's of one transfer id), the second
 * finds nothing (8), and a holder inserted under the id since stays. */
template <typename H, typename I>
orv_status_t orv_ips_nexus_id_put(orv_hash_table_t *table, I id)
{
    H key;
    memset(&key, 0, sizeof(key));
    key.id = id;
    void *found = nullptr;
    // Finding and unlinking happen in one table call, which hands out the holder it removed. A
    // separate query and delete would let two callers find the same holder and free it twice.
    orv_status_t st = orv_hash_delete_match(table, &key, (orv_uint32_t)id, 0, &found);
    if (st != ORV_OK)
        return st;
    orv_free(found, sizeof(H), ORV_MEM_POOL_ID__ORV_MAIN);
    return ORV_OK;
}

} // namespace

// On success the session stays locked until orv_ips_nexus_unlock_session is called with the same
// sidref, which also carries the pointer. On failure *session is left as it was, so callers must
// test the status before using it.
orv_status_t orv_ips_nexus_lock_session(orv_ips_idref_t *sidref, orv_ips_session_ctx_t **session)
{
    orv_status_t st = orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, sidref);
    if (st == ORV_OK)
        *session = (orv_ips_session_ctx_t *)sidref->ptr;
    return st;
}

// Ends what orv_ips_nexus_lock_session began. The session pointer obtained from it should not be
// used past this call unless the caller holds the session in some other way.
void orv_ips_nexus_unlock_session(orv_ips_idref_t *sidref)
{
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, sidref);
}

// A replaceable hook: orv_ips_nexus_cmd_desc_free ends a descriptor through it, so a replacement
// takes over the duty of giving the descriptor back.
void (*orv_ips_nexus_cmd_desc_destroy_proc)(orv_ips_cmd_desc_t *cd) = orv_ips_nexus_cmd_desc_destroy_default;

/* ---- hashes of the id tables ------------------------------------------------------- */

orv_uint32_t orv_ips_nexus_session_hash(void *ref)
{
    return ((orv_ips_idref_t *)ref)->id_s;
}

// Hash for cmd_table: session half 2 and tag 5 give 2 << 16 | 5 = 131077. Tags above 65535 reach
// into the session bits, so equal hash values don't mean equal references.
orv_uint32_t orv_ips_nexus_cmd_desc_hash_global(void *ref)
{
    const orv_ips_idref_t *r = (const orv_ips_idref_t *)ref;
    return r->id_s << 16 | r->id_cmd;
}

// Hash for r2t_table, with the session id shifted by 8: session 2 and tag 5 give 2 << 8 | 5 = 517.
// Tags above 255 overlap the session bits, which affects the spread over the chains and not the
// identity of an entry.
orv_uint32_t orv_ips_nexus_cmd_desc_hash(void *ref)
{
    const orv_ips_idref_t *r = (const orv_ips_idref_t *)ref;
    return r->id_s << 8 | r->id_cmd;
}

/* ---- start ------------------------------------------------------------------------------ */

orv_status_t orv_ips_nexus_init(orv_shutdown_list_t *sl)
{
    // Builds the nexus state step by step and hands the parts to the shutdown list as they are
    // made. An early return therefore undoes just the step at hand and leaves the earlier ones to
    // sl.
    orv_ips_nexus_ctx_t *n = &orv_ips_ctx.nexus;
    const orv_ips_cfg_repository_t *cfg = &orv_ips_cfg_repository;
    // The timeout facility comes first because orv_ips_nexus_counter_wait depends on it to bound
    // its wait.
    orv_status_t st = orv_timeout_init_on_shutdown_list(sl);
    if (st != ORV_OK)
        return st;
    orv_list_dl_create_static(offsetof(orv_ips_nexus_port_holder_t, list), ORV_LIST_DL_FLAG_STATIC, &n->port_list);
    orv_list_dl_create_static(offsetof(orv_ips_socket_holder_t, list), ORV_LIST_DL_FLAG_STATIC,
                              &n->listening_sockets);
    // Registered after the list has been set up, since the procedure walks port_list and needs a
    // valid head even if no port was ever added.
    if ((st = orv_shutdown_proc(sl, nullptr, orv_ips_nexus_port_list_destroy, nullptr)) != ORV_OK)
        return st;
    if ((st = orv_mutex_init_on_shutdown_list(&n->listening_mutex, sl)) != ORV_OK)
        return st;
    // orv_ips_nexus_session_create refuses new sessions while this flag is set, so it has to be
    // cleared on every start.
    __atomic_store_n(&n->shutdown_in_progress, ORV_FALSE, __ATOMIC_RELEASE);
    if ((st = orv_ips_nexus_counter_init(&n->session_counter, sl)) != ORV_OK ||
        (st = orv_ips_nexus_counter_init(&n->cmd_counter, sl)) != ORV_OK)
        return st;

    // One row for each id table: its chain count from the configuration, where the idref sits
    // inside the object, what frees the object, and how a reference is hashed. Commands and R2Ts
    // are both descriptors and share offset and free callback, differing in table and hash.
    struct {
        orv_ips_id_table_t *tab;
        orv_int32_t chains;
        size_t offset;
        orv_ips_idref_free_cb_t free_cb;
        orv_hash_hashfunc_t hash;
    } const tables[] = {
        {&n->session_table, cfg->nexus_session_table_size, offsetof(orv_ips_session_ctx_t, idref),
         orv_ips_nexus_session_ctx_free, orv_ips_nexus_session_hash},
        {&n->cmd_table, cfg->nexus_cmd_table_size, offsetof(orv_ips_cmd_desc_t, idref), orv_ips_nexus_cmd_desc_free,
         orv_ips_nexus_cmd_desc_hash_global},
        {&n->r2t_table, cfg->nexus_r2t_table_size, offsetof(orv_ips_cmd_desc_t, idref), orv_ips_nexus_cmd_desc_free,
         orv_ips_nexus_cmd_desc_hash},
    };
    for (const auto &t : tables) {
        st = orv_ips_idref_table_init(t.tab, (orv_uint32_t)t.chains, t.offset, t.free_cb, t.hash);
        if (st != ORV_OK)
            return st;
        if ((st = orv_shutdown_proc(sl, nullptr, orv_ips_idref_table_shutdown_auto, t.tab)) != ORV_OK) {
            // The table exists but the shutdown list didn't take it, so nobody else would shut it
            // down.
            orv_ips_idref_table_shutdown(t.tab);
            return st;
        }
    }

    // Both counters start from the same constant, so an initiator and a target in one process
    // would soon pick equal ids. The look into the other side's table in orv_ips_nexus_sid_alloc
    // prevents that.
    __atomic_store_n(&n->initiator_sid, ORV_IPS_NEXUS_SID_COUNTER_START, __ATOMIC_RELEASE);
    __atomic_store_n(&n->target_sid, ORV_IPS_NEXUS_SID_COUNTER_START, __ATOMIC_RELEASE);
    // The connection table size sets the chain count of both the ISID and the TSID hash.
    orv_uint32_t conn_chains = (orv_uint32_t)cfg->nexus_connection_table_size;
    if ((st = orv_ips_nexus_hash_create(conn_chains, orv_ips_nexus_id_match<orv_ips_nexus_isid_holder_t>, orv_ips_nexus_id_hash<orv_ips_nexus_isid_holder_t>,
                                        offsetof(orv_ips_nexus_isid_holder_t, next), &n->isid_hash,
                                        "&orv_ips_ctx.nexus.isid_hash")) != ORV_OK)
        return st;
    // Follows the creation, so the drain finds a table to count. If the creation failed, this
    // isn't reached and nothing is registered.
    if ((st = orv_shutdown_proc(sl, nullptr, orv_ips_nexus_isid_hash_destroy, nullptr)) != ORV_OK)
        return st;
    if ((st = orv_ips_nexus_hash_create(conn_chains, orv_ips_nexus_id_match<orv_ips_tsid_holder_t>, orv_ips_nexus_id_hash<orv_ips_tsid_holder_t>,
                                        offsetof(orv_ips_tsid_holder_t, hash_next), &n->tsid_hash,
                                        "&orv_ips_ctx.nexus.tsid_hash")) != ORV_OK)
        return st;
    if ((st = orv_shutdown_proc(sl, nullptr, orv_ips_nexus_tsid_hash_destroy, nullptr)) != ORV_OK)
        return st;
    if ((st = orv_ips_nexus_hash_create((orv_uint32_t)cfg->nexus_transfer_id_table_size, orv_ips_nexus_id_match<orv_ips_transfer_id_holder_t>,
                                        orv_ips_nexus_id_hash<orv_ips_transfer_id_holder_t>, offsetof(orv_ips_transfer_id_holder_t, hash_next),
                                        &n->transfer_id_hash, "&orv_ips_ctx.nexus.transfer_id_hash")) != ORV_OK)
        return st;
    // Transfer ids get the plain hash shutdown, without the wait for returned holders that the two
    // session-id hashes have.
    if ((st = orv_shutdown_hash(sl, nullptr, &n->transfer_id_hash)) != ORV_OK)
        return st;
    // orv_ips_nexus_trid_get adds before it reads, so the first transfer id handed out is 1.
    __atomic_store_n(&n->transfer_id_counter, 0, __ATOMIC_RELEASE);
    // Maps sockets to their holders. The holders are linked through their own hash_next, so
    // putting one in the map needs no allocation.
    if ((st = orv_ips_nexus_hash_create((orv_uint32_t)cfg->nexus_target_socket_table_size,
                                        orv_ips_nexus_socket_match, orv_ips_nexus_socket_hash,
                                        offsetof(orv_ips_socket_holder_t, hash_next), &n->socket_hash,
                                        "&orv_ips_ctx.nexus.socket_hash")) != ORV_OK)
        return st;
    if ((st = orv_shutdown_hash(sl, nullptr, &n->socket_hash)) != ORV_OK)
        return st;

    // The maximum and initial item counts are variables defined elsewhere, so they must have their
    // values before this call.
    st = orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_ips_nexus_connection_create_op_t),
                             orv_ips_nexus_connection_create_op_freelist_max,
                             orv_ips_nexus_connection_create_op_freelist_initial, ORV_MEM_POOL_ID__ORV_MAIN, nullptr,
                             nullptr, nullptr, 0, &orv_ips_nexus_connection_create_op_freelist);
    if (st != ORV_OK)
        return st;
    if ((st = orv_shutdown_freelist(sl, nullptr, &orv_ips_nexus_connection_create_op_freelist)) != ORV_OK) {
        // The shutdown list didn't take the freelist, so it is destroyed here and the global
        // cleared.
        orv_freelist_destroy(orv_ips_nexus_connection_create_op_freelist);
        orv_ips_nexus_connection_create_op_freelist = nullptr;
        return st;
    }
    // Publishing the statistics comes last and its outcome isn't looked at: a start doesn't fail
    // for want of them.
    _orv_debug_data_freelist_stats_register_name_warn("orvfs: ips", ORV_FILE_LINE,
                                                      orv_ips_nexus_connection_create_op_freelist,
                                                      "orv_ips_nexus_connection_create_op_freelist", sl);
    return ORV_OK;
}

/* ---- ids --------------------------------------------------------------------------------- */

orv_status_t orv_ips_nexus_isid_get(orv_ips_isid_t *isid)
{
    // The first holder type and table are the side's own, the second are the other side's.
    // Swapping them would claim the id in the wrong table.
    return orv_ips_nexus_sid_alloc<orv_ips_nexus_isid_holder_t, orv_ips_tsid_holder_t>(
        &orv_ips_ctx.nexus.initiator_sid, orv_ips_ctx.nexus.isid_hash, orv_ips_ctx.nexus.tsid_hash, isid, true,
        "nexus isid get");
}

// The id becomes free for reuse at once, so it must be given back after the last use of the
// session under it.
orv_status_t orv_ips_nexus_isid_put(orv_ips_isid_t isid)
{
    return orv_ips_nexus_id_put<orv_ips_nexus_isid_holder_t>(orv_ips_ctx.nexus.isid_hash, isid);
}

orv_status_t orv_ips_nexus_tsid_get(orv_ips_tsid_t *tsid)
{
    // Mirror of orv_ips_nexus_isid_get with counters, tables and holder types exchanged; false
    // keeps the ISID statistics out of it.
    return orv_ips_nexus_sid_alloc<orv_ips_tsid_holder_t, orv_ips_nexus_isid_holder_t>(
        &orv_ips_ctx.nexus.target_sid, orv_ips_ctx.nexus.tsid_hash, orv_ips_ctx.nexus.isid_hash, tsid, false,
        "nexus tsid get");
}

orv_status_t orv_ips_nexus_tsid_put(orv_ips_tsid_t tsid)
{
    return orv_ips_nexus_id_put<orv_ips_tsid_holder_t>(orv_ips_ctx.nexus.tsid_hash, tsid);
}

// Hands out a transfer id that leads back to a session and a command. The caller owns the id on
// success and gives it back with orv_ips_nexus_trid_put; on failure *trid is not written.
orv_status_t orv_ips_nexus_trid_get(orv_ips_session_id_t sid, orv_ips_tag_t cmd_id, orv_ips_tag_t *trid)
{
    orv_ips_transfer_id_holder_t *h =
        (orv_ips_transfer_id_holder_t *)orv_malloc(sizeof(*h), ORV_MEM_POOL_ID__ORV_MAIN);
    if (h == nullptr) {
        ORV_IPS_LOG_FAILURE("nexus trid get", ORV_E_NOMEM);
        return ORV_E_NOMEM;
    }
    orv_uint32_t v;
    // Zero is not given out: after 0xFFFFFFFF the add yields 0, the loop runs again and the id is
    // 1.
    do
        v = __atomic_add_fetch(&orv_ips_ctx.nexus.transfer_id_counter, 1, __ATOMIC_ACQ_REL);
    while (v == 0);
    h->id = v;
    // The holder keeps the session and command ids, so whoever finds it by transfer id learns
    // which command the data belongs to.
    h->sid = sid;
    h->cmd_id = cmd_id;
    h->hash_next = nullptr;
    // An id that is still in use after the counter has wrapped fails the call; unlike the session
    // ids, there is no move to the next value.
    orv_status_t st = orv_hash_insert_unique(orv_ips_ctx.nexus.transfer_id_hash, h, v, h, 0);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE("nexus trid get", st);
        orv_free(h, sizeof(*h), ORV_MEM_POOL_ID__ORV_MAIN);
        return st;
    }
    *trid = v;
    return ORV_OK;
}

// The holder is freed along with the entry, so the session and command ids stored in it are gone
// after this.
orv_status_t orv_ips_nexus_trid_put(orv_ips_tag_t trid)
{
    return orv_ips_nexus_id_put<orv_ips_transfer_id_holder_t>(orv_ips_ctx.nexus.transfer_id_hash, trid);
}

/* ---- sessions ------------------------------------------------------------------------------ */

orv_uint32_t orv_ips_nexus_session_whole_id_get(const orv_ips_session_ctx_t *session, orv_uint32_t *id)
{
    // The ISID takes the upper 16 bits and the TSID the lower: ISID 3 and TSID 7 give 3 * 65536 +
    // 7 = 196615. Until both ids are set, the missing half reads as 0.
    orv_uint32_t whole = (orv_uint32_t)session->isid << 16 | session->tsid;
    if (id != nullptr)
        *id = whole;
    return whole;
}

// Completes the session's whole id. For a target session this is also the id
// orv_ips_nexus_session_half_id returns, so commands entered in the table before the change sit
// under the old half.
void orv_ips_nexus_session_login(orv_ips_session_ctx_t *session, orv_ips_tsid_t tsid)
{
    session->tsid = tsid;
}

// Prepares a session in memory the caller provides. On success the session is counted, and must
// end through orv_ips_nexus_session_destroy or orv_ips_nexus_session_ctx_free; on failure it isn't
// counted and holds no allocation.
orv_status_t orv_ips_nexus_session_create(orv_ips_session_ctx_t *session, orv_ips_device_type_t type)
{
    orv_ips_nexus_ctx_t *n = &orv_ips_ctx.nexus;
    const orv_ips_cfg_repository_t *cfg = &orv_ips_cfg_repository;
    // Tested before the count goes up and before the caller's memory is touched, so a refused
    // session needs no undoing.
    if (__atomic_load_n(&n->shutdown_in_progress, __ATOMIC_ACQUIRE))
        return ORV_IPS_E_SHUTTING_DOWN;
    orv_ips_nexus_counter_increment(&n->session_counter);
    // Clears the whole record, idref and connection included, so it must not be done to a session
    // that is already in use. Both ids are 0 from here until they are assigned.
    memset((void *)session, 0, sizeof(*session));
    session->device_type = type;
    if (type == ORV_IPS_DEVICE_INITIATOR) {
        session->flow.initiator.cmd_rn = (orv_uint32_t)cfg->cmd_login_init_cmdrn;
        session->flow.initiator.exp_stat_rn = 0;
        // The window starts one command wide: with a configured first number of 1, cmd_rn is 1 and
        // max_cmd_rn is 2.
        session->flow.initiator.max_cmd_rn = session->flow.initiator.cmd_rn + 1;
        session->flow.initiator.exp_cmd_rn = 0;
    } else {
        // Expected numbers start at 0, so the highest acceptable number at the start equals the
        // window size: 32 for a window of 32.
        session->flow.target.max_cmd_rn = (orv_uint32_t)cfg->nexus_command_window_size;
        session->flow.target.window_size = (orv_uint32_t)cfg->nexus_command_window_size;
        session->flow.target.stat_rn = 0;
        session->flow.target.exp_cmd_rn = 0;
    }
    orv_ips_session_active_ctx_t *a =
        (orv_ips_session_active_ctx_t *)orv_malloc_zero(sizeof(*a), ORV_MEM_POOL_ID__ORV_MAIN);
    if (a == nullptr) {
        ORV_IPS_LOG_FAILURE("nexus session create", ORV_E_NOMEM);
        // The count went up before the allocation. Without this, a wait for the sessions to drain
        // would run into its timeout over a session that doesn't exist.
        orv_ips_nexus_counter_decrement(&n->session_counter);
        return ORV_E_NOMEM;
    }
    // Initiator and target sessions number their tags from starts far apart, although both enter
    // them in the same cmd_table.
    a->itt_counter = type == ORV_IPS_DEVICE_INITIATOR ? 1 : 0x7FFFFFFF;
    session->active_ctx = a;
    session->state = ORV_IPS_SESSION_NONE;
    return ORV_OK;
}

/* All of a session's undoing but the count: the count drops last, so
 * whoever waits for the sessions to drain finds their memory given back. */
static void orv_ips_nexus_session_undo(orv_ips_session_ctx_t *session)
{
    // A session marked dont_free must not get here, as its ids, connection and active context are
    // about to go.
    ORV_ASSERT(!session->idref.dont_free);
    orv_ips_nexus_connection_destroy(&session->connection);
    // Comes after orv_ips_nexus_connection_destroy because it destroys the connection's mutexes
    // and conditions.
    orv_ips_nexus_connctx_destroy(&session->connection);
    if (session->active_ctx != nullptr) {
        orv_free(session->active_ctx, sizeof(orv_ips_session_active_ctx_t), ORV_MEM_POOL_ID__ORV_MAIN);
        // Cleared because orv_ips_nexus_session_destroy leaves the record itself to the caller,
        // and a second undo must not free the block again.
        session->active_ctx = nullptr;
    }
    // A side gives back the id it allocated: the ISID for an initiator, the TSID for a target. The
    // other half is a recorded value, and its holder is not touched here.
    if (session->device_type == ORV_IPS_DEVICE_INITIATOR) {
        orv_status_t st = orv_ips_nexus_isid_put(session->isid);
        // An id that isn't found is no error. A session that ended before it got one still has the
        // 0 from its creation, which orv_ips_nexus_sid_alloc doesn't hand out.
        if (st != ORV_OK && st != ORV_E_NOT_FOUND)
            orv_ips_log_error_internal(5, "nexus session destroy, problem returning session id, ~E\n", st);
    } else {
        orv_status_t st = orv_ips_nexus_tsid_put(session->tsid);
        if (st != ORV_OK && st != ORV_E_NOT_FOUND)
            orv_ips_log_error_internal(5, "nexus session destroy, problem returning tsid, ~E\n", st);
    }
    ORV_IPS_DEBUG_TRACE(8, 0x64, ORV_IPS_TA_PTR, (void *)session);
}

// For a session whose memory belongs to the caller: everything inside is undone and the count
// drops, but the record itself is not freed.
void orv_ips_nexus_session_destroy(orv_ips_session_ctx_t *session)
{
    orv_ips_nexus_session_undo(session);
    orv_ips_nexus_counter_decrement(&orv_ips_ctx.nexus.session_counter);
}

// The free callback of session_table. The record goes back to the main pool here, so sessions
// entered in that table must be allocated from it with exactly this size.
void orv_ips_nexus_session_ctx_free(void *session)
{
    orv_ips_nexus_session_undo((orv_ips_session_ctx_t *)session);
    orv_free(session, sizeof(orv_ips_session_ctx_t), ORV_MEM_POOL_ID__ORV_MAIN);
    orv_ips_nexus_counter_decrement(&orv_ips_ctx.nexus.session_counter);
}

// Needs no session pointer from the caller: the type is read under the session's lock. On failure
// *is_target is not written.
orv_status_t orv_ips_nexus_session_is_target(orv_ips_idref_t *sidref, orv_bool_t *is_target)
{
    orv_ips_session_ctx_t *s;
    orv_status_t st = orv_ips_nexus_lock_session(sidref, &s);
    if (st != ORV_OK)
        return st;
    *is_target = s->device_type == ORV_IPS_DEVICE_TARGET;
    orv_ips_nexus_unlock_session(sidref);
    return ORV_OK;
}

/* ---- connections and sockets -------------------------------------------------------------- */

orv_status_t orv_ips_nexus_connctx_init(orv_ips_connection_ctx_t *conn, const orv_net_addr_t *addr,
                                        orv_ips_socket_holder_t *holder, const orv_ips_sock_options_t *options,
                                        orv_ips_session_id_t sid)
{
    // Wipes the record first, so it must not be run on a connection that is already set up: its
    // mutexes, conditions and callback list would be lost.
    memset((void *)conn, 0, sizeof(*conn));
    orv_ips_idref_init(&conn->sidref, ORV_IPS_IDREF_TYPE_SESSION, sid, 0, nullptr);
    conn->addr = *addr;
    // Without options the zeros of the memset stay in place.
    if (options != nullptr)
        conn->socket_options = *options;
    orv_status_t st = orv_mutex_init(&conn->lock);
    if (st != ORV_OK)
        goto fail;
    if ((st = orv_cond_init(&conn->cond)) != ORV_OK)
        goto fail_lock;
    if ((st = orv_cond_init(&conn->remove_cond)) != ORV_OK)
        goto fail_cond;
    if ((st = orv_mutex_init(&conn->remove_lock)) != ORV_OK)
        goto fail_remove_cond;
    orv_list_dl_create_static(offsetof(orv_ips_callback_list_t, list), ORV_LIST_DL_FLAG_STATIC,
                              &conn->conn_remove_callbacks);
    // The holder is attached after the last step that can fail, so a failed init leaves the holder
    // and its session id as they were.
    conn->sock_holder = holder;
    /* An initiator's holder names its session from its creation on, and
     * its write callback reads the id without a lock: only a holder that
     * names another is written. */
    if (holder != nullptr && holder->sid != sid)
        holder->sid = sid;
    // Set last, because this state is what tells orv_ips_nexus_connctx_destroy that there are
    // mutexes and conditions to destroy.
    conn->state = ORV_IPS_NEXUS_CONN_STATE_INITTED;
    return ORV_OK;

// The labels fall through in reverse order of the setup. If remove_lock can't be made,
// remove_cond, cond and lock are destroyed in turn; if cond can't be made, just lock is.
fail_remove_cond:
    orv_cond_destroy(&conn->remove_cond);
fail_cond:
    orv_cond_destroy(&conn->cond);
fail_lock:
    orv_mutex_destroy(&conn->lock);
fail:
    ORV_IPS_LOG_FAILURE("nexus connctx init", st);
    return st;
}

void orv_ips_nexus_connctx_destroy(orv_ips_connection_ctx_t *conn)
{
    // The state decides whether there is anything to undo. It is put back to NEW at the end, so a
    // repeated call returns here.
    if (conn->state == ORV_IPS_NEXUS_CONN_STATE_NEW)
        return;
    orv_mutex_destroy(&conn->remove_lock);
    orv_cond_destroy(&conn->remove_cond);
    orv_cond_destroy(&conn->cond);
    orv_mutex_destroy(&conn->lock);
    conn->state = ORV_IPS_NEXUS_CONN_STATE_NEW;
}

orv_status_t orv_ips_nexus_connection_add(orv_ips_session_ctx_t *session, orv_ips_session_id_t sid,
                                          const orv_net_addr_t *addr, orv_ips_socket_holder_t *holder,
                                          const orv_ips_sock_options_t *options)
{
    // The connection is a member of the session, so nothing is allocated and a session has a
    // single one. Adding another means running the old one through orv_ips_nexus_connctx_destroy
    // first.
    orv_status_t st = orv_ips_nexus_connctx_init(&session->connection, addr, holder, options, sid);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE("nexus connection add", st);
        return st;
    }
    ORV_IPS_DEBUG_TRACE(0, 0x5D, ORV_IPS_TRACE_ARGS3(ORV_IPS_TA_U32, ORV_IPS_TA_PTR, 0), sid,
                        (void *)&session->connection);
    return ORV_OK;
}

orv_status_t orv_ips_nexus_socket_add(orv_ips_socket_holder_t *holder)
{
    ORV_IPS_DEBUG_TRACE(8, 0x5A, ORV_IPS_TRACE_ARGS3(ORV_IPS_TA_PTR, ORV_IPS_TA_SOCK, ORV_IPS_TA_U32), (void *)holder,
                        holder->sock, holder->sid);
    // Completes the holder's socket identity, which has to be in place before the hash is taken:
    // orv_ips_nexus_socket_to_session prepares its lookup key the same way.
    orv_ips_nexus_socket_identify(holder);
    // The hash value is kept in the holder so that orv_ips_nexus_socket_del searches the chain
    // used for the insert without computing it again.
    holder->first_hval = orv_ips_nexus_socket_hash(holder);
    orv_hash_insert(orv_ips_ctx.nexus.socket_hash, holder->first_hval, holder, 0);
    return ORV_OK;
}

orv_status_t orv_ips_nexus_socket_del(orv_ips_socket_holder_t *holder)
{
    ORV_IPS_DEBUG_TRACE(8, 0x5B, ORV_IPS_TRACE_ARGS3(ORV_IPS_TA_PTR, ORV_IPS_TA_SOCK, 0), (void *)holder,
                        holder->sock);
    // The status tells the caller whether the holder was in the map. The holder itself is not
    // freed or given back to its freelist here.
    return orv_hash_delete(orv_ips_ctx.nexus.socket_hash, holder->first_hval, holder, 0);
}

orv_status_t orv_ips_nexus_socket_to_session(orv_socket_t *sock, orv_ips_idref_t *sidref)
{
    orv_ips_socket_holder_t key;
    // The key has to go through the same identification as a stored holder, or the hash and the
    // match would not agree.
    memset(&key, 0, sizeof(key));
    key.sock = *sock;
    orv_ips_nexus_socket_identify(&key);
    /* The session id is read while the holder is in the map: once the
     * map's lock is given up, a connection's end may take the holder out
     * and give it back to the socket freelist. */
    orv_hash_table_t *map = orv_ips_ctx.nexus.socket_hash;
    orv_spinlock_t *lock = orv_hash_lock_pointer(map);
    void *found = nullptr;
    orv_ips_session_id_t sid = 0;
    orv_spinlock_lock(lock);
    // The variant without locking is needed because the map's own lock is already held around the
    // query and the read of the session id.
    orv_status_t st = orv_hash_query_nolock(map, &key, orv_ips_nexus_socket_hash(&key), &found);
    if (st == ORV_OK)
        sid = ((orv_ips_socket_holder_t *)found)->sid;
    orv_spinlock_unlock(lock);
    if (st != ORV_OK)
        return st;
    // The reference carries the id and a null pointer; it doesn't hold the session. The caller
    // still has to lock it, and may find that the session has ended meanwhile.
    orv_ips_idref_init(sidref, ORV_IPS_IDREF_TYPE_SESSION, sid, 0, nullptr);
    ORV_IPS_DEBUG_TRACE(8, 0x65, ORV_IPS_TRACE_ARGS3(ORV_IPS_TA_SOCK, ORV_IPS_TA_U32, 0), *sock, sid);
    return ORV_OK;
}

orv_status_t orv_ips_nexus_session_to_socknames(orv_ips_session_ctx_t *session, orv_net_addr_t *local,
                                                orv_net_addr_t *peer)
{
    // Both addresses are cleared before anything can fail, so on an error they are zero or partly
    // filled in, never left with the caller's old contents.
    memset(local, 0, sizeof(*local));
    memset(peer, 0, sizeof(*peer));
    // A session without a socket holder, such as one that has no connection yet, has no names to
    // give.
    orv_ips_socket_holder_t *h = session->connection.sock_holder;
    if (h == nullptr)
        return ORV_E_NOT_FOUND;
    // The flag chooses the end of the connection: false asks for the local name, true for the
    // peer's. If the local one fails, the peer stays zero.
    orv_status_t st = orv_sock_sys_getname(&h->sock, local, ORV_FALSE);
    if (st != ORV_OK)
        return st;
    return orv_sock_sys_getname(&h->sock, peer, ORV_TRUE);
}

orv_status_t orv_ips_nexus_sid_to_socknames(orv_ips_session_id_t sid, orv_net_addr_t *local, orv_net_addr_t *remote)
{
    orv_ips_idref_t sidref;
    // Makes a reference on the stack from the bare id, so callers that know nothing but the id can
    // ask for the names.
    orv_ips_idref_init(&sidref, ORV_IPS_IDREF_TYPE_SESSION, sid, 0, nullptr);
    orv_ips_session_ctx_t *s;
    orv_status_t st = orv_ips_nexus_lock_session(&sidref, &s);
    if (st != ORV_OK)
        return st;
    st = orv_ips_nexus_session_to_socknames(s, local, remote);
    orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &sidref);
    return st;
}

orv_status_t orv_ips_nexus_sid_get_listen_addr(orv_ips_idref_t *sidref, orv_net_addr_t *addr)
{
    // Takes no lock: sidref must already be resolved, its pointer filled in by an earlier lock or
    // lookup, and the caller must keep the session in place during the copy.
    ORV_ASSERT(addr != nullptr);
    ORV_ASSERT(sidref->ptr != nullptr);
    *addr = ((orv_ips_session_ctx_t *)sidref->ptr)->connection.listen_addr;
    return ORV_OK;
}

/* ---- digests ----------------------------------------------------------------------------- */

orv_status_t orv_ips_nexus_set_digest(orv_ips_idref_t *sidref, orv_bool_t header, orv_ips_sec_digest_type_t type,
                                      orv_uint32_t size, orv_uint32_t cipher_suite, const orv_sec_buffer_t *key_buf,
                                      const orv_sec_cipher_key_t *key)
{
    orv_ips_session_ctx_t *s;
    orv_status_t st = orv_ips_nexus_lock_session(sidref, &s);
    if (st != ORV_OK)
        return st;
    orv_ips_session_active_ctx_t *a = s->active_ctx;
    // header selects one of two independent sets of type, size and key, so the two digests of a
    // session can differ.
    orv_sec_cipher_key_t *dst = header ? &a->header_digest_key : &a->data_digest_key;
    if (header) {
        a->header_digest_type = type;
        a->header_digest_sz = size;
    } else {
        a->data_digest_type = type;
        a->data_digest_sz = size;
    }
    // A prepared key is copied whole, cipher suite included, and then key_buf and cipher_suite are
    // ignored. If its buffer starts 16 bytes into its own key_buf, the copy's pointer is set 16
    // bytes into the session's; a buffer outside that area is shared with the caller and has to
    // outlive the session's use of it.
    if (key != nullptr) {
        *dst = *key;
        /* A prepared key whose buffer is its own area keeps pointing into
         * the copy, not at the caller's record. */
        if (key->key.buf >= key->key_buf && key->key.buf < key->key_buf + sizeof(key->key_buf))
            dst->key.buf = dst->key_buf + (key->key.buf - key->key_buf);
    } else {
        /* The key bytes are copied: the caller's buffer may be gone long
         * before the session. */
        orv_int32_t len = key_buf != nullptr ? key_buf->len : 0;
        // A negative length counts as no key; it would turn into a huge size in the memcpy below.
        if (len < 0)
            len = 0;
        // The length is cut to the room in key_buf, and the stored length is the cut one, so
        // key.len always describes bytes that were really copied.
        if ((size_t)len > sizeof(dst->key_buf))
            len = (orv_int32_t)sizeof(dst->key_buf);
        // Cleared over the full area so that a shorter new key leaves no bytes of an earlier one
        // behind it.
        memset(dst->key_buf, 0, sizeof(dst->key_buf));
        if (len > 0)
            memcpy(dst->key_buf, key_buf->buf, (size_t)len);
        dst->key.len = len;
        dst->key.buf = dst->key_buf;
        dst->cipher_suite = cipher_suite;
    }
    orv_ips_nexus_unlock_session(sidref);
    return ORV_OK;
}

void orv_ips_nexus_get_digest_ptr(orv_ips_session_ctx_t *session, orv_bool_t header, orv_ips_sec_digest_type_t *type,
                                  orv_uint32_t *size, orv_sec_cipher_key_t **key)
{
    ORV_ASSERT(session != nullptr);
    // For callers that already hold the session. It reads through active_ctx, so the session must
    // not have been undone.
    orv_ips_session_active_ctx_t *a = session->active_ctx;
    *type = header ? a->header_digest_type : a->data_digest_type;
    *size = header ? a->header_digest_sz : a->data_digest_sz;
    *key = header ? &a->header_digest_key : &a->data_digest_key;
}

// The key is not copied: *key points into the session's active context, which goes with the
// session. The lock is given up before returning, so the caller must keep the session alive by
// other means while it uses the key.
orv_status_t orv_ips_nexus_get_digest(orv_ips_idref_t *sidref, orv_bool_t header, orv_ips_sec_digest_type_t *type,
                                      orv_uint32_t *size, orv_sec_cipher_key_t **key)
{
    orv_ips_session_ctx_t *s;
    orv_status_t st = orv_ips_nexus_lock_session(sidref, &s);
    if (st != ORV_OK)
        return st;
    orv_ips_nexus_get_digest_ptr(s, header, type, size, key);
    orv_ips_nexus_unlock_session(sidref);
    return ORV_OK;
}

/* ---- command table --------------------------------------------------------------------------- */

orv_uint32_t orv_ips_nexus_session_half_id(const orv_ips_session_ctx_t *session)
{
    // The id the session has on its own side, and the session part of its entries in cmd_table.
    // Entering and releasing a command must see the same value.
    return session->device_type == ORV_IPS_DEVICE_INITIATOR ? session->isid : session->tsid;
}

orv_status_t orv_ips_nexus_itt_get_ptr(orv_ips_session_ctx_t *session, orv_ips_connection_ctx_t *conn,
                                       orv_ips_cmd_desc_t *cd, orv_ips_idref_type_t type, orv_ips_tag_t *itt)
{
    orv_ips_session_active_ctx_t *a = session->active_ctx;
    // A plain increment, not an atomic one, so callers have to keep two allocations for one
    // session from running at once.
    orv_ips_tag_t tag = a->itt_counter++;
    // Tag 0 is not used. When the counter has wrapped, the increment leaves it at 1; the command
    // then gets tag 1 and the counter moves to 3, so tag 1 isn't handed out again by the next
    // call.
    if (tag == 0) {
        tag = 1;
        a->itt_counter += 2;
    }
    *itt = tag;
    // The tag is stored through itt before the insert, so it is set even when the call fails; the
    // status alone says whether the command is in the table.
    orv_status_t st = orv_ips_nexus_cmd_add_ptr(session, conn, cd, type, tag);
    if (st != ORV_OK)
        orv_ips_log_error_internal(5, "could not add cmd itt to hash, ~E\n", st);
    return st;
}

namespace {

/* Data PDUs and R2Ts go out under the tag of the command they belong to:
 * no answer of their own comes for them. */
bool orv_ips_nexus_tag_awaits_answer(const orv_ips_cmd_desc_t *cd)
{
    return cd->type != ORV_IPS_CMD_DESC_TYPE_DATA && cd->type != ORV_IPS_CMD_DESC_TYPE_R2T;
}

} // namespace

orv_status_t orv_ips_nexus_cmd_add_ptr(orv_ips_session_ctx_t *session, orv_ips_connection_ctx_t *conn,
                                       orv_ips_cmd_desc_t *cd, orv_ips_idref_type_t type, orv_ips_tag_t itt)
{
    orv_uint32_t half = orv_ips_nexus_session_half_id(session);
    ORV_IPS_DEBUG_TRACE(8, 0x66,
                        ORV_IPS_TRACE_ARGS3(ORV_IPS_TA_PTR, ORV_IPS_TA_PTR, ORV_IPS_TA_PTR) |
                            ORV_IPS_TRACE_ARGS3(ORV_IPS_TA_U32, ORV_IPS_TA_U32, 0) << 15,
                        (void *)session, (void *)conn, (void *)cd, half, itt);
    cd->idref.dont_free = ORV_TRUE;
    // The table entry is a member of the descriptor, so a second insert would link the same entry
    // twice and damage the chains.
    if (__atomic_load_n(&cd->flags, __ATOMIC_ACQUIRE) & ORV_IPS_CMD_FLAG_IN_TABLE) {
        orv_ips_log_error_internal(5, "nexus_cmd_add_ptr: cmd (%d:%d) is already in idref table\n", (int)half,
                                   (int)itt);
        return ORV_IPS_E_CMD_IN_TABLE;
    }
    // cd->table_idref serves as the entry, so no memory is needed, but the descriptor has to stay
    // in place for as long as it is in the table.
    orv_status_t st = orv_ips_idref_insert_noalloc_impl(&orv_ips_ctx.nexus.cmd_table, type, half, itt, cd, ORV_TRUE,
                                                        &cd->table_idref);
    if (st != ORV_OK)
        return st;
    // Set after the insert succeeded, so a descriptor whose insert failed can be tried again.
    __atomic_fetch_or(&cd->flags, ORV_IPS_CMD_FLAG_IN_TABLE, __ATOMIC_ACQ_REL);
    // Counts commands that expect an answer. The release applies the same test to the descriptor,
    // so its type must not change between being answered and not while it is in the table.
    if (orv_ips_nexus_tag_awaits_answer(cd))
        __atomic_add_fetch(&session->tags_live, 1, __ATOMIC_RELAXED);
    return ORV_OK;
}

orv_uint32_t orv_ips_nexus_tags_live(const orv_ips_session_ctx_t *session)
{
    // A relaxed read gives a momentary number and orders nothing else; other fields of the session
    // can't be judged from it.
    return __atomic_load_n(&session->tags_live, __ATOMIC_RELAXED);
}

orv_uint32_t orv_ips_nexus_tags_live_besides(const orv_ips_session_ctx_t *session, const orv_ips_cmd_desc_t *cd)
{
    const orv_uint32_t live = orv_ips_nexus_tags_live(session);
    const orv_uint32_t own = orv_ips_nexus_tag_awaits_answer(cd) ? 1 : 0;
    // The descriptor's own tag is left out: 3 live tags give 2 for a command that awaits an answer
    // and 3 for a data PDU. With none live the result is 0, where a plain subtraction would wrap
    // to 4294967295.
    return live > own ? live - own : 0;
}

namespace {

/* session: the one whose count the removal lowers (null: gone). */
void orv_ips_nexus_itt_release_common(orv_ips_session_ctx_t *session, orv_uint32_t half, orv_ips_idref_t *sidref,
                                      orv_ips_idref_type_t type, orv_ips_idref_t *cmdref)
{
    // The descriptor may be unknown when the caller has just a tag. If it is known, its expiry
    // time is zeroed before the removal, since afterwards it may be gone.
    if (cmdref->ptr != nullptr) {
        orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref->ptr;
        cd->cmd_expire_time.ts_sec = 0;
        cd->cmd_expire_time.ts_nsec = 0;
    }
    /* Read first: the removal may free the descriptor. Without one the
     * count stays high, which only keeps a reader reading. */
    const bool counted = cmdref->ptr != nullptr && orv_ips_nexus_tag_awaits_answer((orv_ips_cmd_desc_t *)cmdref->ptr);
    // The count drops when this call took the entry out. Of two releases of one tag, the one that
    // finds nothing leaves the count alone.
    if (orv_ips_idref_cmd_remove_impl(&orv_ips_ctx.nexus.cmd_table, sidref, half, cmdref->id_cmd, type,
                                      ORV_FILE_LINE) == ORV_OK &&
        session != nullptr && counted)
        __atomic_sub_fetch(&session->tags_live, 1, __ATOMIC_RELAXED);
}

} // namespace

void orv_ips_nexus_itt_release_ptr_impl(orv_ips_session_ctx_t *session, orv_ips_connection_ctx_t *conn,
                                        orv_ips_idref_t *sidref, orv_ips_idref_type_t type, orv_ips_idref_t *cmdref)
{
    // For callers that already have the session; no lock is taken here. conn plays no part in the
    // release.
    orv_ips_nexus_itt_release_common(session, orv_ips_nexus_session_half_id(session), sidref, type, cmdref);
}

void orv_ips_nexus_itt_release_by_tag_impl(orv_uint32_t half_id, orv_ips_idref_type_t type, orv_ips_idref_t *cmdref)
{
    // For a caller without a session: the half id and the tag are enough to find the entry, and no
    // live count is lowered.
    orv_ips_nexus_itt_release_common(nullptr, half_id, nullptr, type, cmdref);
}

void orv_ips_nexus_itt_release_impl(orv_ips_idref_t *sidref, orv_ips_idref_type_t type, orv_ips_idref_t *cmdref)
{
    orv_ips_session_ctx_t *s;
    orv_status_t st = orv_ips_nexus_lock_session(sidref, &s);
    if (st != ORV_OK) {
        // A session that has gone is a normal end for a late release and isn't logged; other
        // failures are.
        if (st != ORV_IPS_E_SESSION_NOT_FOUND)
            ORV_IPS_LOG_FAILURE("nexus itt release", st);
        return;
    }
    // Runs with the session locked, so the half id and the live count belong to a session that
    // can't go away meanwhile.
    orv_ips_nexus_itt_release_common(s, orv_ips_nexus_session_half_id(s), sidref, type, cmdref);
    orv_ips_nexus_unlock_session(sidref);
}

void orv_ips_nexus_cmd_desc_free(void *object)
{
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)object;
    // Runs as the free callback of cmd_table and r2t_table, so the last reference must be gone.
    ORV_ASSERT(__atomic_load_n(&cd->idref.ref_count, __ATOMIC_ACQUIRE) == 0);
    // A descriptor still flagged as being in the table is logged and then destroyed all the same.
    if (__atomic_load_n(&cd->flags, __ATOMIC_ACQUIRE) & ORV_IPS_CMD_FLAG_IN_TABLE)
        orv_ips_log_error_internal(5, "orv_ips_nexus_cmd_desc_free: command (%d:%d) still in cmd table\n",
                                   (int)cd->sidref.id_s, (int)cd->itt);
    orv_ips_nexus_cmd_desc_destroy_proc(cd);
}

/* ---- counters ------------------------------------------------------------------------------- */

orv_status_t orv_ips_nexus_counter_init(orv_ips_nexus_counter_t *c, orv_shutdown_list_t *sl)
{
    // Mutex and condition are left to the shutdown list, so the counter has no destroy function. A
    // failure of the second leaves the first to sl.
    c->counter = 0;
    c->has_waiter = ORV_FALSE;
    orv_status_t st = orv_mutex_init_on_shutdown_list(&c->mutex, sl);
    if (st != ORV_OK)
        return st;
    return orv_cond_init_on_shutdown_list(&c->cond, sl);
}

// An increment during a wait is allowed: the waiter tests the count again and stays until it is
// back at 0.
void orv_ips_nexus_counter_increment(orv_ips_nexus_counter_t *c)
{
    orv_mutex_lock(&c->mutex);
    c->counter++;
    orv_mutex_unlock(&c->mutex);
}

void orv_ips_nexus_counter_decrement(orv_ips_nexus_counter_t *c)
{
    orv_mutex_lock(&c->mutex);
    // The test for a positive count matters after a timed-out wait: the timeout procedure sets the
    // count to 0 while objects are still out, and their later decrements must not wrap it.
    if (c->counter > 0 && --c->counter == 0 && c->has_waiter) {
        // Cleared under the mutex, so a timeout procedure that is already on its way finds no
        // waiter and leaves the count alone.
        c->has_waiter = ORV_FALSE;
        // The non-blocking cancel is needed because the mutex is held: waiting for a running
        // timeout procedure, which takes the same mutex, would deadlock.
        orv_timeout_cancel_noblock(&c->timeout);
        // One signal is enough for one waiter; the counter has a single timeout element and a
        // single waiter flag, so two threads must not wait on it together.
        orv_cond_signal(&c->cond);
    }
    orv_mutex_unlock(&c->mutex);
}

orv_uint32_t orv_ips_nexus_counter_get(orv_ips_nexus_counter_t *c)
{
    // The value may be out of date as soon as the mutex is released; to wait for zero, use
    // orv_ips_nexus_counter_wait.
    orv_mutex_lock(&c->mutex);
    orv_uint32_t v = c->counter;
    orv_mutex_unlock(&c->mutex);
    return v;
}

void orv_ips_nexus_counter_timeout_proc(orv_timeout_t *tm, void *counter, void *unused)
{
    orv_ips_nexus_counter_t *c = (orv_ips_nexus_counter_t *)counter;
    orv_timeout_cancel_noblock(&c->timeout);
    orv_mutex_lock(&c->mutex);
    // False if the last decrement got the mutex first. Then the waiter has already been signalled,
    // and neither log nor reset is due.
    if (c->has_waiter) {
        c->has_waiter = ORV_FALSE;
        // The counter's address tells which one it is, for the log text alone; the empty text
        // covers a counter that is neither of the two.
        const char *what = c == &orv_ips_ctx.nexus.session_counter ? "session "
                           : c == &orv_ips_ctx.nexus.cmd_counter   ? "cmd "
                                                                   : "";
        orv_ips_log_error_internal(5, "nexus_counter_timeout_proc: %stimeout period expired (~u)\n", what,
                                   c->counter);
        // Forcing the count to 0 is what lets the waiter out of its loop; a signal alone would
        // send it back to waiting. It comes after the log line, which reports how many were left.
        c->counter = 0;
        orv_cond_signal(&c->cond);
    }
    orv_mutex_unlock(&c->mutex);
}

void orv_ips_nexus_counter_wait(orv_ips_nexus_counter_t *c)
{
    orv_mutex_lock(&c->mutex);
    // Set under the mutex before the count is tested, so the decrement that reaches 0 can't miss
    // the waiter.
    c->has_waiter = ORV_TRUE;
    // Done even when the count is already 0, because the cancel and uninit at the end run on every
    // path.
    orv_timeout_elem_init(&c->timeout);
    if (c->counter != 0) {
        // The wait is bounded at 30 seconds. The function returns nothing, so the caller can't
        // tell a full drain from an expired wait except by the log.
        orv_timespec_t first = {30, 0}, none = {0, 0};
        orv_timeout_add_fine_grain(orv_ips_nexus_counter_timeout_proc, c, nullptr, first, none, 0, &c->timeout);
    }
    // A condition wait can wake without cause, so the count is tested again after every wakeup.
    while (c->counter != 0)
        orv_cond_wait(&c->cond, &c->mutex);
    // For a count that was 0 from the start, nobody else has cleared the flag.
    c->has_waiter = ORV_FALSE;
    orv_mutex_unlock(&c->mutex);
    /* Cancelled outside the mutex: a running timeout procedure takes it. */
    orv_timeout_cancel(&c->timeout);
    // Follows the cancel, after which the timeout no longer uses the element; the next wait
    // initializes it afresh.
    orv_timeout_elem_uninit(&c->timeout);
}
