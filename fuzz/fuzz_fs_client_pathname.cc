/*
 * Pathname records made from arbitrary bytes and tagged: the first byte
 * picks the tagging function and the maximum length. A record holds the
 * bytes up to the first 0, terminated; a tag goes in front exactly once,
 * or the record is left as it was; a copy and the hash read only the text;
 * every record and buffer is given back.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fs/client/orv_fs_client_llapi_pathname.h"
#include "fuzz/orv_fuzz_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    static bool started = orv_fs_client_llapi_pathname_init() == ORV_OK;
    orv_fuzz_check(started);
    if (size == 0)
        return 0;
    const uint8_t how = data[0];
    const uint8_t *text = data + 1;
    const size_t n = strnlen(reinterpret_cast<const char *>(text), size - 1);
    orv_fs_client_llapi_pathname_t *p = nullptr;
    if (orv_fs_client_llapi_pathname_create_from_buf(text, (orv_uint32_t)n, &p) != ORV_OK)
        return 0;
    orv_fuzz_check(p->length == n && p->path[n] == 0 && memcmp(p->path, text, n) == 0);
    using tag_fn = orv_status_t (*)(orv_fs_client_llapi_pathname_t *, orv_uint32_t);
    static const tag_fn fns[] = {orv_fs_client_llapi_pathname_unicodize_ascii_ext,
                                 orv_fs_client_llapi_pathname_unicodize_utf8_ext,
                                 orv_fs_client_llapi_pathname_unicodize_utf8_or_ascii_ext};
    const orv_uint32_t max = (how & 0x80) ? 255 : (orv_uint32_t)(how & 0x7f);
    for (int round = 0; round < 2; round++) {
        const orv_uint32_t before = p->length;
        orv_status_t st = fns[(how + round) % 3](p, max);
        if (st == ORV_OK) {
            orv_fuzz_check(round == 0 && p->headroom == 0 && p->length == before + 1);
            orv_fuzz_check(p->path[0] == 1 || p->path[0] == 5);
            orv_fuzz_check(memcmp(p->path + 1, text, n) == 0 && p->path[p->length] == 0);
        } else {
            orv_fuzz_check(st == ORV_FS_CLIENT_E_PATHNAME_TOO_LONG || st == 2801 ||
                           st == ORV_FS_CLIENT_E_PATHNAME_NO_ROOM_UTF8);
            orv_fuzz_check(p->length == before);
        }
    }
    (void)orv_fs_client_llapi_pathname_hash(p);
    orv_fs_client_llapi_pathname_t *copy = nullptr;
    if (orv_fs_client_llapi_pathname_dup(p, &copy) == ORV_OK) {
        orv_fuzz_check(copy->length == strlen(reinterpret_cast<const char *>(p->path)));
        orv_fs_client_llapi_pathname_destroy(&copy);
    }
    orv_fs_client_llapi_pathname_destroy(&p);
    orv_fs_client_llapi_pathname_usage_t u;
    orv_fs_client_llapi_pathname_usage_get(&u);
    orv_fuzz_check(u.records == 0 && u.buffers == 0 && u.bytes == 0);
    return 0;
}
