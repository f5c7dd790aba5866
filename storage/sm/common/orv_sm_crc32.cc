/* CRC-32 (see orv_sm_crc32.h): one 256-entry table built at compile time,
 * eight bytes a loop turn. */
#include "storage/sm/common/orv_sm_crc32.h"

namespace {

// Entry i holds the result of eight single-bit steps on byte value i, so step needs one lookup per
// byte. Entry 128 is the polynomial itself: seven shifts bring its bit to the bottom and the
// eighth turn folds the polynomial in.
struct crc_table {
    orv_uint32_t v[256];
    constexpr crc_table() : v()
    {
        for (orv_uint32_t i = 0; i < 256; i++) {
            orv_uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            v[i] = c;
        }
    }
};
constexpr crc_table TABLE;

inline orv_uint32_t step(orv_uint32_t c, orv_uint8_t b) { return TABLE.v[(c ^ b) & 0xff] ^ (c >> 8); }

} // namespace

orv_uint32_t orv_sm_crc32_compute_buf(orv_uint32_t prev, const void *buf, orv_uint32_t len)
{
    if (buf == nullptr)
        return 0;
    const orv_uint8_t *p = (const orv_uint8_t *)buf;
    // This inversion undoes the one at the previous call's return, which is what makes chaining
    // work; a length of 0 gives prev back.
    orv_uint32_t c = ~prev;
    for (; len >= 8; len -= 8, p += 8) {
        c = step(c, p[0]);
        c = step(c, p[1]);
        c = step(c, p[2]);
        c = step(c, p[3]);
        c = step(c, p[4]);
        c = step(c, p[5]);
        c = step(c, p[6]);
        c = step(c, p[7]);
    }
    while (len-- > 0)
        c = step(c, *p++);
    return ~c;
}

orv_uint32_t orv_sm_crc32_compute_sg(const orv_sg_entry_t *list, orv_uint32_t len)
{
    orv_uint32_t crc = 0;
    for (const orv_sg_entry_t *e = list; e != nullptr && len > 0; e = e->next) {
        // The sizes are compared before the cast, so narrowing cannot cut a large chunk short.
        const orv_uint32_t n = e->chunk_size < len ? (orv_uint32_t)e->chunk_size : len;
        crc = orv_sm_crc32_compute_buf(crc, e->buffer, n);
        len -= n;
    }
    return crc;
}

orv_uint32_t orv_sm_crc32_compute_sg_with_skip(const orv_sg_entry_t *list, orv_uint32_t skip, orv_uint32_t len)
{
    // Skipping 10 bytes over chunks of 4, 6 and 8 lands on the third with skip at 0. Empty chunks
    // are passed over too.
    while (list != nullptr && skip >= list->chunk_size) {
        skip -= (orv_uint32_t)list->chunk_size;
        list = list->next;
    }
    if (list == nullptr)
        return 0;
    if (skip == 0)
        return orv_sm_crc32_compute_sg(list, len);
    // A local entry stands for the rest of the chunk and links to the real list, which stays
    // unchanged.
    const orv_sg_entry_t part = {(char *)list->buffer + skip, list->chunk_size - skip, list->next};
    return orv_sm_crc32_compute_sg(&part, len);
}
