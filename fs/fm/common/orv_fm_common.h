/*
 * The file-manager common layer: what every user of the file-manager
 * protocol starts before it talks to a file manager. Its first start
 * brings up the file-system common layer, the identity service, RPC
 * security and the realm-manager client on the layer's own shutdown list;
 * it also serves the process's default identity and credentials for the
 * protocol and the two standard attribute selections.
 *
 * Invariants: the layer holds exactly one use of the common library while
 * started; a failed first start leaves nothing started and the count at 0.
 * The identity and credential operations take no lock (the identity and
 * security layers are thread-safe) and answer 2 while the layer is down.
 */
#pragma once

#include <atomic>

#include "common/orv_identity_types.h"
#include "common/orv_shutdown.h"
#include "common/orv_stor_attr_set_marshall_wire.h"
#include "common/orv_types.h"
#include "orv_build_options.h"

#include "rpc/sec/orv_sec_types.h"

/* 1 between the first successful start and the last stop. */
extern std::atomic<orv_uint32_t> orv_fm_common_is_initted;
/* The layer's own teardown list; set exactly while started. */
extern orv_shutdown_list_t *orv_fm_common_shutdown_list;

/* Counts one use; the first runs the real start (its failure is returned
 * with everything it started stopped again). 33 when the module lock's
 * once call fails. */
orv_status_t orv_fm_common_init(void);
/* Drops one use; the last stops the layer. A stop without a start is an
 * assertion failure ("orv_fm_common_module_refcount > 0"). */
void orv_fm_common_shutdown(void);
void orv_fm_common_shutdown_auto(void *ignored);
/* Starts the layer and registers orv_fm_common_shutdown_auto on sl. */
orv_status_t orv_fm_common_init_on_shutdown_list(orv_shutdown_list_t *sl);
/* Whether the use count is above 0 (false when the lock cannot be made). */
orv_bool_t orv_fm_common_check_initted(void);

/* Part of the start: sets the security layer's binary type to 6, then
 * starts the identity service, RPC security and the realm-manager client,
 * each with its stop registered on sl. The first failure, unchanged. */
orv_status_t orv_fm_common_identity_init(orv_shutdown_list_t *sl);

/* Where the realm-manager client's start and stop are reached: that
 * client's orv_rm_client_init and orv_rm_client_shutdown_auto. Tests
 * replace them (a failing start; none, nothing to start, where no realm
 * is at hand). */
typedef struct orv_fm_common_rm_client_hooks_s {
    orv_status_t (*init)(void);
    void (*shutdown_auto)(void *ignored);
} orv_fm_common_rm_client_hooks_t;
extern orv_fm_common_rm_client_hooks_t orv_fm_common_rm_client_hooks;

/* ---- identities and credentials (2 while the layer is down) ---- */

/* The local default identity (no groups). A non-null whose: 1, identity
 * untouched. */
orv_status_t orv_fm_common_get_def_identity(const void *whose, orv_identity_t *identity);
/* Credentials of the protocol-3 package for identity, without groups; the
 * caller releases them (orv_sec_release_creds). */
orv_status_t orv_fm_common_id_to_creds(const orv_identity_t *identity, orv_sec_creds_t **creds_out);
/* The default identity with its groups as protocol-3 credentials. *creds_out
 * is cleared first; with sl, their release is registered on sl (a failed
 * registration is returned, the credentials then released). */
orv_status_t orv_fm_common_get_def_creds(const void *ignored, orv_shutdown_list_t *sl, orv_sec_creds_t **creds_out);
/* The same with the client-side security package. */
orv_status_t orv_fm_common_get_def_creds_for_my_binary(const void *ignored, orv_shutdown_list_t *sl,
                                                        orv_sec_creds_t **creds_out);

#if ORV_TEST_CREDS_HELPERS
/* Test builds only: credentials that claim to be uid 0 (protocol 3) and
 * credentials of a manager identity carrying mgr_id (client package).
 * Nothing in the system calls them, and no release build carries them. */
orv_status_t orv_fm_common_get_admin_creds_for_testing(const void *ignored, orv_shutdown_list_t *sl,
                                                        orv_sec_creds_t **creds_out);
orv_status_t orv_fm_common_get_fake_mgr_creds_for_testing(const void *ignored, orv_shutdown_list_t *sl,
                                                           orv_uint64_t mgr_id, orv_sec_creds_t **creds_out);
#endif

/* ---- attribute selections ---- */

/* Fills the selection of all attributes a file manager serves and the
 * selection of the mandatory ones (object kind 3). Either may be null. */
void orv_fm_attr_get_all_and_mandatory(orv_stor_attr_spec_t *all, orv_stor_attr_spec_t *mandatory);
