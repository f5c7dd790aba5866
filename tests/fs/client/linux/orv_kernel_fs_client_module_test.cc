/* Module load and unload: the backing device, the type "orvfs", the SysRq
 * key, /proc/fs/orvfs and the twenty layers with their rollback; and the
 * /proc entries' reads and writes through the system calls. */
#include <string>
#include <vector>

#include "common/orv_getopt_auto.h"
#include "common/orv_trace.h"
#include "common/orv_trace_format.h"
#include "common/orv_version.h"
#include "fs/client/linux/orv_kernel_fs_client_module.h"
#include "tests/common/linux/orv_linux_test_util.h"
#include "tests/sim/kernel/orv_sim_vfs_test_util.h"
#include "tests/support/orv_test_log.h"

namespace orv_kernel_fs_client_module_test {

/* Calls of the layers, in order: "+k" an init, "-k" a shutdown. */
std::vector<std::string> calls;
// Counted from 1 like the names in calls, so 0 lets the layers all start.
int failing_layer = 0;
// The table as it was before wrapping. The wrappers call through it and TearDown copies it back.
orv_kernel_fs_client_layer_t real[ORV_KERNEL_FS_CLIENT_LAYERS];

// The call is recorded before the failure is decided, so a failing layer still shows as "+k". Its
// real init is not run then, and there is nothing of that layer to undo.
template <int K> orv_status_t init_k(void)
{
    calls.push_back("+" + std::to_string(K));
    if (K == failing_layer)
        return ORV_E_NOMEM;
    return real[K - 1].init();
}
template <int K> void shutdown_k(void)
{
    calls.push_back("-" + std::to_string(K));
    real[K - 1].shutdown();
}
// The table's functions take no argument that could name the layer, so the number is compiled into
// a separate pair for each slot: slot 0 gets init_k<1>. The names are read from real, which must
// be filled beforehand.
template <int... K> void wrap(std::integer_sequence<int, K...>)
{
    ((orv_kernel_fs_client_layers[K] = {real[K].name, init_k<K + 1>, shutdown_k<K + 1>}), ...);
}

// Wraps the layer table around each test and checks after it that the module left nothing
// registered. A test that loads the module must therefore unload it before it ends.
class ModuleFrame : public KernelLayer {
protected:
    vfs_user_mem um;

    void SetUp() override
    {
        struct path root;
        orv_sim_vfs_root(&root); /* /proc */
        path_put(&root);
        // Saved before wrap replaces the entries; the other way round, the wrappers would call
        // themselves without end.
        for (int i = 0; i < ORV_KERNEL_FS_CLIENT_LAYERS; i++)
            real[i] = orv_kernel_fs_client_layers[i];
        wrap(std::make_integer_sequence<int, ORV_KERNEL_FS_CLIENT_LAYERS>());
        calls.clear();
        failing_layer = 0;
        bdi_readahead = 1048576;
        // Called for its side effect: taking the list of removed names empties it, so a test sees
        // no removals from before.
        orv_sim_proc_removed();
    }
    void TearDown() override
    {
        for (int i = 0; i < ORV_KERNEL_FS_CLIENT_LAYERS; i++)
            orv_kernel_fs_client_layers[i] = real[i];
        EXPECT_TRUE(nothing_left());
        KernelLayer::TearDown();
    }
    static bool logged(const orv_test_log_capture &cap, const std::string &text) { return cap.syslog_has(text); }
    // Counts log entries that contain the text, so two matches within one entry count once.
    static int times_logged(const orv_test_log_capture &cap, const std::string &text)
    {
        int n = 0;
        for (const auto &e : cap.syslog())
            n += e.text.find(text) != std::string::npos;
        return n;
    }
    static bool type_registered()
    {
        struct file_system_type *t = get_fs_type("orvfs");
        // The lookup takes a reference on the type, which must be given back or the test itself
        // would keep it in use.
        if (t != nullptr)
            put_filesystem(t);
        return t != nullptr;
    }
    // Covers the file system type, the backing device, the /proc directory, the SysRq key and
    // option handler slot 4. It holds before a load, after a failed one and after an unload.
    static bool nothing_left()
    {
        return !type_registered() && !orv_sim_bdi_registered("orvfs") && !orv_sim_proc_exists("fs/orvfs") &&
               orv_sim_sysrq_op('a') == nullptr && orv_kernel_fs_client_backing_dev_info == nullptr &&
               orv_getopt_auto_handlers[4] == nullptr;
    }
    std::string read_file(const std::string &path, long *rc = nullptr)
    {
        // Reuses the user memory from the start, so pointers taken from um before this call must
        // not be used after it.
        um.reset();
        long fd = sys_open(um.str(path), O_RDONLY, 0);
        // rc receives the open's error if that fails, and otherwise the read's own result, so a
        // caller can tell an empty file from a refused one.
        if (rc != nullptr)
            *rc = fd;
        if (fd < 0)
            return "";
        char *buf = um.alloc(8192);
        // One read of at most 8192 bytes; longer contents are cut there.
        long n = sys_read((unsigned)fd, buf, 8192);
        sys_close((unsigned)fd);
        if (rc != nullptr)
            *rc = n;
        // Built with the length because a trace dump is binary and may contain zero bytes.
        return n > 0 ? std::string(buf, (size_t)n) : "";
    }
    long write_trigger(const std::string &bytes, const char *user = nullptr)
    {
        um.reset();
        long fd = sys_open(um.str("/proc/fs/orvfs/trigger"), O_WRONLY, 0);
        if (fd < 0)
            return fd;
        // A given user address replaces the buffer, but the length still comes from bytes. That
        // lets a test pass a bad pointer with a non-zero count.
        const char *buf = user != nullptr ? user : um.str(bytes);
        long n = sys_write((unsigned)fd, buf, bytes.size());
        sys_close((unsigned)fd);
        return n;
    }
};

TEST_F(ModuleFrame, LoadMakesEverythingAndUnloadTakesItAway)
{
    struct {
        long readahead;
        // Bytes are turned into whole pages, rounding down: 5000 / 4096 gives 1 and 1048576 / 4096
        // gives 256.
        unsigned long pages;
    } rows[] = {{0, 0}, {5000, 1}, {1048576, 256}};
    // Loading three times in a row also shows that an unload leaves the module fit to be loaded
    // again.
    for (auto &r : rows) {
        bdi_readahead = r.readahead;
        calls.clear();
        ASSERT_EQ(init_module(), 0);
        EXPECT_EQ(orv_kernel_fs_client_backing_dev_info->ra_pages, r.pages) << r.readahead;
        EXPECT_TRUE(orv_sim_bdi_registered("orvfs"));
        EXPECT_TRUE(type_registered());
        EXPECT_EQ(orv_sim_sysrq_op('a'), &orv_kernel_fs_client_sysrq_op);
        EXPECT_EQ(orv_kernel_fs_client_sysrq_enabled, 1);
        EXPECT_NE(orv_getopt_auto_handlers[4], nullptr);
        EXPECT_NE(read_file("/proc/devices").find(" orvinta\n"), std::string::npos);
        EXPECT_EQ(calls.size(), 20u);
        EXPECT_EQ(calls.front(), "+1");
        EXPECT_EQ(calls.back(), "+20");
        calls.clear();
        cleanup_module();
        ASSERT_EQ(calls.size(), 20u);
        // Layers stop in the reverse of their starting order, so a layer is still running while
        // those started after it shut down.
        EXPECT_EQ(calls.front(), "-20");
        EXPECT_EQ(calls.back(), "-1");
        EXPECT_EQ(read_file("/proc/devices").find(" orvinta\n"), std::string::npos);
        EXPECT_TRUE(nothing_left());
        EXPECT_EQ(orv_kernel_fs_client_sysrq_enabled, 0);
    }
}

TEST_F(ModuleFrame, EarlyFailuresLogAndReturnTheKernelsCode)
{
    {
        orv_test_log_capture cap;
        // The setting is used up by one call: the next block gets past this step without resetting
        // it.
        orv_sim_mm.bdi_init_fail = -ENOMEM;
        EXPECT_EQ(init_module(), -ENOMEM);
        EXPECT_TRUE(logged(cap, "orvfs_client error: could not initialize backing dev info (return code: -12)\n"));
        EXPECT_TRUE(nothing_left());
    }
    {
        orv_test_log_capture cap;
        orv_sim_mm.bdi_register_fail = -EINVAL;
        EXPECT_EQ(init_module(), -EINVAL);
        EXPECT_TRUE(logged(cap, "orvfs_client error: could not register backing dev info (return code: -22)\n"));
        EXPECT_TRUE(nothing_left());
    }
    {
        orv_test_log_capture cap;
        struct file_system_type squatter = {};
        // Holding the name first makes the module's own registration fail with -EBUSY, after the
        // backing device has been set up and must be undone.
        squatter.name = "orvfs";
        ASSERT_EQ(register_filesystem(&squatter), 0);
        EXPECT_EQ(init_module(), -EBUSY);
        EXPECT_TRUE(logged(cap, "orvfs_client error: could not register file system (return code: -16)\n"));
        // Has to come before the check below, which looks the type up by name and would find this
        // one.
        EXPECT_EQ(unregister_filesystem(&squatter), 0);
        EXPECT_TRUE(nothing_left());
    }
    EXPECT_TRUE(calls.empty()); /* no layer was started */
}

TEST_F(ModuleFrame, AFailingLayerRollsBackTheOnesBeforeIt)
{
    for (int k = 1; k <= ORV_KERNEL_FS_CLIENT_LAYERS; k++) {
        failing_layer = k;
        calls.clear();
        EXPECT_EQ(init_module(), -ENOMEM) << k;
        std::vector<std::string> want;
        for (int i = 1; i <= k; i++)
            want.push_back("+" + std::to_string(i));
        // The failing layer is not shut down, just those before it. For k = 3 the calls are +1 +2
        // +3 -2 -1.
        for (int i = k - 1; i >= 1; i--)
            want.push_back("-" + std::to_string(i));
        EXPECT_EQ(calls, want) << k;
        EXPECT_TRUE(nothing_left()) << k;
    }
    /* the common module's own failure goes through the errno table */
    failing_layer = 0;
    // Here the real init of layer 1 fails, not the wrapper, so its status has to be translated
    // back to the kernel's -EBUSY.
    orv_sim_chrdev_fail(-EBUSY);
    EXPECT_EQ(init_module(), -EBUSY);
    orv_sim_chrdev_fail(0);
    // The list still holds the last round of the loop, which ended in "-1". Ending in "+1" shows
    // that nothing was shut down after the failure.
    EXPECT_EQ(calls.back(), "+1");
}

TEST_F(ModuleFrame, ATakenSysrqKeyOnlyWarns)
{
    struct sysrq_key_op other = {};
    // The key belongs to someone else before the load, which must still succeed without it.
    ASSERT_EQ(register_sysrq_key('a', &other), 0);
    orv_test_log_capture cap;
    ASSERT_EQ(init_module(), 0);
    EXPECT_EQ(times_logged(cap, "orvfs_client warning: Failed to register OrvFs SysRq key \"a\" \n"), 1);
    // The flag records that the key is not the module's, and the unload must then leave it alone:
    // no failure to unregister is logged below.
    EXPECT_EQ(orv_kernel_fs_client_sysrq_enabled, 0);
    cleanup_module();
    EXPECT_EQ(orv_sim_sysrq_op('a'), &other); /* left to its owner */
    EXPECT_FALSE(logged(cap, "Failed to unregister"));
    EXPECT_EQ(unregister_sysrq_key('a', &other), 0);
}

TEST_F(ModuleFrame, UnloadRemovesEveryProcNameAndGoesOnPastErrors)
{
    orv_test_log_capture cap;
    // A load without its /proc entries still succeeds, with warnings.
    orv_sim_proc_fail("fs/orvfs");
    ASSERT_EQ(init_module(), 0);
    EXPECT_TRUE(logged(cap, "fs_client_proc: Unable to create Proc Entry(proc interface unavailable)\n"));
    EXPECT_TRUE(logged(cap, "orvfs_client warning: could not register proc interfaces"));
    EXPECT_FALSE(orv_sim_proc_exists("fs/orvfs"));
    // Empties the list, so that what is compared below comes from the unload.
    orv_sim_proc_removed();
    /* the type gone already: unload logs the failure and goes on */
    ASSERT_EQ(unregister_filesystem(&orv_kernel_fs_client__fs_type), 0);
    cleanup_module();
    // The entries go before the directory that holds them. Their removal is asked for even though
    // their creation failed.
    std::vector<std::string> want = {"fs/orvfs/info", "fs/orvfs/tracebuf", "fs/orvfs/trigger", "fs/orvfs"};
    EXPECT_EQ(orv_sim_proc_removed(), want);
    EXPECT_TRUE(logged(cap, "orvfs_client error: could not unregister file system (return code: -22)\n"));
    // The backing device is gone too, so the error about the type did not end the unload early.
    EXPECT_FALSE(orv_sim_bdi_registered("orvfs"));
}

TEST_F(ModuleFrame, SysrqAndTriggerCommands)
{
    ASSERT_EQ(init_module(), 0);
    // The first byte selects the command: "oR" runs o and neither dumps the operations for R nor
    // complains about it. The word "help" is recognised as a whole.
    struct {
        std::string bytes;
        std::vector<std::string> seen, unseen;
    } rows[] = {
        {"r", {"proc/fs/orvfs: Invalid trigger option - 'r', use '?' or \"help\" for usage \n"}, {}},
        {"help", {"proc/fs/orvfs usage:\n i - OrvFS pending iscsi commands\n o - OrvFS opstats\n R - in-flight "
                  "OrvFS operations\n"},
         {}},
        {"R", {"OrvFS Client Inflight Operations", "\nNo OrvFS client inflight packed args available\n"}, {}},
        {"oR", {}, {"OrvFS Client Inflight Operations", "Invalid trigger"}},
    };
    for (auto &r : rows) {
        orv_test_log_capture cap;
        // The full length is reported as written even for an unknown option, which shows up in the
        // log alone.
        EXPECT_EQ(write_trigger(r.bytes), (long)r.bytes.size()) << r.bytes;
        for (auto &s : r.seen)
            EXPECT_TRUE(logged(cap, s)) << r.bytes << (cap.syslog().empty() ? "" : cap.syslog()[0].text);
        for (auto &s : r.unseen)
            EXPECT_FALSE(logged(cap, s)) << r.bytes;
    }
    {
        orv_test_log_capture cap;
        EXPECT_EQ(write_trigger(""), 0);
        EXPECT_TRUE(cap.syslog().empty());
        // With a length of 1 the byte has to be fetched from an address that is not mapped, hence
        // -EFAULT. The empty write above has nothing to fetch and returns 0.
        EXPECT_EQ(write_trigger("x", (const char *)0x10), -EFAULT);
    }
    {
        orv_test_log_capture cap;
        // The key gives the in-flight dump of the R command, and the fm state is checked here as
        // well.
        EXPECT_TRUE(orv_sim_sysrq_trigger('a'));
        EXPECT_TRUE(logged(cap, "OrvFS Client Inflight Operations"));
        EXPECT_TRUE(logged(cap, "\nNo OrvFS client inflight fm state available\n"));
    }
    cleanup_module();
}

TEST_F(ModuleFrame, InfoAndTracebuf)
{
    ASSERT_EQ(init_module(), 0);
    EXPECT_EQ(read_file("/proc/fs/orvfs/info"), std::string("\nOrvFS Version - ") + orv_version_bytes + "\n");
    um.reset();
    auto *st = (struct stat *)um.alloc(sizeof(struct stat));
    ASSERT_EQ(sys_newstat(um.str("/proc/fs/orvfs/tracebuf"), st), 0);
    // The mask strips the file type bits. The trace may be read and the trigger written by the
    // owner alone.
    EXPECT_EQ(st->st_mode & 07777, 0400u);
    ASSERT_EQ(sys_newstat(um.str("/proc/fs/orvfs/trigger"), st), 0);
    EXPECT_EQ(st->st_mode & 07777, 0200u);

    ASSERT_EQ(orv_trace_init(), ORV_OK); /* trace 1 */
    long rc = 0;
    std::string first = read_file("/proc/fs/orvfs/tracebuf", &rc);
    EXPECT_GT(rc, 0);
    std::string second = read_file("/proc/fs/orvfs/tracebuf", &rc);
    EXPECT_GT(rc, 0);
    // The shorter of the two reads bounds the comparison, as the trace data behind the header may
    // differ between them.
    size_t head = std::min<size_t>(16, std::min(first.size(), second.size()));
    EXPECT_EQ(first.substr(0, head), second.substr(0, head)); /* each read starts with a dump header */

    unsigned long long caps = current->cred.cap_effective;
    // The file mode would still admit this task, so the refusal comes from the missing capability.
    // The old set is put back below because the task goes on to unload the module.
    current->cred.cap_effective &= ~(1ull << CAP_SYS_RAWIO);
    read_file("/proc/fs/orvfs/tracebuf", &rc);
    EXPECT_EQ(rc, -EPERM);
    current->cred.cap_effective = caps;
    orv_trace_shutdown();
    cleanup_module();
}

/* A read of a trace that lost records warns once and still hands over
 * what it collected (dump headers first); a trace that cannot be collected
 * this way (a spill buffer: 7) gives EINVAL. */
TEST_F(ModuleFrame, TracebufOverflowWarnsAndASpillBufferGivesEinval)
{
    ASSERT_EQ(init_module(), 0);
    ASSERT_EQ(orv_trace_init(), ORV_OK);
    /* Trace 1 as a 100-byte ring that three 40-byte records overflow. */
    ASSERT_EQ(orv_trace_destroy(1), ORV_OK);
    orv_trace_params_t p;
    memset(&p, 0, sizeof(p));
    p.trace_id = 1;
    p.size_in_bytes = 100;
    // Three records of 40 bytes make 120, more than the 100 the ring holds, so wrapping overwrites
    // older data and the trace counts as having lost records.
    p.wrap_when_full = ORV_TRUE;
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    for (int i = 0; i < 3; i++) {
        std::vector<orv_uint8_t> rec(40, (orv_uint8_t)i);
        orv_trace_rec_header_t h;
        // The header is copied over the front of the record; the remaining bytes keep the value i.
        memset(&h, 0, sizeof(h));
        h.event_code = orv_trace_event_code(ORV_TRACE_CODE_FILEIO_OP, 0, 1);
        memcpy(rec.data(), &h, sizeof(h));
        (void)orv_trace_insert(1, rec.data(), (orv_uint32_t)rec.size());
    }
    const std::string warning = "fs_client_proc: trace buffer has overflowed (some trace events may be missing)\n";
    long rc = 0;
    {
        orv_test_log_capture cap;
        read_file("/proc/fs/orvfs/tracebuf", &rc);
        // The ring can supply at most 100 bytes, so a larger result proves that the dump headers
        // were handed over too.
        EXPECT_GT(rc, 100) << "the headers and the ring's bytes";
        EXPECT_EQ(times_logged(cap, warning), 1);
    }
    {
        orv_test_log_capture cap;
        read_file("/proc/fs/orvfs/tracebuf", &rc);
        EXPECT_GT(rc, 0);
        // The loss was reported by the first read. A second read with no insert in between must
        // not repeat it.
        EXPECT_EQ(times_logged(cap, warning), 0) << "nothing lost since";
    }

    /* The collection refuses a spill buffer with 7. */
    orv_trace_lock();
    // Changes the live trace's parameters in place, which is why the trace lock is held around the
    // lookup and the store.
    orv_trace_ht_find(1, ORV_FALSE)->params.spill_when_full = ORV_TRUE;
    orv_trace_unlock();
    read_file("/proc/fs/orvfs/tracebuf", &rc);
    EXPECT_EQ(rc, -EINVAL);
    orv_trace_lock();
    // Put back before the shutdown, so the trace is torn down with the setting it was created
    // with.
    orv_trace_ht_find(1, ORV_FALSE)->params.spill_when_full = ORV_FALSE;
    orv_trace_unlock();
    orv_trace_shutdown();
    cleanup_module();
}

TEST_F(ModuleFrame, RpcLayerOwnsOptionGroupFour)
{
    // The module is not loaded here, so the handler in slot 4 can have come from this layer alone,
    // and its shutdown must clear the slot again.
    ASSERT_EQ(orv_kernel_rpc_init(), ORV_OK);
    EXPECT_NE(orv_getopt_auto_handlers[4], nullptr);
    orv_kernel_rpc_shutdown();
    EXPECT_EQ(orv_getopt_auto_handlers[4], nullptr);
}

} // namespace orv_kernel_fs_client_module_test
