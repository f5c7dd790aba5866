/* The NFS export file handle (see orv_kernel_fs_client_fh.h). */
#include "fs/client/linux/orv_kernel_fs_client_fh.h"

#include <string.h>

namespace {

/* The orvnode types a handle may name. */
constexpr orv_uint32_t FID_TYPE_SNAPSHOT_ROOT = 10;
constexpr orv_uint32_t FID_TYPE_REALM_LINK = 11;
constexpr orv_uint32_t FID_TYPE_SUPER_REALM_ROOT = 8;

} // namespace

// The type must fit in the low 4 bits and the flags in the high 4, as they are merged without a
// check: type 10 with flag 0x20 gives 0x2a.
void orv_kernel_fs_client_internal_build_filehandle(const orv_stor_obj_id_t *obj_id, orv_uint32_t type,
                                                    orv_uint32_t flags, orv_kernel_fs_client_fid_t *fh)
{
    // Clears the padding too, so equal objects give byte-identical handles and nothing left in the
    // buffer goes out with them.
    memset(fh, 0, sizeof(*fh));
    fh->type_flags = (orv_uint8_t)(type | flags);
    fh->dev_id = obj_id->dev_id;
    fh->grp_id = obj_id->grp_id;
    fh->obj_uniq = obj_id->obj_id;
}

orv_status_t orv_kernel_fs_client_internal_decode_filehandle(orv_stor_obj_id_t *obj_id, orv_uint32_t *type,
                                                             orv_uint32_t *flags,
                                                             const orv_kernel_fs_client_fid_t *fh)
{
    obj_id->dev_id = fh->dev_id;
    obj_id->grp_id = fh->grp_id;
    obj_id->obj_id = fh->obj_uniq;
    *type = fh->type_flags & 0xFu;
    *flags = fh->type_flags & 0xF0u;
    // The flag and type 10 must come together: 0x2a decodes, while 0x0a (no flag) and 0x2b (flag
    // on type 11) are refused. The lookup flag does not matter here, so 0x6a decodes as well.
    const bool snapshot_root = (*flags & ORV_KERNEL_FS_CLIENT_FID_SNAPSHOT_ROOT) != 0;
    if (*type == FID_TYPE_SNAPSHOT_ROOT)
        return snapshot_root ? ORV_OK : ORV_E_INVAL;
    /* The super-realm root never gets a handle, but one naming it decodes. */
    const bool known = (*type >= 1 && *type <= FID_TYPE_SUPER_REALM_ROOT) || *type == FID_TYPE_REALM_LINK;
    return known && !snapshot_root ? ORV_OK : ORV_E_INVAL;
}
