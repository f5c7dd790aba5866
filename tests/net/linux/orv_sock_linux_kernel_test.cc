/* Kernel sockets: free patterns that catch a record written after it was
 * freed, the event queues, the socket hash's functions and the TCP state
 * changes that raise an error event. */
#include <string.h>

#include <string>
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

TEST_F(KernelSock, AnItemWrittenAfterItsFreeFailsThePatternCheck)
{
    for (const auto *p : {&orv_sock_linux_kernel_sock_pattern, &orv_sock_linux_kernel_altq_pattern}) {
        std::vector<orv_uint8_t> item(p->size);
        ASSERT_EQ(orv_sock_linux_kernel_pattern_init(item.data(), (void *)p), ORV_OK);
        /* The freelist's own link word is no fault. */
        memset(item.data() + p->link_offset, 0x11, sizeof(void *));
        orv_sim_printk_clear();
        orv_sock_linux_kernel_pattern_check(item.data(), p);
        EXPECT_EQ(orv_sim_printk_log(), "");
        /* A byte elsewhere is. */
        item[p->size - 1] = 0;
        orv_sock_linux_kernel_pattern_check(item.data(), p);
        std::string log = orv_sim_printk_log();
        EXPECT_NE(log.find("p1:\n"), std::string::npos) << log;
        EXPECT_NE(log.find("p2:\n"), std::string::npos) << log;
        EXPECT_NE(log.find("(assert was 0)"), std::string::npos) << log;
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
    spin_lock_bh(&orv_sock_junk.queue_lock);
    EXPECT_EQ(orv_sock_linux_kernel_queue_remove_head(ORV_SOCK_CB_ERROR), &a);
    spin_unlock_bh(&orv_sock_junk.queue_lock);
}

TEST_F(KernelSock, TheHashKeysOnTheRecordAddress)
{
    orv_sock_linux_kernel_sock_t rec;
    orv_socket_t handle = (orv_socket_t)(uintptr_t)&rec;
    EXPECT_EQ(orv_sock_kernel_hashfunc(&rec), (orv_uint32_t)((uintptr_t)&rec >> 3));
    EXPECT_EQ(orv_sock_linux_kernel_hashfunc_sock(&handle), orv_sock_kernel_hashfunc(&rec));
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
