/*
 * The winbind client's answer reader on arbitrary daemon bytes: the first
 * input byte sets how many bytes each read hands over (a daemon writing in
 * pieces), the rest is the stream. Every answer the reader completes is
 * decoded as each request would decode it. Whatever the bytes, the reader
 * stops with a complete answer or a connection error, never reads beyond
 * its record or its extra data, and leaves nothing allocated.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "common/orv_mem.h"
#include "fuzz/orv_fuzz_codec.h"
#include "sec/wbd/orv_sec_wbd_api.h"

namespace {

struct stream {
    const uint8_t *data;
    size_t size, pos, chunk;
};

orv_status_t stream_read(void *rock, void *buf, orv_uint32_t len, orv_uint32_t *got)
{
    stream *s = (stream *)rock;
    size_t n = std::min({(size_t)len, s->chunk, s->size - s->pos});
    memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    *got = (orv_uint32_t)n;
    return ORV_OK;
}

/* What the requests read of a complete answer. */
void decode_all(orv_sec_wbd_elt_t *e)
{
    orv_sid_t sid;
    (void)orv_sec_wbd_copy_sid_wbd_to_orv(e->ans + ORV_SEC_WBD_ANS_SID, &sid);
    char name[50];
    orv_sec_wbd_copy_name(e->ans + ORV_SEC_WBD_ANS_NAME, ORV_SEC_WBD_NAME_LEN, name, sizeof(name));
    orv_fuzz_check(strlen(name) < sizeof(name));
    orv_sec_wbd_config_info_t config;
    memcpy(&config, e->ans + ORV_SEC_WBD_ANS_CONFIG, sizeof(config));
    (void)orv_sec_wbd_copy_sid_wbd_to_orv(config.home_domain_sid, &sid);
    orv_sec_wbd_user_groups_t groups;
    memset(&groups, 0, sizeof(groups));
    orv_uint32_t flags = 0;
    if (orv_sec_wbd_decode_user_groups(orv_sec_wbd_get_u32(e->ans, ORV_SEC_WBD_ANS_NUM_SIDS), e->extra, e->extra_len,
                                       &groups, &flags) == ORV_OK) {
        orv_fuzz_check(groups.unix_count + groups.win_count <= e->extra_len / ORV_SEC_WBD_SID_LEN);
        orv_sec_wbd_user_groups_free(&groups);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    if (size == 0)
        return 0;
    /* Answers beyond 64 KiB only cost time here. */
    orv_sec_wbd_max_answer_len = 1u << 16;
    stream s{data + 1, size - 1, 0, (size_t)(data[0] % 64) * 16 + 1};
    for (;;) {
        orv_sec_wbd_elt_t e;
        memset((void *)&e, 0, sizeof(e));
        e.read_left = ORV_SEC_WBD_ANS_LEN;
        orv_bool_t complete = ORV_FALSE;
        orv_status_t rc = ORV_OK;
        while (rc == ORV_OK && !complete && s.pos < s.size)
            rc = orv_sec_wbd_answer_read(&e, stream_read, &s, &complete);
        if (complete)
            decode_all(&e);
        orv_fuzz_check(e.extra == nullptr || e.extra_started);
        if (e.extra != nullptr)
            orv_free(e.extra, e.extra_len, ORV_MEM_POOL_ID__ORV_MAIN);
        if (rc != ORV_OK || !complete)
            return 0;
    }
}
