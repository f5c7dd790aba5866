/*
 * Decoder of the storage manager's records (type 16, "smm"): one line per
 * record, named by its event code, and one line plus two per failure for
 * the I/O error report (event 1000). Begin records open an operation in
 * the table of open operations, keyed by uniq; the operation's later lines
 * show the object its begin named, nested begins and ends count its depth
 * and its end removes it. Only the run with output (detailed) changes the
 * table; validate looks it up and changes nothing.
 */
#include <stdlib.h>
#include <string.h>

#include "common/orv_aggregation_map.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_hash.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_trace_format.h"
#include "storage/common/orv_storage_common.h"
#include "storage/sm/common/orv_sm_trace.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_smm.h"
#include "utils/trace/orv_logsift_smm_names.h"

namespace {

// Turns storage manager records into text through the callbacks that orv_logsift_lib_smm_register
// hands out. The start callback has to succeed first, because tracked records are looked up in the
// hash table it creates. Sizing reads the flags to find a record's length; validate and detailed
// share orv_logsift_process_smm_op, told apart by its output argument, which passes the record to
// the report, begin or operation routine. Table entries come from a freelist and return to it when
// an operation ends, so the stop callback destroys the table before the freelist.
constexpr orv_uint32_t kSmmChains = 200;
constexpr size_t kFreeKept = 20, kSmmFreeFirst = 10;
constexpr char kSmmFile[] = "utils/trace/orv_logsift_smm";

// One open operation. The hash table links the entry from shove until yank, after which it is back
// on the freelist, so a pointer to it must not be used past a yank.
typedef struct orv_logsift_smm_hte_s {
    orv_uint32_t trace_code;
    // Both the lookup key and the source of the hash, so it must not change while the entry is in
    // the table.
    orv_uint64_t uniq;
    // Levels still open: 1 after the first begin, 2 after a nested one.
    orv_uint32_t nest_cnt;
    // All zero means that no object is known; the operation's lines then leave out the obj_id
    // text.
    orv_stor_obj_id_t obj_id;
    struct orv_logsift_smm_hte_s *next;
} orv_logsift_smm_hte_t;

orv_hash_table_t *orv_logsift_smm_ht;
orv_freelist_t *orv_logsift_smm_hte_fl;

struct orv_logsift_smm_f2s_t {
    orv_uint32_t flag;
    const char *name;
};
// The walk in orv_logsift_smm_flags_str stops at the zero flag, so a new row goes before it; rows
// print in this order.
const orv_logsift_smm_f2s_t orv_logsift_smm_f2s[] = {
    {ORV_LOGSIFT_SMM_F_BEGIN, "BEGIN"},
    {ORV_LOGSIFT_SMM_F_BEGIN_INT, "BEGIN_INT"},
    {ORV_LOGSIFT_SMM_F_END, "END"},
    {ORV_LOGSIFT_SMM_F_END_INT, "END_INT"},
    {0, nullptr},
};

/* The header fields after the trace header. */
struct smm_hdr {
    orv_uint32_t event, status, flags, line;
    explicit smm_hdr(const void *rec)
        : event(orv_logsift_rec_event(rec)), status(orv_logsift_get<orv_uint16_t>(rec, 24)),
          flags(orv_logsift_get<orv_uint16_t>(rec, 26)), line(orv_logsift_get<orv_uint32_t>(rec, 28))
    {
    }
    // True when at least one bit of f is set, so a mask of two flags asks for either, not both.
    bool has(orv_uint32_t f) const { return (flags & f) != 0; }
    bool tracked() const { return !has(ORV_LOGSIFT_SMM_F_UNTRACKED); }
};

bool is_begin(orv_uint32_t flags) { return (flags & (ORV_LOGSIFT_SMM_F_BEGIN | ORV_LOGSIFT_SMM_F_BEGIN_INT)) != 0; }

orv_stor_obj_id_t oid_at(const void *rec, size_t off) { return orv_logsift_get<orv_stor_obj_id_t>(rec, off); }

bool oid_is_zero(const orv_stor_obj_id_t &o) { return o.dev_id == 0 && o.obj_id == 0 && o.grp_id == 0; }

orv_uint32_t orv_logsift_smm_get_enum_size(const void *rec, bool begin)
{
    // The size is the fixed part plus the kind's data: 8 data bytes give 84 + 8 = 92 for a begin
    // and 52 + 8 = 60 for an operation. A kind without a data size is warned about and yields the
    // bare base.
    orv_uint32_t data = orv_sm_trace_enum_data_size(orv_logsift_get<orv_uint32_t>(rec, 32));
    if (data == 0)
        orv_logsift_warn("smm: invalid size for trace\n");
    return (begin ? ORV_LOGSIFT_SMM_BEGIN_ENUM_BASE : ORV_LOGSIFT_SMM_OP_ENUM_BASE) + data;
}

/* ---- the open-operation table ---- */

orv_status_t orv_logsift_smm_match(void *key, void *entry)
{
    // Compares the full 64 bits, because the hash keeps the low 32: uniq 0x100000001 and uniq 1
    // share hash 1 and are told apart here.
    return static_cast<orv_logsift_smm_hte_t *>(entry)->uniq == *static_cast<orv_uint64_t *>(key) ? ORV_OK
                                                                                                  : ORV_E_HASH_NOT_ITEM;
}

orv_uint32_t orv_logsift_smm_hash(void *entry)
{
    // Has to give the same value as the casts in find, shove and yank, or an entry would be sought
    // under the wrong hash.
    return (orv_uint32_t) static_cast<orv_logsift_smm_hte_t *>(entry)->uniq;
}

void orv_logsift_smm_clean(void *entry, void *) { orv_freelist_put(orv_logsift_smm_hte_fl, entry); }

orv_logsift_smm_hte_t *orv_logsift_smm_hte_find(orv_uint64_t uniq)
{
    // The query's status is dropped, so a null item is what tells the caller that uniq is not
    // open.
    void *item = nullptr;
    (void)orv_hash_query_nolock(orv_logsift_smm_ht, &uniq, (orv_uint32_t)uniq, &item);
    return static_cast<orv_logsift_smm_hte_t *>(item);
}

/* Creates the entry of uniq (or resets e): one level, no object. */
orv_logsift_smm_hte_t *orv_logsift_smm_hte_shove(orv_logsift_smm_hte_t *e, orv_uint32_t event, orv_uint64_t uniq)
{
    // A null e asks for a new entry. An entry passed in is already linked under this uniq and is
    // just reset, which avoids a second entry for a repeated begin.
    if (e == nullptr) {
        e = static_cast<orv_logsift_smm_hte_t *>(orv_freelist_get(orv_logsift_smm_hte_fl));
        if (e == nullptr) {
            _orv_logsift_error(ORV_FILE_LINE, "logsift_smm: malloc failure at %s:%d\n", kSmmFile, __LINE__);
            exit(1);
        }
        // The freelist may hand back an entry that an earlier yank returned, so it is cleared, and
        // its key set, before the table gets it.
        memset(e, 0, sizeof *e);
        e->uniq = uniq;
        orv_hash_insert_nolock(orv_logsift_smm_ht, (orv_uint32_t)uniq, e, 0);
    }
    // Runs for new and reused entries alike: a plain begin on a uniq open at depth 3 goes back to
    // depth 1 and forgets its object.
    e->trace_code = event;
    e->uniq = uniq;
    e->nest_cnt = 1;
    memset(&e->obj_id, 0, sizeof e->obj_id);
    return e;
}

void orv_logsift_smm_hte_yank(orv_logsift_smm_hte_t *e)
{
    // A nonzero depth is reported but does not stop the removal.
    if (e->nest_cnt != 0)
        orv_logsift_printf("smm: WARNING: uniq 0x~08lx yanked with nest_cnt %d\n", e->uniq, (int)e->nest_cnt);
    orv_status_t st = orv_hash_delete_nolock(orv_logsift_smm_ht, (orv_uint32_t)e->uniq, e, 0);
    // The table may still link an entry that it failed to delete; putting it on the freelist could
    // hand it out a second time.
    if (st != ORV_OK) {
        orv_logsift_error("smm: WARNING: failed to delete item from smm hash table: ~E\n", st);
        return;
    }
    orv_freelist_put(orv_logsift_smm_hte_fl, e);
}

/* ---- texts ---- */

void orv_logsift_smm_flags_str(orv_uint32_t flags, char (&buf)[100])
{
    buf[0] = '\0';
    // The mask covers the four begin and end flags, the ones in the name table. Flags 0x19 give
    // "(flags BEGIN END_INT)"; with all four set the text takes 35 of the 100 bytes, plus the
    // terminator.
    if ((flags & 0xF) == 0)
        return;
    orv_status_t st = orv_sprintf(buf, sizeof buf, "(flags");
    if (st != ORV_OK) {
        orv_logsift_warn("\nsmm: WARNING: sprintf failure converting flags string: ~E\n", st);
        return;
    }
    size_t used = strlen(buf);
    for (const orv_logsift_smm_f2s_t *f = orv_logsift_smm_f2s; f->flag != 0; f++) {
        if ((flags & f->flag) == 0)
            continue;
        if ((st = orv_sprintf(buf + used, sizeof buf - used, " %s", f->name)) != ORV_OK) {
            orv_logsift_warn("\nsmm: WARNING: strncat failure converting flags string: ~E\n", st);
            return;
        }
        used += strlen(buf + used);
    }
    if ((st = orv_sprintf(buf + used, sizeof buf - used, ")")) != ORV_OK)
        orv_logsift_warn("\nsmm: WARNING: strncat failure converting flags string: ~E\n", st);
}

/* ---- the I/O error report ---- */

void tick(orv_timespec_t *t)
{
    // Moves on by one nanosecond, so that successive lines of a report carry rising times: 7 s
    // 999999999 ns becomes 8 s 0 ns.
    if (++t->ts_nsec >= 1000000000u) {
        t->ts_nsec = 0;
        t->ts_sec++;
    }
}

int orv_logsift_process_smm__report_io_error(const void *rec, orv_uint32_t size, orv_bool_t output)
{
    orv_timespec_t t = orv_logsift_get<orv_timespec_t>(rec, offsetof(orv_trace_rec_header_t, time));
    // This record type is routed past orv_logsift_validate_header, so the nanoseconds are checked
    // here, before tick relies on their range.
    if (t.ts_nsec > 999999999u) {
        orv_logsift_error("orv_logsift_process_smm__report_io_error_report: "
                          "invalid trace->hdr.hdr.time ~u/~u\n",
                          t.ts_sec, t.ts_nsec);
        return 0;
    }
    // A validating call accepts the report on its time alone; the failure count is not compared
    // with size until printing.
    if (!output)
        return 1;
    /* the failures that the framed bytes hold, whatever the count says */
    orv_uint64_t n = orv_logsift_get<orv_uint32_t>(rec, 32);
    // For size 400 the room is (400 - 192) / 72 = 2, so a count of 5 prints 2 failures. The test
    // against the base keeps the unsigned subtraction from wrapping on a short record.
    orv_uint64_t room = size > ORV_LOGSIFT_SMM_IO_ERROR_BASE
                            ? (size - ORV_LOGSIFT_SMM_IO_ERROR_BASE) / ORV_LOGSIFT_SMM_FAILURE_SIZE
                            : 0;
    if (n > room)
        n = room;
    orv_mgr_id_t target = orv_logsift_get<orv_mgr_id_t>(rec, 40);
    orv_stor_obj_id_t oid = oid_at(rec, 48);
    orv_agg_layout_hdr_t layout = orv_logsift_get<orv_agg_layout_hdr_t>(rec, 96);
    orv_logsift_printf("[~T] SM: ~M: I/O ERROR report for ~I: map_version=0x~lx handle=0x~016lx "
                       "stor_op=%s "
                       "action_mask=0x~08x data_range=0x~lx:0x~lx cap_spec_range=0x~lx:0x~lx "
                       "layout_hdr_type=%s\n",
                       &t, &target, &oid, orv_logsift_get<orv_uint64_t>(rec, 72),
                       orv_logsift_get<orv_uint64_t>(rec, 88),
                       orv_stor_op_string(orv_logsift_get<orv_stor_op_t>(rec, 120)),
                       orv_logsift_get<orv_uint32_t>(rec, 144), orv_logsift_get<orv_uint64_t>(rec, 128),
                       orv_logsift_get<orv_uint64_t>(rec, 136), orv_logsift_get<orv_uint64_t>(rec, 152),
                       orv_logsift_get<orv_uint64_t>(rec, 160), orv_agg_layout_hdr_to_agg_type_string(&layout));
    tick(&t);
    for (orv_uint32_t i = 0; i < n; i++) {
        // Reads below are relative to f, the start of failure i; the third failure begins at 192 +
        // 2 * 72 = 336.
        const orv_uint8_t *f = static_cast<const orv_uint8_t *>(rec) + ORV_LOGSIFT_SMM_IO_ERROR_BASE +
                               (size_t)i * ORV_LOGSIFT_SMM_FAILURE_SIZE;
        orv_stor_obj_id_t comp = oid_at(f, 0);
        orv_logsift_printf("[~T] SM: ~10u: ~I osd_op=%s err=~E\n", &t, i, &comp,
                           orv_stor_op_string(orv_logsift_get<orv_stor_op_t>(f, 24)),
                           orv_logsift_get<orv_uint32_t>(f, 64));
        tick(&t);
        orv_logsift_printf("[~T] SM:               data_range=~u:0x~lx:0x~lx, "
                           "cap_range=0x~lx:0x~lx\n",
                           &t, (orv_uint32_t)f[26], orv_logsift_get<orv_uint64_t>(f, 32),
                           orv_logsift_get<orv_uint64_t>(f, 40), orv_logsift_get<orv_uint64_t>(f, 48),
                           orv_logsift_get<orv_uint64_t>(f, 56));
        tick(&t);
    }
    return 1;
}

/* ---- operation and begin records ---- */

int orv_logsift_process_smm__normal_op(const void *rec, orv_bool_t output)
{
    const smm_hdr h(rec);
    int unknown = 0;
    // Looked up before output is tested, so an unknown event fails validation as well as printing.
    const char *name = orv_smm_trace_event_string(h.event, &unknown);
    if (unknown) {
        _orv_logsift_error(ORV_FILE_LINE, "smm: unknown event ~u at %s:%d\n", h.event, kSmmFile, __LINE__);
        return 0;
    }
    if (!output)
        return 1;
    const bool with_enum = h.has(ORV_LOGSIFT_SMM_F_ENUM);
    // An enum record holds its kind at 32, which moves uniq from 32 to 40.
    const orv_uint64_t uniq = orv_logsift_get<orv_uint64_t>(rec, with_enum ? 40 : 32);
    orv_logsift_smm_hte_t *e = nullptr;
    if (h.tracked()) {
        e = orv_logsift_smm_hte_find(uniq);
        // The begin of this uniq was not seen, as when a trace starts in the middle of an
        // operation. An entry at depth 1 lets its end be handled in the usual way.
        if (e == nullptr)
            e = orv_logsift_smm_hte_shove(nullptr, h.event, uniq);
    }
    char value[512];
    value[0] = '\0';
    orv_status_t st = ORV_OK;
    int which = 0;
    // The first matching flag wins, in step with orv_logsift_lib_smm_struct_size, so that the
    // fields read lie inside the computed size. A record with both an object and a map hint is
    // sized 64 and read as an object.
    if (with_enum) {
        st = orv_logsift_smm__enum_set_databuf(
            nullptr, h.event, orv_logsift_get<orv_uint32_t>(rec, 32), ORV_FALSE, orv_logsift_get<orv_uint32_t>(rec, 48),
            static_cast<const orv_uint8_t *>(rec) + ORV_LOGSIFT_SMM_OP_ENUM_BASE, value, sizeof value);
    } else if (h.has(ORV_LOGSIFT_SMM_F_OID)) {
        which = 1;
        orv_stor_obj_id_t oid = oid_at(rec, 40);
        st = orv_sprintf(value, sizeof value, "(obj=~I) ", &oid);
    } else if (h.has(ORV_LOGSIFT_SMM_F_UINT64)) {
        which = 2;
        st = orv_sprintf(value, sizeof value, "(val=0x~016lx) ", orv_logsift_get<orv_uint64_t>(rec, 40));
    } else if (h.has(ORV_LOGSIFT_SMM_F_TIME)) {
        which = 3;
        orv_timespec_t t = orv_logsift_get<orv_timespec_t>(rec, 40);
        st = orv_sprintf(value, sizeof value, "(time=~T) ", &t);
    } else if (h.has(ORV_LOGSIFT_SMM_F_MAP_HINT)) {
        which = 4;
        orv_mgr_id_t a = orv_logsift_get<orv_mgr_id_t>(rec, 40), b = orv_logsift_get<orv_mgr_id_t>(rec, 48);
        st = orv_sprintf(value, sizeof value, "(map_hint=[~M:~M]) ", &a, &b);
    } else if (h.has(ORV_LOGSIFT_SMM_F_DEV_ID)) {
        which = 5;
        orv_mgr_id_t d = orv_logsift_get<orv_mgr_id_t>(rec, 40);
        st = orv_sprintf(value, sizeof value, h.has(ORV_LOGSIFT_SMM_F_END) ? "~M" : "(dev_id=~M) ", &d);
    }
    // A failed conversion costs the value text, not the line or the table update that follows;
    // which tells the branch apart in the message.
    if (st != ORV_OK) {
        orv_logsift_error("\nsmm: cannot init databuf in normal_op(%d): ~E\n", which, st);
        value[0] = '\0';
    }
    char flags[100];
    orv_logsift_smm_flags_str(h.flags, flags);
    orv_logsift_printf_header(rec, "SM", name, ORV_LOGSIFT_CTX_OWN);
    orv_logsift_printf(" 0x~08lx (line ~u) %s%s", uniq, h.line, value, flags);
    if (h.status != 0)
        orv_logsift_printf(" (status ~E)", h.status);
    // Reads the entry, so the line has to be printed before the end handling below can give it
    // back.
    if (e != nullptr && !oid_is_zero(e->obj_id))
        orv_logsift_printf(" (obj_id: ~I)", &e->obj_id);
    orv_logsift_write_string("\n");
    if (e == nullptr)
        return 1;
    if (h.has(ORV_LOGSIFT_SMM_F_END_INT)) {
        if (e->nest_cnt > 0)
            e->nest_cnt--;
        // The return matters: an END flag on the same record would otherwise be applied to an
        // entry already on the freelist.
        if (e->nest_cnt == 0) {
            orv_logsift_smm_hte_yank(e);
            return 1;
        }
    }
    // A full end closes the operation at whatever depth: from 1 it drops to 0 and goes quietly,
    // from 3 it drops to 2 and the yank warns.
    if (h.has(ORV_LOGSIFT_SMM_F_END)) {
        if (e->nest_cnt > 0)
            e->nest_cnt--;
        orv_logsift_smm_hte_yank(e);
    }
    return 1;
}

int orv_logsift_process_smm__begin_op(const void *rec, orv_bool_t output)
{
    const smm_hdr h(rec);
    const bool with_enum = h.has(ORV_LOGSIFT_SMM_F_ENUM);
    // The kind at 32 of an enum record moves both fields up by 8: req_type from 32 to 40, uniq
    // from 40 to 48.
    const orv_uint32_t req_type = orv_logsift_get<orv_uint32_t>(rec, with_enum ? 40 : 32);
    const orv_uint64_t uniq = orv_logsift_get<orv_uint64_t>(rec, with_enum ? 48 : 40);
    orv_logsift_smm_hte_t *e = nullptr;
    if (h.tracked()) {
        e = orv_logsift_smm_hte_find(uniq);
        // A nested begin counts as nested just for a uniq that is already open; otherwise it falls
        // through and opens the operation like a plain begin.
        if (e != nullptr && h.has(ORV_LOGSIFT_SMM_F_BEGIN_INT)) {
            if (output)
                e->nest_cnt++;
            /* A nested begin prints as a line of the open operation: the
             * header, uniq and the begin's object; its enum data and
             * device id stay behind (they do not fit that record). */
            orv_uint8_t op[64];
            // The buffer has the layout of an operation record with an object: 32 bytes of header,
            // 8 of uniq and 24 of object id, 64 in all. Clearing it gives the fields that are not
            // copied a defined value.
            memset(op, 0, sizeof op);
            memcpy(op, rec, ORV_LOGSIFT_SMM_HDR_SIZE);
            // With the enum flag left set, orv_logsift_process_smm__normal_op would look for uniq
            // at 40 instead of 32.
            orv_uint16_t flags = (orv_uint16_t)(h.flags & ~(ORV_LOGSIFT_SMM_F_ENUM | ORV_LOGSIFT_SMM_F_DEV_ID));
            memcpy(op + 26, &flags, sizeof flags);
            memcpy(op + 32, &uniq, sizeof uniq);
            if (with_enum || h.has(ORV_LOGSIFT_SMM_F_OID))
                memcpy(op + 40, static_cast<const orv_uint8_t *>(rec) + (with_enum ? 56 : 48),
                       sizeof(orv_stor_obj_id_t));
            return orv_logsift_process_smm__normal_op(op, output);
        }
    }
    if (!output)
        return 1;
    // Comes after the output test, so validation leaves the table alone. A non-null e here is a
    // uniq begun again without the nested flag, and it is reset.
    if (h.tracked())
        e = orv_logsift_smm_hte_shove(e, h.event, uniq);
    char req[80];
    req[0] = '\0';
    if (req_type != 0) {
        orv_status_t st = orv_sprintf(req, sizeof req, "(req_type ~u) ", req_type);
        if (st != ORV_OK) {
            orv_logsift_error("\nsmm: cannot init reqbuf in begin_op: ~E\n", st);
            req[0] = '\0';
        }
    }
    char obj[256];
    obj[0] = '\0';
    orv_status_t st = ORV_OK;
    const orv_stor_obj_id_t *named = nullptr;
    orv_stor_obj_id_t o1, o2;
    if (h.has(ORV_LOGSIFT_SMM_F_OID) && !with_enum) {
        o1 = oid_at(rec, 48);
        named = &o1;
        st = orv_sprintf(obj, sizeof obj, "(obj=~I) ", &o1);
    } else if (h.has(ORV_LOGSIFT_SMM_F_TWO_OIDS) && !with_enum) { /* enum data lies there */
        o1 = oid_at(rec, 48);
        o2 = oid_at(rec, 72);
        // Of two objects, the first is the one that later lines of the operation show.
        named = &o1;
        st = orv_sprintf(obj, sizeof obj, "(obj1=~I obj2=~I) ", &o1, &o2);
    } else if (h.has(ORV_LOGSIFT_SMM_F_DEV_ID)) {
        orv_mgr_id_t d = orv_logsift_get<orv_mgr_id_t>(rec, 48);
        st = orv_sprintf(obj, sizeof obj, "~M", &d);
    } else if (with_enum) {
        // The object is optional beside enum data; without it named stays null and the formatter
        // writes no prefix.
        if (h.has(ORV_LOGSIFT_SMM_F_OID)) {
            o1 = oid_at(rec, 56);
            named = &o1;
        }
        st = orv_logsift_smm__enum_set_databuf(
            named, h.event, orv_logsift_get<orv_uint32_t>(rec, 32), ORV_TRUE, orv_logsift_get<orv_uint32_t>(rec, 80),
            static_cast<const orv_uint8_t *>(rec) + ORV_LOGSIFT_SMM_BEGIN_ENUM_BASE, obj, sizeof obj);
    }
    if (st != ORV_OK) {
        orv_logsift_error("\nsmm: cannot init oidbuf in begin_op: ~E\n", st);
        obj[0] = '\0';
    }
    // Copied by value, because named points at a local of this call while the entry lives on.
    if (e != nullptr && named != nullptr)
        e->obj_id = *named;
    char flags[100];
    orv_logsift_smm_flags_str(h.flags, flags);
    int unknown = 0;
    const char *name = orv_smm_trace_event_string(h.event, &unknown);
    orv_logsift_printf_header(rec, "SM", name, ORV_LOGSIFT_CTX_OWN);
    orv_logsift_printf(" 0x~08lx (line ~u) %s%s%s\n", uniq, h.line, req, obj, flags);
    if (unknown) {
        orv_logsift_error("smm: unknown event ~u at ~F\n", h.event);
        return 0;
    }
    return 1;
}

} // namespace

int orv_logsift_process_smm_op(const void *rec, orv_uint32_t size, orv_bool_t output)
{
    if (orv_logsift_rec_event(rec) == ORV_LOGSIFT_SMM_IO_ERROR_EVENT)
        return orv_logsift_process_smm__report_io_error(rec, size, output);
    if (!orv_logsift_validate_header(static_cast<const orv_trace_rec_header_t *>(rec))) {
        orv_logsift_error("orv_logsift_process_smm_op: invalid trace header\n");
        return 0;
    }
    return is_begin(smm_hdr(rec).flags) ? orv_logsift_process_smm__begin_op(rec, output)
                                        : orv_logsift_process_smm__normal_op(rec, output);
}

orv_status_t orv_logsift_lib_smm_start(void)
{
    if (orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_logsift_smm_hte_t), kFreeKept, kSmmFreeFirst,
                            ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr, nullptr, 0,
                            &orv_logsift_smm_hte_fl) != ORV_OK) {
        orv_logsift_error("smm: freelist init failure\n");
        return ORV_E_NOMEM;
    }
    if (orv_hash_create(kSmmChains, orv_logsift_smm_match, orv_logsift_smm_hash, orv_logsift_smm_clean, nullptr,
                        sizeof(void *), offsetof(orv_logsift_smm_hte_t, next), 0, &orv_logsift_smm_ht,
                        "orv_logsift_smm_ht") != ORV_OK) {
        orv_logsift_error("smm: Can't create smm hash table\n");
        // Undoes the first half and clears the pointer, so that a stop call after a failed start
        // does not destroy the freelist twice.
        orv_freelist_destroy(orv_logsift_smm_hte_fl);
        orv_logsift_smm_hte_fl = nullptr;
        return ORV_E_NOMEM;
    }
    return ORV_OK;
}

orv_status_t orv_logsift_lib_smm_stop(void)
{
    // The table goes first, because its cleanup callback puts entries on the freelist.
    if (orv_logsift_smm_ht != nullptr)
        orv_hash_destroy(orv_logsift_smm_ht);
    orv_logsift_smm_ht = nullptr;
    if (orv_logsift_smm_hte_fl != nullptr)
        orv_freelist_destroy(orv_logsift_smm_hte_fl);
    orv_logsift_smm_hte_fl = nullptr;
    return ORV_OK;
}

const char *orv_logsift_lib_smm_version(void) { return nullptr; }

// Covers the 32-byte header and the 8 bytes after it, which is as far as
// orv_logsift_lib_smm_struct_size reads to find the flags and the kind or failure count.
orv_uint32_t orv_logsift_lib_smm_min_size(orv_uint32_t) { return 40; }

orv_uint32_t orv_logsift_lib_smm_struct_size(const void *rec, orv_uint32_t)
{
    const smm_hdr h(rec);
    if (h.event == ORV_LOGSIFT_SMM_IO_ERROR_EVENT) {
        /* 64 bits: a large count must not wrap to a small record */
        orv_uint64_t n = orv_logsift_get<orv_uint32_t>(rec, 32);
        // Two failures give 192 + 144 = 336 bytes. A count of 59652324 gives 4294967520, which
        // would have wrapped to 224 in 32 bits.
        orv_uint64_t size = ORV_LOGSIFT_SMM_IO_ERROR_BASE + ORV_LOGSIFT_SMM_FAILURE_SIZE * n;
        return size > ORV_LOGSIFT_MAX_DUMP_HEADER_SIZE ? 0 : (orv_uint32_t)size;
    }
    if (is_begin(h.flags)) {
        if (h.has(ORV_LOGSIFT_SMM_F_ENUM))
            return orv_logsift_smm_get_enum_size(rec, true);
        // After the 48 bytes that end with uniq come 24 for an object id or 8 for a device id,
        // hence 72, 96 for two objects, and 56.
        if (h.has(ORV_LOGSIFT_SMM_F_OID))
            return 72;
        if (h.has(ORV_LOGSIFT_SMM_F_TWO_OIDS))
            return 96;
        return h.has(ORV_LOGSIFT_SMM_F_DEV_ID) ? 56 : 48;
    }
    if (h.has(ORV_LOGSIFT_SMM_F_ENUM))
        return orv_logsift_smm_get_enum_size(rec, false);
    // An operation's value starts at 40: an object id ends at 64, an 8-byte number or time at 48,
    // and the two manager ids of a map hint at 56.
    if (h.has(ORV_LOGSIFT_SMM_F_OID))
        return 64;
    if (h.has(ORV_LOGSIFT_SMM_F_UINT64 | ORV_LOGSIFT_SMM_F_TIME))
        return 48;
    return h.has(ORV_LOGSIFT_SMM_F_MAP_HINT) ? 56 : 48;
}

orv_bool_t orv_logsift_lib_smm_validate(const void *rec, orv_uint32_t size)
{
    return orv_logsift_process_smm_op(rec, size, ORV_FALSE) == 1 ? ORV_TRUE : ORV_FALSE;
}

orv_status_t orv_logsift_lib_smm_summary(orv_logsift_summary_t *summary, const void *rec, orv_uint32_t)
{
    summary->description = orv_logsift_rec_event(rec) == ORV_LOGSIFT_SMM_IO_ERROR_EVENT ? "smm obsd-failure" : "smm";
    return ORV_OK;
}

orv_status_t orv_logsift_lib_smm_detailed(const void *rec, orv_uint32_t size)
{
    return orv_logsift_process_smm_op(rec, size, ORV_TRUE) == 1 ? ORV_OK : ORV_E_NOT_FOUND;
}

orv_status_t orv_logsift_lib_smm_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "smm";
    h->module_file_name = kSmmFile;
    h->module_ev_type = "ORV_TRACE_CODE_SMM()";
    h->event_type = ORV_TRACE_CODE_SMM;
    h->start = orv_logsift_lib_smm_start;
    h->stop = orv_logsift_lib_smm_stop;
    h->version = orv_logsift_lib_smm_version;
    h->min = orv_logsift_lib_smm_min_size;
    h->size = orv_logsift_lib_smm_struct_size;
    h->validate = orv_logsift_lib_smm_validate;
    h->summary = orv_logsift_lib_smm_summary;
    h->detailed = orv_logsift_lib_smm_detailed;
    return ORV_OK;
}
