/* The name tables of the in-flight display. */
#include "fs/client/orv_fs_client_display.h"

namespace {

struct code_name {
    orv_uint64_t code;
    const char *name;
};

/* Operation codes with a name; the others up to 150 and beyond print as
 * "????". */
constexpr code_name op_names[] = {
    {0, "NONE"},
    {1, "DEFERRED_USE"},
    {10, "ACCESS"},
    {20, "ATTRIB__GET"},
    {21, "ATTRIB__GETXATTR"},
    {25, "ATTRIB__SET"},
    {26, "ATTRIB__SETXATTR"},
    {30, "CB__BREAK"},
    {31, "CB__CANCEL"},
    {32, "CB__CANCEL_ALL"},
    {33, "CB__BATCH_CANCEL"},
    {34, "CB__UPGRADE"},
    {35, "CB__DELEG_CREATE"},
    {36, "CB__RECLAIM_REQ"},
    {37, "CB__BREAK_ALL"},
    {40, "COHERENT_GET"},
    {41, "COHERENT_DELEG"},
    {45, "CREATE_FROM_OBJID"},
    {50, "DEVICE__CREATE"},
    {60, "DIR__CREATE"},
    {61, "DIR__DELETE"},
    {62, "DIR__FMLOOKUP"},
    {63, "DIR__SEARCH"},
    {64, "DIR__MOD_DIRENT"},
    {65, "DIR__READ"},
    {66, "DIR_RDDIRPLUS"},
    {67, "DIR_RDDIRPLUS_CACVAL"},
    {68, "DIR__FMREADDIR"},
    {70, "FILE__CREATE"},
    {71, "FILE__DELETE"},
    {72, "FILE__LINK"},
    {73, "FILE__RENAME"},
    {74, "FILE__SILLYRENAME"},
    {80, "FD_OPEN"},
    {81, "FD_CLOSE"},
    {82, "FM__DIRCHECK"},
    {90, "IOCTL"},
    {91, "IOCTL_QU_LAYOUT"},
    {92, "IOCTL_ATTRIB_SET"},
    {93, "IOCTL_ATTRIB_GET"},
    {100, "LOCK"},
    {101, "LOCK_ACQUIRE"},
    {102, "LOCK_RELEASE"},
    {103, "LOCK_SHARE_ACQUIRE"},
    {104, "LOCK_SHARE_RELEASE"},
    {105, "LOCK_SHARE_RENEWLEASE"},
    {110, "READ"},
    {111, "READ_PAGE"},
    {120, "REALM_ACQUIRE"},
    {121, "REALM_STATFS"},
    {123, "SNAPSHOT_DIR_ACQUIRE"},
    {125, "STATAHEAD"},
    {130, "SYMLINK__CREATE"},
    {131, "SYMLINK__READ"},
    {140, "SYNC__FSYNC"},
    {141, "SYNC__STRATEGY"},
    {142, "SYNC__PUTPAGES"},
    {143, "SYNC__WRITE_PAGE"},
    {144, "SYNC__DO_IO"},
    {145, "USERQUOTA_GET"},
    {150, "WRITE"},
};

/* The '$' file ioctls. */
constexpr code_name ioctl_names[] = {
    {0xC0042405, "SET_ORV_FLAGS"},       {0xC0042416, "OPLOCK_CANCEL_DEL"},  {0xC0042418, "OPLOCK_ACK_BREAK_DEL"},
    {0xC0042419, "OPLOCK_NO_CACHE"},     {0xC004242D, "PRINT_MEMORY_STATS"}, {0xC004242F, "STACK_DUMP"},
    {0xC0042430, "TRACK_STACK"},         {0xC004243C, "CW_MODE_FLUSH"},      {0xC0082401, "ATTR_GET"},
    {0xC0082403, "ATTR_SET"},            {0xC008242B, "GET_ORVNODE_DEBUG"},  {0xC0082431, "ORVNODE_VHASH_DEBUG"},
    {0xC0082432, "UCREDS_CACHE_DEBUG"},  {0xC00C245A, "ATTR_GET_EXTERNAL"},  {0xC00C245B, "ATTR_SET_EXTERNAL"},
    {0xC010240C, "DEPRECATE_CAPS"},      {0xC010241B, "CLEAR_SHARE_LOCK"},   {0xC010241D, "UNLOCK_RANGE_LOCK"},
    {0xC010241E, "GET_NOTIFIES"},        {0xC0102420, "FORGET_LOCKS"},       {0xC0102429, "OPSTATS_COLLECT"},
    {0xC010245D, "MAP_GROW"},            {0xC0182417, "OPLOCK_REQ_DEL"},     {0xC018241A, "SET_SHARE_LOCK"},
    {0xC018245C, "MAP_QUERY"},           {0xC0182468, "PNFS_LAYOUTRECALL"},  {0xC020243F, "LAYOUT_QUERY_FILE"},
    {0xC0242440, "LAYOUT_QUERY_FILE"},   {0xC0202466, "PNFS_LAYOUTRETURN"},  {0xC028242A, "DIR_BUF_COLLECT"},
    {0xC0282467, "PNFS_LAYOUTCOMMIT"},   {0xC0302465, "PNFS_DEVICEINFO"},    {0xC0382408, "CONTROL_RPC_FAULTS"},
    {0xC0382464, "PNFS_LAYOUTGET"},      {0xC040240D, "USERQUOTA_GET"},      {0xC0502428, "TRACING"},
    {0xC050242C, "DIAL_ANYWHERE"},       {0xC0602406, "CONFIGURE_CLIENT"},   {0xC0882407, "GET_CBINFO_BY_OBJID"},
    {0xC0902404, "GET_CBINFO"},          {0xC0C8240A, "FAULT_INSERT_RC"},    {0xC0E8240E, "FAULT_INSERT_CALLOUT"},
    {0xC120240B, "LOOKUP"},              {0xC128243D, "LAYOUT_CREATE_FILE"}, {0xC128243E, "LAYOUT_CREATE_DIR"},
    {0xC1C82409, "GET_BINDCACHE_CFG"},   {0xC1E82450, "STATFS_EXTENDED_V1"}, {0xC1E82451, "STATFS_EXTENDED"},
    {0xC878241C, "SET_RANGE_LOCK"},      {0xC988242E, "LIST_RANGE_LOCK"},
};

template <size_t N>
const char *find(const code_name (&table)[N], orv_uint64_t code, const char *fallback)
{
    for (const code_name &e : table)
        if (e.code == code)
            return e.name;
    return fallback;
}

constexpr char spaces[] = "                                "; /* 32 */

} // namespace

const char *orv_fs_client_display_prefix(orv_uint32_t level)
{
    const orv_uint32_t width = level == 0 ? 0 : 2 * (level - 1);
    const orv_uint32_t max = sizeof(spaces) - 1;
    return spaces + max - (width < max ? width : max);
}

const char *orv_fs_client_display_packed_arg_op_name(orv_uint32_t op)
{
    return find(op_names, op, "????");
}

const char *orv_fs_client_display_fm_state_op_name(orv_uint32_t kind)
{
    switch (kind) {
    case ORV_FS_CLIENT_FM_KIND_NONE:
        return "NONE";
    case ORV_FS_CLIENT_FM_KIND_END_WRITE:
        return "END_WRITE";
    case ORV_FS_CLIENT_FM_KIND_GET_R_CAP:
        return "GET_R_CAP";
    case ORV_FS_CLIENT_FM_KIND_RENEW_CALLBACK:
        return "RENEW_CALLBACK";
    case ORV_FS_CLIENT_FM_KIND_START_WRITE:
        return "START_WRITE";
    default:
        return "????";
    }
}

const char *orv_fs_client_display_iolist_op_name(orv_uint32_t kind)
{
    return orv_fs_client_llapi_io_kind_name(kind);
}

const char *orv_fs_client_display_ioctl_name(orv_uint64_t command)
{
    return find(ioctl_names, command, "UNKNOWN IOCTL COMMAND");
}

const char *orv_fs_client_display_slot_name(orv_uint32_t slot)
{
    static const char *const names[] = {"TO", "TP", "OO", "OP"};
    return slot < 4 ? names[slot] : "??";
}
