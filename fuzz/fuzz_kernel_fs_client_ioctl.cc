/*
 * The file ioctl entry on any command word and argument record, in the
 * module build over the kernel stand-in, on the super-realm root of a mount
 * that has no realm to ask (its orvnode stands alone, with an inode for
 * its VFS-level lock). The records of LOOKUP and LAYOUT_CREATE_* are also
 * checked as a directory's would be.
 *
 * Input: one selector byte (bit 0: a word of the table picked by the next
 * byte, else the next four bytes as the word; bit 1: privileged; bit 2:
 * ATTR_GET's block address is a mapping of the caller, else the record's
 * own bytes; bit 3: the argument is an address nothing is mapped at), then
 * the record's bytes.
 *
 * The two statfs words are left out: they ask the realm, which is not
 * there, and ask again until the caller is signalled.
 *
 * Checks: the answer is 0 or an errno the protocol names; a command that
 * fails leaves the caller's record as it was; a word the super-realm root
 * does not serve, or an unprivileged caller's admin word, never reaches a
 * handler; nothing leaks (ASan). Allocations above the fuzz cap fail, and
 * the traces an input created go after it, so that trace buffers of a
 * gigabyte neither exhaust the fuzzer's memory nor pile up.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fs/client/linux/orv_kernel_fs_client_file.h"
#include "fs/client/linux/orv_kernel_fs_client_ioctl_names.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_llapi_attrib.h"
#include "fs/client/unix/orv_fs_client_ioctl.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_table.h"
#include "fuzz/orv_fuzz_fs_client_core.h"
#include "fuzz/orv_fuzz_mem.h"
#include "sim/kernel/orv_sim_kernel.h"

namespace {

const orv_uint32_t kWords[] = {
    0xC0082401, 0xC0082403, 0xC0902404, 0xC0042405, 0xC0602406, 0xC0882407, 0xC0382408, 0xC1C82409, 0xC0C8240A,
    0xC120240B, 0xC010240C, 0xC040240D, 0xC0E8240E, 0xC0042416, 0xC0182417, 0xC0042418, 0xC0042419, 0xC018241A,
    0xC010241B, 0xC878241C, 0xC010241D, 0xC010241E, 0xC0102420, 0xC0502428, 0xC0102429, 0xC028242A, 0xC008242B,
    0xC050242C, 0xC004242D, 0xC988242E, 0xC004242F, 0xC0042430, 0xC0082431, 0xC0082432, 0xC004243C, 0xC128243D,
    0xC128243E, 0xC020243F, 0xC0242440, 0xC1E82450, 0xC1E82451, 0xC00C245A, 0xC00C245B, 0xC018245C, 0xC010245D,
    0xC0382464, 0xC0302465, 0xC0202466, 0xC0282467, 0xC0182468, 0xC00C2469,
};

/* The largest record (0x3fff bytes) and, behind it, an attribute block. */
constexpr size_t kUserBytes = 0x4000 + sizeof(orv_fs_client_ioctl_attr_t);
bool started = false;
struct inode *root_inode = nullptr;
orv_fs_client_cache_orvnode_t *root = nullptr;
void *user = nullptr;
alignas(16) unsigned char dentry_bytes[1024]; /* never looked at before the type check */
std::vector<orv_uint32_t> started_traces;

void stop()
{
    orv_fs_client_llapi_attrib_struct_destroy(&root->attribs);
    orv_free(root, sizeof(*root), ORV_MEM_POOL_ID__ORV_MAIN);
    delete root_inode;
    orv_sim_user_unmap(user);
    orv_fuzz_fs_client_core_stop();
}

void start()
{
    orv_fuzz_fs_client_core_start();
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
    user = orv_sim_user_map(kUserBytes);
    started_traces = orv_fuzz_trace_ids();
    orv_fuzz_cap_allocations();
    started = true;
    atexit(stop);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!started)
        start();
    if (size < 2)
        return 0;
    const uint8_t sel = data[0];
    orv_uint32_t word;
    size_t at;
    if (sel & 1) {
        word = kWords[data[1] % (sizeof(kWords) / sizeof(kWords[0]))];
        at = 2;
    } else {
        if (size < 5)
            return 0;
        memcpy(&word, data + 1, 4);
        at = 5;
    }
    /* A statfs asks the realm's policy manager, and a manager that does
     * not answer is asked again until the caller is signalled: with no
     * realm here the call would never return. */
    if (word == ORV_FS_CLIENT_IOCTL_STATFS_EXTENDED || word == ORV_FS_CLIENT_IOCTL_STATFS_EXTENDED_V1)
        return 0;
    const orv_uint32_t rsize = orv_fs_client_ioctl_word_size(word);
    /* The caller's record in its own memory (the mapping holds the largest). */
    orv_uint8_t *record = static_cast<orv_uint8_t *>(user);
    memset(record, 0, kUserBytes);
    memcpy(record, data + at, size - at < rsize ? size - at : rsize);
    if (word == ORV_FS_CLIENT_IOCTL_ATTR_GET && (sel & 4)) {
        const orv_uint64_t buf = (orv_uint64_t)(uintptr_t)(record + 0x4000);
        memcpy(record, &buf, sizeof(buf));
    }
    static orv_uint8_t before[0x4000];
    memcpy(before, record, rsize);

    struct file f {};
    f.f_path.dentry = reinterpret_cast<struct dentry *>(dentry_bytes);
    const uint64_t caps = current->cred.cap_effective;
    if (!(sel & 2))
        current->cred.cap_effective &= ~(1ull << CAP_SYS_ADMIN);
    const unsigned long arg = (sel & 8) ? 0x10ul : (unsigned long)(uintptr_t)record;
    const int rc = orv_kernel_fs_client_file_fops_ioctl(root_inode, &f, word, arg);
    current->cred.cap_effective = caps;
    orv_fuzz_destroy_traces_but(started_traces);
    switch (-rc) {
    case 0: case ENOMEM: case EINVAL: case EIO: case EFAULT: case EACCES: case EPERM: case ENOTTY:
    case ENOENT: case EEXIST: case ENAMETOOLONG: case EPROTO:
        break;
    default:
        abort();
    }
    const bool refused = (orv_unix_fs_client_ioctl_cmd_needs_admin(word) && !(sel & 2)) ||
                         !orv_unix_fs_client_ioctl_cmd_root_ok(word);
    if (refused && rc != -EPERM && rc != -ENOTTY)
        abort();
    if (rc != 0 && !(sel & 8) && memcmp(before, record, rsize) != 0)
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
    const orv_status_t c = orv_kernel_fs_client_ioctl_create_obj(root, nullptr, &create, d, 1 + (sel >> 7));
    if (c != 6722 && c != 6720 && c != 6775 && c != 6763)
        abort();
    return 0;
}
