/* The mount over the loaded module without a realm: the record's checks,
 * the first mount's option block, the rollback of every stage and start
 * row, the callback addresses, super-block sharing's comparison, the mount
 * point limit, and the super operations on a mount point of their own. */
#include <arpa/inet.h>

#include <memory>
#include <string>

#include "common/orv_getopt_auto.h"
#include "common/orv_time.h"
#include "common/orv_unicode.h"
#include "fs/client/linux/orv_kernel_fs_client_bg_holder.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_core.h"
#include "fs/client/linux/orv_kernel_fs_client_module.h"
#include "fs/client/linux/orv_kernel_fs_client_super.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/fm/client/orv_fm_client.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "ips/orv_ips_cfg.h"
#include "net/orv_net_mem.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "sec/ucreds/orv_sec_ucreds.h"
#include "sec/wbd/orv_sec_wbd_records.h"
#include "storage/sam/orv_sam_geometry.h"
#include "tests/common/linux/orv_linux_test_util.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_core_test_util.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_mount_fixture.h"
#include "tests/support/orv_test_log.h"

namespace {

// The empty parentheses of make_unique value-initialise the object, so the fields of this plain
// struct start at zero. The tests rely on it: a null cb_addrs is an empty list, and a
// force_umount_timestamp of zero is older than a clock reading.
std::unique_ptr<orv_fs_client_llapi_realm_mountpoint_t> new_mountpoint()
{
    return std::make_unique<orv_fs_client_llapi_realm_mountpoint_t>();
}

class Mount : public MountTest {
protected:
    /* A global mount with a listener socket of its own, callback addresses
     * and a syscall timeout: every stage has something to give back. */
    orv_mount_data_block_t busy_record()
    {
        // The record reaches the addresses in two steps: callback_addrs points at the encoded
        // header, and the header holds the count (1) and the address of the array. Header and
        // array both lie in the test's user memory, so the record is good only while that memory
        // has not been reset.
        orv_mount_data_block_t rec = orv_test_mount_record("orvfs://host:global", "/orvfs_busy");
        rec.global = 1;
        rec.use_unique_listener_socket = 1;
        rec.syscall_timeout = 5;
        orv_net_addr_t *addrs = reinterpret_cast<orv_net_addr_t *>(um.alloc(sizeof(orv_net_addr_t)));
        addrs[0].type = ORV_NET_ADDR_TYPE_IPV4;
        addrs[0].u.ipv4.addr = htonl(INADDR_LOOPBACK);
        orv_mount_cb_addr_hdr_t hdr{1, (orv_uint64_t)(uintptr_t)addrs};
        char *at = um.alloc(sizeof(orv_mount_cb_addr_hdr_t_otw_t));
        // The header goes through its marshaller into a buffer of the encoded type's size, as the
        // mount reads the encoded form and not the native struct.
        orv_mount_cb_addr_hdr_t_marshall(&hdr, reinterpret_cast<orv_otw_t *>(at));
        rec.callback_addrs = (orv_uint64_t)(uintptr_t)at;
        return rec;
    }
};

// Each case starts from a good record and spoils one thing in it, so the error can be put down to
// that one edit. The closing expect_clean shows that the refused mount kept nothing.
TEST_F(Mount, BadRecordsAreRefusedAndLeaveNothing)
{
    // The null data argument is tried by calling get_sb directly, before any record exists, so
    // this check needs no mount path and no placed record.
    struct vfsmount mnt {};
    EXPECT_EQ(orv_kernel_fs_client_super_get_sb(&orv_kernel_fs_client__fs_type, 0, "x", nullptr, &mnt), -EINVAL);
    EXPECT_NE(orv_sim_printk_log().find("<6>orvfs mount: error: an argument to mount was null\n"), std::string::npos);

    // keep_addr is true in the two cases that set data_block_addr themselves, so that placing the
    // record leaves their value alone. printed has three forms: null wants no mount line in the
    // log, an empty string leaves the log unchecked, and other text must be found in it.
    struct rec_case {
        const char *what;
        void (*edit)(orv_mount_data_block_t *);
        bool keep_addr;
        long err;
        const char *printed; /* null: no "orvfs mount" line at all */
    } cases[] = {
        {"bad magic", [](orv_mount_data_block_t *r) { r->magic = 0xAAD7AAEB; }, false, -EPROTO,
         "<6>orvfs mount: badly formatted mount request, check existence and version of /sbin/mount.orvfs\n"},
        {"null address", [](orv_mount_data_block_t *r) { r->data_block_addr = 0; }, true, -EPROTO,
         "<6>orvfs mount: badly formatted mount request, check"},
        {"another version", [](orv_mount_data_block_t *r) { snprintf(r->version, sizeof(r->version), "0.0-x"); }, false,
         -EPROTO, ""},
        {"copy fault", [](orv_mount_data_block_t *r) { r->data_block_addr = 0x10000; }, true, -EFAULT, nullptr},
        {"device length 0", [](orv_mount_data_block_t *r) { r->dev_name_len = 0; }, false, -EINVAL, ""},
        {"path length 0", [](orv_mount_data_block_t *r) { r->mount_path_len = 0; }, false, -EINVAL, ""},
        {"device unterminated in its field",
         [](orv_mount_data_block_t *r) {
             // Filling the field to its last byte leaves no zero anywhere in it, so a search for
             // the terminator has to stop at the field's end and not at a zero byte.
             memset(r->dev_name, 'd', sizeof(r->dev_name));
             r->dev_name_len = 4097;
         },
         false, -EINVAL, ""},
        {"device unterminated in its length", [](orv_mount_data_block_t *r) { r->dev_name_len = 4; }, false, -EINVAL,
         ""},
        {"realm name of its tag alone",
         [](orv_mount_data_block_t *r) {
             // Two bytes are cleared and the tag is put back into the first, which leaves the tag
             // followed at once by a terminator: a well-formed but empty name.
             memset(r->bindcache_args.default_realm, 0, 2);
             r->bindcache_args.default_realm[0] = ORV_REALM_NAME_TAG_ASCII;
         },
         false, -EINVAL, ""},
        {"realm name with a bad tag", [](orv_mount_data_block_t *r) { r->bindcache_args.default_realm[0] = 0x7f; },
         false, -EINVAL, ""},
        {"realm name in a wide encoding ending in a zero byte",
         [](orv_mount_data_block_t *r) {
             // Clearing the whole field first leaves the name terminated however it is read: the
             // bytes after the tag are 41 00 00 00 and the field's last byte is zero too. A
             // missing terminator can therefore not be the reason for the refusal.
             orv_uint8_t *n = r->bindcache_args.default_realm;
             memset(n, 0, sizeof(r->bindcache_args.default_realm));
             n[0] = ORV_UNICODE_ENC_UTF16;
             n[1] = 'A'; /* "A" as UTF-16LE: 41 00, then the 00 00 terminator */
         },
         false, -EINVAL, ""},
        {"realm name unterminated in its field",
         [](orv_mount_data_block_t *r) {
             // The fill starts behind the first byte, so the tag the record came with stays valid
             // and the missing terminator is the one thing wrong.
             memset(r->bindcache_args.default_realm + 1, 'r', sizeof(r->bindcache_args.default_realm) - 1);
         },
         false, -EINVAL, ""},
        {"option string unterminated", [](orv_mount_data_block_t *r) { memset(r->mount_options, 'o', sizeof(r->mount_options)); },
         false, -EINVAL, ""},
    };
    for (const auto &c : cases) {
        // Cleared for each case, or a line printed by an earlier case would satisfy this one's
        // search, or spoil the case that wants no line.
        orv_sim_printk_clear();
        orv_mount_data_block_t rec = orv_test_mount_record();
        c.edit(&rec);
        (void)sys_mkdir(um.str(rec.mount_path), 0755);
        char *data = orv_test_mount_record_place(um, rec, c.keep_addr);
        // This is set by hand because the case calls sys_mount itself and not the fixture's
        // mount(), which takes the stage as an argument. A record that slipped through the checks
        // would still end in a failure here, but with a result other than the one expected.
        orv_kernel_fs_client_super_fail_after_stage = 9; /* no realm to ask */
        EXPECT_EQ(sys_mount(um.str("orvfs://host/dir"), um.str("/orvfs_mnt"), um.str("orvfs"), 0, data), c.err)
            << c.what;
        // The stage is a global of the module, so it goes back to zero at once; otherwise it would
        // carry over into mounts made after this case.
        orv_kernel_fs_client_super_fail_after_stage = 0;
        const std::string log = orv_sim_printk_log();
        if (c.printed == nullptr) {
            EXPECT_EQ(log.find("orvfs mount"), std::string::npos) << c.what << ": " << log;
        } else if (*c.printed != '\0') {
            EXPECT_NE(log.find(c.printed), std::string::npos) << c.what << ": " << log;
        }
        expect_clean(c.what);
    }
    /* The mismatch prints both strings. */
    EXPECT_EQ(orv_sim_printk_log().find("got version"), std::string::npos);
    // The log searched just above is that of the last case, an unterminated option string, which
    // shows that the version line does not appear for other refusals. This mount then has to print
    // it.
    orv_mount_data_block_t rec = orv_test_mount_record();
    snprintf(rec.version, sizeof(rec.version), "0.0-x");
    EXPECT_EQ(mount(rec), -EPROTO);
    EXPECT_NE(orv_sim_printk_log().find(std::string("<6>orvfs mount: error: got version [0.0-x], wanted version [") +
                                        orv_version_bytes + "]\n"),
              std::string::npos);
}

// The mounts here all fail for want of a realm, but the option block is applied earlier, when the
// core starts, and the cached copy can still be read after the core has stopped.
TEST_F(Mount, TheFirstMountAppliesItsOptionBlockWithoutTheHelpersAddresses)
{
    // An npool of 0 asks for one per online CPU with a floor of 4: 2 CPUs give 4 and 12 give 12. A
    // number given by the record wins over the CPU count, so 6 stays 6 on 12 CPUs.
    struct {
        int cpus;
        orv_uint32_t npool, want;
    } cases[] = {{2, 0, 4}, {12, 0, 12}, {12, 6, 6}};
    for (const auto &c : cases) {
        orv_sim_set_online_cpus(c.cpus);
        orv_mount_data_block_t rec = orv_test_mount_record();
        rec.auto_opts.net_auto_opts.npool = c.npool;
        // These five pointers stand for addresses in the mount helper's own process, which mean
        // nothing to the module. Four must come out null, and the bindcache config must be
        // replaced by the module's own structure; a value carried through would be a wild pointer
        // there.
        rec.auto_opts.fault_name = reinterpret_cast<char *>(0x7f0000001000ull);
        rec.auto_opts.fault_cond_wait = reinterpret_cast<char *>(0x7f0000002000ull);
        rec.auto_opts.fault_cond_signal = reinterpret_cast<char *>(0x7f0000003000ull);
        rec.auto_opts.trace_auto_opts.debug_spill_dir = reinterpret_cast<char *>(0x7f0000004000ull);
        rec.auto_opts.rm_bindcache_auto_opts.config = reinterpret_cast<void *>(0x7f0000005000ull);
        EXPECT_LT(mount(rec), 0); /* no realm */
        const orv_getopt_auto_t &applied = orv_getopt_auto_cached_opts;
        EXPECT_EQ(applied.net_auto_opts.npool, c.want) << c.cpus << " cpus, npool " << c.npool;
        EXPECT_EQ(applied.fault_name, nullptr);
        EXPECT_EQ(applied.fault_cond_wait, nullptr);
        EXPECT_EQ(applied.fault_cond_signal, nullptr);
        EXPECT_EQ(applied.trace_auto_opts.debug_spill_dir, nullptr);
        EXPECT_EQ(applied.rm_bindcache_auto_opts.config, &orv_kernel_fs_client_super_bindcache_cfg);
        expect_clean("option block");
    }
    /* A mount while the core runs applies no block. */
    hold();
    orv_mount_data_block_t rec = orv_test_mount_record();
    rec.auto_opts.net_auto_opts.npool = 9;
    EXPECT_LT(mount(rec), 0);
    // The 6 is what the last case of the loop left behind. Seeing 9 here would mean that a mount
    // had changed the options under a running core.
    EXPECT_EQ(orv_getopt_auto_cached_opts.net_auto_opts.npool, 6u);
    expect_clean("while running");
}

// A pass makes 19 failing mounts: stages 1 to 7 and 9 both with and without global, and stages 10
// to 12 with global alone. It is run once with the core stopped and once with it held.
TEST_F(Mount, EveryStageRollsBackWhatItTook)
{
    // The unheld pass has to come first: once hold() has been called the core stays up for the
    // rest of the test, and a failed mount no longer has to stop it.
    for (bool held : {false, true}) {
        if (held)
            hold();
        for (orv_int32_t stage = 1; stage <= 12; stage++) {
            if (stage == 8)
                continue; /* taking a reference cannot fail */
            for (bool global : {false, true}) {
                if (!global && stage > 9)
                    continue; /* the realm's root needs a realm */
                const std::string what = std::string(held ? "held, " : "") + (global ? "global, " : "") +
                                         "after stage " + std::to_string(stage);
                orv_mount_data_block_t rec = busy_record();
                // busy_record() sets global, so it is set again here for the runs without it; the
                // listener socket, callback addresses and timeout stay in the record.
                rec.global = global ? 1 : 0;
                EXPECT_LT(mount(rec, stage), 0) << what;
                expect_clean(what);
                /* A stopped core applies the next block again. */
                if (!held) {
                    // A block is applied only when the core starts, so finding this npool
                    // afterwards proves that the failed mount had really stopped the core. The
                    // number follows the stage (stage 3 gives 23), so a value left from another
                    // stage does not pass for it.
                    orv_mount_data_block_t next = orv_test_mount_record();
                    next.auto_opts.net_auto_opts.npool = (orv_uint32_t)(20 + stage);
                    EXPECT_LT(mount(next), 0);
                    EXPECT_EQ(orv_getopt_auto_cached_opts.net_auto_opts.npool, (orv_uint32_t)(20 + stage)) << what;
                }
            }
        }
    }
}

// Start rows are numbered from 1 and fail one at a time, so the rows before the failing one have
// been started and must be undone. The failure of a row becomes -ENOMEM, except for the
// credentials row, which gives -EPROTO.
TEST_F(Mount, AFailingStartRowFailsTheMountAndStopsTheCore)
{
    for (int k = 1; k <= ORV_FS_CLIENT_START_ROWS; k++) {
        failing_row = k;
        const long want = k == ORV_FS_CLIENT_START_ROW_UCREDS ? -EPROTO : -ENOMEM;
        EXPECT_EQ(mount(orv_test_mount_record()), want) << "row " << k;
        expect_clean("row " + std::to_string(k));
    }
    /* The credentials layer's winbind failure is a connection error. */
    failing_row = ORV_FS_CLIENT_START_ROW_UCREDS;
    // The row is the same as in the loop's -EPROTO case and the status alone differs, which shows
    // that the mount's error depends on the status the credentials layer returns.
    fail_status = ORV_SEC_E_WBD_BAD_RESULT;
    EXPECT_EQ(mount(orv_test_mount_record()), -ENOTCONN);
    expect_clean("winbind");
}

TEST_F(Mount, EveryMountSetsTheModuleWideValues)
{
    /* The core keeps running, as for a mount beside a live one: its layers
     * would set their own values again at a new start. */
    hold();
    // The values are odd on purpose, unlike the defaults, so that finding them afterwards can only
    // come from this record.
    orv_mount_data_block_t rec = orv_test_mount_record();
    rec.iscsi_sock_rsize = 123456;
    rec.iscsi_sock_wsize = 654321;
    rec.file_dirty_data_hwm = 8 << 20;
    rec.concurrent_sam_writes_per_file = 7;
    rec.max_async_writepages = 3;
    EXPECT_LT(mount(rec), 0); /* after the step that sets them */
    EXPECT_EQ(orv_ips_cfg_repository.sock_rcvbuf, 123456);
    EXPECT_EQ(orv_ips_cfg_repository.sock_sndbuf, 654321);
    // The record gives the limit in bytes and the module keeps it in pages of 4096: 8 MiB is
    // 8388608, and shifted right by 12 that is 2048.
    EXPECT_EQ(orv_kernel_fs_client_cache_data_get_max_amount_written_per_file_in_buffers(), (8 << 20) >> 12);
    // The module's limit is one above the record's number, so 7 becomes 8. It is written by each
    // mount, and the plain record mounted below brings it to 5.
    EXPECT_EQ(orv_kernel_fs_client_page_aops_writepage__max_inflight_sam_writes, 8u);
    EXPECT_EQ(orv_kernel_fs_client_max_writepages_calls, 3u);
    /* Zeros leave the transport's values as they are. */
    rec = orv_test_mount_record();
    // This mount fails as the one before did, yet both leave their settings in place: these values
    // belong to the module and are no part of the rollback.
    EXPECT_LT(mount(rec), 0);
    EXPECT_EQ(orv_ips_cfg_repository.sock_rcvbuf, 123456);
    EXPECT_EQ(orv_kernel_fs_client_page_aops_writepage__max_inflight_sam_writes, 5u);
}

TEST_F(Mount, TheSettingsLogNamesWhatDiffersAndATileTurnsReadaheadOff)
{
    struct {
        void (*edit)(orv_mount_data_block_t *);
        // not_logged names a setting that must stay silent in that case. In the first case it is
        // the readahead level, which is set to 3 but suppressed by the tile size; the second case
        // sets the same level without a tile and wants the line.
        const char *logged, *not_logged;
    } cases[] = {
        {[](orv_mount_data_block_t *r) {
             r->tile = 65536;
             r->readahead_level = 3;
         },
         "orvfs mount: Tile size is 65536\n", "Readahead"},
        {[](orv_mount_data_block_t *r) { r->readahead_level = 3; }, "orvfs mount: Readahead Policy 3 is ON\n",
         "Tile size"},
        {[](orv_mount_data_block_t *r) { r->blksize = 4096; }, "orvfs mount: blksize is 4096\n", "Readahead"},
        {[](orv_mount_data_block_t *r) { r->bytelocking = 0; }, "orvfs mount: Byte range locking is DISABLED\n",
         "blksize"},
        {[](orv_mount_data_block_t *r) { r->syscall_timeout = 5; },
         "orvfs mount: Setting syscall_timeout to 5 seconds\n", "Statahead"},
    };
    for (const auto &c : cases) {
        // The capture lives for one turn of the loop, so a line logged by the case before cannot
        // be found here.
        orv_test_log_capture cap;
        orv_mount_data_block_t rec = orv_test_mount_record();
        c.edit(&rec);
        EXPECT_LT(mount(rec), 0); /* no realm, after the log */
        EXPECT_TRUE(cap.syslog_has(c.logged)) << c.logged;
        EXPECT_FALSE(cap.syslog_has(c.not_logged)) << c.logged;
        expect_clean(c.logged);
    }
}

TEST_F(Mount, InvalidPoliciesAreRefused)
{
    struct {
        void (*edit)(orv_mount_data_block_t *);
        const char *logged;
    } cases[] = {
        {[](orv_mount_data_block_t *r) { r->statahead_level = 5; },
         "orvfs mount: error: Statahead Policy 5 is invalid\n"},
        {[](orv_mount_data_block_t *r) { r->xattr_level = 2; }, "orvfs mount: error: xattr Policy 2 is invalid\n"},
    };
    for (const auto &c : cases) {
        orv_test_log_capture cap;
        orv_mount_data_block_t rec = orv_test_mount_record();
        c.edit(&rec);
        // The exact error matters: a record with a good policy fails here as well, for want of a
        // realm, so a merely negative result would prove nothing.
        EXPECT_EQ(mount(rec), -EINVAL) << c.logged;
        EXPECT_TRUE(cap.syslog_has(c.logged)) << c.logged;
        expect_clean(c.logged);
    }
}

TEST_F(Mount, CallbackAddressesAreTheListenersOwnThatTheRecordNames)
{
    // The core has to run for its callback listener to exist, and the listener's address list is
    // what the record's addresses are compared with.
    hold();
    orv_net_addr_list_t *listener = nullptr;
    ASSERT_EQ(orv_fm_client_cb_addr_list_from_cookie(0, &listener), ORV_OK);
    ASSERT_NE(listener, nullptr);
    orv_net_addr_t other{};
    other.type = ORV_NET_ADDR_TYPE_IPV4;
    other.u.ipv4.addr = htonl(0xC0000201); /* a documentation address: never the listener's */
    // 1024 addresses are the most accepted, and none at all is refused like one too many. Repeats
    // are kept, so 1024 copies of the listener's address give 1024 entries. Addresses that are not
    // the listener's are dropped without an error: three of them give success and an empty list.
    struct {
        orv_uint32_t count;
        bool same; /* every entry the listener's first address, else other */
        long err;
        orv_uint32_t listed;
    } cases[] = {{1024, true, 0, 1024}, {1025, true, EINVAL, 0}, {0, true, EINVAL, 0}, {3, false, 0, 0}};
    for (const auto &c : cases) {
        um.reset();
        // A count of 0 still gets an array of one entry, so the address in the header is valid and
        // the count itself is what is refused.
        const orv_uint32_t n = c.count != 0 ? c.count : 1;
        auto *addrs = reinterpret_cast<orv_net_addr_t *>(um.alloc(n * sizeof(orv_net_addr_t)));
        for (orv_uint32_t i = 0; i < n; i++)
            addrs[i] = c.same ? listener->addr : other;
        orv_mount_cb_addr_hdr_t hdr{c.count, (orv_uint64_t)(uintptr_t)addrs};
        char *at = um.alloc(sizeof(orv_mount_cb_addr_hdr_t_otw_t));
        orv_mount_cb_addr_hdr_t_marshall(&hdr, reinterpret_cast<orv_otw_t *>(at));
        orv_mount_data_block_t rec = orv_test_mount_record();
        rec.callback_addrs = (orv_uint64_t)(uintptr_t)at;
        auto mp = new_mountpoint();
        // Called directly, the function returns a positive errno, unlike the mount entry points,
        // which return negative ones.
        EXPECT_EQ(orv_kernel_fs_client_super_callback_addresses(&rec, mp.get()), c.err) << c.count;
        orv_uint32_t listed = 0;
        for (const orv_net_addr_list_t *l = mp->cb_addrs; l != nullptr; l = l->next)
            listed++;
        EXPECT_EQ(listed, c.listed) << c.count;
        // The list hangs off a bare mount point that was never mounted, so no unmount gives it
        // back and the test frees it before the next case.
        orv_net_addr_list_free(const_cast<orv_net_addr_list_t *>(mp->cb_addrs));
    }
    /* A null array address. */
    orv_mount_cb_addr_hdr_t hdr{2, 0};
    char *at = um.alloc(sizeof(orv_mount_cb_addr_hdr_t_otw_t));
    orv_mount_cb_addr_hdr_t_marshall(&hdr, reinterpret_cast<orv_otw_t *>(at));
    orv_mount_data_block_t rec = orv_test_mount_record();
    rec.callback_addrs = (orv_uint64_t)(uintptr_t)at;
    // The count of 2 is within the limits, so the null array address is the one thing left to
    // refuse.
    auto mp = new_mountpoint();
    EXPECT_EQ(orv_kernel_fs_client_super_callback_addresses(&rec, mp.get()), EINVAL);
}

// The table of mount points is filled directly, without mounting, so the one mount made here is
// the first that finds no free place.
TEST_F(Mount, TheTwoHundredFiftySeventhMountPointIsRefused)
{
    hold();
    orv_fs_client_llapi_realm_mountpoint_t *taken[ORV_FS_CLIENT_LLAPI_REALM_MOUNTPOINTS] = {};
    for (auto &t : taken)
        ASSERT_EQ(orv_fs_client_llapi_realm_mountpoint_create(&t), ORV_OK);
    {
        orv_test_log_capture cap;
        EXPECT_EQ(mount(orv_test_mount_record()), -ETOOMANYREFS);
        EXPECT_TRUE(cap.syslog_has("orvfs mount: error: exceeded max number of orvfs mounts.\n"));
    }
    // The places are given back before the final check, which would otherwise find the test's own
    // mount points.
    for (auto &t : taken)
        orv_fs_client_llapi_realm_mountpoint_destroy(&t);
    expect_clean("after the limit");
}

TEST(MountSuper, MountsShareASuperBlockOnlyForTheSameDeviceAndPath)
{
    // a plays the mount that already owns the super block, and b the new one asking to share it.
    // The super block only borrows a, which outlives its use here.
    auto a = new_mountpoint(), b = new_mountpoint();
    struct super_block sb {};
    sb.s_fs_info = a.get();
    // This path has 301 characters, so the letter added to it differs far beyond the first 255; a
    // comparison that stopped there would let two different mounts share a super block.
    const std::string long_path = "/" + std::string(300, 'p');
    struct {
        const char *what;
        std::string dev_a, path_a, dev_b, path_b;
        int same;
    } cases[] = {
        {"same", "orvfs://h/d", "/m", "orvfs://h/d", "/m", 1},
        {"other path", "orvfs://h/d", "/m", "orvfs://h/d", "/n", 0},
        {"other device", "orvfs://h/d", "/m", "orvfs://h/e", "/m", 0},
        {"alike in the first 255 characters", "orvfs://h/d", long_path + "a", "orvfs://h/d", long_path + "b", 0},
        {"long and equal", "orvfs://h/d", long_path, "orvfs://h/d", long_path, 1},
    };
    for (const auto &c : cases) {
        orv_mount_data_block_t ra = orv_test_mount_record(c.dev_a, c.path_a),
                               rb = orv_test_mount_record(c.dev_b, c.path_b);
        // Both mount points are used again for each case, so a copy has to replace the longer
        // names before it completely. The last case shows it: its paths are one character shorter
        // than the pair that ended in a and b.
        ASSERT_EQ(orv_kernel_fs_client_super_copy_names(&ra, a.get()), 0) << c.what;
        ASSERT_EQ(orv_kernel_fs_client_super_copy_names(&rb, b.get()), 0) << c.what;
        EXPECT_EQ(orv_kernel_fs_client_super_compare_super(&sb, b.get()), c.same) << c.what;
    }
}

TEST(MountSuper, BlockSizeBits)
{
    // The result is the exponent of the next power of two, and never below 9: 1000 rounds up to
    // 1024, which is 10, while 256 and 1 both give 9.
    struct {
        unsigned long size;
        unsigned char bits;
    } cases[] = {{4096, 12}, {16384, 14}, {1000, 10}, {256, 9}, {512, 9}, {1, 9}};
    for (const auto &c : cases)
        EXPECT_EQ(orv_kernel_fs_client_super_blocksize_bits(c.size), c.bits) << c.size;
}

/* The super operations on a mount point of their own. */
class SuperOps : public KernelLayer {
protected:
    // The initialisers run when the fixture is built, before SetUp, so the members below that copy
    // module-wide values hold them as they were before the test changed anything.
    std::unique_ptr<orv_fs_client_llapi_realm_mountpoint_t> mp = new_mountpoint();
    struct super_block sb {};
    struct vfsmount mnt {};
    orv_ips_cfg_repository_t ips = orv_ips_cfg_repository;
    orv_int32_t dirty = orv_kernel_fs_client_cache_data__max_amount_written_per_file_in_buffers;
    orv_uint32_t sam_level = orv_sam_get_resource_level();
    orv_uint32_t parity_max = orv_sam_raid_parity_buffer_max_items,
                 parity_initial = orv_sam_raid_parity_buffer_initial_items;
    void SetUp() override
    {
        (void)orv_sam_set_resource_level((orv_int32_t)orv_sam_get_default_resource_level());
        /* The module-wide values at their defaults. */
        orv_ips_cfg_repository.sock_rcvbuf = 40960;
        orv_ips_cfg_repository.sock_sndbuf = 65535;
        orv_kernel_fs_client_cache_data__max_amount_written_per_file_in_buffers = 16384;
        sb.s_fs_info = mp.get();
        mnt.mnt_sb = &sb;
        orv_mount_data_block_t rec = orv_test_mount_record();
        ASSERT_EQ(orv_kernel_fs_client_super_copy_names(&rec, mp.get()), 0);
        // These are the values show_options takes for defaults. The expectation of an empty string
        // at the start of its test depends on them, so a changed default has to be changed here
        // too.
        mp->blksize = 16384;
        mp->readahead_level = 7;
        mp->statahead_level = 1;
        mp->fm_readdir_bufsize = 4096;
        mp->concurrent_sam_writes_per_file = 4;
        mp->num_stripes_per_read = 4;
        mp->osd_timestamp_bypass = 1;
        mp->sigtimeout = 300;
        mp->syscall_timeout = -1;
        mp->statfs_renew_window = 30;
        mp->xattr_level = 1;
        mp->byte_locking = 1;
        mp->dir_caching_threshold = 262144;
    }
    void TearDown() override
    {
        orv_ips_cfg_repository.sock_rcvbuf = ips.sock_rcvbuf;
        orv_ips_cfg_repository.sock_sndbuf = ips.sock_sndbuf;
        orv_kernel_fs_client_cache_data__max_amount_written_per_file_in_buffers = dirty;
        (void)orv_sam_set_resource_level((orv_int32_t)sam_level);
        // The two parity figures are written after the resource level is set, so the saved numbers
        // stand whatever setting the level does to them.
        orv_sam_raid_parity_buffer_max_items = parity_max;
        orv_sam_raid_parity_buffer_initial_items = parity_initial;
        KernelLayer::TearDown();
    }
    std::string options()
    {
        char buf[4096];
        struct seq_file m {};
        m.buf = buf;
        m.size = sizeof(buf);
        EXPECT_EQ(orv_kernel_fs_client_super_show_options(&m, &mnt), 0);
        // The text is taken by m.count, since a seq_file keeps a length and promises no terminator
        // in its buffer.
        return std::string(buf, m.count);
    }
};

TEST_F(SuperOps, ShowOptionsPrintsNonDefaultsInTableOrderThenTheOptionString)
{
    EXPECT_EQ(options(), "");
    // The string carries its own leading comma, as show_options appends it unchanged behind the
    // options it prints.
    snprintf(mp->options, sizeof(mp->options), ",user_opt");
    // The fields are set in an order unlike the expected output, which shows that the table
    // decides the order. A setting of 0 is printed when it is not the default, and rvp is a bare
    // word without a value.
    mp->byte_locking = 0;
    mp->dir_caching_threshold = 0;
    mp->rvp = 1;
    mp->tile_size = 65536;
    mp->readahead_level = 0;
    mp->osd_timestamp_bypass = 0;
    mp->syscall_timeout = 5;
    orv_kernel_fs_client_cache_data__max_amount_written_per_file_in_buffers = 2048;
    EXPECT_EQ(options(), ",dir-caching_threshold=0,readahead-level=0,rvp,file-dirty-data-hwm=2048"
                         ",osd-timestamp-bypass=DISABLED,syscall-timeout=5,tile-size=65536,byte-locking=0,user_opt");
}

TEST_F(SuperOps, StatfsBeforeTheFirstReportShowsTheMountsInitialSpace)
{
    // A bare mount point has no lock yet, and statfs takes this one; the test therefore sets it up
    // and destroys it itself.
    ASSERT_EQ(orv_spinlock_init(&mp->statfs_spinlock), ORV_OK);
    /* Figures younger than the fresh interval are used as they are. */
    mp->statfs_total = mp->statfs_available = ORV_KERNEL_FS_CLIENT_SUPER_STATFS_INITIAL;
    mp->statfs_renew_two_thirds = 1000;
    mp->statfs_renew_window = 1000;
    // With the last refresh set to now and both intervals at 1000, the figures count as fresh, and
    // statfs answers without asking a realm, which this mount point does not have.
    orv_sys_gettime(&mp->statfs_last_refresh);
    struct dentry d {};
    d.d_sb = &sb;
    struct kstatfs st {};
    ASSERT_EQ(orv_kernel_fs_client_super_statfs(&d, &st), 0);
    EXPECT_EQ(st.f_type, 0xAAD7AAEAL);
    EXPECT_EQ(st.f_bsize, 16384);
    EXPECT_EQ(st.f_blocks, 1u);
    EXPECT_EQ(st.f_bfree, 1u);
    EXPECT_EQ(st.f_namelen, 255);
    orv_spinlock_destroy(&mp->statfs_spinlock);
    /* Without a mount point. */
    sb.s_fs_info = nullptr;
    EXPECT_EQ(orv_kernel_fs_client_super_statfs(&d, &st), -EINVAL);
}

TEST_F(SuperOps, AForcedUnmountStampsTheMount)
{
    // The stamp is compared with the same monotonic clock, seconds first and nanoseconds only when
    // the seconds are equal. Equality is accepted, as the clock may not have moved between the two
    // readings.
    orv_timespec_t before;
    orv_gettime_mono(&before);
    orv_kernel_fs_client_super_unmount_begin(&sb);
    EXPECT_TRUE(
        mp->force_umount_timestamp.ts_sec > before.ts_sec ||
        (mp->force_umount_timestamp.ts_sec == before.ts_sec && mp->force_umount_timestamp.ts_nsec >= before.ts_nsec));
}

} // namespace
