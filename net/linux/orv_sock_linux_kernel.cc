/*
 * Kernel sockets (see the header): free patterns, the socket hash's
 * functions, the event queues and the TCP state changes that raise an
 * error event.
 */
#include "net/linux/orv_sock_linux_kernel.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_hexdump.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"

orv_sock_junk_t orv_sock_junk;

/* ---- free patterns ------------------------------------------------------------------ */

const orv_sock_linux_kernel_pattern_t orv_sock_linux_kernel_sock_pattern = {
    sizeof(orv_sock_linux_kernel_sock_t), ORV_SOCK_LK_SOCK_PATTERN,
    offsetof(orv_sock_linux_kernel_sock_t, hash_next)};
const orv_sock_linux_kernel_pattern_t orv_sock_linux_kernel_altq_pattern = {sizeof(orv_sock_alt_dispatch_data_t),
                                                                           ORV_SOCK_LK_ALTQ_PATTERN, 0};

orv_status_t orv_sock_linux_kernel_pattern_init(void *item, void *rock)
{
    const auto *p = (const orv_sock_linux_kernel_pattern_t *)rock;
    memset(item, p->byte, p->size);
    return ORV_OK;
}

void orv_sock_linux_kernel_pattern_clean(void *item, void *rock) { orv_sock_linux_kernel_pattern_init(item, rock); }

namespace {

/* One block as hex, in the log line's format. */
void orv_sock_linux_kernel_dump(const char *fmt, const void *block, size_t size)
{
    orv_uint8_t *text = nullptr;
    orv_uint32_t text_len = 0;
    if (orv_hexdump_to_string((const orv_uint8_t *)block, (orv_uint32_t)size, 16, 4, 0, &text, &text_len) != ORV_OK)
        return;
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, fmt, (const char *)text);
    orv_free(text, text_len, ORV_MEM_POOL_ID__ORV_MAIN);
}

} // namespace

void *orv_sock_linux_kernel_pattern_get(orv_freelist_t *fl, const orv_sock_linux_kernel_pattern_t *pattern)
{
    void *item = orv_freelist_get(fl);
    if (item != nullptr)
        orv_sock_linux_kernel_pattern_check(item, pattern);
    return item;
}

void orv_sock_linux_kernel_pattern_check(void *block, const orv_sock_linux_kernel_pattern_t *pattern)
{
    auto *item = (orv_uint8_t *)block;
    /* The link word was the freelist's; everything else must be as the
     * last put left it. */
    memset(item + pattern->link_offset, pattern->byte, sizeof(void *));
    for (size_t i = 0; i < pattern->size; i++) {
        if (item[i] == pattern->byte)
            continue;
        auto *want = (orv_uint8_t *)orv_malloc(pattern->size, ORV_MEM_POOL_ID__ORV_MAIN);
        if (want != nullptr) {
            memset(want, pattern->byte, pattern->size);
            orv_sock_linux_kernel_dump("p1:\n%s\n", item, pattern->size);
            orv_sock_linux_kernel_dump("p2:\n%s\n", want, pattern->size);
            orv_free(want, pattern->size, ORV_MEM_POOL_ID__ORV_MAIN);
        }
        ORV_ASSERT(0);
        break;
    }
}

void orv_sock_linux_kernel_pattern_put(orv_freelist_t *fl, void *item, const orv_sock_linux_kernel_pattern_t *pattern)
{
    memset(item, pattern->byte, pattern->size);
    orv_freelist_put(fl, item);
}

/* ---- the socket hash ------------------------------------------------------------------- */

orv_uint32_t orv_sock_kernel_hashfunc_raw(const void *record) { return (orv_uint32_t)((uintptr_t)record >> 3); }
orv_uint32_t orv_sock_kernel_hashfunc(void *record) { return orv_sock_kernel_hashfunc_raw(record); }

orv_uint32_t orv_sock_linux_kernel_hashfunc_sock(void *handle)
{
    return orv_sock_kernel_hashfunc_raw((const void *)(uintptr_t)*(const orv_socket_t *)handle);
}

orv_status_t orv_sock_kernel_matchfunc(void *a, void *b) { return a == b ? ORV_OK : ORV_E_HASH_NOT_ITEM; }

/* ---- event queues ------------------------------------------------------------------- */

namespace {

struct orv_sock_lk_queue_kind {
    orv_sock_linux_kernel_queue_t *queue;
    orv_uint32_t on_flag;
    orv_sock_linux_kernel_sock_t *orv_sock_linux_kernel_sock_t::*link;
    const char *link_empty; /* the assertion's text */
};

orv_sock_lk_queue_kind orv_sock_lk_queue_of(orv_uint32_t type)
{
    switch (type) {
    case ORV_SOCK_CB_READ:
        return {&orv_sock_junk.rq, ORV_SOCK_LK_ON_RQ, &orv_sock_linux_kernel_sock_t::r_next,
                "elem->r_next == ((void *)0)"};
    case ORV_SOCK_CB_WRITE:
        return {&orv_sock_junk.wq, ORV_SOCK_LK_ON_WQ, &orv_sock_linux_kernel_sock_t::w_next,
                "elem->w_next == ((void *)0)"};
    case ORV_SOCK_CB_ERROR:
        return {&orv_sock_junk.eq, ORV_SOCK_LK_ON_EQ, &orv_sock_linux_kernel_sock_t::e_next,
                "elem->e_next == ((void *)0)"};
    default:
        ORV_ASSERT(type == 0x08);
        return {&orv_sock_junk.cq, ORV_SOCK_LK_ON_CQ, &orv_sock_linux_kernel_sock_t::c_next,
                "elem->c_next == ((void *)0)"};
    }
}

} // namespace

void orv_sock_linux_kernel_queue_insert_tail(orv_uint32_t type, orv_sock_linux_kernel_sock_t *rec)
{
    orv_sock_lk_queue_kind k = orv_sock_lk_queue_of(type);
    if (rec->flags & k.on_flag)
        return;
    spin_lock_bh(&orv_sock_junk.queue_lock);
    if (rec->*k.link != nullptr)
        orv_assert_failed(k.link_empty, nullptr, __FILE__, __LINE__);
    if (k.queue->tail == nullptr)
        k.queue->head = rec;
    else
        k.queue->tail->*k.link = rec;
    k.queue->tail = rec;
    rec->flags |= k.on_flag;
    orv_sock_junk.queue_len++;
    if (waitqueue_active(&orv_sock_junk.pool_wait))
        wake_up(&orv_sock_junk.pool_wait);
    spin_unlock_bh(&orv_sock_junk.queue_lock);
}

orv_sock_linux_kernel_sock_t *orv_sock_linux_kernel_queue_remove_head(orv_uint32_t type)
{
    orv_sock_lk_queue_kind k = orv_sock_lk_queue_of(type);
    orv_sock_linux_kernel_sock_t *rec = k.queue->head;
    if (rec == nullptr)
        return nullptr;
    k.queue->head = rec->*k.link;
    rec->*k.link = nullptr;
    if (k.queue->head == nullptr)
        k.queue->tail = nullptr;
    orv_sock_junk.queue_len--;
    return rec;
}

/* ---- TCP state changes ----------------------------------------------------------------- */

const orv_sock_linux_kernel_state_change_t orv_sock_linux_kernel_state_change_table[] = {
    {1, TCP_CLOSE_WAIT, TCP_LAST_ACK, "CLOSE WAIT -> LAST ACK"},
    {1, TCP_FIN_WAIT1, TCP_TIME_WAIT, "FIN WAIT1 -> TIME WAIT"},
    {1, TCP_FIN_WAIT1, TCP_CLOSING, "FIN WAIT1 -> CLOSING"},
    {1, TCP_FIN_WAIT2, TCP_TIME_WAIT, "FIN WAIT 2 -> TIME WAIT"},
    {1, TCP_FIN_WAIT2, TCP_CLOSE, "FIN WAIT 2 -> CLOSE"},
    {1, TCP_SYN_RECV, TCP_FIN_WAIT1, "SYN RECV -> FIN WAIT_1"},
    {1, TCP_SYN_SENT, TCP_CLOSE, "SYN SENT -> CLOSED"},
    {1, 0, TCP_CLOSE_WAIT, "NULL -> CLOSE WAIT"},
    {1, 0, TCP_CLOSE, "NULL -> CLOSE"},
    {1, 0, TCP_FIN_WAIT2, "NULL -> FIN WAIT 2"},
    {1, TCP_ESTABLISHED, TCP_CLOSE_WAIT, "EST -> CLOSE WAIT"},
    {1, TCP_ESTABLISHED, TCP_CLOSE, "EST -> CLOSE"},
    {0, 0, 0, nullptr},
};

const orv_sock_linux_kernel_state_change_t *orv_sock_linux_kernel_state_change_lookup(orv_uint32_t prev,
                                                                                     orv_uint32_t next)
{
    for (const auto *row = orv_sock_linux_kernel_state_change_table; row->valid; row++)
        if (row->prev == prev && row->next == next)
            return row;
    return nullptr;
}
