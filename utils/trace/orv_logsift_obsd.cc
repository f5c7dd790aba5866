/*
 * Decoder of the object-storage client's records (type 8,
 * "obsd_client"): the commands it issues with their arguments, captured
 * command blocks, data and capabilities (48 bytes and the captured bytes,
 * printed as a hexadecimal dump), transport requests and responses,
 * interface calls and miscellaneous steps. Fields that were addresses in
 * the writer are printed as numbers, never followed. No state.
 */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_hexdump.h"
#include "common/orv_mem.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift.h"

namespace {

constexpr orv_uint32_t kCall = 120, kData = 48, kReqRsp = 56, kApi = 32, kMisc = 104;
constexpr orv_uint32_t kMaxAction = 26;

const char *const orv_obsd_trace_action_names[kMaxAction + 1] = {
    "reinitialize", "create_group", "create",     "remove_group", "clone_group",   "setattr",     "getattr",
    "list",         "remove",       "clone",      "read",         "write",         "append",      "clear",
    "xor_write",    "wrx",          "replace",    "read_map",     "diff_read",     "move_space",  "commit_bucket",
    "list_marked",  "create_multi", "get_errors", "clear_error",  "setattr_multi", "clone_multi",
};

orv_uint32_t call_type(orv_uint32_t event_code) { return event_code & 0xFFFF; }

bool is_data(orv_uint32_t t) { return t >= 30 && t <= 33; }

/* The fixed size of a call type's layout (data records: their head), 0
 * for a type without one. */
orv_uint32_t layout_size(orv_uint32_t t)
{
    switch (t) {
    case 1:
    case 5:
    case 6:
    case 7:
    case 8:
    case 11:
    case 12:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
    case 27:
    case 37:
    case 38:
    case 39:
    case 40:
        return kCall;
    case 30:
    case 31:
    case 32:
    case 33:
        return kData;
    case 34:
    case 35:
        return kReqRsp;
    case 36:
        return kApi;
    case 41:
        return kMisc;
    default:
        return 0;
    }
}

orv_uint32_t known_size(orv_uint32_t t)
{
    orv_uint32_t size = layout_size(t);
    if (size == 0)
        orv_logsift_warn("UNKNOWN OBSD TRACE ENTRY TYPE IN GET_SIZE (~u), ~F\n", t);
    return size;
}

/* Fields of a record, read at their offsets (unaligned). */
struct fields {
    const orv_uint8_t *p;
    orv_uint64_t u64(size_t o) const { return orv_logsift_get<orv_uint64_t>(p, o); }
    orv_uint32_t u32(size_t o) const { return orv_logsift_get<orv_uint32_t>(p, o); }
    orv_uint32_t u16(size_t o) const { return orv_logsift_get<orv_uint16_t>(p, o); }
    void *ptr(size_t o) const { return (void *)(uintptr_t)u64(o); }
    /* An object id as the writer copies it from the argument record:
     * device (u64), group (u32, then 4 bytes of padding), object (u64). */
    orv_uint32_t grp(size_t o) const { return u32(o + 8); }
    orv_uint64_t obj(size_t o) const { return u64(o + 16); }
};

void orv_logsift_obsd_data(const fields &f, orv_uint32_t size)
{
    orv_logsift_printf("osd_dev_id=0x~lx, iscsi_sid=0x~x length=~u, captured len=~u\n", f.u64(32), f.u32(24), f.u32(40),
                       f.u32(44));
    orv_uint32_t captured = f.u32(44);
    if (captured > size - kData)
        captured = size - kData; /* only what the record was framed with */
    orv_uint8_t *dump = nullptr;
    orv_uint32_t dump_len = 0;
    orv_status_t st = orv_hexdump_to_string(f.p + kData, captured, 16, 4, ORV_HEXDUMP_NO_ADDRESS, &dump, &dump_len);
    if (st != ORV_OK) {
        _orv_logsift_error(ORV_FILE_LINE, "logsift: error creating hexdump, %s:%d, ~E\n",
                           "utils/trace/orv_logsift_obsd", __LINE__, st);
    } else {
        orv_logsift_write_string((const char *)dump);
        orv_logsift_write_string("\n");
        orv_free(dump, dump_len, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    orv_logsift_write_string("<<<end of data record>>>\n");
}

void orv_logsift_obsd_misc(const fields &f)
{
    void *wd = f.ptr(32);
    switch (f.u32(40)) {
    case 2:
        return orv_logsift_printf("BEFORE_RETRY: wire_data ~p, action 0x~x, status "
                                  "~E, cmd_status ~u, sense_asc ~u, "
                                  "sense_ascq ~u\n",
                                  wd, f.u16(24), f.u32(48), (orv_uint32_t)f.p[56], f.u32(60), f.u32(64));
    case 3:
        return orv_logsift_printf("SCSI_EXT: wire_data ~p, edtl ~u, bdtl ~u, imm_buf_ptr ~p, imm_sge ~p, "
                                  "ips_data_out_ptr ~p, data_in_ptr ~p, resp_sge ~p, data_out_sge ~p\n",
                                  wd, f.u32(48), f.u32(52), f.ptr(56), f.ptr(64), f.ptr(72), f.ptr(80), f.ptr(88),
                                  f.ptr(96));
    case 4:
    case 5:
    case 6: {
        static const char *const kinds[] = {"IPS_STATUS", "ASYNC_STATUS", "XLATE_STATUS"};
        return orv_logsift_printf("%s: wire_data ~p, status ~E\n", kinds[f.u32(40) - 4], wd, f.u32(48));
    }
    default:
        return orv_logsift_printf("Invalid misc extra code ~u\n", f.u32(40));
    }
}

struct call_label {
    orv_uint32_t type;
    const char *label;
};
const call_label orv_logsift_obsd_labels[] = {
    {1, "REINIT"},      {5, "CREATE_GROUP"}, {6, "CREATE"},         {7, "REMOVE_GROUP"},
    {8, "CLONE_GROUP"}, {11, "SETATTR"},     {12, "GETATTR"},       {14, "LIST"},
    {15, "REMOVE"},     {16, "CLONE"},       {17, "MOVE_OBJECTS"},  {18, "READ"},
    {19, "WRITE"},      {21, "CLEAR"},       {22, "XOR_WRITE"},     {23, "WRITE_RETURN_XOR"},
    {24, "READ_MAP"},   {25, "DIFF_READ"},   {26, "MOVE_SPACE"},    {27, "COMMIT_BUCKET_USAGE"},
    {30, "CDB DATA"},   {31, "DATA OUT"},    {32, "DATA IN"},       {33, "CAP DATA"},
    {37, "GET_ERRORS"}, {38, "CLEAR_ERROR"}, {39, "SETATTR_MULTI"}, {40, "CLONE_MULTI"},
    {41, "MISC"},
};

const char *label_of(orv_uint32_t t)
{
    for (const call_label &l : orv_logsift_obsd_labels)
        if (l.type == t)
            return l.label;
    return nullptr;
}

/* The command records' texts, by call type. */
void orv_logsift_obsd_call(orv_uint32_t t, const fields &f)
{
    const orv_uint64_t dev = f.u64(32);
    switch (t) {
    case 1:
        return orv_logsift_printf("osd_dev_id=0x~lx options=0x~x\n", dev, f.u16(48));
    case 5:
        return orv_logsift_printf("osd_dev_id=0x~lx options=0x~x group=0x~x\n", dev, f.u16(44), f.u32(40));
    case 6:
        return orv_logsift_printf("osd_dev_id=0x~lx options=0x~x group=0x~x object=0x~lx length=0x~lx\n", dev,
                                  f.u16(40), f.grp(48), f.obj(48), f.u64(80));
    case 7:
        return orv_logsift_printf("osd_dev_id=0x~lx options=0x~x group=0x~x\n", dev, f.u16(40), f.u32(44));
    case 8:
        return orv_logsift_printf("osd_dev_id=0x~lx options=0x~x group=0x~x dest_group=0x~x\n", dev, f.u16(40),
                                  f.u32(44), f.u32(48));
    case 11:
    case 12:
        return orv_logsift_printf("osd_dev_id=0x~lx options=0x~x group=0x~x object=0x~lx\n", dev, f.u16(40), f.grp(48),
                                  f.obj(48));
    case 14:
        return orv_logsift_printf("osd_dev_id=0x~lx group=0x~x options=~x starting_id=0x~lx "
                                  "entry_count=~u filter_length=~u\n",
                                  dev, f.u32(44), f.u16(40), f.u64(56), f.u32(64), f.u32(80));
    case 15:
        return orv_logsift_printf("osd_dev_id=0x~lx group=0x~x object=0x~lx options=~x\n", dev, f.grp(48), f.obj(48),
                                  f.u16(40));
    case 16:
        return orv_logsift_printf("osd_dev_id=0x~lx group=0x~x object=0x~lx "
                                  "options=~x dest_grp=0x~x dest_obj=0x~lx\n",
                                  dev, f.grp(48), f.obj(48), f.u16(40), f.u32(72), f.u64(80));
    case 17:
        return orv_logsift_printf("osd_dev_id=0x~lx group_one=0x~x object_one=0x~lx group_two=0x~x "
                                  "object_two=0x~lx options=~x\n",
                                  dev, f.u32(44), f.u64(56), f.u32(48), f.u64(64), f.u16(40));
    case 18:
    case 19:
    case 21:
    case 22:
    case 23:
        /* the length prints as the writer's 32-bit signed number */
        return orv_logsift_printf("osd_dev_id=0x~lx group=0x~x object=0x~lx "
                                  "options=~x starting_byte=~ld data_length=~d\n",
                                  dev, f.grp(48), f.obj(48), f.u16(40), (orv_int64_t)f.u64(72), (orv_int32_t)f.u32(80));
    case 24:
        return orv_logsift_printf("osd_dev_id=0x~lx group=0x~x object=0x~lx starting_byte=~ld "
                                  "entry_count=~d,data_type_specifiers=~hu,options=~x\n",
                                  dev, f.grp(40), f.obj(40), (orv_int64_t)f.u64(64), (orv_int32_t)f.u32(72),
                                  (unsigned short)f.u16(76), f.u16(78));
    case 25:
        return orv_logsift_printf("osd_dev_id=0x~lx group_one=0x~x object_one=0x~lx,group_two=0x~x "
                                  "object_two=0x~lx,starting_byte=~ld entry_count=~d,options=~x\n",
                                  dev, f.grp(40), f.obj(40), f.grp(64), f.obj(64), (orv_int64_t)f.u64(88),
                                  (orv_int32_t)f.u32(96), f.u16(100));
    case 26:
        return orv_logsift_printf("osd_dev_id=0x~lx bucket_one=~hu "
                                  "bucket_two=~hu,byte_count=~lu,options=~x\n",
                                  dev, (unsigned short)f.u16(40), (unsigned short)f.u16(42), f.u64(48), f.u16(56));
    case 27:
        return orv_logsift_printf("osd_dev_id=0x~lx bucket_one=~hu bucket_two=~hu,options=~x,\n", dev,
                                  (unsigned short)f.u16(40), (unsigned short)f.u16(42), f.u16(44));
    case 37:
        return orv_logsift_printf("osd_dev_id=0x~lx options=~x,\n", dev, f.u16(40));
    case 38:
        return orv_logsift_printf("osd_dev_id=0x~lx obj_id=0x~lx options=~x,\n", dev, f.obj(40), f.u16(64));
    case 39:
        return orv_logsift_printf("osd_dev_id=0x~lx obj_id=0x~lx groups=~u options=~x,\n", dev, f.u64(48), f.u32(56),
                                  f.u16(40));
    case 40:
        return orv_logsift_printf("osd_dev_id=0x~lx obj_id=0x~lx groups=~u options=~x,\n", dev, f.obj(48), f.u32(72),
                                  f.u16(40));
    default:
        return;
    }
}

} // namespace

const char *orv_logsift_obsd_trace_action_type_to_string(orv_uint32_t action)
{
    if (action > kMaxAction) {
        orv_logsift_error("obsd: unknown action code ~d, ~F\n", (int)action);
        return "<unknown>";
    }
    return orv_obsd_trace_action_names[action];
}

orv_bool_t orv_logsift_validate_obsd_client_op(const void *, orv_uint32_t) { return ORV_TRUE; }

void orv_logsift_process_obsd_client_op(const void *rec, orv_uint32_t size)
{
    const fields f{static_cast<const orv_uint8_t *>(rec)};
    const orv_uint32_t t = call_type(f.u32(0));
    if (layout_size(t) == 0) {
        orv_logsift_error("UNKNOWN OBSD TRACE ENTRY TYPE IN PROCESS_OBSD_CLIENT_OP (~u), ~F\n", t);
        return;
    }
    if (t == 34 || t == 35) {
        const char *action = orv_logsift_obsd_trace_action_type_to_string(f.u32(24));
        orv_logsift_printf_header(rec, "obsd_client", action, ORV_LOGSIFT_CTX_OWN);
        orv_logsift_printf("%s %s sid=~u itt=~u", t == 34 ? "request" : "response", f.u32(28) != 0 ? "sync" : "async",
                           f.u32(32), f.u32(36));
        orv_uint32_t a = f.u32(24);
        if (t == 34 && (a == 10 || a == 11 || a == 14 || a == 15))
            orv_logsift_printf(" offset=~lu length=~lu\n", f.u64(40), f.u64(48));
        else
            orv_logsift_write_string("\n");
        return;
    }
    if (t == 36) {
        const char *action = orv_logsift_obsd_trace_action_type_to_string(f.u32(24));
        orv_logsift_printf_header(rec, "obsd_client", action, ORV_LOGSIFT_CTX_OWN);
        static const char *const extras[] = {"invalid api call extra info", "start", "sam_callback", "imm_data_retry"};
        orv_uint32_t x = f.u32(28);
        orv_logsift_printf("%s\n", extras[x <= 3 ? x : 0]);
        return;
    }
    orv_logsift_printf_header(rec, "obsd_client", label_of(t), ORV_LOGSIFT_CTX_OWN);
    if (is_data(t))
        orv_logsift_obsd_data(f, size);
    else if (t == 41)
        orv_logsift_obsd_misc(f);
    else
        orv_logsift_obsd_call(t, f);
}

orv_status_t orv_logsift_lib_obsd_client_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_obsd_client_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_obsd_client_version(void) { return nullptr; }

orv_uint32_t orv_logsift_lib_obsd_client_min_size(orv_uint32_t event_code) { return known_size(call_type(event_code)); }

orv_uint32_t orv_logsift_lib_obsd_client_struct_size(const void *rec, orv_uint32_t size)
{
    const orv_uint32_t t = call_type(orv_logsift_get<orv_uint32_t>(rec, 0));
    if (!is_data(t) || size < kData)
        return known_size(t);
    /* 64 bits: a large captured length must not wrap to a small record */
    orv_uint64_t whole = (orv_uint64_t)kData + orv_logsift_get<orv_uint32_t>(rec, 44);
    return whole > ORV_LOGSIFT_MAX_DUMP_HEADER_SIZE ? 0 : (orv_uint32_t)whole;
}

orv_bool_t orv_logsift_lib_obsd_client_validate(const void *, orv_uint32_t) { return ORV_TRUE; }

orv_status_t orv_logsift_lib_obsd_client_summary(orv_logsift_summary_t *summary, const void *, orv_uint32_t)
{
    summary->description = "obsd";
    return ORV_OK;
}

orv_status_t orv_logsift_lib_obsd_client_detailed(const void *rec, orv_uint32_t size)
{
    orv_logsift_process_obsd_client_op(rec, size);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_obsd_client_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "obsd_client";
    h->module_file_name = "utils/trace/orv_logsift_obsd";
    h->module_ev_type = "ORV_TRACE_CODE_OBSD_CLIENT()";
    h->event_type = ORV_TRACE_CODE_OBSD_CLIENT;
    h->start = orv_logsift_lib_obsd_client_start;
    h->stop = orv_logsift_lib_obsd_client_stop;
    h->version = orv_logsift_lib_obsd_client_version;
    h->min = orv_logsift_lib_obsd_client_min_size;
    h->size = orv_logsift_lib_obsd_client_struct_size;
    h->validate = orv_logsift_lib_obsd_client_validate;
    h->summary = orv_logsift_lib_obsd_client_summary;
    h->detailed = orv_logsift_lib_obsd_client_detailed;
    return ORV_OK;
}
