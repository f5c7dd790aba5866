/*
 * The transport's socket helpers: "scsi://" target URLs (build and parse),
 * the default options of every transport socket, and the resumable reads
 * with which the receive stages pull headers, digests and data off a
 * non-blocking socket.
 *
 * A read that cannot finish now returns 9110 and leaves its progress in
 * the connection's partial-read state; the socket's next read callback
 * continues from there. A closed peer is the socket layer's 9113, never a
 * zero-length read. Vectors handed in are narrowed in place while a range
 * is read and always given back as they came.
 *
 * Reads run on the socket's dispatch thread with the socket's read lock
 * held and, for connection reads, the session locked by the caller.
 */
#pragma once

#include "common/orv_net_addr_types.h"
#include "common/orv_types.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_types.h"
#include "ips/orv_ips_worker_types.h"
#include "net/orv_sock_types.h"

typedef struct orv_ips_session_ctx_s orv_ips_session_ctx_t;
typedef struct orv_ips_connection_ctx_s orv_ips_connection_ctx_t;
typedef struct orv_ips_socket_holder_s orv_ips_socket_holder_t;

/* Status codes of target URLs. */
enum : orv_status_t {
    ORV_IPS_E_BAD_URL = 7514,
    ORV_IPS_E_URL_EXPECTED_PERIOD = 7516,
    ORV_IPS_E_URL_BAD_ADDRESS = 7517,
    ORV_IPS_E_URL_BAD_PORT = 7518,
};

/* States of the URL scan (END is part of the vocabulary, never entered). */
typedef enum orv_ips_sock_url_state_e {
    ORV_IPS_SOCK_URL_BEGIN_WS = 0,
    ORV_IPS_SOCK_URL_PROTOCOL = 1,
    ORV_IPS_SOCK_URL_DIGITS = 2,
    ORV_IPS_SOCK_URL_PORT = 3,
    ORV_IPS_SOCK_URL_END = 4,
} orv_ips_sock_url_state_t;

/* The most vectors one system read or write takes. */
enum : orv_uint32_t { ORV_IPS_SOCK_IOV_MAX = 1024 };

/* ---- target URLs --------------------------------------------------------------- */

/* "scsi://a.b.c.d:port" ("scsi://a.b.c.d" for port 0) in a new main-pool
 * string of exactly its length + 1, which the caller frees; 5. */
orv_status_t orv_ips_sock_scsi_url_create(orv_uint8_t o0, orv_uint8_t o1, orv_uint8_t o2, orv_uint8_t o3,
                                          orv_uint16_t port, char **url);
/* The same for an IPv4 address (octets first-first, port in host order). */
orv_status_t orv_ips_sock_scsi_url_create_from_net_addr(const orv_net_addr_t *addr, char **url);
/* Parses url into an IPv4 address (port 0 when none). On a failure
 * *err_pos is the offset of the offending character: 7514 bad form, 1 bad
 * protocol, 7516 five-digit octet, 7517 bad octet or separator, 7518 bad
 * port. *err_pos is untouched on success. */
orv_status_t orv_ips_sock_url_to_ip(const char *url, orv_net_addr_t *addr, orv_uint32_t *err_pos);

/* ---- options --------------------------------------------------------------------- */

/* Fills options from the configuration and sets them on sock (no-delay,
 * keep-alive, reuse-address, buffer sizes, linger); the first failure. */
orv_status_t orv_ips_sock_default_options(orv_socket_t *sock, orv_ips_sock_options_t *options);

/* ---- reads ------------------------------------------------------------------------ */

/* Reads into buf until it is full, a read fails, or no more data is there
 * now (status 0, short *n_read). */
orv_status_t orv_ips_sock_read(orv_socket_t *sock, void *buf, orv_uint32_t len, orv_uint32_t *n_read);
/* Reads bytes [offset, offset + len) of iov: 0 when all came, 9110 when the
 * socket ran dry (progress in *n_read), 7 when the range leaves the vector. */
orv_status_t orv_ips_sock_readv(orv_socket_t *sock, orv_ips_iovec_t *iov, orv_uint64_t offset, orv_uint64_t len,
                                orv_uint32_t *n_read);
/* One vector read of n elements, in chunks of at most 1024 elements. */
orv_status_t orv_ips_sock_readv_iovmax(orv_socket_t *sock, orv_sock_iovec_t *vec, orv_uint32_t n,
                                       orv_uint32_t *n_read);

/* A PDU's last len data bytes into buf, and with them, in the same system
 * read, whatever of the next PDU's header and header digest (hd bytes, at
 * most the inline digest) is there, into conn->static_header and
 * conn->static_digest: *n_read counts both; 9110 when the data stayed
 * short. A reader that took header bytes goes on from them
 * (orv_ips_worker_read_header_begun): a PDU read after its data costs no
 * read of its own. */
orv_status_t orv_ips_sock_read_data_and_header(orv_socket_t *sock, orv_ips_connection_ctx_t *conn, void *buf,
                                               orv_uint32_t len, orv_uint32_t hd, orv_uint32_t *n_read);

/* The 48 header bytes into conn->static_header and the header digest into
 * partial_read.digest_buffer, with one two-element read; 9110 when short. */
orv_status_t orv_ips_sock_conn_read_header(orv_socket_t *sock, orv_ips_session_ctx_t *session,
                                           orv_ips_connection_ctx_t *conn, orv_uint32_t *n_read);
/* Continues a partial read of the given kind (carry-over bytes first);
 * its progress field grows by every byte placed; 9110 when still short,
 * 7 for an unknown kind. */
orv_status_t orv_ips_sock_conn_read(orv_socket_t *sock, orv_ips_session_ctx_t *session,
                                    orv_ips_connection_ctx_t *conn, orv_ips_worker_partial_read_type_t type,
                                    orv_uint32_t *n_read);
/* The rest of the PDU data: partial_read.data_buffer, or the scatter list
 * at offset + data_buffer_read. Only called while bytes remain. */
orv_status_t orv_ips_sock_read_conn_data(orv_ips_connection_ctx_t *conn, orv_uint32_t *n_read);
/* Into cd's data buffer from partial_read.data_buffer_read; when it stays
 * short the buffer becomes partial_read.data_buffer and 9110 is returned. */
orv_status_t orv_ips_sock_read_cmd_data(orv_ips_cmd_desc_t *cd, orv_ips_connection_ctx_t *conn,
                                        orv_uint32_t *n_read);
/* Target side: the data answering an R2T into its descriptor's buffer or
 * scatter list from partial_read.data_buffer_read; 9110 while short. */
orv_status_t orv_ips_sock_r2t_read(orv_socket_t *sock, orv_ips_connection_ctx_t *conn, orv_ips_cmd_desc_t *r2t,
                                   orv_ips_cmd_desc_t *data_cd);
/* With the socket's write lock held: makes sure the write callback is on
 * (it is what writes the rest), then gives the write lock back. */
orv_status_t orv_ips_sock_release_w_and_check_cb(orv_ips_idref_t *sidref, orv_ips_socket_holder_t *sh);
