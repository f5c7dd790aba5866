/*
 * Decoder of the storage access manager's records (type 9, module 40,
 * "sam"): 80-byte records of seven kinds, a binary one followed by its
 * payload. A record names one of 155 messages, whose slot names say which
 * values are printed and, by the name, in which format. No state.
 */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_hexdump.h"
#include "common/orv_mem.h"
#include "common/orv_trace_format.h"
#include "common/orv_types_wire.h"
#include "storage/sam/orv_sam_log.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_sam.h"

namespace {

constexpr orv_uint32_t kRec = 80, kSamModule = 40, kBinary = 6;
constexpr char kFile[] = "utils/trace/orv_logsift_sam";

enum format_e { HEX, STATUS, SIGNED, DM_STATE, DAG_TYPE, NODE_TYPE, AGG_STATE, DAG_LIST_STATE, MGR_ID, DECIMAL };

struct name_format {
    const char *name;
    format_e format;
};
const name_format orv_sam_trace_formats[] = {
    {"action_mask", HEX},
    {"buffer", HEX},
    {"cksum", HEX},
    {"closure", HEX},
    {"dag", HEX},
    {"flags", HEX},
    {"full_write_dag", HEX},
    {"lock_release", HEX},
    {"machine_desc", HEX},
    {"map_ccap", HEX},
    {"mapping", HEX},
    {"node", HEX},
    {"node_desc", HEX},
    {"options", HEX},
    {"packed_args", HEX},
    {"page_addr", HEX},
    {"orvnode", HEX},
    {"path", HEX},
    {"raid_op", HEX},
    {"range_lock_id", HEX},
    {"remaining_list", HEX},
    {"request", HEX},
    {"rvp_current_head", HEX},
    {"sam_flags", HEX},
    {"sg", HEX},
    {"sg->buffer", HEX},
    {"sg->next", HEX},
    {"state", HEX},
    {"su_flag", HEX},
    {"unique_lock_id", HEX},
    {"user_arg1", HEX},
    {"user_arg2", HEX},
    {"agg_machine_rc", STATUS},
    {"callback_rc", STATUS},
    {"dag_result", STATUS},
    {"failure_report->data[ii].error", STATUS},
    {"in_rc", STATUS},
    {"last_result", STATUS},
    {"node->result", STATUS},
    {"op_status", STATUS},
    {"rc", STATUS},
    {"res->result", STATUS},
    {"result", STATUS},
    {"delta_capacity", SIGNED},
    {"delta_capacity_used", SIGNED},
    {"old_dm_state", DM_STATE},
    {"new_dm_state", DM_STATE},
    {"dag_type", DAG_TYPE},
    {"node_type", NODE_TYPE},
    {"agg_machine_state", AGG_STATE},
    {"dag_list_machine_state", DAG_LIST_STATE},
    {"dev_id", MGR_ID},
};

format_e format_of(const char *name)
{
    for (const name_format &f : orv_sam_trace_formats)
        if (strcmp(f.name, name) == 0)
            return f.format;
    return DECIMAL;
}

/* ", name=value" in the format the name chooses; wide: 64 bits. */
void _orv_sam_trace_formatted_print(const char *name, bool wide, orv_uint64_t value)
{
    const orv_uint32_t low = (orv_uint32_t)value;
    switch (format_of(name)) {
    case HEX:
        return wide ? orv_logsift_printf(", %s=0x~lx", name, value) : orv_logsift_printf(", %s=0x~x", name, low);
    case STATUS:
        if (low == 0 && value == 0)
            return orv_logsift_printf(", %s=~u", name, 0u);
        return orv_logsift_printf(", %s=~E", name, (orv_status_t)value);
    case SIGNED:
        return wide ? orv_logsift_printf(", %s=~ld", name, (orv_int64_t)value)
                    : orv_logsift_printf(", %s=~d", name, (orv_int32_t)low);
    case DM_STATE:
        return orv_logsift_printf(", %s=%s", name, orv_sam_raid_dag_machine_state_to_string(low));
    case DAG_TYPE:
        return orv_logsift_printf(", %s=%s", name, orv_sam_raid_dag_type_to_string(low));
    case NODE_TYPE:
        return orv_logsift_printf(", %s=%s", name, orv_sam_raid_dag_node_type_to_string(low));
    case AGG_STATE:
        return orv_logsift_printf(", %s=%s", name, orv_sam_raid_agg_machine_state_to_string(low));
    case DAG_LIST_STATE:
        return orv_logsift_printf(", %s=%s", name, orv_sam_raid_dag_list_machine_state_to_string(low));
    case MGR_ID: {
        orv_mgr_id_t id = wide ? value : low;
        return orv_logsift_printf(", %s=~M", name, &id);
    }
    case DECIMAL:
        break;
    }
    if (wide)
        orv_logsift_printf(", %s=~lu", name, value);
    else
        orv_logsift_printf(", %s=~u", name, low);
}

struct slot_value {
    size_t offset;
    bool wide;
};

/* Where each kind keeps its slots A-F (offset 0: not filled). */
const slot_value orv_sam_trace_slots[8][6] = {
    {},
    {{64, true}, {72, false}},                                                      /* DATA_OID */
    {{40, true}, {48, true}, {56, true}, {64, true}},                               /* DATA_64 */
    {{40, true}, {48, true}, {56, false}, {60, false}, {64, false}, {68, false}},   /* DATA_MIX */
    {{40, false}, {44, false}, {48, false}, {52, false}, {56, false}, {60, false}}, /* DATA_32 */
    {},                                                                             /* DATA_STRING */
    {{44, false}, {48, false}, {52, false}, {56, true}, {64, true}},                /* DATA_BINARY */
    {},                                                                             /* EXCEPTIONS */
};

orv_uint32_t orv_logsift_sam_get_size(const void *rec)
{
    if (orv_logsift_get<orv_uint32_t>(rec, 28) != kBinary)
        return kRec;
    /* 64 bits: a large length must not wrap to a small record */
    orv_uint64_t size = (orv_uint64_t)kRec + orv_logsift_get<orv_uint32_t>(rec, 40);
    return size > ORV_LOGSIFT_MAX_DUMP_HEADER_SIZE ? 0 : (orv_uint32_t)size;
}

void orv_sam_trace_payload(const orv_uint8_t *rec, orv_uint32_t size)
{
    orv_uint32_t len = orv_logsift_get<orv_uint32_t>(rec, 40);
    if (len > size - kRec)
        len = size - kRec; /* only what the record was framed with */
    if (len == 0)
        return;
    orv_uint8_t *dump = nullptr;
    orv_uint32_t dump_len = 0;
    orv_status_t st = orv_hexdump_to_string(rec + kRec, len, 32, 8, 10, &dump, &dump_len);
    if (st != ORV_OK) {
        _orv_logsift_error(ORV_FILE_LINE, "ERROR  %s:%d hexdump to string failed with ~E\n", kFile, __LINE__, st);
        return;
    }
    orv_logsift_write_string((const char *)dump);
    orv_free(dump, dump_len, ORV_MEM_POOL_ID__ORV_MAIN);
}

} // namespace

void orv_sam_trace_print(const void *rec, orv_uint32_t size)
{
    const auto *r = static_cast<const orv_uint8_t *>(rec);
    orv_uint64_t ctx = orv_logsift_get<orv_uint64_t>(r, offsetof(orv_trace_rec_header_t, ctxid));
    if (ctx == 0)
        ctx = orv_logsift_get<orv_uint32_t>(r, 24);
    const orv_uint32_t kind = orv_logsift_get<orv_uint32_t>(r, 28);
    const bool known_kind = kind >= 1 && kind <= 7;
    orv_logsift_printf_header(rec, "SAM",
                              kind == 7    ? "exception"
                              : kind == 6  ? "data"
                              : known_kind ? "event"
                                           : "unknown",
                              ctx);
    if (kind == 7) {
        char file[17];
        memcpy(file, r + 40, 16);
        file[16] = '\0';
        orv_logsift_printf("sam_error: filename=%s line=~u rollback=~u error=~u rc=~E\n", file,
                           orv_logsift_get<orv_uint16_t>(r, 56), (orv_uint32_t)r[59], (orv_uint32_t)r[58],
                           orv_logsift_get<orv_uint32_t>(r, 60));
        return;
    }
    const orv_uint32_t msg_no = orv_logsift_get<orv_uint32_t>(r, 36);
    const orv_logsift_sam_msg_t *msg = nullptr;
    if (msg_no >= 1 && msg_no <= ORV_LOGSIFT_SAM_MSGS)
        msg = &orv_logsift_sam_msgs[msg_no];
    else
        _orv_logsift_error(ORV_FILE_LINE, "ERROR   %s:%d:  unknown trace type ~u\n", kFile, __LINE__, msg_no);
    orv_logsift_printf("seq_no=~u: %s", orv_logsift_get<orv_uint32_t>(r, 32), msg != nullptr ? msg->name : "unknown");
    if (!known_kind) {
        _orv_logsift_error(ORV_FILE_LINE, "ERROR   %s:%d:  unknown trace type 0x~x\n", kFile, __LINE__, kind);
        orv_logsift_write_string("\n");
        return;
    }
    if (msg != nullptr) {
        if (kind == 1) {
            orv_stor_obj_id_t oid = orv_logsift_get<orv_stor_obj_id_t>(r, 40);
            orv_logsift_printf(", obj_id=~I", &oid);
        }
        if (kind == 5 && msg->slots[0] != nullptr) {
            char text[33];
            memset(text, 0, sizeof text);
            for (size_t i = 0; i < 32 && r[40 + i] != 0; i++)
                text[i] = (char)r[40 + i];
            if (text[0] >= 1 && text[0] <= 5)
                orv_logsift_printf(", %s=~s", msg->slots[0], text);
            else
                orv_logsift_printf(", %s=%s", msg->slots[0], text);
        }
        for (int s = 0; s < 6; s++) {
            const slot_value &v = orv_sam_trace_slots[kind][s];
            if (v.offset == 0 || msg->slots[s] == nullptr)
                continue;
            orv_uint64_t value =
                v.wide ? orv_logsift_get<orv_uint64_t>(r, v.offset) : orv_logsift_get<orv_uint32_t>(r, v.offset);
            _orv_sam_trace_formatted_print(msg->slots[s], v.wide, value);
        }
    }
    orv_logsift_write_string("\n");
    if (kind == kBinary) {
        orv_sam_trace_payload(r, size);
        orv_logsift_write_string("<<<end of data record>>>\n");
    }
}

orv_status_t orv_logsift_lib_sam_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_sam_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_sam_version(void) { return nullptr; }
orv_uint32_t orv_logsift_lib_sam_min_size(orv_uint32_t) { return kRec; }
orv_uint32_t orv_logsift_lib_sam_struct_size(const void *rec, orv_uint32_t) { return orv_logsift_sam_get_size(rec); }

orv_bool_t orv_logsift_lib_sam_validate(const void *rec, orv_uint32_t)
{
    orv_uint32_t kind = orv_logsift_get<orv_uint32_t>(rec, 28);
    return ((orv_logsift_get<orv_uint32_t>(rec, 0) >> 16) & 0xFF) == kSamModule && kind >= 1 && kind <= 7 ? ORV_TRUE
                                                                                                          : ORV_FALSE;
}

orv_status_t orv_logsift_lib_sam_summary(orv_logsift_summary_t *summary, const void *, orv_uint32_t)
{
    summary->description = "sam";
    return ORV_OK;
}

orv_status_t orv_logsift_lib_sam_detailed(const void *rec, orv_uint32_t size)
{
    orv_sam_trace_print(rec, size);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_sam_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "sam";
    h->module_file_name = kFile;
    h->module_ev_type = "ORV_TRACE_CODE_SAM()";
    h->event_type = ORV_TRACE_CODE_SAM;
    h->start = orv_logsift_lib_sam_start;
    h->stop = orv_logsift_lib_sam_stop;
    h->version = orv_logsift_lib_sam_version;
    h->min = orv_logsift_lib_sam_min_size;
    h->size = orv_logsift_lib_sam_struct_size;
    h->validate = orv_logsift_lib_sam_validate;
    h->summary = orv_logsift_lib_sam_summary;
    h->detailed = orv_logsift_lib_sam_detailed;
    return ORV_OK;
}
