/*
 * The DHCP lease records of the blob database: "ORVDHCP<n>", 40 bytes
 * each, and "ORVDHCPmaxkey", the bound below which a lease number may be
 * missing (deleted leases leave holes).
 */
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "rm/util/user/orv_rm_dbraw_access_int.h"

/* Twelve absent numbers above the bound in a row end a clear. */
#define DHCP_CLEAR_MISSES 12u

namespace {

orv_status_t lease_name(const char *caller, orv_uint32_t n, char name[32])
{
    orv_status_t st = orv_sprintf(name, 32, "ORVDHCP~u", n);
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: cannot generate lease_name for lease ~u: ~E at %s:%d\n", caller, n,
                st, ORV_FILE_LINE);
    return st;
}

orv_status_t maxkey_put(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t flags, orv_uint32_t bound)
{
    orv_status_t st = orv_rm_dbraw_blob_put_uint32(caller, db, txn, flags, ORV_RM_DHCP_MAXKEY, bound);
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: failed writing ORVDHCPmaxkey to blobdb: ~E at %s:%d\n", caller, st,
                ORV_FILE_LINE);
    return st;
}

} // namespace

orv_status_t orv_rm_dbraw_dhcp_lease_make(const char *caller, orv_uint32_t n, const char *name, const orv_uint8_t *v,
                                         size_t len, orv_rm_dbraw_dhcp_lease_t **out)
{
    *out = nullptr;
    auto *e = (orv_rm_dbraw_dhcp_lease_t *)orv_malloc_zero(sizeof(orv_rm_dbraw_dhcp_lease_t),
                                                           ORV_MEM_POOL_ID__ORV_MAIN);
    if (e == nullptr)
        return ORV_E_NOMEM;
    e->lease_no = n;
    orv_status_t st = ORV_OK;
    if (len != ORV_RM_DHCP_LEASE_SIZE) {
        st = ORV_E_RM_UTIL_DB_DAMAGED;
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: %s blobdb entry has size ~u, expected ~u: ~E at %s:%d\n", caller,
                name, (unsigned)len, ORV_RM_DHCP_LEASE_SIZE, st, ORV_FILE_LINE);
    } else {
        memcpy(e->value, v, ORV_RM_DHCP_LEASE_SIZE);
        orv_uint32_t alen = orv_rm_dbraw_ld32(v);
        if (alen != 4) {
            st = ORV_E_RM_UTIL_DB_DAMAGED;
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                    "%s: %s blobdb entry has lease ip_addr.len ~u, expected 4: ~E at %s:%d\n", caller, name, alen, st,
                    ORV_FILE_LINE);
        }
    }
    if (st == ORV_OK) {
        e->addr.type = ORV_NET_ADDR_TYPE_IPV4;
        memcpy(&e->addr.u.ipv4.addr, v + 4, 4);
        const orv_uint8_t *m = v + 10;
        st = orv_sprintf(e->hw_addr, sizeof(e->hw_addr), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3],
                         m[4], m[5]);
        if (st != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: cannot generate MAC string for %s: ~E at %s:%d\n", caller, name,
                    st, ORV_FILE_LINE);
    }
    if (st != ORV_OK) {
        orv_free(e, sizeof(*e), ORV_MEM_POOL_ID__ORV_MAIN);
        return st;
    }
    *out = e;
    return ORV_OK;
}

orv_status_t orv_rm_dbraw_dhcp_leases_get(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t flags,
                                          orv_rm_dbraw_dhcp_lease_t **list)
{
    *list = nullptr;
    orv_uint32_t bound = 0;
    orv_status_t st = orv_rm_dbraw_blob_get_uint32(caller, db, txn, flags, ORV_RM_DHCP_MAXKEY, &bound);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: cannot read ORVDHCPmaxkey: ~E at %s:%d\n", caller, st, ORV_FILE_LINE);
        return st;
    }
    orv_rm_dbraw_dhcp_lease_t *first = nullptr, **tail = &first;
    for (orv_uint32_t n = 0;; n++) {
        char name[32];
        if ((st = lease_name(caller, n, name)) != ORV_OK)
            break;
        orv_uint8_t *block;
        size_t len;
        st = orv_rm_dbraw_blob_get_by_name(caller, db, txn, flags, name, &block, &len);
        if (st == ORV_E_DB_NOTFOUND) {
            st = ORV_OK;
            if (n < bound)
                continue;
            break;
        }
        if (st != ORV_OK)
            break;
        orv_rm_dbraw_dhcp_lease_t *e;
        st = orv_rm_dbraw_dhcp_lease_make(caller, n, name, block, len, &e);
        if (block != nullptr)
            orv_free(block, len, ORV_MEM_POOL_ID__ORV_MAIN);
        if (st != ORV_OK)
            break;
        *tail = e;
        tail = &e->next;
    }
    if (st != ORV_OK) {
        orv_rm_dbraw_dhcp_lease_list_free(first);
        return st;
    }
    *list = first;
    return ORV_OK;
}

orv_status_t orv_rm_dbraw_dhcp_leases_clear(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t flags,
                                            orv_uint32_t bound)
{
    orv_uint32_t misses = 0;
    for (orv_uint32_t n = 0; misses < DHCP_CLEAR_MISSES; n++) {
        char name[32];
        orv_status_t st = lease_name(caller, n, name);
        if (st != ORV_OK)
            return st;
        st = orv_rm_dbraw_blob_del_by_name(caller, db, txn, flags, name);
        if (st == ORV_OK) {
            misses = 0;
        } else if (st == ORV_E_DB_NOTFOUND) {
            if (n > bound)
                misses++;
        } else {
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: cannot delete blobdb entry \"%s\": ~E at %s:%d\n", caller, name,
                    st, ORV_FILE_LINE);
            return st;
        }
    }
    return maxkey_put(caller, db, txn, flags, 1);
}

orv_status_t orv_rm_dbraw_dhcp_leases_put(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t flags,
                                          const orv_rm_dbraw_dhcp_lease_t *list)
{
    orv_uint32_t bound = 0;
    for (const orv_rm_dbraw_dhcp_lease_t *e = list; e != nullptr; e = e->next)
        if (e->lease_no > bound)
            bound = e->lease_no;
    orv_status_t st = orv_rm_dbraw_dhcp_leases_clear(caller, db, txn, flags, bound);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: cannot clear old leases from blobdb: ~E at %s:%d\n", caller, st,
                ORV_FILE_LINE);
        return st;
    }
    for (const orv_rm_dbraw_dhcp_lease_t *e = list; e != nullptr; e = e->next) {
        orv_rm_blobdb_key_a key = {};
        if ((st = lease_name(caller, e->lease_no, (char *)key)) != ORV_OK)
            return st;
        st = orv_rm_dbraw_blobdb_put_buf(caller, db, txn, flags, &key, e->value, sizeof(e->value));
        if (st != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: cannot write lease \"%s\" to blobdb: ~E at %s:%d\n", caller,
                    (const char *)key, st, ORV_FILE_LINE);
            return st;
        }
    }
    return maxkey_put(caller, db, txn, flags, bound + 1);
}

#undef DHCP_CLEAR_MISSES
