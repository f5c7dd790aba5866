/*
 * File-manager records of the operation log: transactions, their records
 * with one, two or four object ids, log ids and transaction recovery.
 * The two "samegrp" layouts store the further ids as object numbers in
 * the first id's group and print through the full layouts.
 */
#include "common/orv_error.h"
#include "utils/trace/orv_logsift_fmm.h"

namespace {

using hdr_t = orv_fmm_tracerec_hdr_t;
using triple_t = orv_fmm_triple_t;
using obj_t = orv_stor_obj_id_t;

// Same head as orv_fmm_tracerec_op_log_s, but the object id sits between txn_id and status, so the
// two layouts agree only up to txn_id and a record must be read through its own one.
struct orv_fmm_tracerec_op_log_txn_s {
    hdr_t hdr;
    orv_uint16_t num_recs, rec_type;
    orv_uint32_t flags;
    orv_uint64_t txn_id;
    obj_t obj_id;
    orv_status_t status;
};
struct orv_fmm_tracerec_op_log_s {
    hdr_t hdr;
    orv_uint16_t num_recs, rec_type;
    orv_uint32_t flags;
    orv_uint64_t txn_id;
    orv_status_t status;
};
/* The head of the record layouts 99 to 102 and 104. */
struct orv_fmm_op_log_rec_s {
    // The fields take 20 bytes with the gap after rec_type, and the 8-byte alignment rounds the
    // struct up to 24. The object ids that follow in the record layouts depend on those 4 bytes of
    // tail padding.
    orv_uint64_t txn_id;
    orv_uint32_t seq_id;
    orv_uint16_t rec_type;
    orv_uint32_t flags;
};
struct orv_fmm_tracerec_op_log_4objs_s {
    hdr_t hdr;
    orv_fmm_op_log_rec_s r;
    obj_t obj_id_1, obj_id_1_parent, obj_id_2, obj_id_2_parent;
};
struct orv_fmm_tracerec_op_log_4objs_samegrp_s {
    hdr_t hdr;
    orv_fmm_op_log_rec_s r;
    obj_t obj_id_1;
    // Three 8-byte numbers replace three 24-byte ids, which is why this layout takes 120 bytes
    // where the full one takes 168.
    orv_uint64_t obj_id_1_parent_uniq, obj_id_2_uniq, obj_id_2_parent_uniq;
};
struct orv_fmm_tracerec_op_log_txn_id_s {
    hdr_t hdr;
    orv_uint16_t rec_type;
    orv_uint64_t log_tag, txn_id;
    orv_uint32_t seq_id;
    triple_t obj;
    orv_status_t status;
};
struct orv_fmm_tracerec_op_log_obj_s {
    hdr_t hdr;
    orv_fmm_op_log_rec_s r;
    obj_t obj_id;
};
struct orv_fmm_tracerec_oplog_txn_recov_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint8_t rec_type;
    orv_uint64_t txn_id;
    triple_t obj, parent, target_parent, target_obj;
    orv_uint64_t val1, val2;
    orv_status_t status;
};

// The records are copied as raw bytes, so each struct must match the written layout exactly. For
// example 72 is a 48-byte header, 2+2+4+8+4 bytes of fields and 4 of padding. A changed or
// reordered field that alters a size stops the build here; a swap of two fields of equal size does
// not.
static_assert(sizeof(orv_fmm_op_log_rec_s) == 24 && sizeof(orv_fmm_tracerec_op_log_s) == 72 &&
              sizeof(orv_fmm_tracerec_op_log_txn_s) == 96 && sizeof(orv_fmm_tracerec_op_log_4objs_s) == 168 &&
              sizeof(orv_fmm_tracerec_op_log_4objs_samegrp_s) == 120 &&
              sizeof(orv_fmm_tracerec_op_log_txn_id_s) == 112 && sizeof(orv_fmm_tracerec_op_log_obj_s) == 96 &&
              sizeof(orv_fmm_tracerec_oplog_txn_recov_s) == 192,
              "file-manager operation-log layouts");

/* The record with its object ids (two or four) of the 99 to 102 layouts. */
orv_status_t orv_logsift_fmm_op_log_objs(const orv_fmm_tracerec_op_log_4objs_s &r, bool four)
{
    orv_logsift_printf(" (txn_id ~lu) (seq_id ~u) (flags ~u) (rec_type ~hu)", r.r.txn_id, r.r.seq_id, r.r.flags,
                       r.r.rec_type);
    orv_logsift_fmm_opt_obj(" (obj1 ~I)", r.obj_id_1);
    orv_logsift_fmm_opt_obj(" (obj1 parent ~I)", r.obj_id_1_parent);
    // With four false the second pair is not read at all, so a two-object record may be passed in
    // with nothing meaningful there.
    if (four) {
        orv_logsift_fmm_opt_obj(" (obj2 ~I)", r.obj_id_2);
        orv_logsift_fmm_opt_obj(" (obj2 parent ~I)", r.obj_id_2_parent);
    }
    // These layouts carry no status, so the line is ended here and not through
    // orv_logsift_fmm_tail, and the result is ORV_OK in each case.
    orv_logsift_printf("\n");
    return ORV_OK;
}

/* The full record of a samegrp one: its ids in obj_id_1's group. */
/* (The two-object layouts are the four-object ones cut after two.) */
orv_fmm_tracerec_op_log_4objs_s orv_logsift_fmm_op_log_samegrp(const void *rec, orv_uint32_t size)
{
    auto c = orv_logsift_fmm_copy<orv_fmm_tracerec_op_log_4objs_samegrp_s>(rec, size);
    orv_fmm_tracerec_op_log_4objs_s f;
    // Each member is assigned below; the clearing covers padding, and a member added to the full
    // layout later would start at zero.
    memset(&f, 0, sizeof(f));
    f.hdr = c.hdr;
    f.r = c.r;
    f.obj_id_1 = c.obj_id_1;
    // Copying the whole first id supplies the group, and the three lines below then replace just
    // the object number, so they must stay after this one. With obj_id_1 as object 10 of group 5
    // and a stored parent number of 7, the parent becomes object 7 of group 5. A stored 0 still
    // gets the group.
    f.obj_id_1_parent = f.obj_id_2 = f.obj_id_2_parent = c.obj_id_1;
    f.obj_id_1_parent.obj_id = c.obj_id_1_parent_uniq;
    f.obj_id_2.obj_id = c.obj_id_2_uniq;
    f.obj_id_2_parent.obj_id = c.obj_id_2_parent_uniq;
    return f;
}

} // namespace

// Prints the transaction's counters and leaves the status to orv_logsift_fmm_tail, whose result is
// returned.
orv_status_t orv_logsift_lib_fmm_output_op_log(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_op_log_s>(rec, size);
    orv_logsift_printf(" (txn_id ~lu) (flags ~u) (num_recs ~hu) (rec_type ~hu)", r.txn_id, r.flags, r.num_recs,
                       r.rec_type);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_op_log_txn(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_op_log_txn_s>(rec, size);
    orv_logsift_printf(" (txn_id ~lu) (flags ~u) (num_recs ~hu) (rec_type ~hu) (obj ~I)", r.txn_id, r.flags,
                       r.num_recs, r.rec_type, &r.obj_id);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_op_log_2objs(const void *rec, orv_uint32_t size)
{
    // One struct serves both lengths because the first pair has the same place in each: obj_id_1
    // at byte 72 and its parent at byte 96.
    return orv_logsift_fmm_op_log_objs(orv_logsift_fmm_copy<orv_fmm_tracerec_op_log_4objs_s>(rec, size), false);
}

orv_status_t orv_logsift_lib_fmm_output_op_log_2objs_samegrp(const void *rec, orv_uint32_t size)
{
    // The record is expanded to the full layout first, so the printed text has the same form as
    // that of the layout with complete ids.
    return orv_logsift_fmm_op_log_objs(orv_logsift_fmm_op_log_samegrp(rec, size), false);
}

orv_status_t orv_logsift_lib_fmm_output_op_log_4objs(const void *rec, orv_uint32_t size)
{
    return orv_logsift_fmm_op_log_objs(orv_logsift_fmm_copy<orv_fmm_tracerec_op_log_4objs_s>(rec, size), true);
}

orv_status_t orv_logsift_lib_fmm_output_op_log_4objs_samegrp(const void *rec, orv_uint32_t size)
{
    return orv_logsift_fmm_op_log_objs(
        orv_logsift_fmm_op_log_samegrp(rec, sizeof(orv_fmm_tracerec_op_log_4objs_samegrp_s)), true);
}

orv_status_t orv_logsift_lib_fmm_output_op_log_id(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_op_log_txn_id_s>(rec, size);
    orv_logsift_printf(" (log_tag 0x~lx) (txn_id ~lu) (seq_id ~u) (rec_type ~hu)", r.log_tag, r.txn_id, r.seq_id,
                       r.rec_type);
    orv_logsift_fmm_opt_triple(" (obj ~I)", r.obj);
    return orv_logsift_fmm_tail(r.status);
}

// Uses the shared 24-byte head followed by a single id. The id is printed unconditionally, and the
// format ends the line itself because there is no status to print.
orv_status_t orv_logsift_lib_fmm_output_op_log_obj(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_op_log_obj_s>(rec, size);
    orv_logsift_printf(" (txn_id ~lu) (seq_id ~u) (flags ~u) (rec_type ~hu) (obj ~I)\n", r.r.txn_id, r.r.seq_id,
                       r.r.flags, r.r.rec_type, &r.obj_id);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_oplog_txn_recov(const void *rec, orv_uint32_t size)
{
    // Indexed by rec_type, so the order is fixed by the recorded values. The null entries at 0 and
    // 4 keep the later names in place and mark values without a name.
    static const char *const names[] = {
        nullptr, "ADD", "REMOVE", "RENAME", nullptr, "DELETE_UNCONDITIONAL", "DIR_REWRITE_DEPRECATED", "CREATE",
    };
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_oplog_txn_recov_s>(rec, size);
    // The range is tested before the table is read, since rec_type can be as high as 255. Type 3
    // gives RENAME, while 4 (a null entry) and 8 (past the end) both give null and are printed in
    // hexadecimal.
    const char *name = r.rec_type < ORV_ARRAY_COUNT(names) ? names[r.rec_type] : nullptr;
    if (name != nullptr)
        orv_logsift_printf(" ~M (txn ~lu %s)", &r.mgr_id, r.txn_id, name);
    else
        orv_logsift_printf(" ~M (txn ~lu 0x~x)", &r.mgr_id, r.txn_id, r.rec_type);
    orv_logsift_fmm_opt_triple(" (obj ~I)", r.obj);
    orv_logsift_fmm_opt_triple(" (parent ~I)", r.parent);
    orv_logsift_fmm_opt_triple(" (target_parent ~I)", r.target_parent);
    orv_logsift_fmm_opt_triple(" (target_obj ~I)", r.target_obj);
    // A zero value is left out, so the output does not tell a recorded 0 from an unused field.
    if (r.val1 != 0)
        orv_logsift_printf(" (val1 0x~lx)", r.val1);
    if (r.val2 != 0)
        orv_logsift_printf(" (val2 0x~lx)", r.val2);
    // The tail runs before the error message, so the record's own text is complete first. An
    // unknown type is reported but does not change the returned status.
    orv_status_t st = orv_logsift_fmm_tail(r.status);
    if (name == nullptr)
        orv_logsift_error("FMM: unknown op_log record type ~u (ev 0x~x line ~u)\n", r.rec_type, r.hdr.event_code,
                          r.hdr.line);
    return st;
}
