/* Status and errno conversions of the VFS boundary: one table read both
 * ways, with the few asymmetric entries spelled out. */
#include "fs/client/orv_fs_client_errno.h"

#include "fs/client/orv_fs_client_sys.h"

namespace {
struct errno_row {
    orv_int32_t err;
    orv_status_t status;
};
/* errno -> status; read backwards for status -> errno (except ENOMEM,
 * ENOTDIR: see below). */
const errno_row errno_table[] = {
    {0, 0},       {1, 6701},   {2, 6702},   {4, 6704},   {11, 6734},  {12, 5},     {13, 6713},  {14, 6714},
    {16, 6716},   {17, 6717},  {18, 6718},  {20, 6720},  {22, 6722},  {25, 6725},  {27, 6727},  {28, 6728},
    {30, 6730},   {35, 6711},  {36, 6763},  {39, 6766},  {71, 6775},  {93, 6793},  {104, 6754}, {107, 6757},
    {111, 6761},  {112, 6764}, {122, 6769},
};
constexpr orv_status_t status_eio = 6705;
} // namespace

orv_status_t orv_sys_fs_client_errno_convert_errno(orv_int32_t err, const char *, int)
{
    orv_int64_t mag = err < 0 ? -(orv_int64_t)err : err;
    for (const errno_row &r : errno_table)
        if (r.err == mag)
            return r.status;
    return status_eio;
}

orv_int32_t orv_sys_fs_client_errno_convert_rc(orv_status_t status, const char *, int)
{
    switch (status) {
    case 0:
    case 6570: /* no dirty buffers to sync out */
    case 6721: /* source and target are hard links of one object */
        return 0;
    case 5:
        return 12; /* ENOMEM */
    case 36:
    case status_eio:
        return 5; /* EIO */
    case 6611:
        return 37; /* ENOLCK */
    case 6816:
        return 116; /* ESTALE */
    case 6731:
        return 31; /* EMLINK */
    case 6720:
        break; /* not a directory: the common mapping */
    default:
        if (status >= 6700 && status <= 6999)
            for (const errno_row &r : errno_table)
                if (r.status == status)
                    return r.err;
        break;
    }
    return orv_fs_client_sys_status_to_errno(status);
}

orv_int32_t orv_sys_fs_client_errno_write_filter(orv_int32_t err)
{
    switch (err) {
    case 0: case 4: case 5: case 6: case 9: case 11: case 13: case 22: case 27:
    case 28: case 29: case 32: case 34: case 100: case 101: case 104: case 105:
        return err;
    default:
        return 5;
    }
}

orv_int32_t orv_sys_fs_client_errno_fsync_filter(orv_int32_t err)
{
    switch (err) {
    case 0: case 4: case 5: case 9: case 22:
        return err;
    default:
        return 5;
    }
}
