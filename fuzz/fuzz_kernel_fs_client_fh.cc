/* The NFS export file handle's decoder on any 48 bytes: a status of 0 or
 * 7, the fields written, and a handle that decodes builds back to the
 * same bytes. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fs/client/linux/orv_kernel_fs_client_fh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_kernel_fs_client_fid_t fh;
    memset(&fh, 0, sizeof(fh));
    memcpy(&fh, data, size < sizeof(fh) ? size : sizeof(fh));
    orv_stor_obj_id_t id;
    orv_uint32_t type = 0, flags = 0;
    orv_status_t st = orv_kernel_fs_client_internal_decode_filehandle(&id, &type, &flags, &fh);
    if (st != ORV_OK && st != ORV_E_INVAL)
        abort();
    if (type > 0xF || (flags & ~0xF0u) != 0)
        abort();
    if (st == ORV_OK) {
        /* the padding is not checked by the decoder; a rebuilt handle zeroes it */
        orv_kernel_fs_client_fid_t again;
        orv_kernel_fs_client_internal_build_filehandle(&id, type, flags, &again);
        if (again.type_flags != fh.type_flags || again.dev_id != fh.dev_id || again.grp_id != fh.grp_id ||
            again.obj_uniq != fh.obj_uniq)
            abort();
    }
    return 0;
}
