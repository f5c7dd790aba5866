/*
 * Transport memory: the five freelists (socket holders, connection
 * records, logout arguments, id-reference entries, command descriptors),
 * the buffer functions over the main pool, a descriptor's two inline
 * 24-entry vectors and its inline offset index, scatter-gather lists as
 * vectors, and the setter of a descriptor's wire buffers.
 *
 * Every allocation failure is 5; the generic buffer, socket-holder and
 * connection functions also log it. The two inline-vector bits of a
 * descriptor are taken and given back atomically, so two users of one
 * descriptor can each hold one inline vector.
 */
#pragma once

#include "common/orv_freelist.h"
#include "common/orv_list_dl.h"
#include "common/orv_sg.h"
#include "common/orv_types.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_types.h"
#include "ips/orv_ips_wire_types.h"
#include "net/orv_sock_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_ips_connection_ctx_s orv_ips_connection_ctx_t;

typedef struct orv_ips_socket_holder_s {
    orv_socket_t sock;
    orv_uint64_t sock_gen;    /* the socket map's identity beside sock (user build) */
    orv_ips_session_id_t sid; /* 0 for a listening socket */
    orv_list_dl_t list;       /* link in the listening-socket list */
    void *owner;              /* a listening socket's owner (orv_ips_nexus_target_listen_owned) */
    orv_uint32_t first_hval;  /* the socket map's hash value */
    struct orv_ips_socket_holder_s *hash_next;
    struct orv_ips_socket_holder_s *freelist_next;
} orv_ips_socket_holder_t;

typedef struct orv_ips_cmd_logout_args_s {
    orv_mutex_t lock;
    orv_uint32_t count;
    orv_uint32_t num_connections;
    orv_ips_idref_t *conn_list;
    orv_ips_callback_t ucb;
    struct orv_ips_cmd_logout_args_s *freelist_next;
} orv_ips_cmd_logout_args_t;

typedef struct orv_ips_mem_ctx_s {
    orv_freelist_t *sock_freelist;
    orv_freelist_t *connection_ctx_freelist;
    orv_freelist_t *logout_arg_freelist;
} orv_ips_mem_ctx_t;

extern orv_freelist_t *orv_ips_mem_idref_freelist;
extern orv_freelist_t *orv_ips_mem_cmd_desc_freelist;

/* The five freelists, each destroyed when sl runs. */
orv_status_t orv_ips_mem_init(orv_shutdown_list_t *sl);
/* A freelist of the transport's records in the main pool, destroyed when sl
 * runs, its statistics published under name; 5 when it can't be made (the
 * pointer is then null). */
orv_status_t orv_ips_mem_freelist_create(const char *name, size_t item_size, size_t link_offset, size_t max_items,
                                         size_t initial_items, orv_freelist_init_proc_t init,
                                         orv_freelist_clean_proc_t clean, orv_freelist_t **flp,
                                         orv_shutdown_list_t *sl);

/* ---- freelist objects: 0 and the object, or 5 ----------------------------- */

orv_status_t orv_ips_mem_socket_get(orv_ips_socket_holder_t **holder);
void orv_ips_mem_socket_put(orv_ips_socket_holder_t *holder);
orv_status_t orv_ips_mem_connctx_get(orv_ips_connection_ctx_t **conn);
void orv_ips_mem_connctx_put(orv_ips_connection_ctx_t *conn);
orv_status_t orv_ips_mem_logout_args_get(orv_ips_cmd_logout_args_t **args);
void orv_ips_mem_logout_args_put(orv_ips_cmd_logout_args_t *args);
orv_status_t _orv_ips_mem_idref_get(orv_ips_idref_t **ref, const char *file, int line);
void orv_ips_mem_idref_put(orv_ips_idref_t *ref);
/* A descriptor cleared up to its idref, with a fresh timeout element. */
orv_status_t _orv_ips_mem_cmd_desc_get(orv_ips_session_id_t sid, orv_ips_cmd_desc_t **cd, const char *file, int line);
void orv_ips_mem_cmd_desc_put(orv_ips_cmd_desc_t *cd);
orv_status_t orv_ips_mem_cmd_desc_fl_init(void *item, void *rock);
void orv_ips_mem_cmd_desc_fl_clean(void *item, void *rock);

/* ---- buffers ------------------------------------------------------------------ */

/* size bytes of the main pool into buf (logged on failure). */
orv_status_t _orv_ips_mem_generic_buf_get(orv_uint32_t size, orv_ips_buffer_t *buf, const char *file, int line);
void orv_ips_mem_generic_buf_put(orv_ips_buffer_t *buf);
#define _orv_ips_mem_buf_get _orv_ips_mem_generic_buf_get
#define _orv_ips_mem_cdb_get _orv_ips_mem_generic_buf_get
#define _orv_ips_mem_scsi_rsp_get _orv_ips_mem_generic_buf_get
#define orv_ips_mem_buf_put orv_ips_mem_generic_buf_put
#define orv_ips_mem_cdb_put orv_ips_mem_generic_buf_put
/* Response and sense data share one block at the response pointer; a
 * sense buffer without response data is freed alone. */
void orv_ips_mem_scsi_rsp_put(orv_ips_buffer_t *rsp, orv_ips_buffer_t *sense);

/* A vector of n entries: an inline one of cd when n <= 24 and one is
 * free, else from the heap. Give it back with orv_ips_mem_iovec_put. */
orv_status_t _orv_ips_mem_iovec_get(orv_ips_cmd_desc_t *cd, orv_ips_iovec_t *iov, orv_uint32_t n, const char *file,
                                    int line);
void orv_ips_mem_iovec_put(orv_ips_cmd_desc_t *cd, orv_ips_iovec_t *iov);
/* An offset index of n entries: cd's inline one up to 24, else the heap. */
orv_status_t orv_ips_mem_iovec_index_get(orv_ips_cmd_desc_t *cd, orv_uint64_t **index, orv_uint32_t n);
void orv_ips_mem_iovec_index_put(orv_uint64_t *index, orv_uint32_t n);
/* Copies every entry of src into dst from entry start on. */
void orv_ips_mem_iovec_vec_set(orv_ips_iovec_t *dst, orv_uint32_t start, const orv_ips_iovec_t *src);
/* cd's wire header becomes its inline header, zeroed, framing marker set. */
void orv_ips_mem_use_static_header(orv_ips_cmd_desc_t *cd);
void orv_ips_mem_header_init(orv_uint8_t *header);

#define orv_ips_mem_idref_get(ref) _orv_ips_mem_idref_get((ref), ORV_FILE_LINE)
#define orv_ips_mem_cmd_desc_get(sid, cd) _orv_ips_mem_cmd_desc_get((sid), (cd), ORV_FILE_LINE)
#define orv_ips_mem_generic_buf_get(size, buf) _orv_ips_mem_generic_buf_get((size), (buf), ORV_FILE_LINE)
#define orv_ips_mem_iovec_get(cd, iov, n) _orv_ips_mem_iovec_get((cd), (iov), (n), ORV_FILE_LINE)

/* ---- scatter-gather ------------------------------------------------------------- */

/* The number of entries of list; their byte total into *bytes if given. */
orv_uint32_t orv_ips_sg_get_iovlen_and_measure(const orv_sg_entry_t *list, orv_uint64_t *bytes);
/* list (asserted given) as a vector of cd; *uniform: every chunk the size
 * of the first. */
orv_status_t _orv_ips_sg_to_iovec(orv_ips_cmd_desc_t *cd, const orv_sg_entry_t *list, orv_ips_iovec_t *iov,
                                  orv_bool_t *uniform, const char *file, int line);
#define orv_ips_sg_to_iovec(cd, list, iov, uniform) _orv_ips_sg_to_iovec((cd), (list), (iov), (uniform), ORV_FILE_LINE)
/* The start offset of every entry of iov (running sum of lengths). */
orv_status_t orv_ips_sg_iovec_index(orv_ips_cmd_desc_t *cd, const orv_ips_iovec_t *iov, orv_uint64_t **index);
/* The last entry starting at or before off: its start and number. */
void orv_ips_sg_find_offset_with_index(const orv_uint64_t *index, orv_uint32_t n, orv_uint64_t off,
                                       orv_uint64_t *start, orv_uint32_t *entry);

/* Attaches a received PDU's fields and buffers to cd (a descriptor that
 * already holds a buffer of a kind being set is a programming error). */
void orv_ips_cmd_desc_buffers_set(orv_ips_cmd_desc_t *cd, const orv_ips_cmd_common_t *common,
                                  const orv_ips_buffer_t *data, const orv_ips_buffer_t *data_digest);

/* Freelist item procedures of the logout arguments: mutex "&la->lock",
 * count 0. */
orv_status_t orv_ips_cmd_logout_args_init(void *item, void *rock);
void orv_ips_cmd_logout_args_clean(void *item, void *rock);
