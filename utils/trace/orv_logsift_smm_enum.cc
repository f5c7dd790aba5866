/*
 * The storage manager's data blocks as text (see orv_logsift_smm.h): one
 * printer per kind reading its fields at their offsets in the block, the
 * size check that catches a reader out of step with the writer, and the
 * element kinds' texts, generic or an event's own.
 */
#include <string.h>

#include "common/orv_brick.h"
#include "common/orv_error.h"
#include "common/orv_identity_types.h"
#include "common/orv_log.h"
#include "storage/common/orv_storage_common.h"
#include "storage/sm/common/orv_sm_common.h"
#include "storage/sm/common/orv_sm_trace.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_smm.h"

namespace {

/* A data block's fields, read at their offsets (unaligned). */
struct block {
    // Borrowed, not owned, and without a length: the readers below do no bounds check, so the data
    // must be as long as its kind requires.
    const orv_uint8_t *p;
    orv_uint64_t u64(size_t o) const { return orv_logsift_get<orv_uint64_t>(p, o); }
    orv_int64_t i64(size_t o) const { return orv_logsift_get<orv_int64_t>(p, o); }
    orv_uint32_t u32(size_t o) const { return orv_logsift_get<orv_uint32_t>(p, o); }
    orv_int32_t i32(size_t o) const { return orv_logsift_get<orv_int32_t>(p, o); }
    orv_uint32_t u16(size_t o) const { return orv_logsift_get<orv_uint16_t>(p, o); }
    orv_uint32_t u8(size_t o) const { return p[o]; }
    // Reads the byte as signed, so 0xFF gives -1 where u8 gives 255; the file-count deltas need
    // the sign.
    int i8(size_t o) const { return (orv_int8_t)p[o]; }
    orv_timespec_t ts(size_t o) const { return orv_logsift_get<orv_timespec_t>(p, o); }
    orv_identity_t id(size_t o) const { return orv_logsift_get<orv_identity_t>(p, o); }
};

// Indexed by kind, so a name's position matters and a new one cannot be slipped in between. The
// names serve the size mismatch text; kinds 16 and 18 are listed although kind_text prints nothing
// for them.
const char *const orv_logsift_smm_kind_names[] = {
    "NONE",
    "RELEASE_CAPS_BEGIN",
    "RELEASE_CAPS_END",
    "CAP_NEW_ATTR",
    "GET_CAPS_BEGIN",
    "GET_CAPS_END",
    "SETATTR_BEGIN",
    "OBJ_CACHE_OBSD_SETATTR_ARGS",
    "CAP_HANDLER_UPDATE_CAP",
    "DEBUG_GET_DETAILS_BEGIN",
    "RELEASE_CLIENT_CAPS_BEGIN",
    "RELEASE_CLIENT_CAPS_END",
    "GCO_QUOTA_UPDATE_CAP_USED",
    "QUOTA_CACHE_UPDATE_ESCROW",
    "QUOTA_UPDATE_CAP_USED",
    "QUOTA_RECOVERY",
    "QUOTA_UPDATE_PUT_OP",
    "QUOTA_CACHE_GET", /* the writer's name of kind 17 */
    "QUOTA_UPDATE_CLEANUP",
    "ENGINE_STATE",
};
static_assert(sizeof(orv_logsift_smm_kind_names) / sizeof(orv_logsift_smm_kind_names[0]) ==
              ORV_SMM_TRACE_E_ENGINE_STATE + 1);

const char *yes(orv_uint64_t v, const char *t, const char *f) { return v != 0 ? t : f; }

/* The attribute block of kinds 1 to 3 at offset o: flags, length,
 * capacity used, data and attribute modification times. */
struct attrs {
    orv_uint32_t flags;
    orv_uint64_t length, cap_used;
    orv_timespec_t data_mod, attr_mod;
    // Offsets count from o, since the block does not start at the same place in the three kinds:
    // with o = 8 the length is read at 16 and attr_mod at 40.
    attrs(const block &b, size_t o)
        : flags(b.u32(o)), length(b.u64(o + 8)), cap_used(b.u64(o + 16)), data_mod(b.ts(o + 24)), attr_mod(b.ts(o + 32))
    {
    }
};

orv_status_t kind_text(orv_uint32_t kind, const block &b, char *buf, size_t n)
{
    // The offsets mirror the writer's layout, so a case has to change together with the writer and
    // with the size that orv_sm_trace_enum_data_size gives. Times, ids and identities are copied
    // into locals first because their conversions take an address.
    switch (kind) {
    case 1: {
        attrs a(b, 8);
        return orv_sprintf(buf, n,
                           "(opt=0x~x, handle=0x~016lx, new_attrs: flags=0x~x, "
                           "length=~lu, cap_used=~lu, data_mod=~T, "
                           "attr_mod=~T) ",
                           b.u16(56), b.u64(0), a.flags, a.length, a.cap_used, &a.data_mod, &a.attr_mod);
    }
    case 2: {
        attrs a(b, 8);
        // With bit 0 clear the length, capacity and times are left out and just the two flag words
        // are shown.
        if ((a.flags & 0x1) == 0)
            return orv_sprintf(buf, n, "(res_flags=0x~x, attrs: flags=0x~x) ", b.u32(0), a.flags);
        return orv_sprintf(buf, n,
                           "(res_flags=0x~x, attrs: flags=0x~x, rsrc_length=~lu, "
                           "rsrc_capacity_used=~lu, "
                           "time_data_mod=~T, time_attr_mod=~T) ",
                           b.u32(0), a.flags, a.length, a.cap_used, &a.data_mod, &a.attr_mod);
    }
    case 3: {
        // The same attribute block as in kinds 1 and 2, but with nothing ahead of it, so it starts
        // at 0.
        attrs a(b, 0);
        return orv_sprintf(buf, n,
                           "(new_attrs: flags=0x~x, length=~lu, cap_used=~lu, "
                           "data_mod=~T, attr_mod=~T) ",
                           a.flags, a.length, a.cap_used, &a.data_mod, &a.attr_mod);
    }
    case 4:
        return orv_sprintf(buf, n,
                           "(opt=0x~x, client_id=~lu, share_mode=~u, "
                           "action=0x~08x, range=~lu:~lu) ",
                           b.u16(32), b.u64(0), b.u8(24), b.u32(28), b.u64(8), b.u64(16));
    case 5: {
        orv_uint32_t res_flags = b.u32(8);
        // Bit 0x2 decides whether the remaining fields are shown: result flags 0x5 give the short
        // text, 0x6 the long one.
        if ((res_flags & 0x2) == 0)
            return orv_sprintf(buf, n, "(handle=0x~016lx, flags=0x~x) ", b.u64(0), res_flags);
        orv_timespec_t dm = b.ts(32), am = b.ts(40);
        return orv_sprintf(buf, n,
                           "(handle=0x~016lx, flags=0x~x, rsrc_length=~lu, "
                           "rsrc_capacity_used=~lu, time_data_mod=~T, "
                           "time_attr_mod=~T, sec_cap_ver=0x~lx, cap "
                           "range=~lu:~lu, delta_capacity_used=~lu) ",
                           b.u64(0), res_flags, b.u64(16), b.u64(24), &dm, &am, b.u64(48), b.u64(56), b.u64(64),
                           b.u64(72));
    }
    case 6:
        // A length of all ones prints as nothing rather than as 18446744073709551615; the empty
        // text still counts as success.
        if (b.u64(0) == ~0ull) {
            buf[0] = '\0';
            return ORV_OK;
        }
        return orv_sprintf(buf, n, "(length=~lu) ", b.u64(0));
    case 7: {
        orv_mgr_id_t dev = b.u64(0);
        // The attribute time lies before the data time here, the reverse of kind 5, which has the
        // data time at 32 and the attribute time at 40.
        orv_timespec_t am = b.ts(48), dm = b.ts(56);
        return orv_sprintf(buf, n,
                           "(dev_id=~M, common: valid=0x~x, mod=0x~x, sec_cap_ver=0x~lx; shadow: "
                           "valid=0x~x, mod=0x~x, "
                           "length=~lu, cap_used=~lu, time_attr_mod=~T, time_data_mod=~T) ",
                           &dev, b.u32(8), b.u32(12), b.u64(16), b.u32(24), b.u32(28), b.u64(32), b.u64(40), &am, &dm);
    }
    case 8: {
        orv_mgr_id_t dev = b.u64(32);
        // The offset is read as signed and the length as unsigned, so an offset of all ones shows
        // as -1.
        return orv_sprintf(buf, n,
                           "(handle=0x~016lx, offset=~ld, length=~lu, flags=0x~x, "
                           "dev_id=~M, share_mode=~u, "
                           "saved_status=~E) ",
                           b.u64(0), b.i64(8), b.u64(16), b.u32(24), &dev, b.u8(40), b.u32(44));
    }
    case 9:
        return orv_sprintf(buf, n, "(load_mode=~u, options=0x~x) ", b.u32(0), b.u16(4));
    case 10: {
        orv_timespec_t t = b.ts(8);
        return orv_sprintf(buf, n, "(opt=0x~x, client_id=0x~lx, threshold=~T) ", b.u16(16), b.u64(0), &t);
    }
    case 11:
        // This kind has a data size but no text, so its line shows no values and no error.
        buf[0] = '\0';
        return ORV_OK;
    case 12:
        // The two deltas are signed, so a drop of 4096 bytes prints as -4096, while the quotas and
        // totals are unsigned.
        return orv_sprintf(buf, n,
                           "(hard quota = ~lu, soft quota = ~lu, delta_cap_used = ~ld, "
                           "delta_escrow = ~ld, bypass = %d, "
                           "current_cap_used = ~lu, current_escrow = ~lu, total_cap = ~lu) ",
                           b.u64(0), b.u64(8), b.i64(16), b.i64(24), (int)b.u32(32), b.u64(40), b.u64(48), b.u64(56));
    case 13: {
        // The identities start 48 bytes apart, at 16 and 64; the delta of files is a single signed
        // byte at 8.
        orv_identity_t u1 = b.id(16), u2 = b.id(64);
        return orv_sprintf(buf, n,
                           "(delta_bytes = ~ld, delta_files = %d, flags = 0x~x, "
                           "user1 = ~i, user2 = ~i) ",
                           b.i64(0), b.i8(8), b.u16(10), &u1, &u2);
    }
    case 14: {
        // With 48 bytes to an identity, the pair at 56 and 104 reaches up to the transaction ids
        // at 152 and 160.
        orv_identity_t u1 = b.id(56), u2 = b.id(104);
        return orv_sprintf(buf, n,
                           "(op_type = ~u, delta_escrow_bytes = ~ld, "
                           "delta_escrow_files = %d, delta_bytes = ~ld, "
                           "delta_files = %d, base_capacity = ~lu, flags = 0x~x, "
                           "user1 = ~i, user2 = ~i, "
                           "txn_id1 = ~lu, txn_id2 = ~lu) ",
                           b.u32(0), b.i64(8), b.i8(16), b.i64(24), b.i8(32), b.u64(40), b.u16(48), &u1, &u2,
                           b.u64(152), b.u64(160));
    }
    case 15: {
        orv_identity_t u = b.id(8);
        return orv_sprintf(buf, n,
                           "(type = ~u, user = ~i, cache_txn_id = ~lu, log_txn_id "
                           "= ~lu, rec_idx = ~u, "
                           "delta_capacity_used = ~ld, delta_files = %d) ",
                           b.u32(0), &u, b.u64(56), b.u64(64), b.u16(72), b.i64(80), b.i8(88));
    }
    case 17: {
        // The two pointers are numbers taken from the record, cast for printing and not followed.
        // The block keeps the soft limit before the hard one, bytes at 120 and 128 and files at
        // 136 and 144, while the text names the hard one first, which is why the offsets in the
        // argument list step backwards.
        orv_identity_t u = b.id(24);
        return orv_sprintf(buf, n,
                           "ent ~p, refcnt ~u, ent->equiv_ent ~p, ent->equiv_ent "
                           "refcnt ~u, flags 0x~x, "
                           "log_data.ent.flags 0x~x, rec_idx ~u, grp_id: 0x~x, ID "
                           "= ~i, cap_used = ~lu, "
                           "num_files = ~lu, byte_escrow = ~ld, file_escrow ~u, "
                           "hard_quota_bytes = ~lu, "
                           "soft_quota_bytes = ~lu, hard_quota_files = ~lu, "
                           "soft_quota_files = ~lu, caller_line ~u",
                           (void *)(uintptr_t)b.u64(0), b.u32(96), (void *)(uintptr_t)b.u64(8), b.u32(100), b.u16(152),
                           b.u16(88), b.u16(90), b.u32(16), &u, b.u64(72), b.u64(80), b.i64(104), b.u32(112),
                           b.u64(128), b.u64(120), b.u64(144), b.u64(136), b.u32(156));
    }
    case 19:
        return orv_sprintf(buf, n, "state ~u, from_line %d, action_needed=%s", b.u32(0), (int)b.i32(4),
                           yes(b.u32(8), "TRUE", "FALSE"));
    // Kinds without a case, 16 and 18 among them, give an empty text and still succeed.
    default:
        buf[0] = '\0';
        return ORV_OK;
    }
}

} // namespace

void orv_logsift_smm_print_enum(orv_uint32_t event, orv_uint32_t kind, const orv_uint64_t *e, size_t buf_size,
                                char *buf)
{
    // The count comes from the kind, and e must hold that many elements. The array below and the
    // one in orv_logsift_smm__enum_set_databuf have room for 8, so a kind with more needs both
    // enlarged.
    const orv_uint32_t n = orv_sm_trace_elem_count(kind);
    orv_mgr_id_t m[8];
    // Copies made so that ~M can be given the address of an orv_mgr_id_t.
    for (orv_uint32_t i = 0; i < n; i++)
        m[i] = e[i];
    auto lo = [](orv_uint64_t v) { return (orv_uint32_t)v; };
    auto hi = [](orv_uint64_t v) { return (orv_uint32_t)(v >> 32); };
    // Unpacks a time held in one element, upper half first: 0x0000000500000007 becomes {5, 7}.
    auto ts = [&](orv_uint64_t v) { return orv_timespec_t{hi(v), lo(v)}; };
    // Guards the fixed indexes below: an event's own text is used when the kind carries exactly
    // the number of elements it names. Event 816 with 3 elements falls to the generic list instead
    // of reading e[7].
    auto row = [&](orv_uint32_t want) { return n == want; };
    // A matching event writes from the start of buf, over an object id that the caller may have
    // put there, and returns; the generic list after the switch appends instead.
    switch (event) {
    case 798:
        // The state is in the low byte of e[1]; the bits above it are masked off.
        if (row(3))
            return (void)orv_sprintf(buf, buf_size, "dev_id=~M, comp_avail_state=~u ic_flags=0x~x", &m[0],
                                     (orv_uint32_t)(e[1] & 0xFF), lo(e[2]));
        break;
    case 816:
        if (row(8))
            return (void)orv_sprintf(buf, buf_size,
                                     "comps_size=~lu, num_failures=~lu, num_stores_successful=~lu, "
                                     "num_stores_attempted=~lu, num_missing_comps=~lu, "
                                     "num_oos_errors=~lu, "
                                     "num_other_errors=~lu, num_indeterminate_errors=~lu, ",
                                     e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7]);
        break;
    case 826:
        if (row(2))
            return (void)orv_sprintf(buf, buf_size, "repair_type=~lu, dev_id=~M", e[0], &m[1]);
        break;
    case 839:
        if (row(1))
            return (void)orv_sprintf(buf, buf_size, "parity %s", yes(e[0], "good", "bad"));
        break;
    case 864:
        if (row(5))
            return (void)orv_sprintf(buf, buf_size, "%s: range: ~lu:~lu, dev_id=~M, flags=0x~lx",
                                     yes(e[0], "correcting", "checking"), e[1], e[2], &m[3], e[4]);
        break;
    case 2075:
        if (row(7))
            return (void)orv_sprintf(buf, buf_size,
                                     "current: handle 0x~lx: failed_dev_id ~M, "
                                     "range: ~ld:~lu, rock: failed_dev_id ~M, "
                                     "range: ~ld:~lu",
                                     e[0], &m[1], (orv_int64_t)e[2], e[3], &m[4], (orv_int64_t)e[5], e[6]);
        break;
    case 2304:
        if (row(4))
            return (void)orv_sprintf(buf, buf_size, "group ID 0x~-08x, bset ID ~u, flags 0x~x, new_group addr 0x~llx",
                                     lo(e[0]), lo(e[1]), lo(e[2]), e[3]);
        break;
    case 2308:
        // A zero in the last element completes the text to "cannot evict", another value to "can
        // evict".
        if (row(7))
            return (void)orv_sprintf(buf, buf_size,
                                     "group ID 0x~-08x, new_group addr 0x~lx, "
                                     "old_group: addr 0x~lx, users=~u, flags = "
                                     "0x~x, elements in cap_list ~u, can%s evict",
                                     lo(e[0]), e[1], e[2], lo(e[3]), lo(e[4]), lo(e[5]), e[6] == 0 ? "not" : "");
        break;
    case 3151:
        if (row(3))
            return (void)orv_sprintf(buf, buf_size, "failed_dev_id ~M, offset=~ld, length=~lu", &m[0],
                                     (orv_int64_t)e[1], e[2]);
        break;
    case 3188:
        if (row(2))
            return (void)orv_sprintf(buf, buf_size, "offset=~ld, length=~lu", (orv_int64_t)e[0], e[1]);
        break;
    case 3190:
        if (row(3))
            return (void)orv_sprintf(buf, buf_size, "next offset=~ld, stripe width=~lu, final offset = ~lu",
                                     (orv_int64_t)e[0], e[1], e[2]);
        break;
    case 3194:
    case 3195:
        if (row(8))
            return (void)orv_sprintf(buf, buf_size,
                                     "cap=0x~lx, caller_line=~lu, cap_data.flags=0x~lx, "
                                     "cap_data.ic_flags=0x~lx, "
                                     "handle:0x~lx, cap->twe.cur_list 0x~lx, cap->twe.timeout ~lu",
                                     e[0], e[1], e[2], e[3], e[4], e[5], e[6]);
        break;
    case 3891:
        if (row(8)) {
            // Elements 4, 5 and 7 are packed times. Element 1 packs two flag words, so
            // 0x0000000100000020 prints as 0x1/0x20.
            orv_timespec_t grant = ts(e[4]), expires = ts(e[5]), ready = ts(e[7]);
            return (void)orv_sprintf(buf, buf_size,
                                     "force_timeout: handle 0x~016lx, "
                                     "flags=0x~x/0x~x, range=~ld:~lu, grant_time=~T, "
                                     "expires=~T, client_id=~u, dev_ready_time=~T",
                                     e[0], hi(e[1]), lo(e[1]), (orv_int64_t)e[2], e[3], &grant, &expires, lo(e[6]),
                                     &ready);
        }
        break;
    case 3903:
    case 3905:
    case 3908:
    case 4027:
    case 4028:
    case 6251:
    case 6252:
    case 6270:
    case 6273:
    case 6274:
        // Shared by the ten events above. 6271 and 6272 are not among them although their
        // neighbours are; they have a text of their own with two elements.
        if (row(3))
            return (void)orv_sprintf(buf, buf_size, "bset_serial=~lu, dev_serial=~lu, zombiedb_serial=~lu", e[0], e[1],
                                     e[2]);
        break;
    case 3906:
        if (row(2))
            return (void)orv_sprintf(buf, buf_size, "bset_list_valid=%s, dev_list_valid=%s", yes(e[0], "TRUE", "FALSE"),
                                     yes(e[1], "TRUE", "FALSE"));
        break;
    case 3907:
        if (row(2))
            return (void)orv_sprintf(buf, buf_size, "bset_update_type=~lu, dev_update_type=~lu", e[0], e[1]);
        break;
    case 3912:
        if (row(5))
            return (void)orv_sprintf(buf, buf_size,
                                     "desired_bset=~lu, have_bset=~lu, "
                                     "desired_dev=~lu, have_dev=~lu, count=~lu",
                                     e[0], e[1], e[2], e[3], e[4]);
        break;
    case 4000:
        if (row(5))
            return (void)orv_sprintf(buf, buf_size, "index ~lu: ~M: avail: %s, bset_id ~lu, %scurrently refreshing",
                                     e[0], &m[1], orv_sm_dev_avail_state_string(lo(e[2])), e[3],
                                     e[4] == 0 ? "not " : "");
        break;
    case 4007:
    case 4008:
    case 4009:
        // Event 4009 carries a status as a fifth element; the other two have four. A 4009 record
        // with four elements therefore goes to the generic list.
        if (row(event == 4009 ? 5 : 4)) {
            orv_stor_obj_id_t oid;
            // The id is put together member by member, because the elements come in the order
            // device, group, object. Clearing it first gives the remaining bytes a defined value.
            memset(&oid, 0, sizeof oid);
            oid.dev_id = e[1];
            oid.obj_id = e[3];
            oid.grp_id = lo(e[2]);
            if (event == 4009)
                return (void)orv_sprintf(buf, buf_size, "owning SM = ~M, obj_id=~I, status ~E", &m[0], &oid, lo(e[4]));
            return (void)orv_sprintf(buf, buf_size, "owning SM = ~M, obj_id=~I", &m[0], &oid);
        }
        break;
    case 4026:
        if (row(5))
            return (void)orv_sprintf(buf, buf_size,
                                     "desired bset_serial=~lu, current "
                                     "bset_serial=~lu, desired dev_serial=~lu, "
                                     "current dev_serial=~lu, zombiedb_serial=~lu",
                                     e[0], e[1], e[2], e[3], e[4]);
        break;
    case 6254:
        if (row(4)) {
            // Scratch space for the converter, which is called while the arguments are evaluated;
            // it has to outlive the orv_sprintf call that prints the result.
            char actions[64];
            return (void)orv_sprintf(
                buf, buf_size, "dev_id=~M, group_id=0x~x, zombiedb_serial=~lu, zombie_actions=%s", &m[0], lo(e[1]),
                e[2], orv_zombie_actions_set_to_string((orv_zombie_actions_t)e[3], actions, sizeof actions));
        }
        break;
    case 6271:
    case 6272:
        if (row(2))
            return (void)orv_sprintf(buf, buf_size, "refcnt=~lu, line=~u", e[0], lo(e[1]));
        break;
    case 6334:
        if (row(3))
            return (void)orv_sprintf(buf, buf_size, "max_faults=~u, num_failures=~u, found_read_failure=%s", lo(e[0]),
                                     lo(e[1]), yes(e[2], "yes", "no"));
        break;
    case 6335:
        // The operation code is the low 16 bits of the second element, so the mask comes before
        // the cast.
        if (row(2))
            return (void)orv_sprintf(buf, buf_size, "dev_id=~M, stor_op=%s", &m[0],
                                     orv_stor_op_string((orv_stor_op_t)(e[1] & 0xFFFF)));
        break;
    default:
        break;
    }
    // The list continues the text already in buf. Should no terminator lie within buf_size, used
    // equals buf_size and the loop does not run.
    size_t used = strnlen(buf, buf_size);
    // Goes on while there is room for at least one character and the terminator. Elements 16 and 1
    // add ", 0x10(16), 0x1(1)".
    for (orv_uint32_t i = 0; i < n && used + 1 < buf_size; i++) {
        // A failed conversion ends the list without a report, as this function has no status to
        // return.
        if (orv_sprintf(buf + used, buf_size - used, ", 0x~lx(~lu)", e[i], e[i]) != ORV_OK)
            break;
        used += strlen(buf + used);
    }
}

orv_status_t orv_logsift_smm__enum_set_databuf(const orv_stor_obj_id_t *oid, orv_uint32_t event, orv_uint32_t kind,
                                               orv_bool_t begin, orv_uint32_t size_field, const orv_uint8_t *data,
                                               char *buf, size_t buf_size)
{
    // A buffer of size 0 has no room even for the terminator written next.
    if (buf_size == 0)
        return ORV_E_INVAL;
    buf[0] = '\0';
    size_t used = 0;
    if (oid != nullptr) {
        // The prefix is built aside so that its length is known before buf is touched; when it
        // does not fit, buf stays an empty string.
        char prefix[160];
        orv_status_t st = orv_sprintf(prefix, sizeof prefix, "(obj=~I) ", oid);
        if (st != ORV_OK)
            return st;
        used = strlen(prefix);
        // Counts the terminator: a prefix of 40 characters needs 41 bytes.
        if (used + 1 > buf_size)
            return ORV_E_BUF_TOO_SMALL;
        memcpy(buf, prefix, used + 1);
    }
    const orv_uint32_t data_size = orv_sm_trace_enum_data_size(kind);
    // A kind without data succeeds with the prefix alone, or with an empty text. Leaving here also
    // keeps a kind of size 0 from being used as an index into the name table.
    if (data_size == 0)
        return ORV_OK;
    // The record size that the writer should have stored, counted from the start of the record and
    // not of the data: 8 data bytes make 92 in a begin and 60 in an operation.
    const orv_uint32_t expected = (begin ? ORV_LOGSIFT_SMM_BEGIN_ENUM_BASE : ORV_LOGSIFT_SMM_OP_ENUM_BASE) + data_size;
    char *rest = buf + used;
    const size_t room = buf_size - used;
    // On a mismatch the fields may lie elsewhere than the offsets here assume, so the data is not
    // read and the message takes the place of the values. An operation with 8 data bytes and a
    // size field of 64 reports 64, expected 60.
    if (size_field != expected) {
        const char *tail = ": bad buf size ~u, expected ~u; may need to resync\n";
        // The longest format built here is 94 characters plus the terminator, with the name of
        // kind 7. A longer name or tail has to be counted against the 128 bytes, since strcpy and
        // strcat do not check.
        char fmt[128];
        if (kind >= ORV_SMM_TRACE_E_OBJ_ID_ELEM_1) {
            // One text stands for a whole group of element kinds, so the kind number is printed
            // along with it; this is why this branch passes one argument more than the one below.
            strcpy(fmt, kind <= ORV_SMM_TRACE_E_OBJ_ID_ELEM_8 ? "ORV_SMM_TRACE_E_OBJ_ID_ELEM_N(%u)"
                                                              : "ORV_SMM_TRACE_E_ELEM_N(%u)");
            strcat(fmt, tail);
            return orv_sprintf(rest, room, fmt, kind, size_field, expected);
        }
        strcpy(fmt, "ORV_SMM_TRACE_E_");
        // Element kinds have returned above, so kind is below ORV_SMM_TRACE_E_OBJ_ID_ELEM_1 and
        // stays inside the table.
        strcat(fmt, orv_logsift_smm_kind_names[kind]);
        strcat(fmt, tail);
        return orv_sprintf(rest, room, fmt, size_field, expected);
    }
    if (kind >= ORV_SMM_TRACE_E_OBJ_ID_ELEM_1) {
        orv_uint64_t elems[8];
        const orv_uint8_t *at = data;
        if (kind <= ORV_SMM_TRACE_E_OBJ_ID_ELEM_8) {
            // The lower group of element kinds puts an object id ahead of the elements; it is
            // printed first and then stepped over, so that at points to the first element in both
            // groups.
            orv_stor_obj_id_t eoid = orv_logsift_get<orv_stor_obj_id_t>(data, 0);
            orv_status_t st = orv_sprintf(rest, room, "~I:", &eoid);
            if (st != ORV_OK)
                return st;
            at += sizeof(orv_stor_obj_id_t);
        }
        // Copies the elements out of the unaligned data; element 2 is read 16 bytes after at.
        for (orv_uint32_t i = 0; i < orv_sm_trace_elem_count(kind); i++)
            elems[i] = orv_logsift_get<orv_uint64_t>(at, 8 * i);
        // Gets rest and not buf, so an event's own text replaces the object id printed just above
        // but leaves the "(obj=" prefix in place.
        orv_logsift_smm_print_enum(event, kind, elems, room, rest);
        return ORV_OK;
    }
    // Reached once the size field has matched, which kind_text relies on because it reads fixed
    // offsets without a length.
    return kind_text(kind, block{data}, rest, room);
}
