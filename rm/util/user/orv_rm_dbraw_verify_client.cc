/* The verifier's alias, client, clientaddr and clistatus checks: gateway
 * aliases, clients and their address records pointing at each other, and
 * every client's ref_count against the mount records that name it. */
#include "common/orv_mgr_parse.h"
#include "common/orv_unicode.h"
#include "net/orv_net_addr.h"
#include "rm/util/user/orv_rm_dbraw_verify.h"

namespace {

// Every finding in the four checks below is logged and then recorded as this status in result. The
// walk goes on afterwards, so one run lists all the findings and the status tells the caller only
// that there was at least one.
constexpr orv_status_t client_damaged = ORV_E_RM_UTIL_DB_DAMAGED;
// Compared with what orv_mgr_id_type returns for an id. The client and clientaddr checks use the
// first, the alias check the second, and the clistatus check needs both because its key pairs an
// alias id with a client id.
constexpr orv_mgr_type_t kind_client = 7, kind_gw_ip = 30;

// The client and clientaddr checks share this test, so both sides of the client/address pairing
// accept the same address families. Any other type value, zero included if it is neither constant,
// is a finding.
bool addr_type_ok(const orv_net_addr_t &a)
{
    return a.type == ORV_NET_ADDR_TYPE_IPV4 || a.type == ORV_NET_ADDR_TYPE_IPV6;
}

/* The clistatus check's count of the entries naming a client: the first
 * word of the client entry's scratch area. */
orv_uint32_t ref_counter(const orv_rm_dbraw_client_entry_t *c)
{
    // set_ref_counter copies the same number of bytes without a check of its own, so this
    // assertion guards the write as well as the read. Widening the counter type beyond the scratch
    // area stops the build here instead of overwriting whatever follows it.
    static_assert(sizeof(orv_uint32_t) <= ORV_RM_DBRAW_SCRATCH_SIZE, "a counter in a client's scratch");
    orv_uint32_t n;
    // The bytes are copied instead of being read through a cast pointer, so the scratch area needs
    // neither the alignment nor the type of a 32-bit integer.
    memcpy(&n, c->scratch, sizeof(n));
    return n;
}

// Overwrites the start of the scratch area, so whatever those bytes held before is lost. Only
// dbraw_verify_clistatus calls it in this file, which is why that check walks non-const client
// entries while the others use const ones.
void set_ref_counter(orv_rm_dbraw_client_entry_t *c, orv_uint32_t n) { memcpy(c->scratch, &n, sizeof(n)); }

} // namespace

// Looks at each alias on its own, with no lookup in another database. The two tests are
// independent, so one alias can give two log lines, and an empty list returns ORV_OK.
orv_status_t dbraw_verify_alias(const char *progname, orv_log_prio_t priority, int log_flags, orv_rm_dbraw_set_t *set)
{
    orv_status_t result = ORV_OK;
    for (auto *e = (const orv_rm_dbraw_alias_entry_t *)set->db[ORV_RM_DB_ID_ALIAS].entries; e != nullptr;
         e = e->next) {
        if (orv_mgr_id_type(e->key) != kind_gw_ip) {
            orv_log(priority, log_flags, "%s: dbraw_verify_alias: alias ~M has unexpected non-GW_IP type: ~E\n",
                    progname, &e->key, client_damaged);
            result = client_damaged;
        }
        // The nanosecond part has to stay below one full second: 999999999 passes and 1000000000
        // is a finding. The seconds are not tested, and an all-zero del_time passes.
        if (e->data.del_time.ts_nsec > 999999999u) {
            orv_log(priority, log_flags, "%s: dbraw_verify_alias: alias ~M has invalid del_time ~T: ~E\n", progname,
                    &e->key, &e->data.del_time, client_damaged);
            result = client_damaged;
        }
    }
    return result;
}

// Checks the pairing from the client's side, while dbraw_verify_clientaddr checks it from the
// address's side. Both are needed. If clients A and B both list address X and the record of X
// names A, only B is reported, and it is reported here. If addresses X and Y both name A and A
// lists X, only the other check reports Y.
orv_status_t dbraw_verify_client(const char *progname, orv_log_prio_t priority, int log_flags,
                                 orv_rm_dbraw_set_t *set)
{
    orv_status_t result = ORV_OK;
    for (auto *e = (const orv_rm_dbraw_client_entry_t *)set->db[ORV_RM_DB_ID_CLIENT].entries; e != nullptr;
         e = e->next) {
        const orv_net_addr_t &addr = e->data.client_addr;
        if (orv_mgr_id_type(e->key) != kind_client) {
            orv_log(priority, log_flags, "%s: dbraw_verify_client: client ~M has unexpected non-CLIENT type: ~E\n",
                    progname, &e->key, client_damaged);
            result = client_damaged;
        }
        // A bad type does not end the work on this client. The address is still looked up below,
        // so the same client can also be reported for a missing or mismatched address record.
        if (!addr_type_ok(addr)) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_client: client ~M has unexpected network address type addr ~N (type=~u): ~E\n",
                    progname, &e->key, &addr, (unsigned)addr.type, client_damaged);
            result = client_damaged;
        }
        // A client that nothing refers to is itself a finding. This test has to be made here,
        // because the clistatus check compares ref_count with the number of entries, and zero
        // against zero agrees there.
        if (e->data.ref_count == 0) {
            orv_log(priority, log_flags, "%s: dbraw_verify_client: client ~M has unexpected ref_count ~lu: ~E\n",
                    progname, &e->key, (orv_uint64_t)0, client_damaged);
            result = client_damaged;
        }
        // The lookup goes by the client's stored address, and the record found must name this same
        // client. The null case is tested first because the other branch reads ca.
        const orv_rm_dbraw_clientaddr_entry_t *ca = orv_rm_dbraw_clientaddr_lookup(set, &addr);
        if (ca == nullptr) {
            orv_log(priority, log_flags, "%s: dbraw_verify_client: client ~M has addr ~N, which is not found: ~E\n",
                    progname, &e->key, &addr, client_damaged);
            result = client_damaged;
        } else if (ca->data.client_id != e->key) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_client: client ~M has addr ~N, but that clientaddr has client_id ~M: ~E\n",
                    progname, &e->key, &addr, &ca->data.client_id, client_damaged);
            result = client_damaged;
        }
    }
    return result;
}

// The reverse of dbraw_verify_client: it starts from an address record, follows its client_id and
// requires that client to list the same address. The set is only read.
orv_status_t dbraw_verify_clientaddr(const char *progname, orv_log_prio_t priority, int log_flags,
                                     orv_rm_dbraw_set_t *set)
{
    orv_status_t result = ORV_OK;
    orv_uint32_t n = 0;
    for (auto *e = (const orv_rm_dbraw_clientaddr_entry_t *)set->db[ORV_RM_DB_ID_CLIENTADDR].entries; e != nullptr;
         e = e->next) {
        // Position in the list, counted from 1 and raised before any test, so the log can point at
        // an entry even when its address or client_id makes no sense.
        n++;
        const orv_mgr_id_t client_id = e->data.client_id;
        if (!addr_type_ok(e->key)) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_clientaddr: client #~u (~N) has unexpected network address type addr (type=~u): "
                    "~E\n",
                    progname, (unsigned)n, &e->key, (unsigned)e->key.type, client_damaged);
            result = client_damaged;
        }
        if (orv_mgr_id_type(client_id) != kind_client) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_clientaddr: client #~u (~N) has unexpected non-CLIENT client_id ~M: ~E\n",
                    progname, (unsigned)n, &e->key, &client_id, client_damaged);
            result = client_damaged;
        }
        // Done even when the id has the wrong type, so one record can be reported both for its
        // type and for naming a client that is not found.
        const orv_rm_dbraw_client_entry_t *c = dbraw_verify_lookup_client(set, client_id);
        // The null test must come first, since the comparison after it reads c->data. A nonzero
        // comparison result means that the client lists some other address.
        if (c == nullptr) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_clientaddr: client #~u (~N) has client_id ~M, which is not found: ~E\n", progname,
                    (unsigned)n, &e->key, &client_id, client_damaged);
            result = client_damaged;
        } else if (orv_net_addr_cmp_simple(&c->data.client_addr, &e->key) != 0) {
            orv_log(
                priority, log_flags,
                "%s: dbraw_verify_clientaddr: client #~u (~N) has client_id ~M, but that client lists addr ~N: ~E\n",
                progname, (unsigned)n, &e->key, &client_id, &c->data.client_addr, client_damaged);
            result = client_damaged;
        }
    }
    return result;
}

// Works in three passes that must keep this order: clear the counter of every client, add one for
// each clistatus entry that names the client, then compare the totals with the stored ref_count.
// The counters live in the client entries, so the set is modified and two runs must not overlap on
// the same set.
orv_status_t dbraw_verify_clistatus(const char *progname, orv_log_prio_t priority, int log_flags,
                                    orv_rm_dbraw_set_t *set)
{
    orv_status_t result = ORV_OK;
    // Clears clients that no entry names as well, so that the last pass compares them with 0 and
    // not with leftover scratch bytes. It also makes the check repeatable on one set.
    for (auto *c = (orv_rm_dbraw_client_entry_t *)set->db[ORV_RM_DB_ID_CLIENT].entries; c != nullptr; c = c->next)
        set_ref_counter(c, 0);
    orv_uint32_t n = 0;
    for (auto *e = (const orv_rm_dbraw_clistatus_entry_t *)set->db[ORV_RM_DB_ID_CLISTATUS].entries; e != nullptr;
         e = e->next) {
        n++;
        const orv_mgr_id_t alias = e->key.alias_id, client = e->key.client_id;
        if (orv_mgr_id_type(alias) != kind_gw_ip) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_clistatus: entry #~u (~M:~M) has unexpected non-GW_IP alias_id type: ~E\n",
                    progname, (unsigned)n, &alias, &client, client_damaged);
            result = client_damaged;
        }
        if (orv_mgr_id_type(client) != kind_client) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_clistatus: entry #~u (~M:~M) has unexpected non-CLIENT client_id type: ~E\n",
                    progname, (unsigned)n, &alias, &client, client_damaged);
            result = client_damaged;
        }
        const orv_rmm_cli_mount_path_a &mounts = e->data.nfs_mounts;
        for (orv_rpc_arrdim_t i = 0; i < mounts.size; i++) {
            const orv_rm_cli_mount_path_t &m = mounts.data[i];
            // An empty path is reported and skipped, so the length computation below runs only on
            // buffers of at least one byte. The remaining mounts of the entry are still examined.
            if (m.size == 0) {
                orv_log(priority, log_flags,
                        "%s: dbraw_verify_clistatus: entry #~u (~M:~M) mount #~u has size < 1: ~E\n", progname,
                        (unsigned)n, &alias, &client, (unsigned)i, client_damaged);
                result = client_damaged;
                continue;
            }
            orv_uint32_t len = 0;
            // The text has to fill its stored size exactly. With size 12 and a computed length of
            // 9, the else branch reports the mismatch; if no length can be computed, len is not
            // looked at.
            orv_status_t st = orv_unicode_bytelen_fixed_buffer(m.data, &len, m.size);
            if (st != ORV_OK) {
                orv_log(priority, log_flags,
                        "%s: dbraw_verify_clistatus: entry #~u (~M:~M) mount #~u cannot compute unicode bytelen: ~E\n",
                        progname, (unsigned)n, &alias, &client, (unsigned)i, st);
                // The log line carries st, the reason the length failed, while the caller gets the
                // same damaged status as for any other finding.
                result = client_damaged;
            } else if (len != m.size) {
                orv_log(priority, log_flags,
                        "%s: dbraw_verify_clistatus: entry #~u (~M:~M) mount #~u has size=~u != unicode_bytelen=~u: "
                        "~E\n",
                        progname, (unsigned)n, &alias, &client, (unsigned)i, (unsigned)m.size, (unsigned)len,
                        client_damaged);
                result = client_damaged;
            }
        }
        // Counts entries, not mounts: an entry with three mounts adds one to its client, and so
        // does an entry with none. Entries already reported for a bad alias or mount are counted
        // too, so such a finding does not cause a false ref_count mismatch.
        orv_rm_dbraw_client_entry_t *c = dbraw_verify_lookup_client(set, client);
        if (c != nullptr) {
            set_ref_counter(c, ref_counter(c) + 1);
        } else {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_clistatus: entry #~u (~M:~M) has no corresponding client: ~E\n", progname,
                    (unsigned)n, &alias, &client, client_damaged);
            result = client_damaged;
        }
    }
    // Runs only after the whole clistatus list has been counted. A client with ref_count 3 that
    // two entries name is reported with both numbers, 3 and 2.
    for (auto *c = (orv_rm_dbraw_client_entry_t *)set->db[ORV_RM_DB_ID_CLIENT].entries; c != nullptr; c = c->next) {
        if (ref_counter(c) == c->data.ref_count)
            continue;
        orv_log(priority, log_flags,
                "%s: dbraw_verify_clistatus: client ~M has ref_count ~lu, but ~lu clistatus entries reference it: ~E\n",
                progname, &c->key, (orv_uint64_t)c->data.ref_count, (orv_uint64_t)ref_counter(c), client_damaged);
        result = client_damaged;
    }
    return result;
}
