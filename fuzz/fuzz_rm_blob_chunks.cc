/*
 * Realm-manager blob values and records from arbitrary bytes: chunk sets
 * reassembled from a read hook that serves each record from the input
 * (its presence, length and bytes, which may change between the read's
 * two passes), DHCP lease values, configuration value texts, and the
 * entry printers over records decoded from the input.
 */
#include <stdint.h>
#include <string.h>

#include "common/orv_codec.h"
#include "common/orv_mem.h"
#include "common/orv_sys_log.h"
#include "fuzz/orv_fuzz_codec.h"
#include "rm/util/user/orv_rm_blob_chunk.h"
#include "rm/util/user/orv_rm_dbfuncs.h"
#include "rm/util/user/orv_rm_dbraw_access_int.h"

namespace {

// A cursor over the fuzz input, passed by pointer so that each read moves on from where the last
// one stopped. It owns nothing.
struct orv_fuzz_in {
    const uint8_t *p;
    size_t n;
    // Gives 0 once the input is used up, so the targets still run to their end on short inputs.
    uint8_t byte() { return n != 0 ? (n--, *p++) : 0; }
    // Takes at most what is left and returns that count, which callers must use in place of want.
    // The bytes are not copied: *at points into the input, and is set even when the count is 0.
    size_t take(size_t want, const uint8_t **at)
    {
        size_t k = want < n ? want : n;
        *at = p;
        p += k;
        n -= k;
        return k;
    }
};

/* Each read: a selector byte (absent, failing or present), a length of
 * up to 60000 and that many bytes. */
orv_status_t orv_fuzz_blob_get(void *ctx, orv_uint64_t, orv_uint64_t, const orv_rm_blobdb_key_a *,
                               orv_rm_blobdb_value_a *v)
{
    auto *in = (orv_fuzz_in *)ctx;
    if (in->n == 0)
        return 9429;
    uint8_t sel = in->byte();
    // The low three bits choose the outcome and bit 3 the status: 0 gives 9429, 8 gives 11069, 1
    // or 9 gives 9400, and 2 to 7 a present record.
    if (sel % 8 == 0)
        return sel & 8 ? 11069 : 9429;
    if (sel % 8 == 1)
        return 9400;
    size_t len = ((size_t)in->byte() << 8 | in->byte()) % 60001;
    const uint8_t *at;
    // The length drops to what is left, so the last record may be shorter than its length bytes
    // ask. The bytes are consumed even when v is null, so the next call reads further on.
    len = in->take(len, &at);
    if (v != nullptr && len != 0) {
        // The hook does not free this block; it is handed over through v.
        v->data = (orv_byte_t *)orv_malloc(len, ORV_MEM_POOL_ID__ORV_MAIN);
        orv_fuzz_check(v->data != nullptr);
        memcpy(v->data, at, len);
        v->size = (orv_rpc_arrdim_t)len;
    }
    return ORV_OK;
}

void orv_fuzz_chunks(orv_fuzz_in *in)
{
    orv_uint32_t set_id = in->byte() % 4;
    orv_uint8_t *block = nullptr;
    size_t len = 0;
    // The cursor goes in as the hook's context, so the records come from the bytes after the
    // set_id byte.
    orv_status_t st = orv_rm_blob_chunk_get("fuzz", ORV_LOG_ERR, 0, 0, "b", orv_fuzz_blob_get, in, 0, 0, &set_id,
                                            &block, &len);
    // A success of length 0 must come without a block, and a failure must not leave one behind.
    orv_fuzz_check((block != nullptr) == (st == ORV_OK && len != 0));
    if (block != nullptr)
        orv_free(block, len, ORV_MEM_POOL_ID__ORV_MAIN);
}

void orv_fuzz_lease(orv_fuzz_in *in)
{
    const uint8_t *at;
    // Lengths run from 0 to 47, which puts the one accepted length, 40, within reach along with
    // sizes on both sides of it.
    size_t len = in->take(in->byte() % 48, &at);
    orv_rm_dbraw_dhcp_lease_t *e = nullptr;
    orv_status_t st = orv_rm_dbraw_dhcp_lease_make("fuzz", 1, "ORVDHCP1", at, len, &e);
    orv_fuzz_check((st == ORV_OK) == (e != nullptr));
    if (e != nullptr) {
        orv_fuzz_check(len == 40 && e->addr.type == ORV_NET_ADDR_TYPE_IPV4 && strlen(e->hw_addr) == 17);
        orv_rm_dbraw_dhcp_lease_list_free(e);
    }
}

void orv_fuzz_config_text(orv_fuzz_in *in)
{
    // With out_len from 0 to 16 and 25 bytes in out, at least 9 pattern bytes always follow the
    // part the parser may write.
    size_t out_len = in->byte() % 17;
    char text[300];
    const uint8_t *at;
    size_t n = in->take(sizeof(text) - 1, &at);
    memcpy(text, at, n);
    text[n] = '\0';
    orv_uint8_t out[17 + 8];
    memset(out, 0xa5, sizeof(out));
    (void)parse_config_data(text, out_len, out);
    // Holds whether or not the text parsed. For out_len 16, bytes 16 to 24 must still be 0xa5.
    for (size_t i = out_len; i < sizeof(out); i++)
        orv_fuzz_check(out[i] == 0xa5);
}

/* An entry of a database decoded as the loader decodes it. */
void orv_fuzz_print(orv_fuzz_in *in)
{
    orv_uint32_t id = in->byte() % ORV_RM_DB_ID_COUNT;
    // Gives multiples of 16 from 0 to 4080, so a buffer with no room at all is tried too.
    size_t buf_len = ((size_t)in->byte() << 4) % 8193;
    size_t limit = in->byte();
    const orv_rm_dbraw_desc_t *d = &orv_rm_dbraw_descs[id];
    // Zeroed because a short key or a failed decode leaves parts unfilled, and the entry is still
    // freed at the end.
    void *entry = orv_malloc_zero(d->entry_size, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_fuzz_check(entry != nullptr);
    void *rec = orv_rm_dbraw_field(entry, d->data_off);
    const uint8_t *at;
    bool ok = true;
    if (d->key_width != 0) {
        size_t k = in->take(d->key_width, &at);
        memcpy(orv_rm_dbraw_field(entry, d->key_raw_off), at, k);
        // A refused key does not return early: the value step still runs, printing is skipped, and
        // the entry reaches the common free.
        ok = d->key_read((const orv_uint8_t *)orv_rm_dbraw_field(entry, d->key_raw_off), entry) == ORV_OK;
    }
    size_t vlen = in->n;
    in->take(vlen, &at);
    switch (d->value_kind) {
    case ORV_RM_DBRAW_VALUE_RAW: {
        auto *raw = (orv_rm_dbraw_raw_value_t *)rec;
        if (vlen != 0) {
            raw->data = (orv_uint8_t *)orv_malloc(vlen, ORV_MEM_POOL_ID__ORV_MAIN);
            orv_fuzz_check(raw->data != nullptr);
            memcpy(raw->data, at, vlen);
            raw->len = vlen;
        }
        break;
    }
    case ORV_RM_DBRAW_VALUE_COPY:
    case ORV_RM_DBRAW_VALUE_FIXED: {
        orv_uint8_t vbuf[ORV_RM_DBRAW_VALUE_MAX] = {};
        // A value shorter than value_width is padded with zeros from vbuf, and a longer one is
        // cut.
        memcpy(vbuf, at, vlen < d->value_width ? vlen : d->value_width);
        if (d->value_kind == ORV_RM_DBRAW_VALUE_COPY)
            memcpy(rec, vbuf, d->value_width);
        else
            ok = ok && d->codec->unmarshall(vbuf, rec) == ORV_OK;
        break;
    }
    case ORV_RM_DBRAW_VALUE_ALLOC: {
        void *block = nullptr;
        size_t block_size = 0;
        if (orv_codec_decode(d->codec, at, at + vlen, rec, &block, &block_size, nullptr) != ORV_OK) {
            // Wipes whatever the failed decode left, so the free below does not meet half-written
            // pointers.
            memset(rec, 0, d->codec->mem_size);
            ok = false;
        }
        break;
    }
    }
    if (ok) {
        // The 8 extra bytes hold a pattern the printer must leave alone, as it is told only of
        // buf_len.
        char *buf = (char *)orv_malloc(buf_len + 8, ORV_MEM_POOL_ID__ORV_MAIN);
        orv_fuzz_check(buf != nullptr);
        memset(buf, 0x5a, buf_len + 8);
        (void)orv_rm_dbfuncs_print_entry(id, entry, buf, buf_len, limit);
        // With buf_len 0 there is no room for a terminator, so only the guard bytes are checked.
        if (buf_len != 0)
            orv_fuzz_check(memchr(buf, 0, buf_len) != nullptr);
        for (size_t i = buf_len; i < buf_len + 8; i++)
            orv_fuzz_check(buf[i] == 0x5a);
        orv_free(buf, buf_len + 8, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    orv_rm_dbraw_list_free_db(id, entry);
}

void orv_fuzz_quiet(void *, orv_sys_log_dest_t, int, int, const char *, size_t) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (orv_sys_log_set_capture(orv_fuzz_quiet, nullptr), true);
    (void)quiet;
    orv_fuzz_runtime();
    orv_fuzz_in in{data, size};
    // The selector byte is consumed here, so the chosen target starts at the second input byte.
    switch (in.byte() % 4) {
    case 0: orv_fuzz_chunks(&in); break;
    case 1: orv_fuzz_lease(&in); break;
    case 2: orv_fuzz_config_text(&in); break;
    default: orv_fuzz_print(&in); break;
    }
    return 0;
}
