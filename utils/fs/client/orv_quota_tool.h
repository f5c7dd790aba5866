/*
 * The quota tool's pieces: the output units, the array of identities to
 * ask about (built from uids, gids, names, the caller's groups, identity
 * texts or "all"), and the aligned table of the quota entries the kernel
 * client returns. The entry (utils/fs/client/orv_client_tools.h) runs them
 * for every path given.
 *
 * The table printer reads the entries by their byte offsets, so any
 * buffer (a kernel reply, a fuzzer's bytes) can be printed.
 */
#pragma once

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#include "common/orv_getopt.h"
#include "common/orv_error.h"
#include "common/orv_identity.h"

/* One output unit: its exact name, the base that divides a value and the
 * label that heads the column. */
typedef struct orv_quota_unit_s {
    const char *name;
    orv_uint64_t base;
    const char *label;
} orv_quota_unit_t;

/* The unit of that name (case-sensitive), or null. */
const orv_quota_unit_t *orv_quota_capacity_unit(const char *name);
const orv_quota_unit_t *orv_quota_file_unit(const char *name);

/* Where an identity of the array came from. */
enum : orv_uint32_t {
    ORV_QUOTA_LIST_ORV_ID = 0, /* an identity text */
    ORV_QUOTA_LIST_UID = 1,
    ORV_QUOTA_LIST_GID = 2,
    ORV_QUOTA_LIST_ALL = 3,
};

typedef struct orv_quota_ident_s {
    orv_identity_t identity;
    orv_uint32_t list_type;
    const char *text; /* the command-line text, null for derived entries (not owned) */
} orv_quota_ident_t;

/* The identities asked about, in insertion order, no two equal. */
typedef struct orv_quota_ident_array_s {
    orv_quota_ident_t *ident_array;
    orv_uint32_t ident_array_size;
    orv_uint32_t ident_array_num_valid;
} orv_quota_ident_array_t;

/* Adds an identity: 9 when an equal one is present (nothing added), 5 when
 * the array cannot grow (first 4 slots, then twice the size), the
 * comparison's status for an identity it refuses. */
orv_status_t orv_quota_ident_insert(orv_quota_ident_array_t *a, const orv_identity_t *identity,
                                    orv_uint32_t list_type, const char *text);
void orv_quota_ident_array_free(orv_quota_ident_array_t *a);

/* What the command line asked for. */
typedef struct orv_quota_request_s {
    int all;
    int group_quota;
    orv_getopt_strlist_t *uids;
    orv_getopt_strlist_t *gids;
    orv_getopt_strlist_t *orv_ids;
} orv_quota_request_t;

/* The caller's supplementary groups, as getgroups(2) answers (tests put in
 * their own): the count with 0 entries asked, else the count filled. */
typedef int (*orv_quota_getgroups_proc_t)(int size, gid_t *list);
extern orv_quota_getgroups_proc_t orv_quota_getgroups;

/* Fills the array from the request, printing what is warned, skipped or
 * failed; each counted failure adds one to *errors. Returns 0, or the
 * status that ends the run (the caller's group list could not be had). */
orv_status_t orv_quota_build_identities(const char *prog, orv_quota_request_t *req, orv_quota_ident_array_t *a,
                                        int *errors);

/* ---- the quota entries and their table ---- */

/* One entry of the USERQUOTA_GET reply and the offsets the table reads. */
enum : size_t {
    ORV_QUOTA_ENTRY_BYTES = 136,
    ORV_QUOTA_ENTRY_IDENTITY = 8,
    ORV_QUOTA_ENTRY_SOFT_BYTES = 56,
    ORV_QUOTA_ENTRY_HARD_BYTES = 64,
    ORV_QUOTA_ENTRY_SOFT_FILES = 72,
    ORV_QUOTA_ENTRY_HARD_FILES = 80,
    ORV_QUOTA_ENTRY_BYTES_USED = 88,
    ORV_QUOTA_ENTRY_FILES_OWNED = 112,
};
/* The entries one request brings back at most. */
enum : orv_uint32_t { ORV_QUOTA_MAX_ENTRIES = 100000 };
/* A value of this or more has no limit. */
inline constexpr orv_uint64_t ORV_QUOTA_UNLIMITED = 0x7fffffffffffffffull;

/* The width a value takes in a column of that base. */
int orv_quota_value_width(orv_uint64_t value, orv_uint64_t base);

/* Prints the header and one line per entry of the first count entries of
 * buf (as many whole entries as len holds at most) to out, for the path,
 * in the two units (null: GB and files). Any bytes are safe to print. */
void orv_quota_print_table(FILE *out, const void *buf, size_t len, orv_uint32_t count, const char *path,
                           const orv_quota_unit_t *cap, const orv_quota_unit_t *files);
