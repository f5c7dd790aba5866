/*
 * The storage transport's readers on arbitrary bytes: the statistics
 * records a tool reads from the module (see fuzz/orv_fuzz_codec.h), and
 * received PDU headers (framing, numbering fields and digest checks of a
 * session with an HMAC-SHA-1 header digest).
 */
#include "fuzz/orv_fuzz_codec.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_sec.h"
#include "ips/orv_ips_stat.h"
#include "ips/orv_ips_wire.h"

static const orv_codec_desc_t *const types[] = {
    &orv_ips_opstats_t_codec_desc,
    &orv_ips_debug_opstats_t_codec_desc,
};

/* A started transport with one initiator session that digests headers. */
static orv_ips_session_id_t orv_fuzz_ips_session(void)
{
    static orv_ips_session_id_t sid = [] {
        orv_fuzz_runtime();
        orv_fuzz_check(orv_ips_init() == ORV_OK);
        orv_ips_session_ctx_t *s =
            (orv_ips_session_ctx_t *)orv_malloc(sizeof(orv_ips_session_ctx_t), ORV_MEM_POOL_ID__ORV_MAIN);
        orv_fuzz_check(s != nullptr && orv_ips_nexus_session_create(s, ORV_IPS_DEVICE_INITIATOR) == ORV_OK);
        orv_fuzz_check(orv_ips_nexus_isid_get(&s->isid) == ORV_OK);
        orv_ips_session_id_t id = s->isid;
        orv_fuzz_check(orv_ips_idref_insert(&orv_ips_ctx.nexus.session_table, ORV_IPS_IDREF_TYPE_SESSION, id, 0, s,
                                            ORV_FALSE) == ORV_OK);
        orv_ips_idref_t r;
        orv_ips_idref_init(&r, ORV_IPS_IDREF_TYPE_SESSION, id, 0, nullptr);
        orv_sec_buffer_t key = {20, (orv_uint8_t *)"fuzzing-session-key!"};
        orv_fuzz_check(orv_ips_nexus_set_digest(&r, ORV_TRUE, ORV_IPS_SEC_DIGEST_HMAC_SHA_1, 20, 1, &key,
                                                nullptr) == ORV_OK);
        return id;
    }();
    return sid;
}

static int orv_fuzz_ips_header(const uint8_t *data, size_t size)
{
    orv_ips_session_id_t sid = orv_fuzz_ips_session();
    if (size < ORV_IPS_HEADER_SIZE + 20)
        return 0;
    /* Exact-size copies, so that any read past the end is caught. */
    orv_uint8_t *header = (orv_uint8_t *)malloc(ORV_IPS_HEADER_SIZE);
    orv_uint8_t *digest = (orv_uint8_t *)malloc(20);
    memcpy(header, data, ORV_IPS_HEADER_SIZE);
    memcpy(digest, data + ORV_IPS_HEADER_SIZE, 20);
    orv_ips_idref_t r;
    orv_ips_idref_init(&r, ORV_IPS_IDREF_TYPE_SESSION, sid, 0, nullptr);
    orv_ips_cmd_common_t c;
    orv_status_t st = orv_ips_wire_pseudo_framing_check(header);
    orv_fuzz_check(st == ORV_OK || st == ORV_IPS_E_BAD_FRAMING);
    st = orv_ips_wire_header_in(&r, header, &c);
    orv_fuzz_check(st == ORV_OK || st == ORV_IPS_E_BAD_OPCODE);
    orv_fuzz_check(c.opcode == header[0]);
    if (st == ORV_OK) {
        orv_ips_buffer_t hb = {header, ORV_IPS_HEADER_SIZE}, db = {digest, 20};
        st = orv_ips_sec_digest_check(ORV_IPS_BUFFER_HEADER, &r, &hb, &db, c.opcode);
        orv_fuzz_check(st == ORV_OK || st == ORV_IPS_E_BAD_DIGEST);
    }
    orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &r);
    free(header);
    free(digest);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    /* The first byte picks the reader: odd bytes the headers. */
    if (data[0] & 1)
        return orv_fuzz_ips_header(data + 1, size - 1);
    return orv_fuzz_codec_round_trip<2, sizeof(orv_ips_debug_opstats_t)>(types, data + 1, size - 1);
}
