/* What a pNFS server sends back in a layout commit: a layout update of
 * any bytes, then I/O error reports for as long as 56 bytes remain. The
 * decoders read only the bytes given (a copy of exactly that size, so a
 * read past it is the sanitizer's), answer 0 or 10005, and an update that
 * decodes keeps its fields as read. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fs/client/pnfs/orv_fs_client_pnfs_xdr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    pnfs_osd_layoutupdate_t u;
    const orv_uint32_t st = pnfs_osd_xdr_decode_layoutupdate(bytes.data(), (orv_uint32_t)bytes.size(), &u);
    if (st != 0 && st != 10005)
        abort();
    if (st == 0 && (size < 8 || (u.dsu_valid != 0 && size < 16)))
        abort();
    orv_fs_client_pnfs_xdr_stream_t x;
    orv_fs_client_pnfs_xdr_stream_init(&x, bytes.data(), (orv_uint32_t)bytes.size());
    pnfs_osd_ioerr_t e;
    size_t reports = 0;
    while (pnfs_osd_xdr_decode_ioerr(&x, &e) == 1)
        reports++;
    if (reports != size / 56 || orv_fs_client_pnfs_xdr_used(&x) != reports * 56)
        abort();
    return 0;
}
