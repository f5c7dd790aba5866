/* The pseudo-device: the ioctl rule, the sub-device manager, the trace
 * sub-device 'x' and the user copies under them, with argument records and
 * destinations in the stand-in's user memory. */
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_kernel_kmod.h"
#include "common/orv_kernel_trace.h"
#include "common/orv_sys_copyinout.h"
#include "common/orv_trace_internal.h"
#include "tests/common/linux/orv_linux_test_util.h"
#include "tests/common/orv_trace_test_util.h"
#include "tests/support/orv_test_log.h"

namespace orv_linux_kernel_pdev_test {

using namespace orv_test_trace;

long pd_ioctl(orv_uint32_t command, const void *arg)
{
    return orv_linux_kernel_pd_ioctl(nullptr, command, (unsigned long)arg);
}

bool logged(const orv_test_log_capture &cap, const std::string &text)
{
    for (const auto &e : cap.syslog())
        if (e.text.find(text) != std::string::npos)
            return true;
    return false;
}

/* User memory for one test. */
struct user_mem {
    explicit user_mem(size_t n) : p((orv_uint8_t *)orv_sim_user_map(n)), size(n) {}
    ~user_mem()
    {
        if (p != nullptr)
            orv_sim_user_unmap(p);
    }
    orv_uint8_t *p;
    size_t size;
};

/* A sub-device that shows what the ioctl rule handed it. */
struct probe {
    bool called = false;
    bool got_null = false;
    orv_uint32_t word_in = 99;
    std::vector<orv_uint8_t> seen;
    orv_status_t answer = ORV_OK;
    void *unmap_during_call = nullptr;

    static orv_status_t handler(void *user_data, orv_uint32_t command, void *record, orv_uint32_t *word)
    {
        auto *p = (probe *)user_data;
        p->called = true;
        p->word_in = *word;
        p->got_null = record == nullptr;
        if (record != nullptr) {
            auto *b = (orv_uint8_t *)record;
            p->seen.assign(b, b + orv_kernel_pdev_cmd_size(command));
            memset(record, 0xEE, orv_kernel_pdev_cmd_size(command));
        }
        if (p->unmap_during_call != nullptr)
            orv_sim_user_unmap(p->unmap_during_call);
        return p->answer;
    }
};

class PseudoDevice : public Fixture {
protected:
    /* Members: a registered record must outlive its registration, which
     * TearDown ends. */
    probe pr;
    orv_kernel_pdev_subdev_t probe_sub = {'T', "probe", &pr, probe::handler, 0, ORV_FALSE};
    probe other_pr;
    orv_kernel_pdev_subdev_t again = {'x', "second", &other_pr, probe::handler, 0, ORV_FALSE};
    orv_kernel_pdev_subdev_t big = {200, "big", &other_pr, probe::handler, 0, ORV_FALSE};

    void SetUp() override
    {
        Fixture::SetUp();
        ASSERT_EQ(orv_kernel_pdev_init(), ORV_OK);
        ASSERT_EQ(orv_kernel_trace_ioctl_init(), ORV_OK);
    }
    void TearDown() override
    {
        orv_kernel_pdev_shutdown(); /* unregisters 'x' and any probe */
        Fixture::TearDown();
    }

    /* A collect record in user memory. */
    static void fill_collect(orv_uint8_t *rec, orv_uint32_t id, orv_uint32_t flags, const void *dest,
                             orv_uint32_t len)
    {
        orv_kernel_trace_collect_t r = {id, flags, (orv_uint64_t)(uintptr_t)dest, len, 0x55555555u, 0x55555555u,
                                        0x55555555};
        memcpy(rec, &r, sizeof(r));
    }
    static orv_kernel_trace_collect_t read_collect(const orv_uint8_t *rec)
    {
        orv_kernel_trace_collect_t r;
        memcpy(&r, rec, sizeof(r));
        return r;
    }
    static void put(orv_uint32_t id, const std::vector<orv_uint8_t> &rec)
    {
        std::vector<orv_uint8_t> copy = rec;
        ASSERT_EQ(orv_trace_insert(id, copy.data(), (orv_uint32_t)copy.size()), ORV_OK);
    }
    static orv_uint32_t active_calls(orv_uint8_t ident)
    {
        orv_sys_mutex_lock(&orv_kernel_subdevs_lock);
        orv_kernel_pdev_subdev_t *s = orv_kernel_pdev_subdevs[ident];
        orv_uint32_t n = s != nullptr ? s->active : 0;
        orv_sys_mutex_unlock(&orv_kernel_subdevs_lock);
        return n;
    }
};

TEST_F(PseudoDevice, BothDirectionsAreAlwaysCopied)
{
    ASSERT_EQ(orv_kernel_pdev_register(&probe_sub), ORV_OK);
    struct row {
        orv_uint32_t command;
        orv_status_t answer;
        long want;
        bool reaches_handler, copies;
    };
    const row rows[] = {
        {0x80045401, ORV_OK, 0, true, true},           /* read bit only: copied in as well */
        {0x40045402, ORV_OK, 0, true, true},           /* write bit only: copied back as well */
        {0xC0045403, ORV_E_INVAL, -EINVAL, true, true}, /* a failed handler's record is still copied back */
        {0xC0045404, ORV_E_NOT_INITTED, -EIO, true, true},
        {0x00045405, ORV_OK, 0, true, false},  /* no direction bits: no buffer at all */
        {0xC0005406, ORV_OK, -ENOMEM, false, false}, /* a direction bit and size 0: no buffer can be made */
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.command);
        user_mem rec(4);
        memcpy(rec.p, "\x01\x02\x03\x04", 4);
        pr = probe();
        pr.answer = r.answer;
        EXPECT_EQ(pd_ioctl(r.command, rec.p), r.want);
        EXPECT_EQ(pr.called, r.reaches_handler);
        if (!r.reaches_handler)
            continue;
        EXPECT_EQ(pr.word_in, 0u);
        EXPECT_EQ(pr.got_null, !r.copies);
        if (r.copies) {
            EXPECT_EQ(pr.seen, (std::vector<orv_uint8_t>{1, 2, 3, 4}));
            EXPECT_EQ(memcmp(rec.p, "\xEE\xEE\xEE\xEE", 4), 0);
        } else {
            EXPECT_EQ(memcmp(rec.p, "\x01\x02\x03\x04", 4), 0);
        }
    }
}

/* The device as a program reaches it: a node of the registered major in
 * "/dev", opened and asked through ioctl, answers as the handler called
 * directly does, and holds the module while open. */
TEST_F(PseudoDevice, AnIoctlOnDevOrvintaAnswersAsTheHandlerDoes)
{
    ASSERT_EQ(orv_kernel_pdev_register(&probe_sub), ORV_OK);
    int major = register_chrdev(0, orv_linux_kernel_pd_name, &orv_linux_kernel_pd_fops);
    ASSERT_GT(major, 0);
    user_mem names(64);
    strcpy((char *)names.p, "/dev/orvinta");
    const char *node = (const char *)names.p;
    sys_unlink(node);
    ASSERT_EQ(sys_mknod(node, S_IFCHR | 0600, new_encode_dev(MKDEV(major, 0))), 0);
    int refs = module_refcount(THIS_MODULE);
    long fd = sys_open(node, O_RDWR, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(module_refcount(THIS_MODULE), refs + 1);
    const struct {
        orv_uint32_t command;
        orv_status_t answer;
    } rows[] = {
        {0xC0045401, ORV_OK}, {0xC0045403, ORV_E_INVAL}, {0x00045405, ORV_OK}, {0xC0208801, ORV_OK},
        {0xC0005406, ORV_OK},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.command);
        user_mem through_node(4), direct(4);
        memcpy(through_node.p, "\x01\x02\x03\x04", 4);
        memcpy(direct.p, "\x01\x02\x03\x04", 4);
        pr = probe();
        pr.answer = r.answer;
        long want = pd_ioctl(r.command, direct.p);
        bool called = pr.called;
        pr = probe();
        pr.answer = r.answer;
        EXPECT_EQ(sys_ioctl((unsigned)fd, r.command, (unsigned long)through_node.p), want);
        EXPECT_EQ(pr.called, called);
        EXPECT_EQ(memcmp(through_node.p, direct.p, 4), 0);
    }
    EXPECT_EQ(sys_close((unsigned)fd), 0);
    EXPECT_EQ(module_refcount(THIS_MODULE), refs);
    EXPECT_EQ(sys_unlink(node), 0);
    unregister_chrdev((unsigned)major, orv_linux_kernel_pd_name);
    /* a node whose major nobody holds opens nothing */
    ASSERT_EQ(sys_mknod(node, S_IFCHR | 0600, new_encode_dev(MKDEV(major, 0))), 0);
    EXPECT_EQ(sys_open(node, O_RDWR, 0), -ENXIO);
    EXPECT_EQ(sys_unlink(node), 0);
}

TEST_F(PseudoDevice, CommandsNoSubDeviceTakes)
{
    user_mem rec(32);
    const struct {
        orv_uint32_t command;
        long want;
    } rows[] = {
        {0xC0208801, -ENOPKG}, /* ident byte 0x88: bit 15 set, no slot consulted */
        {0xC0207901, -ENOPKG}, /* 'y': nobody registered */
        {0x00207801, -EINVAL}, /* 'x' without direction bits: the handler gets null and answers 19 */
        {0xC0207803, -EINVAL}, /* 'x', number 3 */
    };
    for (const auto &r : rows)
        EXPECT_EQ(pd_ioctl(r.command, rec.p), r.want) << std::hex << r.command;
}

/* Whatever is wrong with the user range, the caller sees EFAULT: beyond
 * the address limit (1 from the copy) as well as a fault (14). */
TEST_F(PseudoDevice, BadUserRangesGiveEfault)
{
    ASSERT_EQ(orv_kernel_pdev_register(&probe_sub), ORV_OK);
    std::vector<orv_uint8_t> kernel_memory(32);
    const struct {
        const char *what;
        const void *arg;
    } rows[] = {
        {"ends beyond the address limit", (const void *)(TASK_SIZE_MAX - 16)},
        {"wraps around", (const void *)(~0ul - 8)},
        {"not mapped", kernel_memory.data()},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(pd_ioctl(0xC0205401, r.arg), -EFAULT) << r.what;
        EXPECT_FALSE(pr.called) << r.what;
    }
    /* A record that is gone when it is copied back. */
    auto *rec = orv_sim_user_map(32);
    pr.unmap_during_call = rec;
    EXPECT_EQ(pd_ioctl(0xC0205401, rec), -EFAULT);
    EXPECT_TRUE(pr.called);
}

TEST_F(PseudoDevice, RegistrationRefusesBadAndTakenIdents)
{
    orv_test_log_capture cap;
    EXPECT_EQ(orv_kernel_pdev_register(&again), ORV_E_BUSY);
    EXPECT_TRUE(logged(cap, "orv_kmod: attempt to reregister subdev 0x78\n"));
    EXPECT_EQ(orv_kernel_pdev_register(&big), ORV_E_INVAL);
    EXPECT_TRUE(logged(cap, "orv_kmod: attempt to register invalid subdev id 0xc8\n"));
    /* The first registration still answers. */
    user_mem rec(32);
    fill_collect(rec.p, 0, 0, nullptr, 0);
    EXPECT_EQ(pd_ioctl(ORV_KERNEL_TRACE_IOC_COLLECT, rec.p), 0);
    EXPECT_FALSE(other_pr.called);
    EXPECT_EQ(orv_kernel_pdev_subdevs[(orv_uint8_t)'x'], &orv_kernel_trace_subdev);
}

TEST_F(PseudoDevice, CollectReportsInTheRecord)
{
    user_mem rec(32), dest(4096);
    /* Unknown trace id 0: the ioctl succeeds, 9301 at offset 28. */
    fill_collect(rec.p, 0, 0, dest.p, 4096);
    EXPECT_EQ(pd_ioctl(ORV_KERNEL_TRACE_IOC_COLLECT, rec.p), 0);
    orv_int32_t at28;
    memcpy(&at28, rec.p + 28, 4);
    EXPECT_EQ(at28, (orv_int32_t)ORV_E_TRACE_ID_NOT_FOUND);

    orv_trace_params_t p = circular(40, 4096);
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    put(40, record(60, 1));
    put(40, record(60, 2));
    fill_collect(rec.p, 40, 0, dest.p, 4096);
    EXPECT_EQ(pd_ioctl(ORV_KERNEL_TRACE_IOC_COLLECT, rec.p), 0);
    orv_kernel_trace_collect_t r = read_collect(rec.p);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.bytes_returned, 120u);
    EXPECT_EQ(r.seqno, 0u);
    EXPECT_EQ(dest.p[59], 1);
    EXPECT_EQ(dest.p[119], 2);
    EXPECT_EQ(pd_ioctl(ORV_KERNEL_TRACE_IOC_COLLECT, rec.p), 0);
    r = read_collect(rec.p);
    EXPECT_EQ(r.bytes_returned, 0u);
    EXPECT_EQ(r.seqno, 1u);

    /* A cancel of an unknown id fails at the ioctl level. */
    user_mem cancel(4);
    orv_uint32_t unknown = 41;
    memcpy(cancel.p, &unknown, 4);
    EXPECT_EQ(pd_ioctl(ORV_KERNEL_TRACE_IOC_CANCEL, cancel.p), -EIO);

    /* With the trace layer stopped both commands give EIO and the record
     * keeps what the caller sent. */
    orv_trace_shutdown();
    fill_collect(rec.p, 40, 0, dest.p, 4096);
    EXPECT_EQ(pd_ioctl(ORV_KERNEL_TRACE_IOC_COLLECT, rec.p), -EIO);
    EXPECT_EQ(read_collect(rec.p).status, 0x55555555);
    EXPECT_EQ(pd_ioctl(ORV_KERNEL_TRACE_IOC_CANCEL, cancel.p), -EIO);
    ASSERT_EQ(orv_trace_init(), ORV_OK);
}

/* The collector writes the caller's destination through the user copy
 * (flag 4 is added whatever the caller sends); a destination that faults
 * answers 16 and loses nothing. */
TEST_F(PseudoDevice, ACollectThatCannotDeliverAnswers16AndKeepsTheData)
{
    orv_trace_params_t p = circular(42, 4096);
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    put(42, record(60, 7));
    put(42, record(60, 8));
    user_mem rec(32), small(40), dest(4096);
    orv_test_log_capture cap;
    const struct {
        const char *what;
        const void *dest;
        orv_uint32_t flags;
        const char *line;
    } bad[] = {
        {"faults part-way", small.p, 0, "trace: unable to copyout: ret=14\n"},
        {"dump header faults part-way", small.p, ORV_TRACE_COLLECT_FIRST, "trace: unable to copyout: ret=14\n"},
        {"beyond the address limit", (const void *)(TASK_SIZE_MAX - 64), 0, "trace: unable to copyout: ret=1\n"},
    };
    for (const auto &b : bad) {
        cap.clear();
        fill_collect(rec.p, 42, b.flags, b.dest, 4096);
        EXPECT_EQ(pd_ioctl(ORV_KERNEL_TRACE_IOC_COLLECT, rec.p), 0) << b.what;
        orv_kernel_trace_collect_t r = read_collect(rec.p);
        EXPECT_EQ(r.status, (orv_int32_t)ORV_E_BAD_ADDRESS) << b.what;
        EXPECT_EQ(r.bytes_returned, 0u) << b.what;
        EXPECT_TRUE(logged(cap, b.line)) << b.what;
    }
    fill_collect(rec.p, 42, 0, dest.p, 4096);
    EXPECT_EQ(pd_ioctl(ORV_KERNEL_TRACE_IOC_COLLECT, rec.p), 0);
    orv_kernel_trace_collect_t r = read_collect(rec.p);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.bytes_returned, 120u);
    EXPECT_EQ(dest.p[59], 7);
    EXPECT_EQ(dest.p[119], 8);
}

TEST_F(PseudoDevice, RemovalWaitsForABlockedCollectUntilACancelEndsIt)
{
    orv_trace_params_t p = circular(43, 4096);
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    user_mem rec(32), dest(4096);
    fill_collect(rec.p, 43, ORV_TRACE_COLLECT_WAIT, dest.p, 4096);
    orv_test_log_capture cap;
    std::atomic<long> collected{1};
    std::thread collector([&] { collected = pd_ioctl(ORV_KERNEL_TRACE_IOC_COLLECT, rec.p); });
    for (;;) {
        orv_trace_lock();
        orv_uint32_t waiters = orv_trace_ht_find(43, ORV_FALSE)->waiters;
        orv_trace_unlock();
        if (waiters == 1 && active_calls('x') == 1)
            break;
        std::this_thread::yield();
    }
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        orv_kernel_trace_ioctl_shutdown();
        removed = true;
    });
    while (!logged(cap, "orv_kmod: waiting for subdev 0x78 (\"ORVINTA kernel trace facility\")\n"))
        std::this_thread::yield();
    EXPECT_FALSE(removed.load());
    /* The slot is already empty: no new call starts. */
    user_mem other(32);
    fill_collect(other.p, 43, 0, dest.p, 4096);
    EXPECT_EQ(pd_ioctl(ORV_KERNEL_TRACE_IOC_COLLECT, other.p), -ENOPKG);

    ASSERT_EQ(orv_trace_cancel_collect(43), ORV_OK);
    collector.join();
    remover.join();
    EXPECT_EQ(collected.load(), 0);
    EXPECT_EQ(read_collect(rec.p).status, (orv_int32_t)ORV_E_TRACE_COLLECT_INTERRUPTED);
    EXPECT_TRUE(logged(cap, "orv_kmod: done quiescing subdev 0x78 (\"ORVINTA kernel trace facility\")\n"));
}

/* Calls racing removal: once unregister has returned no handler of that
 * registration runs, and every call either ran it or got ENOPKG. */
struct racing_subdev {
    std::atomic<int> open{0}; /* 1 while registered or a call may be inside */
    std::atomic<long> stray{0}, ran{0};
    static orv_status_t handler(void *user_data, orv_uint32_t, void *, orv_uint32_t *)
    {
        auto *r = (racing_subdev *)user_data;
        if (r->open.load() == 0)
            r->stray++;
        r->ran++;
        return ORV_OK;
    }
};

TEST_F(PseudoDevice, StressCallsRacingRemoval)
{
    racing_subdev r;
    orv_kernel_pdev_subdev_t sub = {'R', "racing", &r, racing_subdev::handler, 0, ORV_FALSE};
    std::atomic<bool> stop{false};
    std::atomic<long> refused{0}, other{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; i++)
        callers.emplace_back([&] {
            user_mem rec(8);
            while (!stop.load()) {
                long rc = pd_ioctl(0xC0085201, rec.p);
                if (rc == -ENOPKG)
                    refused++;
                else if (rc != 0)
                    other++;
            }
        });
    for (int round = 0; round < 200; round++) {
        r.open = 1;
        ASSERT_EQ(orv_kernel_pdev_register(&sub), ORV_OK);
        while (r.ran.load() < round)
            std::this_thread::yield();
        orv_kernel_pdev_unregister('R');
        r.open = 0;
    }
    /* Unregistered now: the callers' next calls are refused, however late
     * a loaded machine runs them. */
    while (refused.load() == 0)
        std::this_thread::yield();
    stop = true;
    for (auto &t : callers)
        t.join();
    EXPECT_EQ(r.stray.load(), 0);
    EXPECT_EQ(other.load(), 0);
    EXPECT_GT(refused.load(), 0);
}

/* ---- the copy helpers on their own ---- */

using UserCopy = KernelLayer;

TEST_F(UserCopy, RangesAndFaults)
{
    user_mem m(64);
    std::vector<orv_uint8_t> kernel_memory(64, 0x5A);
    const struct {
        const char *what;
        uintptr_t user;
        orv_int32_t len;
        int want;
    } rows[] = {
        {"mapped", (uintptr_t)m.p, 64, 0},
        {"empty range at the limit", TASK_SIZE_MAX, 0, 0},
        {"runs past the mapping", (uintptr_t)m.p + 32, 64, ORV_SYS_COPY_FAULT},
        {"not mapped", (uintptr_t)kernel_memory.data(), 8, ORV_SYS_COPY_FAULT},
        {"ends beyond the limit", TASK_SIZE_MAX - 8, 16, ORV_SYS_COPY_BAD_RANGE},
        {"wraps around", ~(uintptr_t)0 - 8, 16, ORV_SYS_COPY_BAD_RANGE},
        {"negative length", (uintptr_t)m.p, -1, ORV_SYS_COPY_BAD_RANGE},
    };
    std::vector<orv_uint8_t> kbuf(64);
    for (const auto &r : rows) {
        EXPECT_EQ(orv_sys_copyin((const void *)r.user, kbuf.data(), r.len), r.want) << r.what;
        EXPECT_EQ(orv_sys_copyout(kbuf.data(), (void *)r.user, r.len), r.want) << r.what;
    }
    /* Under KERNEL_DS every address is the kernel's own. */
    mm_segment_t old = get_fs();
    set_fs(KERNEL_DS);
    EXPECT_EQ(orv_sys_copyin(kernel_memory.data(), kbuf.data(), 64), 0);
    set_fs(old);
    EXPECT_EQ(kbuf[63], 0x5A);
}

TEST_F(UserCopy, WireBuffers)
{
    user_mem m(16);
    memset(m.p, 0x11, 16);
    void *buf = (void *)1;
    EXPECT_EQ(orv_sys_remap_wire_buf(m.p, 0, ORV_SYS_WIRE_BUF_IN, &buf), ORV_SYS_COPY_NOMEM);
    EXPECT_EQ(buf, nullptr);
    /* No direction: zero-filled, the user address is not touched. */
    ASSERT_EQ(orv_sys_remap_wire_buf(nullptr, 16, 0, &buf), 0);
    EXPECT_EQ(((orv_uint8_t *)buf)[15], 0);
    EXPECT_EQ(orv_sys_unmap_wire_buf(nullptr, 16, 0, buf), 0);
    /* A failed copy in frees the buffer (the leak check watches). */
    EXPECT_EQ(orv_sys_remap_wire_buf(m.p + 8, 16, ORV_SYS_WIRE_BUF_OUT, &buf), ORV_SYS_COPY_FAULT);
    EXPECT_EQ(buf, nullptr);
    ASSERT_EQ(orv_sys_remap_wire_buf(m.p, 16, ORV_SYS_WIRE_BUF_OUT, &buf), 0);
    EXPECT_EQ(((orv_uint8_t *)buf)[15], 0x11);
    ((orv_uint8_t *)buf)[0] = 0x22;
    EXPECT_EQ(orv_sys_unmap_wire_buf(m.p, 16, ORV_SYS_WIRE_BUF_IN, buf), 0);
    EXPECT_EQ(m.p[0], 0x22);
}

} // namespace orv_linux_kernel_pdev_test
