/* Indexing a loaded set by key, and the recount of storage nodes per
 * brickset on top of it. */
#include "common/orv_brick.h"
#include "common/orv_identity.h"
#include "common/orv_log.h"
#include "rm/util/user/orv_rm_dbraw_int.h"

int orv_rm_dbraw_key32_cmp(const void *a, const void *b)
{
    int c = memcmp(a, b, 32);
    return c < 0 ? -1 : c > 0;
}

int orv_rm_dbraw_clistatus_key_cmp(const void *a, const void *b)
{
    const auto *x = (const orv_rm_dbraw_clistatus_key_t *)a;
    const auto *y = (const orv_rm_dbraw_clistatus_key_t *)b;
    if (x->alias_id != y->alias_id)
        return x->alias_id < y->alias_id ? -1 : 1;
    if (x->client_id != y->client_id)
        return x->client_id < y->client_id ? -1 : 1;
    return 0;
}

int orv_rm_dbraw_userquota_key_cmp(const void *a, const void *b)
{
    const auto *x = (const orv_userquota_key_t *)a;
    const auto *y = (const orv_userquota_key_t *)b;
    if (x->grp_id != y->grp_id)
        return x->grp_id < y->grp_id ? -1 : 1;
    int r = 0;
    if (orv_identity_cmp(&x->ident, &y->ident, &r) != ORV_OK)
        return 0;
    return r < 0 ? -1 : r > 0;
}

void orv_rm_dbraw_index_init(orv_rm_dbraw_set_t *set)
{
    for (orv_uint32_t id = 0; id < ORV_RM_DB_ID_COUNT; id++)
        orv_aatree_init_real(&set->db[id].index, orv_rm_dbraw_descs[id].node_off, 0, orv_rm_dbraw_descs[id].key_cmp);
}

orv_status_t orv_rm_dbraw_index_entry(orv_rm_dbraw_set_t *set, char *msg, size_t msg_len)
{
    /* Alphabetical by short name, so a report names the same database
     * whatever the id order. */
    static constexpr orv_uint32_t order[ORV_RM_DB_ID_COUNT] = {
        ORV_RM_DB_ID_ALIAS,   ORV_RM_DB_ID_BLOB,      ORV_RM_DB_ID_BRICK,  ORV_RM_DB_ID_BRICKSET,
        ORV_RM_DB_ID_CLIENT,  ORV_RM_DB_ID_CLIENTADDR, ORV_RM_DB_ID_CLISTATUS, ORV_RM_DB_ID_CONFIG,
        ORV_RM_DB_ID_DATACC,  ORV_RM_DB_ID_HOC,       ORV_RM_DB_ID_OGROUP, ORV_RM_DB_ID_SHELF,
        ORV_RM_DB_ID_SNAP,    ORV_RM_DB_ID_USERQUOTA, ORV_RM_DB_ID_VOLPATH, ORV_RM_DB_ID_VOLUME,
        ORV_RM_DB_ID_VSM,     ORV_RM_DB_ID_ZOMBIE,
    };
    if (msg != nullptr && msg_len != 0)
        memset(msg, 0, msg_len);
    orv_rm_dbraw_index_init(set);
    for (orv_uint32_t id : order) {
        const orv_rm_dbraw_desc_t *d = &orv_rm_dbraw_descs[id];
        orv_aatree_t *t = &set->db[id].index;
        for (void *e = set->db[id].entries; e != nullptr; e = orv_rm_dbraw_entry_next(d, e)) {
            if ((orv_rm_dbraw_entry_flags(d, e) & ORV_RM_DBRAW_ENTRY_F_NOINDEX) != 0)
                continue;
            if (orv_aatree_get(t, e) != nullptr) {
                if (msg != nullptr && msg_len != 0)
                    (void)d->dup_report(msg, msg_len, e);
                return ORV_E_RM_UTIL_DB_DAMAGED;
            }
            orv_aatree_ins(t, e);
        }
    }
    set->indexed = 1;
    return ORV_OK;
}

namespace {

struct recount_t {
    orv_uint32_t total; /* T */
    orv_uint32_t online; /* N */
    orv_uint32_t dead;  /* D */
};
static_assert(sizeof(recount_t) <= ORV_RM_DBRAW_SCRATCH_SIZE);

constexpr orv_uint8_t brick_state_online = 6;
constexpr orv_uint8_t brick_state_dead = 9;

recount_t *counts(orv_rm_dbraw_brickset_entry_t *e) { return (recount_t *)e->scratch; }

} // namespace

orv_status_t orv_rm_dbraw_brickset_recompute_num_osds(const char *progname, orv_log_prio_t priority, int flags,
                                                      orv_rm_dbraw_set_t *set)
{
    char msg[1024];
    orv_status_t st = orv_rm_dbraw_index_entry(set, msg, sizeof(msg));
    if (st != ORV_OK) {
        msg[1023] = '\0';
        size_t n = strlen(msg);
        if (n > 0 && msg[n - 1] == '\n')
            msg[n - 1] = '\0';
        orv_log(priority, flags, "%s: cannot index databases for brickset_recompute_num_osds: %s: ~E\n", progname, msg,
                st);
        return st;
    }
    auto *first = (orv_rm_dbraw_brickset_entry_t *)set->db[ORV_RM_DB_ID_BRICKSET].entries;
    for (auto *bs = first; bs != nullptr; bs = bs->next)
        *counts(bs) = recount_t{};
    for (auto *b = (orv_rm_dbraw_brick_entry_t *)set->db[ORV_RM_DB_ID_BRICK].entries; b != nullptr; b = b->next) {
        if (!orv_brick_type_osd_storage(b->data.brick_type) || b->data.set_id == 0)
            continue;
        auto *bs = (orv_rm_dbraw_brickset_entry_t *)orv_aatree_get(&set->db[ORV_RM_DB_ID_BRICKSET].index,
                                                                    &b->data.set_id);
        if (bs == nullptr) {
            char serial[33];
            orv_rm_dbraw_key32_text(b->key, serial);
            orv_log(priority, flags, "%s: brick %s has set_id ~u which is not found: ~E\n", progname, serial,
                    (unsigned)b->data.set_id, ORV_E_RM_UTIL_DB_DAMAGED);
            return ORV_E_RM_UTIL_DB_DAMAGED;
        }
        recount_t *c = counts(bs);
        c->total++;
        if (b->data.brick_state == brick_state_online)
            c->online++;
        if (b->data.brick_state == brick_state_dead)
            c->dead++;
    }
    for (auto *bs = first; bs != nullptr; bs = bs->next) {
        const recount_t *c = counts(bs);
        orv_rmm_brickset_db_entry_t *r = &bs->data;
        orv_uint32_t S = r->num_spares, W = r->max_width, V = r->brickset_volume_count;
        orv_uint32_t T = c->total, N = c->online, D = c->dead;
        orv_uint32_t width, spares;
        if (V != 0) {
            orv_uint32_t x = N >= D + S ? N - D - S : 0;
            width = x > W ? x : W;
            spares = T > D + width ? (S < T - D - width ? S : T - D - width) : 0;
        } else {
            spares = T < S ? T : S;
            width = N > D + spares ? N - D - spares : 0;
        }
        if (T != r->num_osds_total || width != r->max_width || spares != r->cur_spares) {
            bs->flags |= ORV_RM_DBRAW_ENTRY_F_CHANGED;
            r->num_osds_total = T;
            r->max_width = width;
            r->cur_spares = spares;
        }
    }
    return ORV_OK;
}
