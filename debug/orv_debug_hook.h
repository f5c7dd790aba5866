/*
 * Debug hooks: named procedures a layer publishes so that an operator can
 * call them from another node through the debug service's hook operation.
 * A hook takes opaque input bytes and answers a status and, on success,
 * opaque output bytes (main pool; the caller frees a non-zero length with
 * that length, whatever the status).
 *
 * The registry follows the layer pattern; while it is down every operation
 * but init answers 2. It owns one built-in hook,
 * "orv_debug_get_lock_profile", the lock-profile table in wire form.
 *
 * Invariants: names are unique (compared as C strings, case-sensitively);
 * an entry lives while it is registered or a lookup holds a reference to
 * it, so an unregistration racing a running call never frees what the
 * call uses.
 */
#pragma once

#include "common/orv_shutdown.h"
#include "common/orv_types.h"
#include "debug/orv_debug_rpc_types_wire.h"

typedef orv_status_t (*orv_debug_hook_proc_t)(const void *in_data, orv_uint32_t in_len, void **out_data,
                                              orv_uint32_t *out_len);

typedef struct orv_debug_hook_s {
    char *name; /* the registry's copy */
    orv_debug_hook_proc_t proc;
    struct orv_debug_hook_s *next;
    orv_uint32_t refcount; /* the registry's one while listed, one per lookup; under the registry lock */
} orv_debug_hook_t;

orv_status_t orv_debug_hook_init(void);
void orv_debug_hook_shutdown(void);
void orv_debug_hook_shutdown_auto(void *ignored);
orv_status_t orv_debug_hook_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_debug_hook_check_initted(void);

/* 2 before init; 9 for a name already registered (logged); 5. With a
 * shutdown list the hook is unregistered when the list runs; if it cannot
 * be put there it is not registered and the list's status is answered. */
orv_status_t orv_debug_hook_register(const char *name, orv_debug_hook_proc_t proc, orv_shutdown_list_t *sl,
                                     orv_debug_hook_t **out);
/* 2 before init; 8 when the entry is not registered. */
orv_status_t orv_debug_hook_unregister(orv_debug_hook_t *hook);
void orv_debug_hook_unregister_auto(void *hook);
/* The newest hook whose name is the ident's text (its size the text's
 * length and its NUL), with a reference the caller gives back with
 * orv_debug_hook_release; 2 before init, 8 when none matches. */
orv_status_t orv_debug_hook_lookup(const orv_debug_rpc_hook_ident_a *ident, orv_debug_hook_t **out);
void orv_debug_hook_release(orv_debug_hook_t *hook);

/* The built-in hook: the lock-profile entries, 184 wire bytes each. */
orv_status_t orv_debug_hook_get_lock_profile(const void *in_data, orv_uint32_t in_len, void **out_data,
                                             orv_uint32_t *out_len);
