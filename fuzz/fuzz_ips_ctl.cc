/*
 * The storage transport's control-PDU readers on arbitrary bytes: the
 * initiator's readers of login, text, logout, task-management and ping
 * answers (each on a command its writer built), and the target's readers
 * of login, text, task-management, ping, asynchronous-event and
 * not-understood PDUs. The first byte picks the reader, the next 48 are
 * the header, the rest is the data segment; the header's length field is
 * taken as it stands, so a segment shorter than it is part of the input.
 */
#include <string.h>

#include "fuzz/orv_fuzz_codec.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_txt.h"
#include "ips/orv_ips_wire_ctl.h"

namespace {

// Builds one session of the given kind and enters it in the shared session table; callers keep
// only the returned id and reach the session through a lookup.
orv_ips_session_id_t orv_fuzz_ips_session(orv_ips_device_type_t type)
{
    orv_ips_session_ctx_t *s =
        (orv_ips_session_ctx_t *)orv_malloc(sizeof(orv_ips_session_ctx_t), ORV_MEM_POOL_ID__ORV_MAIN);
    orv_fuzz_check(s != nullptr && orv_ips_nexus_session_create(s, type) == ORV_OK);
    orv_ips_session_id_t id;
    // The id the session is filed under depends on its kind: an initiator's is its isid, a
    // target's its tsid.
    if (type == ORV_IPS_DEVICE_INITIATOR) {
        orv_fuzz_check(orv_ips_nexus_isid_get(&s->isid) == ORV_OK);
        id = s->isid;
    } else {
        orv_fuzz_check(orv_ips_nexus_tsid_get(&s->tsid) == ORV_OK);
        id = s->tsid;
    }
    orv_fuzz_check(orv_ips_idref_insert(&orv_ips_ctx.nexus.session_table, ORV_IPS_IDREF_TYPE_SESSION, id, 0, s,
                                        ORV_FALSE) == ORV_OK);
    return id;
}

// Ids rather than pointers, so each input takes its own counted reference from the table.
struct orv_fuzz_ips_sessions {
    orv_ips_session_id_t initiator, target;
};

const orv_fuzz_ips_sessions &orv_fuzz_ips_start(void)
{
    // The initializer of a function-local static runs once, on the first input long enough to need
    // it. The transport must be started before the sessions are made, since they go into its
    // table.
    static orv_fuzz_ips_sessions ids = [] {
        orv_fuzz_runtime();
        orv_fuzz_check(orv_ips_init() == ORV_OK);
        orv_fuzz_check(orv_ips_txt_install_default_handlers() == ORV_OK);
        return orv_fuzz_ips_sessions{orv_fuzz_ips_session(ORV_IPS_DEVICE_INITIATOR),
                                     orv_fuzz_ips_session(ORV_IPS_DEVICE_TARGET)};
    }();
    return ids;
}

// Fills r->ptr and takes a reference, which the caller must drop with orv_ips_idref_unref.
orv_ips_session_ctx_t *orv_fuzz_ips_lookup(orv_ips_idref_t *r)
{
    orv_fuzz_check(orv_ips_idref_ref(&orv_ips_ctx.nexus.session_table, r) == ORV_OK);
    return (orv_ips_session_ctx_t *)r->ptr;
}

/* The statuses a reader may answer with. */
bool orv_fuzz_ips_allowed(orv_status_t st)
{
    // One list serves both sides, so a status expected from one reader passes for all of them.
    switch (st) {
    case ORV_OK:
    case ORV_E_NOT_FOUND:            /* an unknown key */
    case ORV_IPS_E_TXT_PARSE:        /* 7503 */
    case ORV_IPS_E_TXT_BAD_COMMAND:  /* 7504: empty text */
    case ORV_IPS_E_BAD_HEADER:       /* 7508 */
    case ORV_IPS_E_WRONG_VERSION:    /* 7521 */
    case ORV_IPS_E_PING_BAD_LENGTH:  /* 7522 */
    case ORV_IPS_E_SESSION_BAD_STATE: /* 7765 */
        return true;
    default:
        return false;
    }
}

/* What the receive path does with an ended command. */
void orv_fuzz_ips_finish(orv_ips_idref_t *sref, orv_ips_idref_t *cmd, orv_status_t st)
{
    // No descriptor means the request was refused before a command existed, so there is nothing to
    // end.
    if (cmd->ptr == nullptr)
        return;
    (void)orv_ips_cmd_done(cmd, st);
    // The reference is dropped last because the calls before it still work through cmd.
    orv_ips_nexus_itt_release_impl(sref, cmd->type, cmd);
    orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), sref, cmd, ORV_FILE_LINE);
}

int orv_fuzz_ips_ctl(orv_uint8_t which, const orv_uint8_t *data, size_t size)
{
    const orv_fuzz_ips_sessions &ids = orv_fuzz_ips_start();
    // Shorter input cannot fill a header; the upper bound keeps a data segment to 65536 bytes.
    if (size < ORV_IPS_HEADER_SIZE || size > ORV_IPS_HEADER_SIZE + 65536)
        return 0;
    /* Exact-size copies, so that any read past the end is caught. */
    orv_uint8_t *header = (orv_uint8_t *)malloc(ORV_IPS_HEADER_SIZE);
    memcpy(header, data, ORV_IPS_HEADER_SIZE);
    orv_ips_buffer_t seg = {nullptr, 0};
    size_t dlen = size - ORV_IPS_HEADER_SIZE;
    // With no bytes after the header, seg stays null with size 0, and the readers see an empty
    // segment.
    if (dlen != 0) {
        orv_fuzz_check(orv_ips_mem_generic_buf_get((orv_uint32_t)dlen, &seg) == ORV_OK);
        memcpy(seg.ptr, data + ORV_IPS_HEADER_SIZE, dlen);
    }
    orv_ips_cmd_common_t c;
    memset(&c, 0, sizeof(c));
    c.opcode = header[0];
    c.itt = orv_ips_get32(header + 16);
    // This length comes from the input and is independent of dlen: 10 segment bytes may arrive
    // with a header that announces thousands.
    c.length = orv_ips_get32(header + 4);

    bool initiator = which < 5;
    orv_ips_idref_t sref;
    orv_ips_idref_init(&sref, ORV_IPS_IDREF_TYPE_SESSION, initiator ? ids.initiator : ids.target, 0, nullptr);
    orv_ips_session_ctx_t *s = orv_fuzz_ips_lookup(&sref);
    // Set before any writer or reader runs, so each input starts from the same state.
    s->state = ORV_IPS_SESSION_CONNECTED;
    orv_ips_idref_t cmd;
    orv_ips_idref_init(&cmd, ORV_IPS_IDREF_TYPE_CMD, 0, 0, nullptr);
    orv_status_t st = ORV_OK;
    orv_status_t login_status = 0;
    orv_ips_txt_param_holder_t keys = {0, nullptr};
    orv_uint8_t out[16];
    orv_ips_buffer_t outbuf = {out, sizeof(out)};
    orv_uint32_t bytes = 0;
    orv_bool_t wanted = ORV_FALSE;

    // An answer needs a command to belong to, so the first switch builds it and the second reads
    // the answer into it. Both must use the same numbering.
    if (initiator) {
        switch (which) {
        case 0:
            orv_fuzz_check(orv_ips_wire_login_out(&sref, nullptr, &login_status, &keys, &cmd) == ORV_OK);
            break;
        case 1:
            orv_fuzz_check(orv_ips_wire_txt_cmd_out(&sref, (orv_ips_txt_type_t)1, nullptr, &keys, &cmd) == ORV_OK);
            break;
        case 2:
            orv_fuzz_check(orv_ips_wire_logout_out(&sref, &cmd, nullptr) == ORV_OK);
            break;
        case 3:
            orv_fuzz_check(orv_ips_wire_taskmgmt_cmd_out(&sref, 8, 0, 1, &cmd, nullptr) == ORV_OK);
            break;
        default:
            // The input picks the ping's flag through the low bit of header byte 1. outbuf and
            // bytes are handed over here, and bytes is checked against the 16-byte buffer once the
            // answer is read.
            orv_fuzz_check(orv_ips_wire_ping_out(&sref, (header[1] & 1) != 0, nullptr, &outbuf, &bytes, &cmd) ==
                           ORV_OK);
            break;
        }
        orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmd.ptr;
        /* The answer's tag is the command's, as the receive path finds it. */
        orv_ips_put32(header + 16, cd->itt);
        // The logout and task-management readers get no header argument; the descriptor is their
        // way to it.
        cd->wire_buf.header.ptr = header;
        cd->wire_buf.header.size = ORV_IPS_HEADER_SIZE;
        switch (which) {
        case 0:
            st = orv_ips_wire_login_rsp_in(&sref, &cmd, &seg);
            break;
        case 1:
            st = orv_ips_wire_txt_cmd_rsp_in(&sref, &cmd, &c, &seg);
            break;
        case 2:
            st = orv_ips_wire_logout_rsp_in(&sref, &cmd);
            break;
        case 3:
            st = orv_ips_wire_taskmgmt_cmd_rsp_in(&sref, &cmd);
            break;
        default:
            st = orv_ips_wire_ping_rsp_in(&c, &seg, &cmd);
            orv_fuzz_check(st != ORV_OK || bytes <= sizeof(out));
            break;
        }
        // The header block belongs to this function and is freed below, so the descriptor must let
        // go of it before the command is ended.
        cd->wire_buf.header.ptr = nullptr;
    } else {
        // Values 5 to 10 arrive here, so the remainder does not start at case 0: 5 gives 5 (not
        // understood), 6 gives 0 (login), 10 gives 4 (asynchronous event).
        switch (which % 6) {
        case 0:
            st = orv_ips_wire_login_in(&sref, header, &seg, &cmd);
            break;
        case 1:
            st = orv_ips_wire_txt_cmd_in(&sref, &c, header, &seg, &cmd);
            break;
        case 2:
            st = orv_ips_wire_taskmgmt_cmd_in(&sref, &c, header, &seg, &cmd);
            break;
        case 3:
            st = orv_ips_wire_ping_in(&sref, &c, header, &seg, &cmd, &wanted);
            // An answer is written only when the reader asks for one; its status replaces st and
            // faces the same checks below.
            if (st == ORV_OK && wanted)
                st = orv_ips_wire_ping_rsp_out(&sref, &cmd);
            break;
        case 4:
            st = orv_ips_wire_async_event_in(&sref, &c, header, &seg, &cmd);
            break;
        default:
            st = orv_ips_wire_not_understood_in(&sref, &c, header, &seg, &cmd);
            break;
        }
        /* A refused request leaves nothing behind. */
        orv_fuzz_check(st == ORV_OK || cmd.ptr == nullptr);
    }
    orv_fuzz_check(orv_fuzz_ips_allowed(st));
    // The command ends before keys is destroyed, because the login and text writers were given the
    // address of keys.
    orv_fuzz_ips_finish(&sref, &cmd, st);
    orv_ips_txt_param_holder_destroy(&keys);
    // Only a buffer still recorded in seg is given back here.
    if (seg.ptr != nullptr)
        orv_ips_mem_generic_buf_put(&seg);
    /* The sessions serve every input: what an answer changed goes back. */
    s->state = ORV_IPS_SESSION_CONNECTED;
    // A target keeps its tsid because the table finds it by that id; an initiator is filed under
    // its isid, so its tsid can return to 0.
    s->tsid = initiator ? 0 : s->tsid;
    orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &sref);
    // Every command this input created must have ended by now; a leftover fails on the input that
    // caused it, not on a later one.
    orv_fuzz_check(orv_ips_cmd_get_pending() == 0);
    free(header);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The remainder gives 0 to 10: a first byte of 23 gives 1, the initiator's text answer, and 17
    // gives 6, the target's login reader.
    return orv_fuzz_ips_ctl(data[0] % 11, data + 1, size - 1);
}
