/*
 * Target URLs, default socket options and the resumable socket reads.
 * Progress of a read cut short lives in the connection's partial-read
 * state; vectors are narrowed in place and restored, never copied.
 */
#include "ips/orv_ips_sock.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_convert.h"
#include "common/orv_ctype.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "ips/orv_ips_cfg.h"
#include "ips/orv_ips_cmd_desc.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_stat.h"
#include "common/orv_trace_format.h"
#include "common/orv_trace_records.h"
#include "ips/orv_ips_trace.h"
#include "ips/orv_ips_tx_sched.h"
#include "ips/orv_ips.h"
#include "net/orv_net_addr.h"
#include "net/orv_sock_sys.h"

namespace {

/* S: a socket handle, whole (in the module build the address of the
 * kernel socket record). */
constexpr orv_uint32_t P = ORV_TRACE_ARG_POINTER, U = ORV_TRACE_ARG_UINT32, E = ORV_TRACE_ARG_STATUS,
                       S = ORV_TRACE_ARG_INT64;

// Sizes the URL string before it is printed. Zero counts as one digit, since the loop only divides
// from 10 up; 255 goes 255, 25, 2 and gives 3.
orv_uint32_t orv_ips_sock_digits(orv_uint32_t v)
{
    orv_uint32_t n = 1;
    while (v >= 10) {
        v /= 10;
        n++;
    }
    return n;
}

// The terminating NUL is not a blank, so a scan that skips blanks stops at the end of the string.
bool orv_ips_sock_url_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

/* The value of n decimal digits at s; false when there are none or it
 * exceeds max. */
bool orv_ips_sock_url_number(const char *s, orv_uint32_t n, orv_uint32_t max, orv_uint32_t *v)
{
    // Two separators in a row, or a ':' with nothing after it, arrive here as a run of zero digits
    // and are refused before any conversion.
    if (n == 0)
        return false;
    orv_uint32_t val = 0;
    // max itself is allowed: with max 255 the text "255" passes and "256" fails. *v is written
    // only on success.
    if (orv_strtouint32(s, nullptr, 10, (int)n, &val) != ORV_OK || val > max)
        return false;
    *v = val;
    return true;
}

/* Copies pending carry-over bytes into the vector at byte offset, at most
 * need of them; gives the carry-over buffer back once it is used up. */
orv_uint32_t orv_ips_sock_carry_over(orv_ips_connection_ctx_t *conn, orv_sock_iovec_t *vec, orv_uint32_t n,
                                     orv_uint32_t offset, orv_uint32_t need)
{
    // A null ptr is the mark for "no carry-over pending"; the size and read fields count only
    // while it is set.
    if (conn->saved_digest.ptr == nullptr)
        return 0;
    ORV_ASSERT(conn->saved_digest_read <= conn->saved_digest.size);
    orv_uint32_t avail = conn->saved_digest.size - conn->saved_digest_read;
    orv_uint32_t todo = avail < need ? avail : need;
    orv_uint32_t copied = 0;
    for (orv_uint32_t i = 0; i < n && copied < todo; i++) {
        // Walks to the element that offset falls in. An offset equal to the element's length
        // belongs to the next one: offset 50 over elements of 48 and 4 bytes becomes offset 2 in
        // the second, with room for 2 more.
        if (offset >= vec[i].iov_len) {
            offset -= (orv_uint32_t)vec[i].iov_len;
            continue;
        }
        orv_uint32_t room = (orv_uint32_t)vec[i].iov_len - offset;
        orv_uint32_t k = todo - copied < room ? todo - copied : room;
        // The source position is the part used up by earlier calls plus what this call has copied
        // so far; saved_digest_read itself moves only after the loop.
        const orv_uint8_t *src = (const orv_uint8_t *)conn->saved_digest.ptr + conn->saved_digest_read + copied;
        orv_uint8_t *dst = (orv_uint8_t *)vec[i].iov_base + offset;
        memcpy(dst, src, k);
        ORV_IPS_DEBUG_TRACE(4, 0x03, orv_trace_printf_format(P, P, U), (const void *)src, (void *)dst, k);
        copied += k;
        // Only the first element touched is entered part way; the ones after it fill from their
        // first byte.
        offset = 0;
    }
    conn->saved_digest_read += copied;
    ORV_ASSERT(conn->saved_digest_read <= conn->saved_digest.size);
    // A carry-over can be used up over several calls, so the buffer goes back only when its last
    // byte has been copied. The inline static_digest belongs to the connection and must not go to
    // the pool.
    if (conn->saved_digest_read == conn->saved_digest.size) {
        /* A digest longer than the inline one came from the generic pool. */
        if (conn->saved_digest.ptr != conn->static_digest)
            orv_ips_mem_generic_buf_put(&conn->saved_digest);
        // Clearing ptr frees the slot: orv_ips_sock_read_data_and_header and
        // orv_ips_sock_conn_read_header both assert that it is null before they read.
        conn->saved_digest.ptr = nullptr;
        conn->saved_digest.size = 0;
        conn->saved_digest_read = 0;
    }
    return copied;
}

} // namespace

/* ---- target URLs --------------------------------------------------------------- */

orv_status_t orv_ips_sock_scsi_url_create(orv_uint8_t o0, orv_uint8_t o1, orv_uint8_t o2, orv_uint8_t o3,
                                          orv_uint16_t port, char **url)
{
    orv_uint32_t len = orv_ips_sock_digits(o0) + orv_ips_sock_digits(o1) + orv_ips_sock_digits(o2) +
                       orv_ips_sock_digits(o3) + 10; /* "scsi://" and three dots */
    if (port != 0)
        len += 1 + orv_ips_sock_digits(port);
    char *s = (char *)orv_malloc(len + 1, ORV_MEM_POOL_ID__ORV_MAIN);
    if (s == nullptr)
        return ORV_E_NOMEM;
    orv_status_t st = port != 0 ? orv_sprintf(s, len + 1, "scsi://%d.%d.%d.%d:%d", o0, o1, o2, o3, port)
                                : orv_sprintf(s, len + 1, "scsi://%d.%d.%d.%d", o0, o1, o2, o3);
    if (st != ORV_OK) {
        // The free takes the size as well, so it must be the same len + 1 that was allocated.
        orv_free(s, len + 1, ORV_MEM_POOL_ID__ORV_MAIN);
        *url = nullptr;
        return st;
    }
    *url = s;
    return ORV_OK;
}

orv_status_t orv_ips_sock_scsi_url_create_from_net_addr(const orv_net_addr_t *addr, char **url)
{
    ORV_ASSERT(addr != nullptr && url != nullptr);
    orv_uint8_t o[4];
    // The four bytes are taken in memory order, so o[0] is the first octet printed whatever the
    // host's byte order. orv_ips_sock_url_to_ip stores them the same way.
    memcpy(o, &addr->u.ipv4.addr, 4);
    return orv_ips_sock_scsi_url_create(o[0], o[1], o[2], o[3], orv_net_addr_get_port_host_order(addr), url);
}

// A state machine over one position, pos: each pass looks at url[pos] and either consumes it,
// changes state or fails. start and ndig delimit the digit run being collected, which is converted
// only when its separator is seen. *addr is written only after the whole string has been accepted.
orv_status_t orv_ips_sock_url_to_ip(const char *url, orv_net_addr_t *addr, orv_uint32_t *err_pos)
{
    ORV_ASSERT(url != nullptr && addr != nullptr && err_pos != nullptr);
    // The leading S is consumed in the BEGIN_WS state, so only the rest of the scheme is matched
    // from this string.
    static const char proto_rest[] = "CSI://";
    orv_uint8_t octets[4] = {0, 0, 0, 0};
    orv_uint32_t octet = 0, port = 0;
    orv_uint32_t pos = 0, start = 0, ndig = 0;
    orv_ips_sock_url_state_t state = ORV_IPS_SOCK_URL_BEGIN_WS;
    orv_status_t st = ORV_OK;
    for (;;) {
        char c = url[pos];
        switch (state) {
        case ORV_IPS_SOCK_URL_BEGIN_WS:
            if (orv_ips_sock_url_blank(c)) {
                pos++;
                break;
            }
            if (c != 'S' && c != 's') {
                st = ORV_IPS_E_BAD_URL;
                goto fail;
            }
            pos++;
            state = ORV_IPS_SOCK_URL_PROTOCOL;
            break;
        case ORV_IPS_SOCK_URL_PROTOCOL:
            for (orv_uint32_t i = 0; proto_rest[i] != '\0'; i++, pos++) {
                char want = proto_rest[i];
                char got = url[pos];
                // The three letters match in either case, the "://" only exactly. A string that
                // ends early mismatches at its NUL, so the loop never reads beyond it.
                bool ok = i < 3 ? (got == want || got == want - 'A' + 'a') : got == want;
                if (!ok) {
                    st = ORV_E_NOT_SUPPORTED;
                    goto fail;
                }
            }
            // The first octet has to start right here. Empty later octets are caught when their
            // separator arrives, by the zero digit count.
            if (!orv_isdigit((unsigned char)url[pos])) {
                st = ORV_IPS_E_BAD_URL;
                goto fail;
            }
            start = pos;
            ndig = 0;
            state = ORV_IPS_SOCK_URL_DIGITS;
            break;
        case ORV_IPS_SOCK_URL_DIGITS: {
            if (orv_isdigit((unsigned char)c)) {
                // A fourth digit is still consumed and a fifth fails at once, so "12345" is
                // reported at the '5'. Exactly four digits fail below at the character that
                // follows them, with the same status.
                if (++ndig > 4) {
                    st = ORV_IPS_E_URL_EXPECTED_PERIOD;
                    goto fail;
                }
                pos++;
                break;
            }
            /* A separator ends the octet. */
            if (ndig == 4) {
                st = ORV_IPS_E_URL_EXPECTED_PERIOD;
                goto fail;
            }
            // The first three octets must end in a '.'. The fourth may end the string or lead to a
            // port; a blank after the address is refused.
            bool sep_ok = octet < 3 ? c == '.' : (c == '\0' || c == ':' || c == '.');
            orv_uint32_t v = 0;
            // The octet > 3 test also guards the store below: a fifth octet must be refused before
            // it can index the four-element array. For a bad value, pos is at the separator after
            // the digits, and that is the position reported.
            if (!sep_ok || octet > 3 || !orv_ips_sock_url_number(url + start, ndig, 255, &v)) {
                st = ORV_IPS_E_URL_BAD_ADDRESS;
                goto fail;
            }
            octets[octet] = (orv_uint8_t)v;
            if (octet == 3 && c == '\0')
                goto done;
            pos++;
            start = pos;
            ndig = 0;
            if (octet == 3 && c == ':') {
                state = ORV_IPS_SOCK_URL_PORT;
                break;
            }
            octet++; /* after the fourth octet a '.' starts a fifth, refused at its end */
            break;
        }
        case ORV_IPS_SOCK_URL_PORT:
            if (orv_isdigit((unsigned char)c)) {
                // Up to six digits are collected, so the value stays far below the 32-bit limit;
                // whether it is a valid port is decided by the range check at the end of the
                // string.
                if (++ndig > 6) {
                    st = ORV_IPS_E_URL_BAD_PORT;
                    goto fail;
                }
                pos++;
                break;
            }
            if (c != '\0') {
                st = ORV_IPS_E_BAD_URL;
                goto fail;
            }
            // A bare ':' with no digits fails here, as does 65536. Leaving the port out altogether
            // is fine, because that path ends in the DIGITS state with port still 0.
            if (!orv_ips_sock_url_number(url + start, ndig, 65535, &port)) {
                st = ORV_IPS_E_URL_BAD_PORT;
                goto fail;
            }
            goto done;
        case ORV_IPS_SOCK_URL_END:
        default:
            ORV_ASSERT(!"url state");
            st = ORV_IPS_E_BAD_URL;
            goto fail;
        }
    }
done:
    // Clearing the whole structure first leaves no stale bytes in the parts that the lines below
    // do not set.
    memset(addr, 0, sizeof(*addr));
    addr->type = ORV_NET_ADDR_TYPE_IPV4;
    if (orv_net_addr_set_port_host_order(addr, (orv_net_port_t)port) != ORV_OK)
        return ORV_IPS_E_BAD_URL;
    memcpy(&addr->u.ipv4.addr, octets, 4);
    return ORV_OK;
fail:
    *err_pos = pos;
    return st;
}

/* ---- options --------------------------------------------------------------------- */

orv_status_t orv_ips_sock_default_options(orv_socket_t *sock, orv_ips_sock_options_t *options)
{
    const orv_ips_cfg_repository_t &cfg = orv_ips_cfg_repository;
    options->no_delay = cfg.sock_nodelay != 0;
    options->keep_alive = cfg.sock_keepalive != 0;
    options->reuse_addr = cfg.sock_reuseaddr != 0;
    options->sndbuf = (orv_uint32_t)cfg.sock_sndbuf;
    options->rcvbuf = (orv_uint32_t)cfg.sock_rcvbuf;
    // The backlog is only handed to the caller in options; it is not among the six options set on
    // the socket here.
    options->backlog = (orv_uint32_t)cfg.sock_backlog;
    options->linger = cfg.sock_linger != 0;
    options->linger_time = (orv_uint32_t)cfg.sock_linger_time;

    // One value per option, at the same index as its identifier in ids. The two arrays have to be
    // kept in step, along with the loop's count of six.
    orv_sock_optval_t v[6];
    memset(v, 0, sizeof(v));
    v[0].nodelay = options->no_delay ? 1 : 0;
    v[1].keepalive = options->keep_alive ? 1 : 0;
    v[2].reuseaddr = options->reuse_addr ? 1 : 0;
    v[3].sndbuf = (orv_int32_t)options->sndbuf;
    v[4].rcvbuf = (orv_int32_t)options->rcvbuf;
    v[5].linger.l_onoff = options->linger ? 1 : 0;
    v[5].linger.l_linger = (orv_int32_t)options->linger_time;
    static const orv_uint32_t ids[6] = {ORV_SOCK_OPT_NODELAY, ORV_SOCK_OPT_KEEPALIVE, ORV_SOCK_OPT_REUSEADDR,
                                        ORV_SOCK_OPT_SNDBUF,  ORV_SOCK_OPT_RCVBUF,    ORV_SOCK_OPT_LINGER};
    for (int i = 0; i < 6; i++) {
        // The loop stops at the first refusal. Options set before it stay on the socket, and the
        // options structure is already completely filled by then.
        orv_status_t st = orv_sock_sys_setsockopt(sock, ids[i], &v[i]);
        if (st != ORV_OK) {
            ORV_IPS_LOG_FAILURE("sock default options", st);
            return st;
        }
    }
    return ORV_OK;
}

/* ---- reads ------------------------------------------------------------------------ */

orv_status_t orv_ips_sock_read(orv_socket_t *sock, void *buf, orv_uint32_t len, orv_uint32_t *n_read)
{
    *n_read = 0;
    ORV_IPS_DEBUG_TRACE(4, 0x10, orv_trace_printf_format(P, U, S), buf, len, *sock);
    orv_status_t st = ORV_OK;
    // Short reads are retried until the buffer is full, an error comes or a read brings nothing.
    // With len 100 and reads of 60 and then 0 bytes, the result is ORV_OK with *n_read 60, so
    // callers must compare the count with what they asked for. A len of 0 makes no system call.
    while (*n_read < len) {
        orv_uint32_t got = 0;
        orv_uint32_t want = len - *n_read;
        st = orv_sock_sys_read(sock, (orv_uint8_t *)buf + *n_read, want, &got);
        __atomic_add_fetch(&orv_ips_opstats.sock_read_calls, 1, __ATOMIC_RELAXED);
        __atomic_add_fetch(&orv_ips_opstats.sock_read_bytes, got, __ATOMIC_RELAXED);
        // Counts every system read that came back short, including one that brought some bytes and
        // one that failed.
        if (got < want)
            __atomic_add_fetch(&orv_ips_opstats.sock_read_blocking, 1, __ATOMIC_RELAXED);
        // Bytes placed by earlier rounds stay counted in *n_read when a later round fails.
        if (st != ORV_OK)
            break;
        *n_read += got;
        ORV_IPS_DEBUG_TRACE(4, 0x11, orv_trace_printf_format(P, U), buf, *n_read);
        if (got == 0)
            break;
    }
    ORV_IPS_DEBUG_TRACE(4, 0x12, orv_trace_printf_format(P, U, E, S), buf, *n_read, (int)st, *sock);
    return st;
}

orv_status_t orv_ips_sock_readv_iovmax(orv_socket_t *sock, orv_sock_iovec_t *vec, orv_uint32_t n,
                                       orv_uint32_t *n_read)
{
    *n_read = 0;
    for (orv_uint32_t done = 0; done < n;) {
        // 1500 elements go out as one read of 1024 and one of 476.
        orv_uint32_t chunk = n - done < ORV_IPS_SOCK_IOV_MAX ? n - done : ORV_IPS_SOCK_IOV_MAX;
        // The sum is kept in 64 bits because up to 1024 element lengths are added together.
        orv_uint64_t want = 0;
        for (orv_uint32_t i = 0; i < chunk; i++)
            want += vec[done + i].iov_len;
        orv_uint32_t got = 0;
        orv_status_t st = orv_sock_sys_readv(sock, vec + done, chunk, &got);
        if (st != ORV_OK)
            return st;
        *n_read += got;
        // A short chunk must end the read. Going on with the next chunk would put the following
        // stream bytes after a gap that was never filled.
        if (got < want)
            break;
        done += chunk;
    }
    return ORV_OK;
}

orv_status_t orv_ips_sock_readv(orv_socket_t *sock, orv_ips_iovec_t *iov, orv_uint64_t offset, orv_uint64_t len,
                                orv_uint32_t *n_read)
{
    *n_read = 0;
    __atomic_add_fetch(&orv_ips_opstats.sock_read_calls, 1, __ATOMIC_RELAXED);
    orv_uint64_t total = 0;
    for (orv_uint32_t i = 0; i < iov->len; i++)
        total += iov->vec[i].iov_len;
    /* Both ends checked in 64 bits: offset + len never wraps. */
    if (offset > total || len > total - offset)
        return ORV_E_INVAL;
    // This must come before the element search: for an empty range at offset == total no element
    // holds the position, and the search would run off the end of the vector.
    if (len == 0)
        return ORV_OK;
    orv_uint64_t done = 0;
    // The whole vector can be read without narrowing any element. If only part of it arrives, done
    // is set and the loop below carries on from there.
    if (offset == 0 && len == total) {
        orv_uint32_t got = 0;
        orv_status_t st = orv_ips_sock_readv_iovmax(sock, iov->vec, iov->len, &got);
        __atomic_add_fetch(&orv_ips_opstats.sock_read_bytes, got, __ATOMIC_RELAXED);
        if (st != ORV_OK)
            return st;
        done = got;
        *n_read = (orv_uint32_t)done;
        if (done == len)
            return ORV_OK;
        if (got == 0) {
            /* Nothing there: a second read of the same span would find
             * nothing either (a system call per idle look, both ends). */
            __atomic_add_fetch(&orv_ips_opstats.sock_read_blocking, 1, __ATOMIC_RELAXED);
            return ORV_E_SOCK_WOULD_BLOCK;
        }
    }
    // Each round narrows the vector to the bytes still missing, reads, and restores it. For
    // elements of 100, 200 and 300 bytes, offset 50 and len 400, the first round covers 50 + 200 +
    // 150 bytes. If 60 arrive, the next round starts at byte 110, which is 10 bytes into the
    // second element.
    for (;;) {
        orv_uint64_t cur = offset + done, end = offset + len;
        /* The element holding cur and the one holding end - 1. */
        orv_uint32_t first = 0, last;
        orv_uint64_t first_start = 0;
        // The <= passes over elements that end exactly at cur, and over empty ones. done < len
        // holds here, so cur lies inside the vector and the search ends.
        while (first_start + iov->vec[first].iov_len <= cur)
            first_start += iov->vec[first++].iov_len;
        last = first;
        orv_uint64_t last_start = first_start;
        // The strict < keeps an end that falls on an element boundary in the earlier element, so
        // no empty element is added at the tail.
        while (last_start + iov->vec[last].iov_len < end)
            last_start += iov->vec[last++].iov_len;
        // Both copies are taken before anything is changed. When first and last are the same
        // element, both hold the original and the two restores agree.
        orv_sock_iovec_t saved_first = iov->vec[first], saved_last = iov->vec[last];
        iov->vec[first].iov_base = (orv_uint8_t *)saved_first.iov_base + (cur - first_start);
        iov->vec[first].iov_len = saved_first.iov_len - (cur - first_start);
        // With a single element the base has already moved up to cur, so the length counts from
        // there; otherwise the last element still starts at its own beginning.
        if (last == first)
            iov->vec[last].iov_len = end - cur;
        else
            iov->vec[last].iov_len = end - last_start;
        orv_uint32_t got = 0;
        orv_status_t st = orv_ips_sock_readv_iovmax(sock, iov->vec + first, last - first + 1, &got);
        // Restored before the status is looked at, so that the error return also leaves the
        // caller's vector whole.
        iov->vec[first] = saved_first;
        iov->vec[last] = saved_last;
        __atomic_add_fetch(&orv_ips_opstats.sock_read_bytes, got, __ATOMIC_RELAXED);
        if (st != ORV_OK)
            return st;
        done += got;
        *n_read = (orv_uint32_t)done;
        if (done == len)
            return ORV_OK;
        // Some bytes but not all means another round; only a read that brings nothing reports that
        // the socket ran dry.
        if (got == 0) {
            __atomic_add_fetch(&orv_ips_opstats.sock_read_blocking, 1, __ATOMIC_RELAXED);
            return ORV_E_SOCK_WOULD_BLOCK;
        }
    }
}

orv_status_t orv_ips_sock_read_data_and_header(orv_socket_t *sock, orv_ips_connection_ctx_t *conn, void *buf,
                                               orv_uint32_t len, orv_uint32_t hd, orv_uint32_t *n_read)
{
    // The read may write into static_digest, which is also where a pending carry-over can live, so
    // there must be none.
    ORV_ASSERT(hd <= ORV_IPS_STATIC_DIGEST_SIZE && conn->saved_digest.ptr == nullptr);
    *n_read = 0;
    // The data comes first, so header bytes can arrive only once buf is full. With len 512 and hd
    // 4, an *n_read of 540 means all the data and 28 header bytes.
    orv_sock_iovec_t v[3] = {{buf, len}, {conn->static_header, ORV_IPS_HEADER_SIZE}, {conn->static_digest, hd}};
    /* One system read: a second would only find the socket empty. */
    orv_status_t st = orv_ips_sock_readv_iovmax(sock, v, hd != 0 ? 3u : 2u, n_read);
    __atomic_add_fetch(&orv_ips_opstats.sock_read_calls, 1, __ATOMIC_RELAXED);
    __atomic_add_fetch(&orv_ips_opstats.sock_read_bytes, *n_read, __ATOMIC_RELAXED);
    if (st != ORV_OK)
        return st;
    // Only the data decides the result: *n_read equal to len is a success with no header byte
    // taken, and *n_read - len is the header part otherwise.
    if (*n_read < len) {
        __atomic_add_fetch(&orv_ips_opstats.sock_read_blocking, 1, __ATOMIC_RELAXED);
        return ORV_E_SOCK_WOULD_BLOCK;
    }
    return ORV_OK;
}

orv_status_t orv_ips_sock_conn_read_header(orv_socket_t *sock, orv_ips_session_ctx_t *session,
                                           orv_ips_connection_ctx_t *conn, orv_uint32_t *n_read)
{
    ORV_ASSERT(conn->saved_digest.ptr == nullptr);
    (void)session;
    orv_ips_buffer_t *dig = &conn->partial_read.digest_buffer;
    orv_sock_iovec_t v[2] = {{conn->static_header, ORV_IPS_HEADER_SIZE}, {dig->ptr, dig->size}};
    // Without a header digest the empty second element is left out of the vector.
    orv_ips_iovec_t iov = {v, dig->size != 0 ? 2u : 1u};
    orv_uint32_t want = ORV_IPS_HEADER_SIZE + dig->size;
    orv_status_t st = orv_ips_sock_readv(sock, &iov, 0, want, n_read);
    ORV_IPS_DEBUG_TRACE(4, 0x13, orv_trace_printf_format(U, E), *n_read, (int)st);
    if (st != ORV_OK)
        return st;
    return *n_read < want ? ORV_E_SOCK_WOULD_BLOCK : ORV_OK;
}

orv_status_t orv_ips_sock_conn_read(orv_socket_t *sock, orv_ips_session_ctx_t *session,
                                    orv_ips_connection_ctx_t *conn, orv_ips_worker_partial_read_type_t type,
                                    orv_uint32_t *n_read)
{
    ORV_ASSERT(sock != nullptr && conn != nullptr && n_read != nullptr);
    (void)session;
    orv_ips_worker_partial_read_t *pr = &conn->partial_read;
    orv_sock_iovec_t v[2];
    orv_uint32_t nv = 1, size, *progress;
    // Each kind is reduced to the same three things: where the bytes go, how many there are in
    // all, and which progress field counts them. The code after the switch is then common to all
    // four.
    switch (type) {
    case ORV_IPS_WORKER_PARTIAL_READ_HEADER:
        v[0] = {pr->header_buffer.ptr, pr->header_buffer.size};
        v[1] = {pr->digest_buffer.ptr, pr->digest_buffer.size};
        nv = pr->digest_buffer.size != 0 ? 2 : 1;
        // header_read runs over header and digest as one span: with a 4-byte digest the size is
        // 52, and a progress of 50 means the whole header and 2 digest bytes.
        size = ORV_IPS_HEADER_SIZE + pr->digest_buffer.size;
        progress = &pr->header_read;
        break;
    case ORV_IPS_WORKER_PARTIAL_READ_DATA_DIGEST:
        v[0] = {pr->data_digest_buffer.ptr, pr->data_digest_size};
        size = pr->data_digest_size;
        progress = &pr->data_digest_read;
        break;
    case ORV_IPS_WORKER_PARTIAL_READ_PREREAD:
        v[0] = {pr->preread_buffer.ptr, pr->preread_len};
        size = pr->preread_len;
        progress = &pr->preread_read;
        break;
    case ORV_IPS_WORKER_PARTIAL_READ_DATA:
        v[0] = {pr->data_buffer.ptr, pr->data_buffer.size};
        size = pr->data_buffer.size;
        progress = &pr->data_buffer_read;
        break;
    default:
        orv_ips_log_error_internal(5, "invalid read type\n");
        return ORV_E_INVAL;
    }
    *n_read = 0;
    ORV_ASSERT(*progress <= size);
    orv_uint32_t need = size - *progress;
    if (need == 0)
        return ORV_OK;
    // Carry-over bytes left the socket earlier than whatever is still in it, so they must be
    // placed first to keep the stream in order. With 10 bytes needed and 4 carried over, the
    // socket is asked for 6.
    orv_uint32_t copied = orv_ips_sock_carry_over(conn, v, nv, *progress, need);
    *progress += copied;
    *n_read += copied;
    need -= copied;
    if (need == 0)
        return ORV_OK;
    orv_uint32_t got = 0;
    orv_status_t st;
    // Only the header kind can span two elements and needs the vector read; the others have one
    // buffer and go on at its progress offset.
    if (type == ORV_IPS_WORKER_PARTIAL_READ_HEADER) {
        orv_ips_iovec_t iov = {v, nv};
        st = orv_ips_sock_readv(sock, &iov, *progress, need, &got);
    } else {
        st = orv_ips_sock_read(sock, (orv_uint8_t *)v[0].iov_base + *progress, need, &got);
    }
    *progress += got;
    *n_read += got;
    if (st != ORV_OK)
        return st;
    // orv_ips_sock_read reports a dry socket as ORV_OK with a short count, while
    // orv_ips_sock_readv returns the would-block status itself. This gives callers one answer for
    // both.
    return got < need ? ORV_E_SOCK_WOULD_BLOCK : ORV_OK;
}

orv_status_t orv_ips_sock_read_conn_data(orv_ips_connection_ctx_t *conn, orv_uint32_t *n_read)
{
    orv_ips_worker_partial_read_t *pr = &conn->partial_read;
    orv_socket_t *sock = &conn->sock_holder->sock;
    // A set data_buffer.ptr selects the flat buffer; otherwise the data goes to the scatter list
    // and iovec_byte_len is its size.
    orv_uint32_t size = pr->data_buffer.ptr != nullptr ? pr->data_buffer.size : pr->iovec_byte_len;
    ORV_ASSERT(pr->data_buffer_read < size);
    orv_uint32_t need = size - pr->data_buffer_read;
    orv_status_t st;
    *n_read = 0;
    if (pr->data_buffer.ptr != nullptr)
        st = orv_ips_sock_read(sock, (orv_uint8_t *)pr->data_buffer.ptr + pr->data_buffer_read, need, n_read);
    else
        st = orv_ips_sock_readv(sock, &pr->iovec, (orv_uint64_t)pr->offset + pr->data_buffer_read, need, n_read);
    // Running dry is normal progress and its bytes are counted, so the next call resumes after
    // them. Any other failure leaves data_buffer_read as it was.
    if (st == ORV_OK || st == ORV_E_SOCK_WOULD_BLOCK) {
        pr->data_buffer_read += *n_read;
        ORV_ASSERT(pr->data_buffer_read <= size);
    }
    if (st != ORV_OK)
        return st;
    return *n_read < need ? ORV_E_SOCK_WOULD_BLOCK : ORV_OK;
}

orv_status_t orv_ips_sock_read_cmd_data(orv_ips_cmd_desc_t *cd, orv_ips_connection_ctx_t *conn,
                                        orv_uint32_t *n_read)
{
    orv_ips_worker_partial_read_t *pr = &conn->partial_read;
    orv_ips_buffer_t *data = &cd->wire_buf.data;
    ORV_ASSERT(pr->data_buffer_read <= data->size);
    orv_uint32_t need = data->size - pr->data_buffer_read;
    orv_status_t st = orv_ips_sock_read(&conn->sock_holder->sock, (orv_uint8_t *)data->ptr + pr->data_buffer_read,
                                        need, n_read);
    pr->data_buffer_read += *n_read;
    if (st == ORV_OK && *n_read < need) {
        // Only the pointer and size are handed over, not the bytes. Together with data_buffer_read
        // they let orv_ips_sock_read_conn_data, or orv_ips_sock_conn_read for the data kind,
        // finish the read without the command, whose memory must stay in place until then.
        pr->data_buffer = *data;
        return ORV_E_SOCK_WOULD_BLOCK;
    }
    if (st != ORV_OK && st != ORV_E_SOCK_WOULD_BLOCK)
        ORV_IPS_LOG_FAILURE("sock read cmd data", st);
    return st;
}

orv_status_t orv_ips_sock_r2t_read(orv_socket_t *sock, orv_ips_connection_ctx_t *conn, orv_ips_cmd_desc_t *r2t,
                                   orv_ips_cmd_desc_t *data_cd)
{
    (void)data_cd;
    orv_ips_worker_partial_read_t *pr = &conn->partial_read;
    orv_ips_buffer_t *data = &r2t->wire_buf.data;
    orv_uint32_t n = 0;
    orv_status_t st;
    if (data->ptr != nullptr) {
        ORV_ASSERT(pr->data_buffer_read <= data->size);
        orv_uint32_t need = data->size - pr->data_buffer_read;
        st = orv_ips_sock_read(sock, (orv_uint8_t *)data->ptr + pr->data_buffer_read, need, &n);
        pr->data_buffer_read += n;
        // Needed only for the flat buffer; the scatter list path gets the would-block status from
        // orv_ips_sock_readv.
        if (st == ORV_OK && n < need)
            st = ORV_E_SOCK_WOULD_BLOCK;
    } else {
        ORV_ASSERT(r2t->wire_buf.sg_iovec.len != 0);
        ORV_ASSERT(pr->data_buffer_read <= r2t->wire_buf.sg_byte_len);
        st = orv_ips_sock_readv(sock, &r2t->wire_buf.sg_iovec, pr->data_buffer_read,
                                r2t->wire_buf.sg_byte_len - pr->data_buffer_read, &n);
        pr->data_buffer_read += n;
    }
    // A dry socket is expected on a non-blocking read and is not logged as a failure.
    if (st != ORV_OK && st != ORV_E_SOCK_WOULD_BLOCK)
        ORV_IPS_LOG_FAILURE("sock r2t read", st);
    return st;
}

orv_status_t orv_ips_sock_release_w_and_check_cb(orv_ips_idref_t *sidref, orv_ips_socket_holder_t *sh)
{
    // The session is held locked from here to the end, so the callback flag is tested and set
    // under the same lock.
    orv_status_t st = orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, sidref);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE("sock release w and check cb", st);
        return st;
    }
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref->ptr;
    if (!s->connection.write_callback_enabled) {
        // The callback is switched on while the write lock is still held, and only then is the
        // lock given back.
        st = orv_ips_nexus_write_callback_enable(sidref, sh, ORV_TRUE, ORV_FALSE);
        ORV_IPS_DEBUG_TRACE(9, 0x14, orv_trace_printf_format(E), (int)st);
        if (st == ORV_OK) {
            // The flag is set only on real success. After a would-block result it stays off, the
            // write lock is still released, and the next call tries again.
            s->connection.write_callback_enabled = ORV_TRUE;
        } else if (st != ORV_E_SOCK_WOULD_BLOCK) {
            ORV_IPS_LOG_FAILURE("sock release w and check cb", st);
            orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, sidref);
            return st;
        }
    } else {
        orv_ips_tx_sched_ctrl_t *ctrl = (orv_ips_tx_sched_ctrl_t *)s->connection.tx_sched_ctrl;
        ORV_IPS_DEBUG_TRACE(9, 0x15, orv_trace_printf_format(U), ctrl != nullptr ? ctrl->pending : 0u);
    }
    // This result replaces the one from enabling the callback, so a tolerated would-block is not
    // passed on to the caller. The session is unlocked whether or not the release succeeds.
    st = orv_sock_sys_socket_release(&sh->sock, ORV_SOCK_CB_WRITE);
    if (st != ORV_OK)
        ORV_IPS_LOG_FAILURE("sock release w and check cb", st);
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, sidref);
    return st;
}
