/* Socket ping (see the header). */
#include "net/unix/orv_sock_ping.h"

#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_thread.h"
#include "common/orv_time.h"
#include "net/orv_net_addr.h"
#include "net/orv_sock.h"
#include "net/orv_sock_sys.h"

namespace {

// Sends ICMP echo requests over one shared raw socket and matches each reply to its descriptor
// through a 32-bit id. orv_sock_ping enters the descriptor in a hash table, arms a periodic
// timeout and sends; then orv_sock_ping_recv_cb or timeout_proc completes it, whichever first
// finds its status still in progress under the mutex. With a callback the completing side cleans
// up and calls it after unlocking; without one the sender sleeps on the condition variable and
// cleans up itself. Socket calls go through a replaceable table, and the layer must have been
// started before a ping can go out.
constexpr orv_uint8_t ICMP_ECHO_REPLY = 0, ICMP_ECHO_REQUEST = 8, IPPROTO_ICMP_NUM = 1;

const orv_sock_ping_sys_t socket_layer = {
    orv_sock_sys_socket_create_type, orv_sock_sys_setsockopt, orv_sock_sys_set_callback,
    orv_sock_sys_socket_destroy,     orv_sock_sys_socket_release, orv_sock_sys_recvfrom,
    orv_sock_sys_sendto,             orv_sock_sys_bind,           orv_sock_sys_getname,
};
// Read anew at each socket call, so a table installed by orv_sock_ping_set_sys is used from the
// next call on.
const orv_sock_ping_sys_t *sys = &socket_layer;

orv_mutex_t orv_sock_ping_mutex;
orv_cond_t orv_sock_ping_cond;
orv_socket_t ping_sock;
// Set as the last step of socket_open, so a socket that is created but not yet configured never
// counts as open.
bool sock_open;
orv_uint8_t *orv_sock_ping_rcvbuf;
orv_sock_ping_desc_t *orv_sock_ping_ht[ORV_SOCK_PING_CHAINS];
// An id is the seed XOR the counter: seed 0x1234 with counters 0, 1 and 2 gives 0x1234, 0x1235 and
// 0x1236. With a fixed seed, ids repeat only after the counter has gone through all 32 bits.
orv_uint32_t id_seed, id_counter;
orv_shutdown_list_t *orv_sock_ping_shutdown_list;
/* Read by the receive callback on a dispatch thread without the mutex. */
std::atomic<orv_bool_t> initted;

// Ids with the same remainder share a chain: 7 and 107 both land in chain 7.
orv_sock_ping_desc_t **chain(orv_uint32_t id) { return &orv_sock_ping_ht[id % ORV_SOCK_PING_CHAINS]; }

// Needs the ping mutex: the chains run through the descriptors' own hash_next fields, and an entry
// may leave the table as soon as the lock is dropped.
orv_sock_ping_desc_t *ht_find(orv_uint32_t id)
{
    for (orv_sock_ping_desc_t *d = *chain(id); d != nullptr; d = d->hash_next)
        if (d->desc_id == id)
            return d;
    return nullptr;
}

void ht_remove(orv_sock_ping_desc_t *desc)
{
    // Walks the links rather than the entries, so removing the head of a chain needs no case of
    // its own.
    for (orv_sock_ping_desc_t **p = chain(desc->desc_id); *p != nullptr; p = &(*p)->hash_next) {
        if (*p == desc) {
            *p = desc->hash_next;
            break;
        }
    }
    desc->hash_next = nullptr;
    // orv_sock_ping reads this flag after a failed send to learn whether a completion has already
    // taken the descriptor out.
    desc->in_hash = 0;
}

bool any_outstanding(void)
{
    for (auto *c : orv_sock_ping_ht)
        if (c != nullptr)
            return true;
    return false;
}

/* Ping mutex held. */
orv_status_t socket_open(void)
{
    // Makes the call cheap enough to repeat on every ping, which is also how a socket that could
    // not be reopened gets another try.
    if (sock_open)
        return ORV_OK;
    orv_status_t rc = sys->create(&ping_sock, AF_INET, SOCK_RAW, IPPROTO_ICMP_NUM);
    if (rc != ORV_OK)
        return rc;
    orv_sock_optval_t v;
    memset(&v, 0, sizeof(v));
    v.nonblocking = 1;
    rc = sys->setsockopt(&ping_sock, ORV_SOCK_OPT_NONBLOCKING, &v);
    if (rc == ORV_OK) {
        /* The table marks it not supported: its answer is the expected one. */
        memset(&v, 0, sizeof(v));
        v.highpriority = 1;
        rc = sys->setsockopt(&ping_sock, ORV_SOCK_OPT_HIGHPRIORITY, &v);
        if (rc == ORV_E_SOCK_OPTION)
            rc = ORV_OK;
    }
    if (rc == ORV_OK)
        rc = sys->set_callback(&ping_sock, orv_sock_ping_recv_cb, nullptr, nullptr, ORV_SOCK_CB_READ);
    if (rc != ORV_OK) {
        (void)sys->destroy(&ping_sock);
        return rc;
    }
    sock_open = true;
    return ORV_OK;
}

/* Ping mutex held. */
void socket_close(void)
{
    if (!sock_open)
        return;
    (void)sys->set_callback(&ping_sock, nullptr, nullptr, nullptr, ORV_SOCK_CB_READ);
    (void)sys->destroy(&ping_sock);
    sock_open = false;
}

// Replaces the send time kept in desc->elapsed with the time passed since sent: sent at 10.00 s
// and completed at 10.25 s leaves 0.25 s.
void elapsed_since(orv_sock_ping_desc_t *desc, const orv_timespec_t *sent)
{
    orv_timespec_t now;
    orv_gettime_no_unique(&now);
    orv_timespec_sub_nowrap(&now, sent);
    desc->elapsed = now;
}

/* Ping mutex held. */
void desc_cleanup(orv_sock_ping_desc_t *desc)
{
    // The flags and the null test undo just the steps that were reached: a descriptor refused as a
    // duplicate or for its address type has a packet but no table entry and no timeout. They also
    // make a second call do nothing.
    if (desc->in_hash)
        ht_remove(desc);
    if (desc->packet != nullptr)
        orv_free(desc->packet, desc->packet_size, ORV_MEM_POOL_ID__ORV_MAIN);
    desc->packet = nullptr;
    if (desc->to_desc_valid) {
        while (desc->timeout_running)
            orv_cond_wait(&orv_sock_ping_cond, &orv_sock_ping_mutex);
        // This runs with the mutex held, and also from inside timeout_proc, so a cancel that
        // waited for the handler to finish could never return. A handler that fires late finds no
        // entry for its id.
        orv_timeout_cancel_noblock(&desc->timeout_elem);
        orv_timeout_elem_uninit(&desc->timeout_elem);
        desc->to_desc_valid = 0;
    }
}

void timeout_proc(orv_timeout_t *, void *arg1, void *)
{
    if (orv_sock_global_shutdown_flag)
        return;
    // The timeout carries the id and not the descriptor's address, so a firing that comes after
    // the completion looks up nothing instead of touching memory that is the caller's again.
    auto id = (orv_uint32_t)(uintptr_t)arg1;
    orv_mutex_lock(&orv_sock_ping_mutex);
    orv_sock_ping_desc_t *desc = ht_find(id);
    // A synchronous descriptor stays in the table until its sender wakes up, and the timeout is
    // periodic. The status test keeps a second firing from overwriting a result already set.
    if (desc == nullptr || desc->status != ORV_E_IN_PROGRESS) {
        orv_mutex_unlock(&orv_sock_ping_mutex);
        return;
    }
    desc->timeout_running = 1;
    orv_timespec_t sent = desc->elapsed;
    elapsed_since(desc, &sent);
    desc->status = ORV_E_SOCK_TIMEOUT;
    desc->timeout_running = 0;
    // Copied under the lock, because after the cleanup and the unlock the descriptor is no longer
    // this function's to read.
    orv_sock_ping_cb_t cb = desc->callback;
    void *user = desc->user_data;
    uintptr_t arg = desc->arg;
    // Without a callback the sleeping sender still needs the descriptor and does the cleanup
    // itself once it sees the new status.
    if (cb != nullptr)
        desc_cleanup(desc);
    orv_cond_broadcast(&orv_sock_ping_cond);
    orv_mutex_unlock(&orv_sock_ping_mutex);
    if (cb != nullptr)
        cb(user, arg, ORV_E_SOCK_TIMEOUT);
}

void fill_packet(orv_sock_ping_desc_t *desc)
{
    orv_sock_ping_echo_packet_t h;
    memset(&h, 0, sizeof(h));
    h.type = ICMP_ECHO_REQUEST;
    // The id is split over two 16-bit fields: 0x00051234 is sent as identifier 0x1234 and sequence
    // 0x0005, and the receive callback joins them again as (5 << 16) | 0x1234.
    h.identifier = (orv_uint16_t)(desc->desc_id & 0xffff);
    h.sequence = (orv_uint16_t)(desc->desc_id >> 16);
    orv_timespec_t now;
    orv_gettime_no_unique(&now);
    h.timestamp_sec = now.ts_sec;
    h.timestamp_nsec = now.ts_nsec;
    h.desc_id = desc->desc_id;
    memcpy(desc->packet, &h, sizeof(h));
    // Kept as the send time until completion: timeout_proc measures from it, and so does the
    // receive callback when the echoed timestamp is unusable.
    desc->elapsed = now;
    // Computed over the whole packet while its checksum field is still 0, then written into that
    // field alone. The bytes behind the 20-byte head are zero from the allocation.
    h.checksum = orv_sock_ping_checksum(desc->packet, desc->packet_size);
    memcpy(desc->packet + offsetof(orv_sock_ping_echo_packet_t, checksum), &h.checksum, sizeof(h.checksum));
}

void shutdown_rcvbuf(void *)
{
    if (orv_sock_ping_rcvbuf != nullptr)
        orv_free(orv_sock_ping_rcvbuf, ORV_SOCK_PING_RCVBUF_SIZE, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_sock_ping_rcvbuf = nullptr;
}
void destroy_sync(void *)
{
    orv_cond_destroy(&orv_sock_ping_cond);
    orv_mutex_destroy(&orv_sock_ping_mutex);
}
void socket_close_proc(void *)
{
    orv_mutex_lock(&orv_sock_ping_mutex);
    socket_close();
    orv_mutex_unlock(&orv_sock_ping_mutex);
}

// A failing step mostly just returns: real_init then runs the shutdown list, which undoes what was
// registered up to that point.
orv_status_t init_steps(orv_shutdown_list_t *sl)
{
    orv_status_t rc;
    id_counter = 0;
    // Raw ICMP sockets also receive replies to other processes' pings; the process id makes
    // different processes start at different ids.
    id_seed = (orv_uint32_t)getpid();
    if ((rc = orv_timeout_init_on_shutdown_list(sl)) != ORV_OK || (rc = orv_sock_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;
    if ((rc = orv_mutex_init(&orv_sock_ping_mutex)) != ORV_OK)
        return rc;
    if ((rc = orv_cond_init(&orv_sock_ping_cond)) != ORV_OK) {
        // destroy_sync is not on the list yet, so the mutex has to be destroyed by hand here.
        orv_mutex_destroy(&orv_sock_ping_mutex);
        return rc;
    }
    if ((rc = orv_shutdown_proc(sl, nullptr, destroy_sync, nullptr)) != ORV_OK)
        return rc;
    // Registered ahead of the allocation; if that gives null, the procedure finds nothing to free.
    if ((rc = orv_shutdown_proc(sl, nullptr, shutdown_rcvbuf, nullptr)) != ORV_OK)
        return rc;
    if ((orv_sock_ping_rcvbuf = (orv_uint8_t *)orv_malloc_zero(ORV_SOCK_PING_RCVBUF_SIZE,
                                                               ORV_MEM_POOL_ID__ORV_MAIN)) == nullptr)
        return ORV_E_NOMEM;
    memset(orv_sock_ping_ht, 0, sizeof(orv_sock_ping_ht));
    if ((rc = orv_shutdown_proc(sl, nullptr, socket_close_proc, nullptr)) != ORV_OK)
        return rc;
    orv_mutex_lock(&orv_sock_ping_mutex);
    // Opening the socket during the start makes a process that may not create raw sockets fail
    // here rather than at its first ping.
    rc = socket_open();
    orv_mutex_unlock(&orv_sock_ping_mutex);
    return rc;
}

orv_status_t real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &orv_sock_ping_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    if ((rc = init_steps(orv_sock_ping_shutdown_list)) != ORV_OK) {
        orv_shutdown_list_t *sl = orv_sock_ping_shutdown_list;
        orv_sock_ping_shutdown_list = nullptr;
        orv_shutdown_list_run(sl, 0);
        return rc;
    }
    // Set last: the socket already has its read callback, which turns back until this is true.
    initted = ORV_TRUE;
    return ORV_OK;
}

void real_shutdown(void)
{
    // Cleared before the list runs, so receive callbacks that begin from here on leave before they
    // reach the mutex or the buffer.
    initted = ORV_FALSE;
    orv_shutdown_list_t *sl = orv_sock_ping_shutdown_list;
    orv_sock_ping_shutdown_list = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
}

void orv_sock_ping_shutdown_auto(void *) { orv_sock_ping_shutdown(); }
orv_layer_t orv_sock_ping_layer = ORV_LAYER_INITIALIZER("orv_sock_ping_init", "orv_sock_ping_shutdown", real_init,
                                                        real_shutdown, orv_sock_ping_shutdown_auto);

} // namespace

orv_status_t orv_sock_ping_init(void) { return orv_layer_init(&orv_sock_ping_layer); }
void orv_sock_ping_shutdown(void) { orv_layer_shutdown(&orv_sock_ping_layer); }
orv_status_t orv_sock_ping_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_sock_ping_layer, sl);
}
orv_bool_t orv_sock_ping_is_initted(void) { return orv_layer_check_initted(&orv_sock_ping_layer); }

void orv_sock_ping_set_sys(const orv_sock_ping_sys_t *s) { sys = s != nullptr ? s : &socket_layer; }

// Call it after the start, which creates the mutex and resets both values. Seed 0 with counter
// 0xffffffff gives id 0xffffffff; the counter then wraps to 0, that id is skipped, and the next
// ping gets 1.
void orv_sock_ping_set_counter(orv_uint32_t seed, orv_uint32_t counter)
{
    orv_mutex_lock(&orv_sock_ping_mutex);
    id_seed = seed;
    id_counter = counter;
    orv_mutex_unlock(&orv_sock_ping_mutex);
}

orv_uint16_t orv_sock_ping_checksum(const void *data, size_t len)
{
    auto *p = static_cast<const orv_uint8_t *>(data);
    orv_uint32_t sum = 0;
    /* Words as they lie in memory: the sum's byte order is the data's. */
    for (; len > 1; p += 2, len -= 2) {
        orv_uint16_t w;
        memcpy(&w, p, 2);
        // The 32-bit sum holds up to 65537 words of 0xffff without overflow; the largest packet
        // has 4056 words.
        sum += w;
    }
    // An odd last byte counts as a word whose second byte in memory is zero.
    if (len == 1) {
        orv_uint16_t w = 0;
        memcpy(&w, p, 1);
        sum += w;
    }
    // Folding once may carry again: 0x1ffff becomes 0x10000 and then 0x0001, which is returned as
    // 0xfffe.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return (orv_uint16_t)~sum;
}

orv_status_t orv_sock_ping(orv_sock_ping_desc_t *desc)
{
    // Resetting the module's own fields lets a finished descriptor be passed in again without
    // leftovers from its last ping.
    desc->in_hash = 0;
    desc->packet = nullptr;
    desc->to_desc_valid = 0;
    desc->timeout_running = 0;
    desc->hash_next = nullptr;
    const orv_uint64_t lo = ORV_SOCK_PING_MIN_SIZE, hi = ORV_SOCK_PING_MAX_SIZE;
    // Size 10 becomes 96, 1000 stays and 9000 becomes 8112. The lower bound also guarantees room
    // for the 20-byte head that fill_packet copies in.
    desc->packet_size = desc->size < lo ? lo : desc->size > hi ? hi : desc->size;
    if (!initted)
        return ORV_E_SOCK_PING_NO_PRIV;
    desc->packet = (orv_uint8_t *)orv_malloc_zero(desc->packet_size, ORV_MEM_POOL_ID__ORV_MAIN);
    if (desc->packet == nullptr)
        return ORV_E_NOMEM;
    orv_mutex_lock(&orv_sock_ping_mutex);
    orv_status_t rc = socket_open();
    if (rc == ORV_OK) {
        // The counter moves on even when the id turns out to be taken, so a caller that tries
        // again gets another id.
        orv_uint32_t id;
        do
            id = id_seed ^ id_counter++;
        while (id == 0);
        desc->desc_id = id;
        if (ht_find(id) != nullptr) {
            rc = ORV_E_SOCK_PING_DUPLICATE;
        } else if (desc->destination.type != ORV_NET_ADDR_TYPE_IPV4) {
            rc = ORV_E_INVAL;
        } else {
            desc->hash_next = *chain(id);
            *chain(id) = desc;
            desc->in_hash = 1;
        }
    }
    if (rc != ORV_OK) {
        desc_cleanup(desc);
        orv_mutex_unlock(&orv_sock_ping_mutex);
        return rc;
    }
    fill_packet(desc);
    orv_timespec_t every = desc->timeout;
    /* A repeating timeout needs a period. */
    if (every.ts_sec == 0 && every.ts_nsec == 0)
        every.ts_sec = 1;
    orv_timeout_elem_init(&desc->timeout_elem);
    desc->to_desc_valid = 1;
    // Must be set before the mutex is released: the reply can arrive before sendto returns, and
    // the receive callback completes only descriptors in this state.
    desc->status = ORV_E_IN_PROGRESS;
    orv_timeout_add(timeout_proc, (void *)(uintptr_t)desc->desc_id, nullptr, every, every, ORV_TIMEOUT_FLAG_PERIODIC,
                    &desc->timeout_elem);
    orv_uint32_t sent = 0;
    orv_net_addr_t to = desc->destination;
    orv_mutex_unlock(&orv_sock_ping_mutex);
    rc = sys->sendto(&ping_sock, desc->packet, (orv_uint32_t)desc->packet_size, 0, &to, &sent);
    if (rc == ORV_OK && sent < desc->packet_size)
        rc = ORV_E_SOCK_WOULD_BLOCK;
    orv_mutex_lock(&orv_sock_ping_mutex);
    if (rc == ORV_OK && desc->callback != nullptr) {
        orv_mutex_unlock(&orv_sock_ping_mutex);
        return ORV_E_IN_PROGRESS;
    }
    if (rc == ORV_OK) {
        // The status changes only under the mutex, so no wake-up is lost between test and wait.
        // The broadcast wakes all synchronous senders, and each checks its own descriptor again.
        while (desc->status == ORV_E_IN_PROGRESS)
            orv_cond_wait(&orv_sock_ping_cond, &orv_sock_ping_mutex);
        rc = desc->status;
    } else if (desc->callback != nullptr && !desc->in_hash) {
        /* The completion has run already: the descriptor is the caller's. */
        orv_mutex_unlock(&orv_sock_ping_mutex);
        return rc;
    }
    // Reached by a finished synchronous ping or a failed send. Taking the entry out of the table
    // makes later replies and timeouts for this id find nothing.
    desc_cleanup(desc);
    orv_mutex_unlock(&orv_sock_ping_mutex);
    return rc;
}

void orv_sock_ping_recv_cb(orv_socket_t *sock, void *, void *, orv_uint32_t, orv_status_t)
{
    if (orv_sock_global_shutdown_flag || !initted || orv_sock_ping_rcvbuf == nullptr) {
        (void)sys->release(sock, ORV_SOCK_CB_READ);
        return;
    }
    orv_mutex_lock(&orv_sock_ping_mutex);
    orv_net_addr_t from;
    memset(&from, 0, sizeof(from));
    orv_uint32_t got = 0;
    // Longer replies are cut to the limit, since only the two headers are examined. The buffer is
    // shared by all receive calls, so it is filled and parsed under the mutex.
    orv_status_t rc = sys->recvfrom(sock, orv_sock_ping_rcvbuf, ORV_SOCK_PING_RECV_MAX, 0, &from, &got);
    (void)sys->release(sock, ORV_SOCK_CB_READ);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_DEBUG, ORV_LOG_PRINT, "sock:ping: failed recvfrom: ~E\n", rc);
        orv_mutex_unlock(&orv_sock_ping_mutex);
        return;
    }
    const orv_uint8_t *ip = orv_sock_ping_rcvbuf;
    // A raw IPv4 socket delivers the IP header too, whose low nibble counts 4-byte words: 0x45
    // gives 20 bytes, 0x4f gives 60. The length is tested first so that no bytes of an earlier
    // packet are read.
    orv_uint32_t ihl = got >= 20 ? (ip[0] & 0xf) * 4u : 0;
    if (got < 20 || (ip[0] >> 4) != 4 || ip[9] != IPPROTO_ICMP_NUM) {
        orv_mutex_unlock(&orv_sock_ping_mutex);
        return;
    }
    // 0x2000 is the more-fragments bit and 0x1fff the offset. A value of 0x4000, do not fragment,
    // passes; 0x2000 and 0x00b9 are dropped.
    orv_uint16_t frag = (orv_uint16_t)((ip[6] << 8) | ip[7]);
    if ((frag & 0x2000) || (frag & 0x1fff)) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "sock:ping: unexpected ipv4 fragment from ~N\n", &from);
        orv_mutex_unlock(&orv_sock_ping_mutex);
        return;
    }
    /* The ICMP fields are read only when they were received. */
    if (ihl < 20 || ihl > 60 || got < ihl + sizeof(orv_sock_ping_echo_packet_t) || ip[ihl] != ICMP_ECHO_REPLY) {
        orv_mutex_unlock(&orv_sock_ping_mutex);
        return;
    }
    orv_sock_ping_echo_packet_t reply;
    memcpy(&reply, ip + ihl, sizeof(reply));
    orv_uint32_t key = ((orv_uint32_t)reply.sequence << 16) | reply.identifier;
    orv_sock_ping_desc_t *desc = ht_find(key);
    // Matching the key is not enough: the reply must also echo the whole id in its body and come
    // from the pinged address. A repeated reply to a synchronous ping fails the status test.
    if (desc == nullptr || desc->status != ORV_E_IN_PROGRESS || reply.desc_id != desc->desc_id ||
        !orv_net_addr_only_equals(&from, &desc->destination)) {
        orv_mutex_unlock(&orv_sock_ping_mutex);
        return;
    }
    desc->responder = from;
    memset(&desc->local_addr, 0, sizeof(desc->local_addr));
    desc->local_addr.type = from.type;
    // Bytes 16 to 19 of the IP header are the destination address, which for a reply is the local
    // one.
    if (from.type == ORV_NET_ADDR_TYPE_IPV4)
        memcpy(&desc->local_addr.u.ipv4.addr, ip + 16, 4);
    /* The timestamp is the peer's bytes: nanoseconds that are no time
     * measure from the send time the descriptor keeps. */
    orv_timespec_t sent = {reply.timestamp_sec, reply.timestamp_nsec};
    if (sent.ts_nsec >= 1000000000)
        sent = desc->elapsed;
    elapsed_since(desc, &sent);
    desc->status = ORV_OK;
    // A synchronous sender may wake up much later; cancelling now stops the periodic timeout in
    // the meantime.
    orv_timeout_cancel_noblock(&desc->timeout_elem);
    orv_sock_ping_cb_t cb = desc->callback;
    if (cb != nullptr) {
        void *user = desc->user_data;
        uintptr_t arg = desc->arg;
        desc_cleanup(desc);
        orv_mutex_unlock(&orv_sock_ping_mutex);
        // Called without the mutex, because a callback that starts another ping takes it itself.
        cb(user, arg, ORV_OK);
        return;
    }
    orv_cond_broadcast(&orv_sock_ping_cond);
    orv_mutex_unlock(&orv_sock_ping_mutex);
}

orv_status_t orv_sock_ping_bind_local(const orv_net_addr_t *local)
{
    if (local == nullptr || local->type != ORV_NET_ADDR_TYPE_IPV4)
        return ORV_E_INVAL;
    // The bind call takes a non-const address, so it gets a copy and the caller's stays untouched.
    orv_net_addr_t a = *local;
    return sys->bind(&ping_sock, &a, 0);
}

orv_status_t orv_sock_ping_unbind_local(void)
{
    orv_mutex_lock(&orv_sock_ping_mutex);
    // Closing the socket would lose the replies to pings still out. A finished synchronous ping
    // counts too until its sender has cleaned up.
    if (any_outstanding()) {
        orv_mutex_unlock(&orv_sock_ping_mutex);
        return ORV_E_BUSY;
    }
    // The binding goes away with the old socket; the one opened next starts without any.
    socket_close();
    /* A failed reopen is left to the next ping. */
    (void)socket_open();
    orv_mutex_unlock(&orv_sock_ping_mutex);
    return ORV_OK;
}

orv_status_t orv_sock_ping_getsockname(int family, orv_net_addr_t *out)
{
    if (family != AF_INET)
        return ORV_E_INVAL;
    // The last argument is the peer flag: false asks for the socket's own address.
    return sys->getname(&ping_sock, out, ORV_FALSE);
}
