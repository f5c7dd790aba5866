/*
 * User-space user and group lookups: the platform half of the identity
 * name lookups. One process-wide lock serialises every lookup and every
 * use of its result, since the databases' entries (and the name copies
 * here) live in static storage.
 */
#include "common/unix/orv_unix_identity.h"

#include <atomic>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_sys_identity.h"
#include "common/orv_thread.h"

namespace {

constexpr orv_unix_identity_db_t orv_unix_host_db = {getpwnam, getgrnam};
std::atomic<const orv_unix_identity_db_t *> orv_unix_db{&orv_unix_host_db};

orv_mutex_t orv_unix_getpwnam_mutex = ORV_MUTEX_INITIALIZER;

/* Name copies handed to the databases; guarded by the lookup lock. */
char orv_unix_pw_name[256];
char orv_unix_gr_name[256];

/* Copies name into buf; false when it does not fit. */
bool orv_unix_copy_name(char (&buf)[256], const char *name)
{
    size_t len = strnlen(name, sizeof(buf));
    if (len == sizeof(buf))
        return false;
    memcpy(buf, name, len + 1);
    return true;
}

} // namespace

const orv_unix_identity_db_t *orv_unix_identity_db_set(const orv_unix_identity_db_t *db)
{
    return orv_unix_db.exchange(db != nullptr ? db : &orv_unix_host_db);
}

void orv_unix_getpwnam_begin(void) { orv_mutex_lock(&orv_unix_getpwnam_mutex); }

void orv_unix_getpwnam_end(void) { orv_mutex_unlock(&orv_unix_getpwnam_mutex); }

struct passwd *orv_unix_getpwnam(const char *name)
{
    if (!orv_unix_copy_name(orv_unix_pw_name, name))
        return nullptr;
    return orv_unix_db.load()->getpwnam(orv_unix_pw_name);
}

struct group *orv_unix_getgrnam(const char *name)
{
    if (!orv_unix_copy_name(orv_unix_gr_name, name))
        return nullptr;
    return orv_unix_db.load()->getgrnam(orv_unix_gr_name);
}

orv_status_t orv_sys_identity_fill_native_id_by_name(const char *name, orv_identity_type_t type,
                                                     orv_identity_t *identity)
{
    memset(identity, 0, sizeof(*identity));
    if (type != ORV_IDENTITY_TYPE_UID && type != ORV_IDENTITY_TYPE_GID)
        return ORV_E_INVAL;
    orv_status_t status = ORV_E_BAD_IDENTITY;
    orv_unix_getpwnam_begin();
    if (type == ORV_IDENTITY_TYPE_UID) {
        struct passwd *pw = orv_unix_getpwnam(name);
        if (pw != nullptr) {
            identity->u.uid = (orv_uint32_t)pw->pw_uid;
            status = ORV_OK;
        }
    } else {
        struct group *gr = orv_unix_getgrnam(name);
        if (gr != nullptr) {
            identity->u.gid = (orv_uint32_t)gr->gr_gid;
            status = ORV_OK;
        }
    }
    orv_unix_getpwnam_end();
    if (status == ORV_OK)
        identity->type = type;
    return status;
}

orv_status_t orv_sys_identity_get_nobody_identity(orv_identity_t *identity)
{
    memset(identity, 0, sizeof(*identity));
    orv_status_t status = ORV_E_IDENTITY_TYPE;
    orv_unix_getpwnam_begin();
    struct passwd *pw = orv_unix_getpwnam("nobody");
    if (pw != nullptr) {
        identity->type = ORV_IDENTITY_TYPE_UID;
        identity->u.uid = (orv_uint32_t)pw->pw_uid;
        status = ORV_OK;
    }
    orv_unix_getpwnam_end();
    return status;
}
