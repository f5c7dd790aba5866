/*
 * Shutdown lists: while something is set up, record how to take it down
 * again; running the list performs the entries newest first, destroying it
 * throws them away unperformed.
 *
 * Invariants:
 * - A list is live (ORV_SHUTDOWN_LIST_FLAG_LIVE) from create to its one run
 *   or destroy; walking a list that is not live is an assertion failure.
 * - A typed registration that fails has already performed its teardown:
 *   the caller never undoes a resource whose registration failed.
 * - Lists and entries come from two freelists that live from
 *   orv_shutdown_init to orv_shutdown_shutdown (inside the common start);
 *   every registration refuses with 2 outside that time.
 * - Adding takes the list's spinlock (none for NOLOCK lists); walking takes
 *   no lock, and actions run with no lock of this module held.
 */
#pragma once

#include <stdarg.h>

#include "common/orv_log.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"

struct orv_freelist_s;
struct orv_hash_table_s;
struct orv_vhash_table_s;
struct orv_list_dl_holder_s;
struct orv_queue_s;

/* List flags. */
enum : orv_uint32_t {
    ORV_SHUTDOWN_LIST_FLAG_NOLOCK = 0x1, /* adding takes no lock */
    ORV_SHUTDOWN_LIST_FLAG_LOCAL = 0x2,  /* caller storage: never back to the freelist */
    ORV_SHUTDOWN_LIST_FLAG_REUSE = 0x4,  /* create reuses *listp; never back to the freelist */
    ORV_SHUTDOWN_LIST_FLAG_LIVE = 0x8,   /* set by create, cleared by the walk */
};

/* Entry flags. */
enum : orv_uint16_t {
    ORV_SHUTDOWN_ENT_FLAG_CALLER_OWNED = 0x1,
};

/* Entry types; the verbosity bit of type t is 1 << t. */
enum : orv_uint16_t {
    ORV_SHUTDOWN_TYPE_PROC = 1,
    ORV_SHUTDOWN_TYPE_MEM = 2,
    ORV_SHUTDOWN_TYPE_MUTEX = 3,
    ORV_SHUTDOWN_TYPE_COND = 4,
    ORV_SHUTDOWN_TYPE_RWLOCK = 5,
    ORV_SHUTDOWN_TYPE_THREAD_GROUP = 6,
    ORV_SHUTDOWN_TYPE_FREELIST = 7,
    ORV_SHUTDOWN_TYPE_HASH = 8,
    ORV_SHUTDOWN_TYPE_LIST_DL = 9,
    ORV_SHUTDOWN_TYPE_BOOL = 10,
    ORV_SHUTDOWN_TYPE_SPINLOCK = 11,
    ORV_SHUTDOWN_TYPE_VHASH = 12,
    ORV_SHUTDOWN_TYPE_QUEUE = 13,
    ORV_SHUTDOWN_TYPE_LOG = 14,
    ORV_SHUTDOWN_TYPE_MEMZERO = 15,
};

/* Verbosity bit 0: the verbosity lines also go to the terminal. */
enum : int {
    ORV_SHUTDOWN_VERBOSE_PRINT = 0x1,
};

typedef void (*orv_shutdown_proc_t)(void *arg);

typedef struct orv_shutdown_mem_target_s {
    void *addr;
    size_t size;
} orv_shutdown_mem_target_t;

typedef struct orv_shutdown_proc_target_s {
    orv_shutdown_proc_t proc;
    void *arg;
} orv_shutdown_proc_target_t;

typedef struct orv_shutdown_log_target_s {
    char *buf;
    int buf_len; /* bytes allocated */
} orv_shutdown_log_target_t;

typedef union orv_shutdown_target_u {
    orv_cond_t *cond;
    orv_mutex_t *mutex;
    orv_rwlock_t *rwlock;
    orv_spinlock_t *spinlock;
    orv_thread_group_t *thread_group;
    struct orv_freelist_s **freelistp;
    struct orv_hash_table_s **hashp;
    struct orv_list_dl_holder_s **listp;
    struct orv_vhash_table_s **vhashp;
    struct orv_queue_s **queuep;
    orv_bool_t *boolp;
    orv_shutdown_mem_target_t mem;
    orv_shutdown_proc_target_t proc;
    orv_shutdown_log_target_t log;
} orv_shutdown_target_t;

typedef struct orv_shutdown_list_ent_s {
    orv_uint16_t flags;
    orv_uint16_t type;
    orv_shutdown_target_t target;
    const char *file;
    int line;
    struct orv_shutdown_list_ent_s *next; /* older entry */
} orv_shutdown_list_ent_t;

typedef struct orv_shutdown_list_s {
    orv_uint32_t flags;
    orv_spinlock_t spinlock;            /* guards ent_list while entries are added */
    orv_shutdown_list_ent_t *ent_list; /* newest entry */
} orv_shutdown_list_t;

/* Sizes of the two freelists (read by orv_shutdown_init). */
extern size_t orv_shutdown__fl_list_max;     /* 384 */
extern size_t orv_shutdown__fl_list_initial; /* 128 */
extern size_t orv_shutdown__fl_ent_max;      /* 14336 */
extern size_t orv_shutdown__fl_ent_initial;  /* 3072 */

/* ---- start and stop (the common library's) --------------------------------- */

/* Creates the list freelist, then the entry freelist; 5 (nothing kept)
 * when either cannot be had. */
/* The list and entry freelists (null while stopped); the debug-data
 * registry exports their statistics. */
extern struct orv_freelist_s *orv_shutdown_list_freelist;
extern struct orv_freelist_s *orv_shutdown_list_ent_freelist;

orv_status_t orv_shutdown_init(void);
/* Destroys both freelists. */
void orv_shutdown_shutdown(void);
/* Whether registrations are possible (the two freelists exist). */
orv_bool_t orv_shutdown_check_initted(void);

/* ---- lists ------------------------------------------------------------------- */

/* 0; 2 before start; 5 no list record. With REUSE and a list in *listp,
 * that list is emptied and made live; otherwise *listp gets a fresh list
 * from the freelist. The list is given flags | LIVE. */
orv_status_t _orv_shutdown_list_create(const char *file, int line, orv_uint32_t flags, orv_shutdown_list_t **listp);
/* Makes caller storage an empty, live, local, unlocked list; 2 before start. */
orv_status_t _orv_shutdown_list_init_local(const char *file, int line, orv_shutdown_list_t *list);
#define orv_shutdown_list_create(flags, listp) _orv_shutdown_list_create(ORV_FILE_LINE, (flags), (listp))
#define orv_shutdown_list_init_local(list) _orv_shutdown_list_init_local(ORV_FILE_LINE, (list))

/* Performs every entry newest first, releases them, then the list (unless
 * LOCAL or REUSE). verbose_flag: bit 1 << type logs that type's line at
 * priority 7, bit 0 also prints it. */
void orv_shutdown_list_run(orv_shutdown_list_t *list, int verbose_flag);
/* Releases every entry (log entries free their text) and the list without
 * performing the entries. */
void orv_shutdown_list_destroy(orv_shutdown_list_t *list, int verbose_flag);
/* The walk behind both: do_action says whether entries are performed. */
void orv_shutdown_list_walk(orv_shutdown_list_t *list, int verbose_flag, orv_bool_t do_action);

/* ---- registration -------------------------------------------------------------- */

/* The generic registration: 0; 2 before start; 5 no entry. A supplied
 * `ent` is marked caller-owned (it is never released to the freelist);
 * null takes one from the entry freelist. Nothing is performed on failure. */
orv_status_t orv_shutdown_add(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent, orv_shutdown_target_t target,
                              orv_uint16_t type, const char *file, int line);

/* Typed registrations. Each returns orv_shutdown_add's status, and when
 * that fails performs the teardown at once (see each line). */
/* 7 for a null proc (nothing called); on failure calls proc(arg). */
orv_status_t _orv_shutdown_proc(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent, orv_shutdown_proc_t proc,
                                void *arg, const char *file, int line);
/* On failure frees the block (main pool). */
orv_status_t _orv_shutdown_mem(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent, void *addr, size_t size,
                               const char *file, int line);
/* On failure zeroes the block. */
orv_status_t _orv_shutdown_memzero(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent, void *addr,
                                   size_t size, const char *file, int line);
/* On failure destroys the lock. */
orv_status_t _orv_shutdown_mutex(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent, orv_mutex_t *mutex,
                                 const char *name, const char *file, int line);
orv_status_t _orv_shutdown_cond(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent, orv_cond_t *cond,
                                const char *name, const char *file, int line);
orv_status_t _orv_shutdown_rwlock(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent, orv_rwlock_t *rwlock,
                                  const char *name, const char *file, int line);
orv_status_t _orv_shutdown_spinlock(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent,
                                    orv_spinlock_t *spinlock, const char *file, int line);
/* On failure destroys the group. */
orv_status_t _orv_shutdown_thread_group(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent,
                                        orv_thread_group_t *group, const char *file, int line);
/* On failure nulls the variable, then destroys the freelist. */
orv_status_t _orv_shutdown_freelist(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent,
                                    struct orv_freelist_s **freelistp, const char *file, int line);
/* On failure nulls the variable, then destroys the table. */
orv_status_t _orv_shutdown_hash(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent,
                                struct orv_hash_table_s **hashp, const char *file, int line);
orv_status_t _orv_shutdown_vhash(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent,
                                 struct orv_vhash_table_s **vhashp, const char *file, int line);
/* On failure destroys the list and nulls the variable. */
orv_status_t _orv_shutdown_list_dl(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent,
                                   struct orv_list_dl_holder_s **listp, const char *file, int line);
/* On failure destroys the queue (which nulls the variable). */
orv_status_t _orv_shutdown_queue(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent,
                                 struct orv_queue_s **queuep, const char *file, int line);
/* On failure sets the flag to false. */
orv_status_t _orv_shutdown_bool(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent, orv_bool_t *boolp,
                                const char *file, int line);

#define orv_shutdown_proc(list, ent, proc, arg) _orv_shutdown_proc((list), (ent), (proc), (arg), ORV_FILE_LINE)
#define orv_shutdown_mem(list, ent, addr, size) _orv_shutdown_mem((list), (ent), (addr), (size), ORV_FILE_LINE)
#define orv_shutdown_memzero(list, ent, addr, size) \
    _orv_shutdown_memzero((list), (ent), (addr), (size), ORV_FILE_LINE)
#define orv_shutdown_mutex(list, ent, m) _orv_shutdown_mutex((list), (ent), (m), #m, ORV_FILE_LINE)
#define orv_shutdown_cond(list, ent, c) _orv_shutdown_cond((list), (ent), (c), #c, ORV_FILE_LINE)
#define orv_shutdown_rwlock(list, ent, r) _orv_shutdown_rwlock((list), (ent), (r), #r, ORV_FILE_LINE)
#define orv_shutdown_spinlock(list, ent, s) _orv_shutdown_spinlock((list), (ent), (s), ORV_FILE_LINE)
#define orv_shutdown_thread_group(list, ent, g) _orv_shutdown_thread_group((list), (ent), (g), ORV_FILE_LINE)
#define orv_shutdown_freelist(list, ent, flp) _orv_shutdown_freelist((list), (ent), (flp), ORV_FILE_LINE)
#define orv_shutdown_hash(list, ent, hp) _orv_shutdown_hash((list), (ent), (hp), ORV_FILE_LINE)
#define orv_shutdown_vhash(list, ent, vhp) _orv_shutdown_vhash((list), (ent), (vhp), ORV_FILE_LINE)
#define orv_shutdown_list_dl(list, ent, lp) _orv_shutdown_list_dl((list), (ent), (lp), ORV_FILE_LINE)
#define orv_shutdown_queue(list, ent, qp) _orv_shutdown_queue((list), (ent), (qp), ORV_FILE_LINE)
#define orv_shutdown_bool(list, ent, bp) _orv_shutdown_bool((list), (ent), (bp), ORV_FILE_LINE)

/* Formats a message now (the library's formatter) and registers it to be
 * logged at priority 7 on the terminal when the list runs; a trailing
 * newline is added when missing. 2 before start, 5 no memory or entry,
 * 7 an empty message, or the formatter's failure. pri and fl are not kept. */
orv_status_t _orv_shutdown_log(const char *file, int line, orv_shutdown_list_t *sl, orv_shutdown_list_ent_t *ent,
                               orv_log_prio_t pri, int fl, const char *fmt, ...);
orv_status_t _orv_shutdown_vlog(const char *file, int line, orv_shutdown_list_t *sl, orv_shutdown_list_ent_t *ent,
                                orv_log_prio_t pri, int fl, const char *fmt, va_list ap);
#define orv_shutdown_log(sl, ent, pri, fl, ...) _orv_shutdown_log(ORV_FILE_LINE, (sl), (ent), (pri), (fl), __VA_ARGS__)

/* ---- create (or allocate) and register in one step ---------------------------- */

/* Each creates the object; a creation failure is returned with nothing
 * registered; otherwise the registration's status (the object destroyed
 * again when it failed). */
orv_status_t _orv_mutex_init_on_shutdown_list(const char *file, int line, orv_mutex_t *mutex, const char *name,
                                              orv_shutdown_list_t *sl);
/* The same with the creation flag of _orv_mutex_init (bit 0: adaptive). */
orv_status_t _orv_mutex_init_flag_on_shutdown_list(const char *file, int line, orv_mutex_t *mutex, const char *name,
                                                   int flag, orv_shutdown_list_t *sl);
orv_status_t _orv_cond_init_on_shutdown_list(const char *file, int line, orv_cond_t *cond, const char *name,
                                             orv_shutdown_list_t *sl);
orv_status_t _orv_spinlock_init_on_shutdown_list(const char *file, int line, orv_spinlock_t *spinlock,
                                                 const char *name, orv_shutdown_list_t *sl);
orv_status_t _orv_rwlock_init_on_shutdown_list(const char *file, int line, orv_rwlock_t *rwlock, const char *name,
                                               orv_shutdown_list_t *sl);
orv_status_t _orv_thread_group_init_on_shutdown_list(const char *file, int line, orv_thread_group_t *group,
                                                     orv_shutdown_list_t *sl);
#define orv_mutex_init_on_shutdown_list(m, sl) _orv_mutex_init_on_shutdown_list(ORV_FILE_LINE, (m), #m, (sl))
#define orv_cond_init_on_shutdown_list(c, sl) _orv_cond_init_on_shutdown_list(ORV_FILE_LINE, (c), #c, (sl))
#define orv_spinlock_init_on_shutdown_list(s, sl) _orv_spinlock_init_on_shutdown_list(ORV_FILE_LINE, (s), #s, (sl))
#define orv_rwlock_init_on_shutdown_list(r, sl) _orv_rwlock_init_on_shutdown_list(ORV_FILE_LINE, (r), #r, (sl))
#define orv_thread_group_init_on_shutdown_list(g, sl) _orv_thread_group_init_on_shutdown_list(ORV_FILE_LINE, (g), (sl))

/* A block (reclaim allowed, main pool) freed when the list runs; null when
 * it cannot be had or its registration failed (the block already freed). */
void *_orv_malloc_on_shutdown_list(const char *file, int line, size_t size, orv_shutdown_list_t *sl);
void *_orv_malloc_zero_on_shutdown_list(const char *file, int line, size_t size, orv_shutdown_list_t *sl);
/* A copy of str with its terminator, freed when the list runs. */
char *_orv_strdup_on_shutdown_list(const char *file, int line, const char *str, orv_shutdown_list_t *sl);
#define orv_malloc_on_shutdown_list(size, sl) _orv_malloc_on_shutdown_list(ORV_FILE_LINE, (size), (sl))
#define orv_malloc_zero_on_shutdown_list(size, sl) _orv_malloc_zero_on_shutdown_list(ORV_FILE_LINE, (size), (sl))
#define orv_strdup_on_shutdown_list(str, sl) _orv_strdup_on_shutdown_list(ORV_FILE_LINE, (str), (sl))
