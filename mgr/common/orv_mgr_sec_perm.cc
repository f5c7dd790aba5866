/*
 * The permission table (see the header). Only the rules that the
 * services of this system define are built in; every other operation
 * type keeps an empty rule (nothing allowed) until its service defines it.
 */
#include "mgr/common/orv_mgr_sec_perm.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "common/orv_mgr_parse.h"
#include "common/orv_shutdown.h"
#include "common/orv_thread.h"
#include "rm/client/orv_rm_client.h"
#include "rm/common/orv_rm_mem_all.h"
#include "rpc/api/orv_rpc_api.h"

// Decides whether a caller may run a numbered operation, using a table indexed by operation type.
// Init builds the table from the built-in rules, and a check then passes a caller by shared rights
// bits or, failing that, by the manager kind in its identity. Parsing configuration rewrites the
// rights of operations 7, 8 and 9 while checks may be running, so the words of a rule are read and
// written atomically, and the mutex only orders the parses among themselves.
orv_bool_t orv_mgr_sec_perm_is_initted;

namespace {

constexpr orv_uint64_t kind(orv_uint32_t k) { return (orv_uint64_t)1 << k; }

// Each row is op_type, allowed_kinds, rights, flags2. A row with no kinds and no rights, such as
// operation 2, lets no caller through the check and only carries flags2 for the accessors.
const orv_mgr_sec_perm_op_t builtin_rules[] = {
    {0, kind(0), 0, 0},
    {1, kind(ORV_MGR_TYPE_RM), 7, 3},
    {2, 0, 0, 7},
    {3, 0, 0, 1},
    {4, 0, 0, 7},
    {5, 0, 0, 7},
    {6, 0, 0, 7},
    {7, kind(0), 5, 0},
    {8, kind(0), 5, 0},
    {9, kind(ORV_MGR_TYPE_RM), 5, 0},
    {19, 0, 0, 1},
    {28, kind(ORV_MGR_SEC_PERM_KIND_ANY), ORV_MGR_SEC_PERM_RIGHTS_ANYONE, 0},
    {29, 0, 0, 7},
    {30, 0, 0, 1},
    {34, kind(ORV_MGR_TYPE_RM) | kind(ORV_MGR_TYPE_FM) | kind(ORV_MGR_TYPE_MCONSOLE), ORV_MGR_SEC_PERM_RIGHTS_ANYONE,
     0},
};

orv_mgr_sec_perm_op_t perm_table[ORV_MGR_SEC_PERM_OP_COUNT];
orv_mutex_t orv_mgr_sec_perm_configdb_spinlock;
// Zero after init, so a reply with serial 0 is never applied.
orv_uint64_t last_serial; /* under the lock */

const char key_resets_setid[] = "perm.chown_admin_resets_setid";
const char key_away_admin_only[] = "perm.chown_away_admin_only";

orv_uint32_t load(const orv_uint32_t *w) { return __atomic_load_n(w, __ATOMIC_RELAXED); }
orv_uint64_t load(const orv_uint64_t *w) { return __atomic_load_n(w, __ATOMIC_RELAXED); }
void store(orv_uint32_t *w, orv_uint32_t v) { __atomic_store_n(w, v, __ATOMIC_RELAXED); }

void perm_shutdown(void *)
{
    // The flag drops before the rules are cleared, so new checks are turned away first. A check
    // already past the flag that reads a cleared rule finds no rights and no kinds and denies.
    __atomic_store_n(&orv_mgr_sec_perm_is_initted, ORV_FALSE, __ATOMIC_RELEASE);
    for (auto &r : perm_table) {
        store(&r.op_type, 0);
        __atomic_store_n(&r.allowed_kinds, 0, __ATOMIC_RELAXED);
        store(&r.rights, 0);
        store(&r.flags2, 0);
    }
}

/* A key's truth: the first byte of its value; absent, the default. */
bool key_value(const orv_rm_configdb_list_t *entries, const char *name, bool dflt)
{
    // The first matching entry wins, so a duplicate key later in the list has no effect.
    for (const orv_rm_configdb_list_t *e = entries; e != nullptr; e = e->next)
        if (strncmp(reinterpret_cast<const char *>(e->entry.key), name, sizeof(e->entry.key)) == 0)
            return e->entry.data.value[0] != 0;
    return dflt;
}

} // namespace

orv_status_t orv_mgr_sec_perm_init(orv_shutdown_list_t *sl)
{
    memset(perm_table, 0, sizeof(perm_table));
    // Operations without a built-in row keep their own number with zero kinds and rights, which
    // denies everyone.
    for (orv_uint32_t i = 0; i < ORV_MGR_SEC_PERM_OP_COUNT; i++)
        perm_table[i].op_type = i;
    for (const orv_mgr_sec_perm_op_t &op : builtin_rules) {
        ORV_ASSERT((((int)op.op_type) >= 0) && (((int)op.op_type) < ORV_MGR_SEC_PERM_OP_COUNT));
        perm_table[op.op_type] = op;
    }
    last_serial = 0;
    orv_status_t st = orv_mutex_init_on_shutdown_list(&orv_mgr_sec_perm_configdb_spinlock, sl);
    if (st != ORV_OK)
        return st;
    // The release store pairs with the acquire load in the check: a thread that sees the flag set
    // also sees the filled table.
    __atomic_store_n(&orv_mgr_sec_perm_is_initted, ORV_TRUE, __ATOMIC_RELEASE);
    return orv_shutdown_proc(sl, nullptr, perm_shutdown, nullptr);
}

orv_status_t orv_mgr_sec_perm_check(orv_uint32_t op_type, orv_rpc_request_t *rpc_req, const orv_identity_t *identity,
                                    orv_uint32_t rights, orv_bool_t *allowed)
{
    if (!__atomic_load_n(&orv_mgr_sec_perm_is_initted, __ATOMIC_ACQUIRE))
        return ORV_E_NOT_INITTED;
    *allowed = ORV_FALSE;
    if (op_type >= ORV_MGR_SEC_PERM_OP_COUNT)
        return ORV_OK;
    const orv_mgr_sec_perm_op_t &rule = perm_table[op_type];
    orv_uint32_t rule_rights = load(&rule.rights);
    // One common bit is enough. With rule rights 5, a caller holding 4 passes, while a caller
    // holding 2 shares no bit and goes on to the kind test.
    if ((rule_rights & ORV_MGR_SEC_PERM_RIGHTS_ANYONE) || (rule_rights & rights)) {
        *allowed = ORV_TRUE;
        return ORV_OK;
    }
    orv_uint64_t kinds = load(&rule.allowed_kinds);
    if (kinds == 0)
        return ORV_OK;
    if (identity == nullptr && rpc_req != nullptr) {
        orv_identity_t *id = nullptr;
        // A failed lookup is not returned to the caller; the identity stays null and the operation
        // is denied with ORV_OK.
        if (orv_rpc_request_get_identity_ptr(rpc_req, &id) == ORV_OK)
            identity = id;
    }
    if (identity == nullptr || identity->type != ORV_IDENTITY_TYPE_MGR_ID)
        return ORV_OK;
    // The kind is the top byte of the manager id and can reach 255. The k < 64 test keeps the
    // shift in kind() defined; larger kinds can pass only through the any-manager bit.
    orv_uint32_t k = (orv_uint32_t)(identity->u.mgr_id >> 56);
    if ((k < 64 && (kinds & kind(k))) || (kinds & kind(ORV_MGR_SEC_PERM_KIND_ANY)))
        *allowed = ORV_TRUE;
    return ORV_OK;
}

orv_uint32_t orv_mgr_sec_perm_rights_get(orv_uint32_t op_type)
{
    ORV_ASSERT(orv_mgr_sec_perm_is_initted);
    ORV_ASSERT(op_type < ORV_MGR_SEC_PERM_OP_COUNT);
    orv_uint32_t r = load(&perm_table[op_type].rights);
    // Rights 13 (8 + 5) contain the open-to-all bit and so give 0, while rights 5 come back as 5.
    return (r & ORV_MGR_SEC_PERM_RIGHTS_ANYONE) ? 0 : r;
}

orv_uint32_t orv_mgr_sec_perm_flags2_bit0_get(orv_uint32_t op_type)
{
    ORV_ASSERT(op_type < ORV_MGR_SEC_PERM_OP_COUNT);
    return load(&perm_table[op_type].flags2) & 1u;
}

orv_bool_t orv_mgr_sec_perm_flags2_bit1_get(orv_uint32_t op_type, orv_uint32_t *value)
{
    ORV_ASSERT(op_type < ORV_MGR_SEC_PERM_OP_COUNT);
    orv_uint32_t f = load(&perm_table[op_type].flags2);
    // Flags 7 give true with value 0, flags 3 give true with value 1, and flags 1 give false.
    if ((f & 2u) == 0)
        return ORV_FALSE;
    *value = (f & 4u) ? 0 : 1;
    return ORV_TRUE;
}

orv_status_t orv_mgr_sec_perm_config_keys_get(orv_rm_configdb_list_t **list_out)
{
    orv_rm_configdb_list_t *list = nullptr;
    orv_status_t st = orv_rm_configdb_keypair_list_get(2, &list);
    if (st != ORV_OK)
        return st;
    const char *names[] = {key_resets_setid, key_away_admin_only};
    orv_rm_configdb_list_t *e = list;
    for (const char *name : names) {
        ORV_ASSERT(e != nullptr);
        // memcpy below copies no terminator, so the cleared bytes end the name for the later
        // comparison.
        memset(e->entry.key, 0, sizeof(e->entry.key));
        memcpy(e->entry.key, name, strlen(name));
        e = e->next;
    }
    *list_out = list;
    return ORV_OK;
}

void orv_mgr_sec_perm_config_parse(const orv_rm_configdb_list_t *entries, orv_uint32_t serial_high,
                                   orv_uint32_t serial_low)
{
    // High word 1 with low word 0 makes 4294967296, which ranks above any serial whose high word
    // is 0.
    orv_uint64_t serial = ((orv_uint64_t)serial_high << 32) | serial_low;
    orv_mutex_lock(&orv_mgr_sec_perm_configdb_spinlock);
    if (serial <= last_serial) {
        orv_mutex_unlock(&orv_mgr_sec_perm_configdb_spinlock);
        return;
    }
    bool resets = key_value(entries, key_resets_setid, false);
    // Dropping from 5 to 4 removes bit 0: a caller whose only right is 1 no longer passes
    // operation 8 by rights. The allowed kinds are unchanged.
    orv_uint32_t r8 = resets ? 4 : 5;
    if (load(&perm_table[8].rights) != r8) {
        store(&perm_table[8].rights, r8);
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mgr_sec_perm: chown_admin_resets_setid -> %s\n", resets ? "on" : "off");
    }
    bool away = key_value(entries, key_away_admin_only, true);
    // 13 is 5 plus the open-to-all bit, so turning this key off opens operations 7 and 9 to every
    // caller. An absent key counts as on and gives 5.
    orv_uint32_t r79 = away ? 5 : 13;
    bool changed = load(&perm_table[7].rights) != r79;
    store(&perm_table[7].rights, r79);
    store(&perm_table[9].rights, r79);
    if (changed)
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mgr_sec_perm: chown_away_admin_only -> %s\n", away ? "on" : "off");
    last_serial = serial;
    orv_mutex_unlock(&orv_mgr_sec_perm_configdb_spinlock);
}
