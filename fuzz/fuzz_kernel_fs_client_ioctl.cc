/*
 * The file ioctls on any command word and argument record, in the module
 * build over the kernel stand-in, on the super-realm root of a mount that
 * has no realm to ask (its orvnode stands alone, with an inode for its
 * VFS-level lock). The ioctl entry's rules are applied as the entry does:
 * the table's CAP_SYS_ADMIN column (the caller is privileged or not by
 * the input), its super-realm-root column, the size from the word, the
 * whole record copied in; then the switch. The records of LOOKUP and
 * LAYOUT_CREATE_* are also checked as a directory's would be.
 *
 * Input: one selector byte (bit 0: a word of the table picked by the next
 * byte, else the next four bytes as the word; bit 1: privileged; bit 2:
 * ATTR_GET's block address is a mapping of the caller, else the record's
 * own bytes), then the record's bytes.
 *
 * Checks: every status is one the protocol names; a record whose word has
 * no handler comes back as it went; nothing leaks (ASan).
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "fs/client/linux/orv_kernel_fs_client_core.h"
#include "fs/client/linux/orv_kernel_fs_client_ioctl_names.h"
#include "fs/client/linux/orv_kernel_fs_client_module.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_llapi_attrib.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/unix/orv_fs_client_ioctl.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_switch.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_table.h"
#include "fs/fm/client/orv_fm_client.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "sim/kernel/orv_sim_kernel.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_mount_record.h"

namespace {

const orv_uint32_t kWords[] = {
    0xC0082401, 0xC0082403, 0xC0902404, 0xC0042405, 0xC0602406, 0xC0882407, 0xC0382408, 0xC1C82409, 0xC0C8240A,
    0xC120240B, 0xC010240C, 0xC040240D, 0xC0E8240E, 0xC0042416, 0xC0182417, 0xC0042418, 0xC0042419, 0xC018241A,
    0xC010241B, 0xC878241C, 0xC010241D, 0xC010241E, 0xC0102420, 0xC0502428, 0xC0102429, 0xC028242A, 0xC008242B,
    0xC050242C, 0xC004242D, 0xC988242E, 0xC004242F, 0xC0042430, 0xC0082431, 0xC0082432, 0xC004243C, 0xC128243D,
    0xC128243E, 0xC020243F, 0xC0242440, 0xC1E82450, 0xC1E82451, 0xC00C245A, 0xC00C245B, 0xC018245C, 0xC010245D,
    0xC0382464, 0xC0302465, 0xC0202466, 0xC0282467, 0xC0182468, 0xC00C2469,
};

orv_fs_client_start_row_t listener_row;
orv_status_t fm_client_any_port(orv_shutdown_list_t *sl)
{
    orv_fm_client_cb_preinit_set_port_type(ORV_FM_CLIENT_CB_PORT_ZERO);
    return orv_fm_client_init_on_shutdown_list(sl);
}

bool started = false;
struct inode *root_inode = nullptr;
orv_fs_client_cache_orvnode_t *root = nullptr;
void *user = nullptr;
alignas(16) unsigned char dentry_bytes[1024]; /* never looked at before the type check */

void stop()
{
    orv_fs_client_llapi_attrib_struct_destroy(&root->attribs);
    orv_free(root, sizeof(*root), ORV_MEM_POOL_ID__ORV_MAIN);
    delete root_inode;
    orv_sim_user_unmap(user);
    orv_fs_client_shutdown();
    orv_fs_client_start_rows[9] = listener_row;
    orv_rm_client_bindcache_preinit(nullptr);
    cleanup_module();
}

void start()
{
    orv_sim_kernel_host_attach();
    if (init_module() != 0)
        abort();
    listener_row = orv_fs_client_start_rows[9];
    orv_fs_client_start_rows[9].start = fm_client_any_port;
    orv_rm_bindcache_realm_enable = ORV_FALSE;
    static orv_rm_bindcache_config_t cfg = orv_test_mount_record("orvfs://A/", "/mnt").bindcache_cfg;
    if (orv_rm_client_bindcache_preinit(&cfg) != ORV_OK || orv_fs_client_init() != ORV_OK)
        abort();
    root = static_cast<orv_fs_client_cache_orvnode_t *>(
        orv_malloc_zero(sizeof(orv_fs_client_cache_orvnode_t), ORV_MEM_POOL_ID__ORV_MAIN));
    if (root == nullptr || orv_spinlock_init(&root->spinlock) != ORV_OK ||
        orv_fs_client_llapi_attrib_struct_init(&root->attribs) != ORV_OK)
        abort();
    root->type = ORV_FS_CLIENT_ORVNODE_TYPE_SUPER_REALM;
    root->obj_id.obj_id = 1;
    root_inode = new inode{};
    mutex_init(&root_inode->i_mutex);
    root_inode->i_private = root;
    root->sys_specific.inode = root_inode;
    user = orv_sim_user_map(sizeof(orv_fs_client_ioctl_attr_t));
    started = true;
    atexit(stop);
}

bool known_status(orv_status_t s)
{
    switch (s) {
    case 0: case 5: case 7: case 8: case 16: case 6713: case 6720: case 6722: case 6725: case 6763: case 6775:
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!started)
        start();
    if (size < 2)
        return 0;
    const uint8_t sel = data[0];
    orv_uint64_t word;
    size_t at;
    if (sel & 1) {
        word = kWords[data[1] % (sizeof(kWords) / sizeof(kWords[0]))];
        at = 2;
    } else {
        if (size < 5)
            return 0;
        orv_uint32_t w;
        memcpy(&w, data + 1, 4);
        word = w;
        at = 5;
    }
    /* The entry's checks, by the table's columns. */
    if (orv_unix_fs_client_ioctl_cmd_needs_admin(word) && !(sel & 2))
        return 0; /* EPERM */
    if (!orv_unix_fs_client_ioctl_cmd_root_ok(word))
        return 0; /* ENOTTY on the super-realm root */
    const orv_uint32_t rsize = orv_fs_client_ioctl_word_size(word);
    orv_uint8_t *record = rsize != 0 ? static_cast<orv_uint8_t *>(calloc(1, rsize)) : nullptr;
    if (record != nullptr)
        memcpy(record, data + at, size - at < rsize ? size - at : rsize);
    if (word == ORV_FS_CLIENT_IOCTL_ATTR_GET && record != nullptr && (sel & 4)) {
        const orv_uint64_t buf = (orv_uint64_t)(uintptr_t)user;
        memcpy(record, &buf, sizeof(buf));
    }
    const orv_uint8_t *before = record != nullptr ? static_cast<orv_uint8_t *>(malloc(rsize)) : nullptr;
    if (before != nullptr)
        memcpy(const_cast<orv_uint8_t *>(before), record, rsize);

    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__IOCTL, 0);
    if (pa == nullptr)
        abort();
    pa->common.orvnodes[0] = root;
    const orv_unix_fs_client_ioctl_cmd_t *row = orv_unix_fs_client_ioctl_cmd_find(word);
    const orv_status_t s = orv_unix_fs_client_ioctl_switch(word, pa, nullptr, record, nullptr, 0);
    orv_fs_client_packed_args_put(pa);
    if (!known_status(s))
        abort();
    if ((row == nullptr || row->handler == nullptr) && (s != 6725 || (record != nullptr && memcmp(record, before, rsize) != 0)))
        abort();

    /* The directory commands' record checks, on a node that is no directory. */
    orv_fs_client_ioctl_lookup_args_t lookup;
    orv_fs_client_ioctl_create_obj_args_t create;
    memset(&lookup, 0, sizeof(lookup));
    memset(&create, 0, sizeof(create));
    memcpy(&lookup, data + at, size - at < sizeof(lookup) ? size - at : sizeof(lookup));
    memcpy(&create, data + at, size - at < sizeof(create) ? size - at : sizeof(create));
    struct dentry *d = reinterpret_cast<struct dentry *>(dentry_bytes);
    const orv_status_t l = orv_kernel_fs_client_ioctl_lookup(root, nullptr, &lookup, d);
    if (l != 6722 && l != 6720)
        abort();
    const orv_status_t c =
        orv_kernel_fs_client_ioctl_create_obj(root, nullptr, &create, d, 1 + (sel >> 7));
    if (c != 6722 && c != 6720 && c != 6775 && c != 6763)
        abort();
    free(record);
    free(const_cast<orv_uint8_t *>(before));
    return 0;
}
