/*
 * Per-orvnode wait queues: one operation of a kind (attribute acquisition,
 * coherent get) runs against an orvnode at a time; the others of that kind
 * queue behind it in arrival order, blocking the calling thread or, with a
 * callback, re-entering their engine on an alternate-dispatch worker when
 * their turn comes (never on the thread that finished).
 *
 * Invariants (under the holder's mutex): the running list holds at most
 * one entry per type; each running entry heads the FIFO (`next_same`) of
 * its type's waiters; an entry's status is 55 while queued, 0 once
 * granted, 2 once it has alerted its waiters.
 */
#pragma once

#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "fs/client/orv_fs_client_sys.h"
#include "net/orv_sock_types.h"

typedef orv_uint32_t orv_fs_client_waitq_type_t;
enum : orv_fs_client_waitq_type_t {
    ORV_FS_CLIENT_WAITQ_TYPE__NONE = 0,
    ORV_FS_CLIENT_WAITQ_TYPE__ATTR_ACQU = 1,
    ORV_FS_CLIENT_WAITQ_TYPE__COHERENT_GET = 2,
    ORV_FS_CLIENT_WAITQ_TYPE__MAX = 3,
};
extern const char *const orv_fs_client_waitq_type_names[ORV_FS_CLIENT_WAITQ_TYPE__MAX];

/* Called as callback(status, arg1, arg2) when an asynchronous entry is
 * granted (status 0). */
typedef void (*orv_fs_client_waitq_callback_t)(orv_status_t status, void *arg1, void *arg2);

typedef struct orv_fs_client_waitq_struct_s orv_fs_client_waitq_struct_t;
/* One per orvnode. */
typedef struct orv_fs_client_waitq_holder_s {
    orv_fs_client_waitq_struct_t *head; /* the first running entry; null when nothing runs */
    orv_mutex_t lock;                   /* "&waitq_holder->lock" */
} orv_fs_client_waitq_holder_t;

/* Embedded in the caller's operation state; the caller owns it. */
struct orv_fs_client_waitq_struct_s {
    orv_fs_client_waitq_type_t type;
    orv_fs_client_waitq_struct_t *next_group, *prev_group; /* the running list */
    orv_fs_client_waitq_struct_t *next_same, *prev_same;   /* waiters of the same type */
    orv_uint32_t status;                                   /* 55 waiting, 0 granted, 2 finished */
    orv_eintr_t eintr;
    orv_cond_t cond; /* "&waitq_struct->cond": only while a synchronous caller waits */
    orv_sock_alt_dispatch_data_t disp;
    orv_fs_client_waitq_callback_t callback;
    void *arg1, *arg2;
};

/* 7 for a null holder; else the status of creating the lock. */
orv_status_t orv_fs_client_waitq_holder_init(orv_fs_client_waitq_holder_t *holder);
void orv_fs_client_waitq_holder_destroy(orv_fs_client_waitq_holder_t *holder);

/* 0: the caller may proceed (at once, or after waiting synchronously);
 * 55: an asynchronous caller is queued (its callback runs when granted);
 * else the status of creating the condition (the entry is then not
 * queued). */
orv_status_t orv_fs_client_waitq_start(orv_fs_client_waitq_holder_t *holder, orv_fs_client_waitq_type_t type,
                                       orv_fs_client_waitq_struct_t *entry, const orv_eintr_t *eintr,
                                       orv_fs_client_waitq_callback_t callback, void *arg1, void *arg2);
/* The granted entry of type has finished: grants the next one of its type. */
void orv_fs_client_waitq_alert_waiters(orv_fs_client_waitq_holder_t *holder, orv_fs_client_waitq_type_t type,
                                       orv_fs_client_waitq_struct_t *entry);
/* The alternate-dispatch procedure of a granted asynchronous entry. */
void orv_fs_client_waitq_alt_disp(void *entry, void *unused);
