/*
 * The lock-manager decoder's RPC format (3): a request's arguments or
 * results, 1176 bytes from record offset 64, printed by request type and
 * version. Types and versions without a layout here are reported and
 * print nothing more.
 */
#include "common/orv_error.h"
#include "common/orv_types.h"
#include "fs/lm/client/orv_lm_client.h"
#include "utils/trace/orv_logsift_lmm.h"

namespace {

/* A view of the arguments or results: offsets are from their start. */
struct orv_logsift_lmm_body {
    // Points at the start of the whole record, not of the body: u32 and u64 add
    // ORV_LOGSIFT_LMM_RPC_BODY to each offset. The view borrows the record and checks no offset,
    // so the record must already be known to hold the full body.
    const void *rec;
    orv_uint32_t u32(size_t at) const { return orv_logsift_get<orv_uint32_t>(rec, ORV_LOGSIFT_LMM_RPC_BODY + at); }
    orv_uint64_t u64(size_t at) const { return orv_logsift_get<orv_uint64_t>(rec, ORV_LOGSIFT_LMM_RPC_BODY + at); }

    // Arguments begin with the 64-bit target manager id at offset 0, the same place where results
    // hold their status. The caller has to know which of the two it has before it calls this or
    // res_status.
    void target() const
    {
        // Copied into a local because ~M is given a pointer to the id, while u64 returns a value.
        orv_mgr_id_t mgr = u64(0);
        orv_logsift_printf(" (target_mgr: ~M)", &mgr);
    }
    void res_status() const { orv_logsift_printf(" (res status: ~E)", (orv_status_t)u32(0)); }
    // Takes 16 bytes, so client_id(8) covers offsets 8 to 23 and the flag of the unlock and lease
    // requests can follow at 24.
    void client_id(size_t at) const { orv_logsift_printf(" (client id: [~lu,~lu])", u64(at), u64(at + 8)); }
    void owner(size_t at) const
    {
        // Four 64-bit words, the first pair in decimal and the second in hex. owner(8) covers
        // offsets 8 to 39, which puts the byte lock's flag at 40.
        orv_logsift_printf(" (lock owner: [~lu,~lu]-[~lx,~lx])", u64(at), u64(at + 8), u64(at + 16), u64(at + 24));
    }
    void flag(size_t at) const { orv_logsift_lib_lmm_output_flag(u32(at)); }
    void obj_id(size_t at) const
    {
        orv_stor_obj_id_t id{};
        id.dev_id = u64(at);
        id.obj_id = u64(at + 8);
        id.grp_id = u32(at + 16);
        orv_logsift_printf(" (file obj id: ~I)", &id);
    }
    void lock(size_t at) const
    {
        // The third word has 32 bits in the record. It is widened because %lx takes an unsigned
        // long from the variable arguments.
        orv_logsift_printf(" (lock: [~lu,~lu]-0x%lx)", u64(at), u64(at + 8), (unsigned long)u32(at + 16));
    }
    /* The byte lock's and its query's arguments share their head. */
    void byte_lock_args() const
    {
        // The offsets follow one another: target 0 to 7, owner 8 to 39, flag at 40, object id 48
        // to 67, lock 72 to 91. The byte lock adds its client handle at 96, past this shared head.
        // The line is left open for the caller to end.
        target();
        owner(8);
        flag(40);
        obj_id(48);
        lock(72);
    }
};

/* The byte-lock query's layout; version 2's results add the blocker. */
void orv_logsift_lmm_byte_lock_query(const orv_logsift_lmm_body &b, orv_bool_t args, orv_uint32_t version)
{
    if (args) {
        b.byte_lock_args();
        orv_logsift_printf("\n");
        return;
    }
    b.res_status();
    orv_logsift_printf(" (lock handle: ~lu)", b.u64(32));
    b.lock(40);
    // The caller has let through versions 1 and 2 alone, so for version 1 the word at 64 is left
    // unread.
    if (version == 2)
        orv_logsift_printf(" (blocking pid: ~u)", b.u32(64));
    orv_logsift_printf("\n");
}

} // namespace

// Works in three passes over the type: the first refuses types and versions without a layout, the
// second prints results that are a bare status, the third prints the remaining layouts. A refusal
// is reported but still returns ORV_OK, so it does not count as a failure of the record.
orv_status_t orv_logsift_lib_lmm_output_rpc_calls(const void *rec)
{
    // Comes before the checks on type and version, so it also runs for a record that is refused
    // below.
    orv_logsift_lib_lmm_output_status((orv_status_t)orv_logsift_get<orv_uint32_t>(rec, ORV_LOGSIFT_LMM_STATUS));
    orv_uint32_t type = orv_logsift_get<orv_uint32_t>(rec, 52), version = orv_logsift_get<orv_uint32_t>(rec, 56);
    // Any nonzero word means arguments; zero means results.
    orv_bool_t args = orv_logsift_get<orv_uint32_t>(rec, 60) != 0 ? ORV_TRUE : ORV_FALSE;
    orv_logsift_lmm_body b{rec};
    switch (type) {
    case ORV_LMM_REQ_DS_STATUS_REPORT:
    case ORV_LMM_REQ_QUERY_LOCK_HANDLE:
    case ORV_LMM_REQ_QUERY_FOBJ_ID:
    case ORV_LMM_REQ_LIST_LOCK_REC:
        orv_logsift_error("LMM: no trace codes in this request type ~u\n", type);
        return ORV_OK;
    case ORV_LMM_REQ_REQUEST_CLIENT_ID:
    case ORV_LMM_REQ_SHARE_LOCK:
    case ORV_LMM_REQ_UNLOCK:
    case ORV_LMM_REQ_UNLOCK_ALL:
    case ORV_LMM_REQ_LEASE_RENEW:
    case ORV_LMM_REQ_BYTE_BATCH_TRYLOCK:
    case ORV_LMM_REQ_RECOVERY_COMPLETE:
        if (version != 1) {
            orv_logsift_error("LMM: wrong rpc version - ~u\n", version);
            return ORV_OK;
        }
        break;
    case ORV_LMM_REQ_BYTE_LOCK:
    case ORV_LMM_REQ_BYTE_LOCK_QUERY:
        // Both versions of the byte lock print alike; the version matters later for the query's
        // results alone.
        if (version != 1 && version != 2) {
            orv_logsift_error("LMM: wrong rpc version - ~u\n", version);
            return ORV_OK;
        }
        break;
    default:
        orv_logsift_error("LMM: unknown request type ~u\n", type);
        return ORV_OK;
    }
    // The third switch prints these five types as arguments without testing args. Their results
    // must leave here, or a status would be shown as part of a manager id.
    switch (type) {
    case ORV_LMM_REQ_UNLOCK:
    case ORV_LMM_REQ_UNLOCK_ALL:
    case ORV_LMM_REQ_LEASE_RENEW:
    case ORV_LMM_REQ_BYTE_BATCH_TRYLOCK:
    case ORV_LMM_REQ_RECOVERY_COMPLETE:
        /* their results are the status alone */
        if (!args) {
            b.res_status();
            orv_logsift_printf("\n");
            return ORV_OK;
        }
        break;
    }
    // Needs no default, since the first switch has returned for every type not listed here. A new
    // type has to be added to both switches, and to the second one if its results are a bare
    // status.
    switch (type) {
    case ORV_LMM_REQ_REQUEST_CLIENT_ID:
        if (args) {
            b.target();
            b.flag(8);
            orv_logsift_printf("\n");
        } else {
            b.res_status();
            b.client_id(32);
            orv_logsift_printf(" (lease: ~u seconds)\n", b.u32(48));
        }
        break;
    case ORV_LMM_REQ_SHARE_LOCK:
        if (args) {
            b.target();
            // Printed ahead of the owner although it lies behind it in the body: the text order is
            // not the layout order.
            b.flag(72);
            b.owner(8);
            b.obj_id(48);
            orv_logsift_printf(" (open mode: %s)", orv_lm_o_mode_to_string(b.u32(76)));
            orv_logsift_printf(" (share mode: %s)\n", orv_lm_l_mode_to_string(b.u32(80)));
        } else {
            b.res_status();
            orv_logsift_printf(" (lock handle: ~lu)\n", b.u64(40));
        }
        break;
    case ORV_LMM_REQ_UNLOCK:
        b.target();
        b.client_id(8);
        b.flag(24);
        orv_logsift_printf(" (lock handle: ~lu)\n", b.u64(40));
        break;
    case ORV_LMM_REQ_UNLOCK_ALL:
        b.target();
        // This call leaves the outer bracket open and the next one closes it, giving one id of
        // four words: [8,16]-[24,32] by body offset.
        orv_logsift_printf(" (client id: [~lu,~lu]", b.u64(8), b.u64(16));
        orv_logsift_printf("-[~lx,~lx])", b.u64(24), b.u64(32));
        b.flag(40);
        orv_logsift_printf("\n");
        break;
    case ORV_LMM_REQ_LEASE_RENEW:
        b.target();
        b.client_id(8);
        b.flag(24);
        orv_logsift_printf("\n");
        break;
    case ORV_LMM_REQ_BYTE_BATCH_TRYLOCK:
        b.target();
        b.client_id(8);
        // The flag lies behind the batch list, hence the large offset; what lies between the
        // client id and the flag is passed over.
        b.flag(744);
        orv_logsift_printf(" (lock batch list: not decoded)\n");
        break;
    case ORV_LMM_REQ_RECOVERY_COMPLETE:
        b.target();
        orv_logsift_printf(" (old client id: [~lu,~lu])", b.u64(8), b.u64(16));
        b.flag(24);
        orv_logsift_printf("\n");
        break;
    case ORV_LMM_REQ_BYTE_LOCK:
        if (args) {
            b.byte_lock_args();
            orv_logsift_printf(" (client lock handle: ~lu)", b.u64(96));
            orv_logsift_printf(" (client net addrs: not decode)\n");
        } else {
            b.res_status();
            orv_logsift_printf(" (lock handle: ~lu)\n", b.u64(32));
        }
        break;
    case ORV_LMM_REQ_BYTE_LOCK_QUERY:
        orv_logsift_lmm_byte_lock_query(b, args, version);
        break;
    }
    return ORV_OK;
}
