/* Kernel sockets: free patterns that catch a record written after it was
 * freed, the event queues, the socket hash's functions and the TCP state
 * changes that raise an error event. */
#include <string.h>

#include <string>
#include <memory>
#include <vector>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "net/linux/orv_sock_linux_kernel.h"
#include "tests/common/linux/orv_linux_test_util.h"

namespace {

/* Failed assertions log and go on for the test's length. */
class KernelSock : public KernelLayer {
protected:
    void SetUp() override
    {
        saved_core_ = orv_assert_core_enabled;
        orv_assert_core_enabled = ORV_TRUE;
        orv_linux_kernel_panic_failed_asserts = 0;
        orv_sim_printk_clear();
    }
    void TearDown() override
    {
        orv_linux_kernel_panic_failed_asserts = 1;
        orv_assert_core_enabled = saved_core_;
        KernelLayer::TearDown();
    }
    orv_bool_t saved_core_ = ORV_FALSE;
};

/* The check goes a word at a time: a byte changed anywhere, at a word's
 * start, inside one or in the tail past the last whole word, still fails
 * it, and the check of an item at an odd address reads the same. */
TEST_F(KernelSock, AnItemWrittenAfterItsFreeFailsThePatternCheck)
{
    /* Not a whole number of words, its link word inside. */
    const orv_sock_linux_kernel_pattern_t odd = {21, 0xab, 8};
    for (const auto *p : {&orv_sock_linux_kernel_sock_pattern, &orv_sock_linux_kernel_altq_pattern,
                          &orv_sock_linux_kernel_vec_pattern, &odd}) {
        std::vector<orv_uint8_t> storage(p->size + 1);
        for (size_t shift : {0, 1}) {
            orv_uint8_t *item = storage.data() + shift;
            const size_t link_end = p->link_offset + sizeof(void *);
            const size_t at[] = {p->link_offset == 0 ? link_end : 0, link_end, link_end + 3, p->size / 2,
                                 p->size - 2, p->size - 1};
            for (size_t pos : at) {
                if (pos >= p->link_offset && pos < link_end)
                    continue;
                SCOPED_TRACE("size " + std::to_string(p->size) + ", byte " + std::to_string(pos) + ", shift " +
                             std::to_string(shift));
                ASSERT_EQ(orv_sock_linux_kernel_pattern_init(item, (void *)p), ORV_OK);
                /* The freelist's own link word is no fault. */
                memset(item + p->link_offset, 0x11, sizeof(void *));
                orv_sim_printk_clear();
                orv_sock_linux_kernel_pattern_check(item, p);
                EXPECT_EQ(orv_sim_printk_log(), "");
                /* A byte elsewhere is. */
                item[pos] = 0;
                orv_sock_linux_kernel_pattern_check(item, p);
                std::string log = orv_sim_printk_log();
                EXPECT_NE(log.find("p1:\n"), std::string::npos) << log;
                EXPECT_NE(log.find("p2:\n"), std::string::npos) << log;
                EXPECT_NE(log.find("(assert was 0)"), std::string::npos) << log;
            }
        }
    }
}

/* Items from a pattern-checked freelist come filled, and are filled again
 * on their way back. */
TEST_F(KernelSock, PatternFreelistsHandOutFilledItems)
{
    const orv_sock_linux_kernel_pattern_t *p = &orv_sock_linux_kernel_sock_pattern;
    orv_freelist_t *fl = nullptr;
    ASSERT_EQ(orv_freelist_create(2, p->size, 4, 2, ORV_MEM_POOL_ID__ORV_MAIN, orv_sock_linux_kernel_pattern_init,
                                  orv_sock_linux_kernel_pattern_clean, (void *)p, p->link_offset, &fl),
              ORV_OK);
    for (int round = 0; round < 3; round++) {
        auto *rec = (orv_uint8_t *)orv_sock_linux_kernel_pattern_get(fl, p);
        ASSERT_NE(rec, nullptr);
        for (size_t i = 0; i < p->size; i++)
            ASSERT_EQ(rec[i], ORV_SOCK_LK_SOCK_PATTERN) << i;
        memset(rec, 0, p->size);
        orv_sock_linux_kernel_pattern_put(fl, rec, p);
    }
    EXPECT_EQ(orv_sim_printk_log(), "");
    orv_freelist_destroy(fl);
}

TEST_F(KernelSock, QueuesKeepOrderAndHoldARecordOnce)
{
    orv_sock_linux_kernel_sock_t a, b;
    memset(&a, 0, sizeof(a));
    memset(&b, 0, sizeof(b));
    const orv_uint32_t len0 = orv_sock_junk.queue_len;
    orv_sock_linux_kernel_queue_insert_tail(ORV_SOCK_CB_READ, &a);
    orv_sock_linux_kernel_queue_insert_tail(ORV_SOCK_CB_READ, &a); /* already on it */
    orv_sock_linux_kernel_queue_insert_tail(ORV_SOCK_CB_READ, &b);
    orv_sock_linux_kernel_queue_insert_tail(ORV_SOCK_CB_WRITE, &a); /* another queue: its own link */
    EXPECT_EQ(orv_sock_junk.queue_len, len0 + 3);
    EXPECT_EQ(a.flags, ORV_SOCK_LK_ON_RQ | ORV_SOCK_LK_ON_WQ);

    spin_lock_bh(&orv_sock_junk.queue_lock);
    EXPECT_EQ(orv_sock_linux_kernel_queue_remove_head(ORV_SOCK_CB_READ), &a);
    EXPECT_EQ(orv_sock_linux_kernel_queue_remove_head(ORV_SOCK_CB_READ), &b);
    EXPECT_EQ(orv_sock_linux_kernel_queue_remove_head(ORV_SOCK_CB_READ), nullptr);
    EXPECT_EQ(orv_sock_linux_kernel_queue_remove_head(ORV_SOCK_CB_WRITE), &a);
    EXPECT_EQ(orv_sock_junk.queue_len, len0);
    EXPECT_EQ(orv_sock_junk.rq.tail, nullptr);
    spin_unlock_bh(&orv_sock_junk.queue_lock);
    EXPECT_EQ(a.r_next, nullptr);
    EXPECT_EQ(a.w_next, nullptr);

    /* A link that is not empty when the record is queued is a fault. */
    a.flags = 0;
    a.e_next = &b;
    orv_sock_linux_kernel_queue_insert_tail(ORV_SOCK_CB_ERROR, &a);
    EXPECT_NE(orv_sim_printk_log().find("elem->e_next == ((void *)0)"), std::string::npos);
    a.e_next = nullptr; /* the queue must not lead to b */
    spin_lock_bh(&orv_sock_junk.queue_lock);
    EXPECT_EQ(orv_sock_linux_kernel_queue_remove_head(ORV_SOCK_CB_ERROR), &a);
    EXPECT_EQ(orv_sock_junk.eq.head, nullptr);
    spin_unlock_bh(&orv_sock_junk.queue_lock);
}

/* The records' table keys on the record's address; a handle hashes to
 * its record's number, so that a map chained by it follows no address. */
TEST_F(KernelSock, TheHashKeysOnTheRecord)
{
    orv_sock_linux_kernel_sock_t rec;
    rec.seq = 42;
    orv_socket_t handle = (orv_socket_t)(uintptr_t)&rec, none = -1;
    EXPECT_EQ(orv_sock_kernel_hashfunc(&rec), (orv_uint32_t)((uintptr_t)&rec >> 3));
    EXPECT_EQ(orv_sock_linux_kernel_hashfunc_sock(&handle), 42u);
    EXPECT_EQ(orv_sock_linux_kernel_hashfunc_sock(&none), 0u);
    EXPECT_EQ(orv_sock_kernel_matchfunc(&rec, &rec), ORV_OK);
    EXPECT_EQ(orv_sock_kernel_matchfunc(&rec, &handle), ORV_E_HASH_NOT_ITEM);
}

TEST_F(KernelSock, TheListedStateChangesRaiseAnError)
{
    struct Case {
        orv_uint32_t prev, next;
        const char *name; /* null: not listed */
    };
    const Case cases[] = {
        {TCP_ESTABLISHED, TCP_CLOSE_WAIT, "EST -> CLOSE WAIT"},
        {TCP_ESTABLISHED, TCP_CLOSE, "EST -> CLOSE"},
        {0, TCP_CLOSE, "NULL -> CLOSE"},
        {TCP_SYN_SENT, TCP_CLOSE, "SYN SENT -> CLOSED"},
        {TCP_FIN_WAIT2, TCP_TIME_WAIT, "FIN WAIT 2 -> TIME WAIT"},
        {TCP_SYN_SENT, TCP_ESTABLISHED, nullptr},
        {TCP_ESTABLISHED, TCP_FIN_WAIT1, nullptr},
        {TCP_CLOSE_WAIT, TCP_CLOSE, nullptr},
    };
    for (const auto &c : cases) {
        const auto *row = orv_sock_linux_kernel_state_change_lookup(c.prev, c.next);
        if (c.name == nullptr) {
            EXPECT_EQ(row, nullptr) << c.prev << " -> " << c.next;
        } else {
            ASSERT_NE(row, nullptr) << c.name;
            EXPECT_STREQ(row->name, c.name);
        }
    }
    size_t rows = 0;
    while (orv_sock_linux_kernel_state_change_table[rows].valid)
        rows++;
    EXPECT_EQ(rows, 12u);
}

} // namespace

namespace {

TEST_F(KernelSock, KernelErrorsBecomeSocketStatuses)
{
    const struct {
        int err;
        orv_status_t st;
    } cases[] = {
        {0, ORV_OK},
        {-EINPROGRESS, ORV_E_IN_PROGRESS},
        {-EALREADY, ORV_E_SOCK_IS_CONNECTED},
        {-EISCONN, ORV_E_SOCK_IS_CONNECTED},
        {-EHOSTUNREACH, ORV_E_SOCK_NET_UNREACHABLE},
        {-ENETUNREACH, ORV_E_SOCK_NET_UNREACHABLE},
        {-ECONNREFUSED, ORV_E_SOCK_CONN_REFUSED},
        {-ETIMEDOUT, ORV_E_SOCK_TIMEOUT},
        {-ENOTCONN, ORV_E_SOCK_NOT_CONNECTED},
        {-ENOBUFS, ORV_E_NOMEM},
        {-ENFILE, ORV_E_NOMEM},
        {-ENOMEM, ORV_E_NOMEM},
        {-ECONNRESET, ORV_E_SOCK_CONN_RESET},
        {-EADDRNOTAVAIL, ORV_E_SOCK_ADDR_NOT_AVAIL},
        {-EADDRINUSE, ORV_E_SOCK_ADDR_IN_USE},
        {-EAFNOSUPPORT, ORV_E_SOCK_BAD_ADDR_FAMILY},
        {-EOPNOTSUPP, ORV_E_SOCK_OP_NOT_SUPPORTED},
        {-ESOCKTNOSUPPORT, ORV_E_NOT_SUPPORTED},
        {-EPROTONOSUPPORT, ORV_E_INVAL},
        {-EINVAL, ORV_E_INVAL},
        {-ENOPROTOOPT, ORV_E_SOCK_OPTION},
        {-ENOTSOCK, ORV_E_SOCK_BAD_SOCKET},
        {-EISDIR, ORV_E_SOCK_BAD_SOCKET},
        {-EBADF, ORV_E_SOCK_BAD_SOCKET},
        {-EPIPE, ORV_E_SOCK_BROKEN_PIPE},
        {-EMFILE, ORV_E_SOCK_TOO_MANY},
        {-EFAULT, ORV_E_SOCK_FAULT},
        {-EACCES, ORV_E_SOCK_PERMISSION},
        {-EPERM, ORV_E_SOCK_PERMISSION},
        {-EAGAIN, ORV_E_SOCK_WOULD_BLOCK},
        {-EINTR, ORV_E_SOCK_INTERRUPTED},
    };
    for (const auto &c : cases)
        EXPECT_EQ(orv_sock_err_linux_kernel_to_orv(c.err), c.st) << c.err;
    EXPECT_EQ(orv_sim_printk_log(), "");
    EXPECT_EQ(orv_sock_err_linux_kernel_to_orv(-EXDEV), ORV_E_SOCK_UNKNOWN_SYSTEM_ERROR);
    EXPECT_NE(orv_sim_printk_log().find("orv_sock: unknown linux kernel error code -18"), std::string::npos);
}

/* A record on a kernel socket of the stand-in, taken off every queue and
 * its socket released; the record lives on the test's stack, so it waits
 * for the destructor, which the kernel runs after the last hook. */
struct Rec {
    orv_sock_linux_kernel_sock_t r;
    explicit Rec(struct socket *sock)
    {
        memset(&r, 0, sizeof(r));
        r.sock = sock;
        orv_sock_linux_kernel_register(&r, nullptr, nullptr, nullptr);
    }
    ~Rec()
    {
        orv_sock_linux_kernel_restore_sock(&r);
        sock_release(r.sock);
        for (int i = 0; i < 10000; i++) {
            spin_lock_bh(&r.lock);
            bool gone = r.destructed != 0;
            spin_unlock_bh(&r.lock);
            if (gone)
                return;
            schedule_timeout_uninterruptible(1);
        }
        ADD_FAILURE() << "the socket's destructor never ran";
    }
};

/* Sleeps on the pool's wait queue, as an idle worker does, until rec is on
 * the queue that flag names; false after ten seconds without it. */
bool wait_queued(orv_sock_linux_kernel_sock_t *rec, orv_uint32_t flag)
{
    for (int i = 0; i < 10; i++) {
        DEFINE_WAIT(wait);
        prepare_to_wait_exclusive(&orv_sock_junk.pool_wait, &wait, TASK_INTERRUPTIBLE);
        spin_lock_bh(&rec->lock);
        bool on = (rec->flags & flag) != 0;
        spin_unlock_bh(&rec->lock);
        if (!on)
            schedule_timeout(HZ);
        finish_wait(&orv_sock_junk.pool_wait, &wait);
        if (on)
            return true;
    }
    return false;
}

struct socket *new_kernel_socket(void)
{
    struct socket *s = nullptr;
    EXPECT_EQ(sock_create_kern(AF_INET, SOCK_STREAM, IPPROTO_TCP, &s), 0);
    return s;
}

/* A connection arriving at an armed listener queues a connect event once
 * and disarms data-ready; the connecting side's establishment queues its
 * connect event, and a reset then raises one error event. */
TEST_F(KernelSock, KernelHooksQueueTheirEvents)
{
    Rec l(new_kernel_socket());
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(l.r.sock->ops->bind(l.r.sock, (struct sockaddr *)&sin, sizeof(sin)), 0);
    ASSERT_EQ(l.r.sock->ops->listen(l.r.sock, 8), 0);
    int len = sizeof(sin);
    ASSERT_EQ(l.r.sock->ops->getname(l.r.sock, (struct sockaddr *)&sin, &len, 0), 0);
    l.r.state_flags |= ORV_SOCK_LK_LISTENING;
    l.r.sock->sk->sk_data_ready = orv_sock_linux_kernel_read_cb;

    Rec c(new_kernel_socket());
    c.r.state_flags |= ORV_SOCK_LK_CONNECTING;
    int rc = c.r.sock->ops->connect(c.r.sock, (struct sockaddr *)&sin, sizeof(sin), O_NONBLOCK);
    ASSERT_TRUE(rc == 0 || rc == -EINPROGRESS) << rc;

    ASSERT_TRUE(wait_queued(&l.r, ORV_SOCK_LK_ON_CQ));
    EXPECT_EQ(l.r.sock->sk->sk_data_ready.load(), orv_sock_linux_kernel_read_cb_noop);
    ASSERT_TRUE(wait_queued(&c.r, ORV_SOCK_LK_ON_CQ));
    spin_lock_bh(&c.r.lock);
    EXPECT_EQ(c.r.tcp_state, (orv_uint32_t)TCP_ESTABLISHED);
    EXPECT_EQ(orv_sock_determine_conn_result(&c.r), ORV_SOCK_CB_CONNECT);
    EXPECT_EQ(c.r.connect_rc, ORV_OK);
    EXPECT_EQ(c.r.state_flags, ORV_SOCK_LK_CONNECTED);
    spin_unlock_bh(&c.r.lock);

    struct socket *a = new_kernel_socket();
    ASSERT_EQ(l.r.sock->ops->accept(l.r.sock, a, O_NONBLOCK), 0);
    orv_sim_sock_reset(c.r.sock);
    ASSERT_TRUE(wait_queued(&c.r, ORV_SOCK_LK_ON_EQ));
    spin_lock_bh(&c.r.lock);
    EXPECT_TRUE(c.r.flags & ORV_SOCK_LK_ERROR_RAISED);
    EXPECT_EQ(c.r.tcp_state, (orv_uint32_t)TCP_CLOSE);
    spin_unlock_bh(&c.r.lock);
    sock_release(a);

    /* Detaching takes it off every queue and puts the kernel's hooks back. */
    orv_sim_sk_hook_t orig = c.r.orig_state_change;
    orv_sock_linux_kernel_restore_sock(&c.r);
    EXPECT_EQ(c.r.flags, ORV_SOCK_LK_DETACHED);
    EXPECT_EQ(c.r.e_next, nullptr);
    EXPECT_EQ(c.r.sock->sk->sk_state_change.load(), orig);
}

/* A record a worker has taken off a queue but not yet locked keeps that
 * queue's flag through a detach: the worker clears it once it holds the
 * record, and until then no destroy frees the record under it. A queue
 * the record still sits on lets it go. */
TEST_F(KernelSock, ADetachLeavesTheFlagOfAQueueAWorkerTookTheRecordFrom)
{
    Rec c(new_kernel_socket());
    orv_sock_linux_kernel_queue_insert_tail(ORV_SOCK_CB_READ, &c.r);
    orv_sock_linux_kernel_queue_insert_tail(ORV_SOCK_CB_WRITE, &c.r);
    spin_lock_bh(&orv_sock_junk.queue_lock);
    ASSERT_EQ(orv_sock_linux_kernel_queue_remove_head(ORV_SOCK_CB_READ), &c.r); /* a worker's pick */
    spin_unlock_bh(&orv_sock_junk.queue_lock);

    orv_sock_linux_kernel_restore_sock(&c.r);
    EXPECT_EQ(c.r.flags, ORV_SOCK_LK_DETACHED | ORV_SOCK_LK_ON_RQ);
    EXPECT_TRUE(orv_sock_linux_kernel_on_any_queue(&c.r));
    spin_lock_bh(&orv_sock_junk.queue_lock);
    EXPECT_EQ(orv_sock_linux_kernel_queue_remove_head(ORV_SOCK_CB_WRITE), nullptr);
    spin_unlock_bh(&orv_sock_junk.queue_lock);

    /* The worker, holding the record now. */
    spin_lock_bh(&c.r.lock);
    c.r.flags &= ~ORV_SOCK_LK_ON_RQ;
    spin_unlock_bh(&c.r.lock);
    EXPECT_FALSE(orv_sock_linux_kernel_on_any_queue(&c.r));
}

TEST_F(KernelSock, PerTypeLocks)
{
    orv_sock_linux_kernel_sock_t rec;
    memset(&rec, 0, sizeof(rec));
    spin_lock_bh(&rec.lock);
    EXPECT_EQ(orv_sock_linux_kernel_take_lock(&rec, ORV_SOCK_CB_READ, ORV_TRUE), ORV_OK);
    EXPECT_EQ(orv_sock_linux_kernel_take_lock(&rec, ORV_SOCK_CB_READ, ORV_TRUE), ORV_E_SOCK_WOULD_BLOCK);
    EXPECT_EQ(orv_sock_linux_kernel_take_lock(&rec, ORV_SOCK_CB_WRITE, ORV_TRUE), ORV_OK); /* its own lock */
    orv_sock_linux_kernel_drop_lock(&rec, ORV_SOCK_CB_READ);
    EXPECT_EQ(rec.lock_flags, ORV_SOCK_CB_WRITE);
    rec.should_destroy = 1;
    EXPECT_EQ(orv_sock_linux_kernel_take_lock(&rec, ORV_SOCK_CB_READ, ORV_FALSE), ORV_E_SOCK_BAD_SOCKET);
    spin_unlock_bh(&rec.lock);
}

} // namespace

namespace {

std::string served;
void alt_item(void *, void *) { served += 'A'; }
void read_callback(orv_socket_t *, void *arg1, void *, orv_uint32_t type, orv_status_t)
{
    served += 'S';
    /* The callback's contract: give the type's lock back. */
    auto *rec = (orv_sock_linux_kernel_sock_t *)arg1;
    spin_lock_bh(&rec->lock);
    orv_sock_linux_kernel_drop_lock(rec, type);
    rec->lock_flags &= ~(type << 4);
    spin_unlock_bh(&rec->lock);
}

/* Alternate items come first; once a block of 16 ran, each further item
 * is followed by one socket event, for a block of 16; owned requests stay
 * with their owner. */
TEST_F(KernelSock, AlternateItemsAndSocketEventsTakeTurnsInBlocksOf16)
{
    served.clear();
    std::vector<orv_sock_alt_dispatch_data_t> reqs(40);
    for (auto &r : reqs) {
        memset(&r, 0, sizeof(r));
        r.event.alt_disp.func = alt_item;
        r.flags = ORV_SOCK_ALT_DISP_FLAG_OWNED;
        orv_sock_linux_kernel_altq_insert(&r);
    }
    std::vector<std::unique_ptr<Rec>> recs;
    for (int i = 0; i < 5; i++) {
        recs.push_back(std::make_unique<Rec>(new_kernel_socket()));
        orv_sock_linux_kernel_sock_t *r = &recs.back()->r;
        spin_lock_bh(&r->lock);
        r->read_cb_fun = read_callback;
        r->r_cb_arg1 = r;
        orv_sock_linux_kernel_queue_insert_tail(ORV_SOCK_CB_READ, r);
        spin_unlock_bh(&r->lock);
    }
    orv_sock_linux_kernel_turn_t turn;
    orv_sock_linux_kernel_turn_reset(&turn);
    orv_sock_linux_kernel_serve(&turn);
    /* 16 items, a socket, four more pairs, the last 20 items (one literal:
     * GCC 12 at -O2 misreads a chain of string additions as overflowing). */
    EXPECT_EQ(served, "AAAAAAAAAAAAAAAA"
                      "S"
                      "ASASASAS"
                      "AAAAAAAAAAAAAAAAAAAA");
    EXPECT_EQ(orv_sock_junk.queue_len, 0u);
    for (auto &r : recs)
        EXPECT_EQ(r->r.lock_flags, 0u);
}

} // namespace

namespace {

int writes_seen;
void write_callback(orv_socket_t *, void *arg1, void *, orv_uint32_t type, orv_status_t)
{
    writes_seen++;
    auto *rec = (orv_sock_linux_kernel_sock_t *)arg1;
    spin_lock_bh(&rec->lock);
    orv_sock_linux_kernel_drop_lock(rec, type);
    rec->lock_flags &= ~(type << 4);
    spin_unlock_bh(&rec->lock);
}

/* A socket that stays writable gets at most 16 write callbacks from one
 * dispatch and goes back on the write queue for the rest. */
TEST_F(KernelSock, OneDispatchMakesAtMost16WriteCallbacks)
{
    Rec l(new_kernel_socket());
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(l.r.sock->ops->bind(l.r.sock, (struct sockaddr *)&sin, sizeof(sin)), 0);
    ASSERT_EQ(l.r.sock->ops->listen(l.r.sock, 8), 0);
    int len = sizeof(sin);
    ASSERT_EQ(l.r.sock->ops->getname(l.r.sock, (struct sockaddr *)&sin, &len, 0), 0);
    Rec c(new_kernel_socket());
    ASSERT_EQ(c.r.sock->ops->connect(c.r.sock, (struct sockaddr *)&sin, sizeof(sin), 0), 0);
    struct socket *a = new_kernel_socket();
    ASSERT_EQ(l.r.sock->ops->accept(l.r.sock, a, 0), 0);

    writes_seen = 0;
    spin_lock_bh(&c.r.lock);
    c.r.write_cb_fun = write_callback;
    c.r.w_cb_arg1 = &c.r;
    EXPECT_EQ(orv_sock_linux_kernel_stop_writing(&c.r), 0);
    c.r.num_currently_dispatching = 0;
    orv_sock_linux_kernel_dispatch(&c.r, ORV_SOCK_CB_WRITE); /* releases the record lock */
    EXPECT_EQ(writes_seen, 16);
    spin_lock_bh(&c.r.lock);
    EXPECT_TRUE(c.r.flags & ORV_SOCK_LK_ON_WQ);
    EXPECT_EQ(c.r.write_dispatched, 1u);
    c.r.write_cb_fun = nullptr;
    spin_unlock_bh(&c.r.lock);
    sock_release(a);
}

} // namespace
