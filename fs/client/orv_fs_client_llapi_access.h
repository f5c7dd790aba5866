/*
 * Access conversion and the ACL text form: a list of requested entries
 * (one per identity class for a chmod) turned into the ACE array a setattr
 * sends, and an object's ACL as users read and write it: a version tag,
 * the entries in their text form separated by single blanks, and a "*"
 * after the entries of the owner and of the owning group.
 */
#pragma once

#include "common/orv_dynamic_array.h"
#include "common/orv_fs_ace_marshall.h"
#include "common/orv_identity_types.h"

enum : orv_uint32_t { ORV_FS_CLIENT_ACCESS_MAX_ACES = 128 };

typedef struct orv_fs_client_llapi_access_s orv_fs_client_llapi_access_t;
struct orv_fs_client_llapi_access_s {
    orv_fs_client_llapi_access_t *next;
    orv_fs_ace_t ace;
};

typedef struct orv_fs_client_llapi_fsace_s {
    orv_uint32_t count;
    orv_fs_ace_t *aces;
} orv_fs_client_llapi_fsace_t;

/* The list's entries in list order; the array is allocated unless the
 * record has one. 0 or 5. */
orv_status_t orv_fs_client_llapi_access_convert_access_to_fsace(const orv_fs_client_llapi_access_t *list,
                                                                orv_fs_client_llapi_fsace_t *out);
/* Pushes a copy of ace at the head: 0 or 5. */
orv_status_t orv_fs_client_llapi_access_add_ace_to_acl(const orv_fs_ace_t *ace, orv_fs_client_llapi_access_t **head);
void orv_fs_client_llapi_access_destroy_fsace(orv_fs_client_llapi_fsace_t *fsace);
orv_status_t orv_fs_client_llapi_access_get_slot(orv_fs_client_llapi_access_t **out);
void orv_fs_client_llapi_access_putback(orv_fs_client_llapi_access_t **head);

/* acl: orv_fs_ace_attr_t elements, or null. The text is not terminated;
 * 22 when an entry or a mark does not fit. */
orv_status_t orv_fs_client_llapi_access_fs_ace_v1_to_string(orv_uint32_t version, const orv_dynamic_array_t *acl,
                                                            const orv_identity_t *owner, const orv_identity_t *group,
                                                            char *buf, orv_uint32_t size, orv_uint32_t *len);
/* aces has room for 128 entries; version, owner and group may be null
 * (a mark of that class then fails). 0, 5, or 7 with a log line. */
orv_status_t orv_fs_client_llapi_access_string_to_orvfs_acl(const char *text, orv_uint32_t len,
                                                            orv_uint16_t *count, orv_fs_ace_t *aces,
                                                            orv_uint32_t *version, orv_identity_t *owner,
                                                            orv_identity_t *group);

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
orv_status_t orv_fs_client_llapi_access_init(void);
void orv_fs_client_llapi_access_shutdown(void);
void orv_fs_client_llapi_access_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_llapi_access_check_initted(void);
orv_status_t orv_fs_client_llapi_access_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_llapi_access_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_llapi_access_real_init(void);
void orv_fs_client_llapi_access_real_shutdown(void);
