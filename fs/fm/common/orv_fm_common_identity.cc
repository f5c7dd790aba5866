/*
 * The file-manager common layer's identity services: the layers it starts
 * for identities and credentials, the process's default identity, and
 * credentials for the file-manager protocol (security protocol 3, or the
 * client-side package of this binary).
 */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_identity.h"
#include "fs/fm/common/orv_fm_common.h"
#include "id/orv_id_api.h"
#include "rpc/sec/orv_sec_init.h"
#include "rm/client/orv_rm_client.h"
#include "rpc/sec/orv_sec_rpc.h"

// The start reads this table when it runs, so a replacement must be in place before the first
// orv_fm_common_init.
orv_fm_common_rm_client_hooks_t orv_fm_common_rm_client_hooks = {orv_rm_client_init, orv_rm_client_shutdown_auto};

namespace {

// Acquire pairs with the release store at the end of the start: whoever gets true may use the
// layers the start brought up.
bool fm_common_up() { return orv_fm_common_is_initted.load(std::memory_order_acquire) != 0; }

/* Registers the release of *creds_out on sl when both are there; a failed
 * registration releases the credentials and is returned. */
orv_status_t creds_register_release(orv_shutdown_list_t *sl, orv_sec_creds_t **creds_out)
{
    // Without a list the credentials stay with the caller, who releases them.
    if (sl == nullptr || *creds_out == nullptr)
        return ORV_OK;
    // What is registered is the address of the caller's pointer, not the credentials. That
    // variable must therefore stay valid until sl has run, and must not be reused for other
    // credentials before then.
    orv_status_t st = orv_shutdown_proc(sl, nullptr, orv_sec_release_creds_auto, creds_out);
    if (st != ORV_OK) {
        // Nothing on sl knows these credentials after a failed registration, so they are released
        // here and the caller gets null with the error.
        orv_sec_release_creds(*creds_out);
        *creds_out = nullptr;
    }
    return st;
}

/* The default identity with its groups, as credentials of package. */
orv_status_t def_creds_of(orv_sec_package_t *package, orv_shutdown_list_t *sl, orv_sec_creds_t **creds_out)
{
    orv_identity_t identity;
    orv_user_groups_t groups;
    // Zeroed first, so the free below works on defined contents whatever the lookup fills in.
    memset(&groups, 0, sizeof(groups));
    orv_id_get_default_identity(&identity, &groups, sizeof(groups));
    orv_status_t st = orv_sec_get_creds(package, &identity, &groups, creds_out);
    orv_user_groups_t_free(&groups); /* once, made or not */
    // Callers see null after a failure, whatever the security layer left in the output.
    if (st != ORV_OK) {
        *creds_out = nullptr;
        return st;
    }
    return creds_register_release(sl, creds_out);
}

} // namespace

// The binary type is set before the security layer starts. A failing step returns at once and
// undoes nothing itself: the stops registered so far stay on sl, and orv_fm_common_real_init runs
// that list.
orv_status_t orv_fm_common_identity_init(orv_shutdown_list_t *sl)
{
    orv_status_t st = orv_sec_set_binary_type(ORV_SEC_BINARY_GENERIC_CLIENT);
    if (st != ORV_OK)
        return st;
    st = orv_id_init_on_shutdown_list(sl);
    if (st != ORV_OK)
        return st;
    st = orv_sec_init_on_shutdown_list(sl);
    if (st != ORV_OK)
        return st;
    // Copied once, so that the init called and the stop registered come from the same table even
    // if the hooks are replaced in between.
    const orv_fm_common_rm_client_hooks_t rm = orv_fm_common_rm_client_hooks;
    if (rm.init == nullptr)
        return ORV_OK;
    st = rm.init();
    if (st != ORV_OK)
        return st;
    // The client's start takes no list, so its stop is registered by hand, and only after the
    // start succeeded.
    return orv_shutdown_proc(sl, nullptr, rm.shutdown_auto, nullptr);
}

orv_status_t orv_fm_common_get_def_identity(const void *whose, orv_identity_t *identity)
{
    if (!fm_common_up())
        return ORV_E_NOT_INITTED;
    if (whose != nullptr)
        return ORV_E_NOT_SUPPORTED;
    orv_id_get_default_identity(identity, nullptr, 0);
    return ORV_OK;
}

// Unlike the functions below, this one does not clear *creds_out first. A caller that needs null
// after a failure sets it itself, as the uid 0 helper does.
orv_status_t orv_fm_common_id_to_creds(const orv_identity_t *identity, orv_sec_creds_t **creds_out)
{
    if (!fm_common_up())
        return ORV_E_NOT_INITTED;
    orv_sec_package_t *package = nullptr;
    orv_status_t st = orv_sec_get_package_by_prot(ORV_SEC_PROT_NFS_AUTH_SYS, &package);
    if (st != ORV_OK)
        return st;
    return orv_sec_get_creds(package, identity, nullptr, creds_out);
}

// *creds_out is cleared only after the layer check, so a call while the layer is down leaves it
// untouched.
orv_status_t orv_fm_common_get_def_creds(const void *, orv_shutdown_list_t *sl, orv_sec_creds_t **creds_out)
{
    if (!fm_common_up())
        return ORV_E_NOT_INITTED;
    *creds_out = nullptr;
    orv_sec_package_t *package = nullptr;
    orv_status_t st = orv_sec_get_package_by_prot(ORV_SEC_PROT_NFS_AUTH_SYS, &package);
    if (st != ORV_OK)
        return st;
    return def_creds_of(package, sl, creds_out);
}

// Differs from orv_fm_common_get_def_creds only in where the package comes from; identity, groups
// and release on sl go the same way through def_creds_of.
orv_status_t orv_fm_common_get_def_creds_for_my_binary(const void *, orv_shutdown_list_t *sl,
                                                        orv_sec_creds_t **creds_out)
{
    if (!fm_common_up())
        return ORV_E_NOT_INITTED;
    *creds_out = nullptr;
    orv_sec_package_t *package = nullptr;
    orv_status_t st = orv_sec_cl_get_package(&package);
    if (st != ORV_OK)
        return st;
    return def_creds_of(package, sl, creds_out);
}

#if ORV_TEST_CREDS_HELPERS
orv_status_t orv_fm_common_get_admin_creds_for_testing(const void *, orv_shutdown_list_t *sl,
                                                        orv_sec_creds_t **creds_out)
{
    if (!fm_common_up())
        return ORV_E_NOT_INITTED;
    *creds_out = nullptr;
    /* The identity's text, tagged as US-ASCII. */
    static constexpr char admin_text[] = {ORV_IDENTITY_TEXT_TAG, 'u', 'i', 'd', ':', '0', 0};
    orv_identity_t identity;
    orv_status_t st = orv_identity_string_parse(admin_text, &identity);
    if (st != ORV_OK)
        return st;
    // Goes through the public function, which checks the layer again and picks the protocol's
    // package. No groups are attached.
    st = orv_fm_common_id_to_creds(&identity, creds_out);
    if (st != ORV_OK) {
        *creds_out = nullptr;
        return st;
    }
    return creds_register_release(sl, creds_out);
}

orv_status_t orv_fm_common_get_fake_mgr_creds_for_testing(const void *, orv_shutdown_list_t *sl, orv_uint64_t mgr_id,
                                                           orv_sec_creds_t **creds_out)
{
    if (!fm_common_up())
        return ORV_E_NOT_INITTED;
    *creds_out = nullptr;
    orv_identity_t identity;
    // Zeroed because just the kind and the id are set; the rest of the record would otherwise
    // carry stack contents into the credentials.
    memset(&identity, 0, sizeof(identity));
    identity.type = ORV_IDENTITY_TYPE_MGR_ID;
    identity.u.mgr_id = mgr_id;
    orv_sec_package_t *package = nullptr;
    orv_status_t st = orv_sec_cl_get_package(&package);
    if (st == ORV_OK)
        st = orv_sec_get_creds(package, &identity, nullptr, creds_out);
    if (st != ORV_OK) {
        *creds_out = nullptr;
        return st;
    }
    return creds_register_release(sl, creds_out);
}
#endif
