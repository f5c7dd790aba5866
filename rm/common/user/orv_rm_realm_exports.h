/*
 * The realm's export rules: which client subnets reach which volume, with
 * which permission and identity mapping, one rule a line:
 *
 *     # comment
 *     volume "/vol1" 10.1.0.0/16 readwrite
 *     volume "/vol1" 10.2.0.0/16 readonly mapall=1000:100
 *     volume * * deny
 *
 * "volume *" holds the realm-wide default rules, a subnet "*" every
 * client; without a mapping root maps to 65534:65534. At most 128 rules a
 * volume. Parses of the process run one at a time under the module's
 * parser mutex; the module must be started first. A parsed rule set
 * belongs to its caller and takes no lock.
 */
#pragma once

#include "common/orv_aatree.h"
#include "common/orv_log.h"
#include "common/orv_volume.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

#define ORV_RM_REALM_EXPORTS_MAX 128u

/* One volume's rules, a tree element keyed by the tagged name. */
typedef struct orv_rm_realm_exports_volume_s {
    orv_aatree_node_t rexv_node;
    orv_volume_name_a rexv_name; /* tag 5, the name, zero bytes */
    orv_volume_df_export_set_t rexv_exports;
} orv_rm_realm_exports_volume_t;

typedef struct orv_rm_realm_exports_s {
    orv_aatree_t rex_volumes;               /* of orv_rm_realm_exports_volume_t */
    orv_volume_df_export_set_t rex_default; /* "volume *": present when not empty */
} orv_rm_realm_exports_t;

orv_status_t orv_rm_realm_exports_init(void);
orv_status_t orv_rm_realm_exports_shutdown(void);
orv_status_t orv_rm_realm_exports_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_rm_realm_exports_check_initted(void);

/* Parses text (text_len bytes; zero bytes are left out, a last line needs
 * no newline). Errors are appended to the growing buffer *err_buf (capacity
 * *err_len), the warning of a text without rules to *warn_buf; the caller
 * frees both from the main pool. result (optional) is cleared first and on
 * success holds the rules (release with orv_rm_realm_exports_free); on
 * failure it is empty. 36 for a text with any error, a conversion's status
 * for a subnet it refuses, 5 when memory runs out. */
orv_status_t orv_rm_realm_exports_parse(const char *text, size_t text_len, char **warn_buf, size_t *warn_len,
                                        char **err_buf, size_t *err_len, orv_rm_realm_exports_t *result);

/* Adds one rule for the named volume (null: the default set) of the given
 * text line; refusals are appended to *err_buf and recorded in *status
 * (the first failure kept, 5 always). */
void orv_rm_realm_exports_add(orv_rm_realm_exports_t *rex, orv_uint32_t line, char **err_buf, size_t *err_len,
                              orv_status_t *status, const char *name, const orv_net_subnet_t *subnet,
                              orv_volume_df_export_perm_t perm, orv_volume_df_export_idmap_type_t idmap_type,
                              orv_uint32_t uid, orv_uint32_t gid);

/* Every array shrunk to its count; 5 when a shrink fails (that and every
 * later array then freed and emptied). */
orv_status_t orv_rm_realm_exports_trim(orv_rm_realm_exports_t *rex);

/* The tree's order: the tagged names' comparison, bytes when it fails. */
int orv_rm_realm_exports_name_cmp(const void *a, const void *b);

/* The volume's rules, or null. */
orv_volume_df_export_set_t *orv_rm_realm_exports_get_volume(orv_rm_realm_exports_t *rex,
                                                            const orv_volume_name_a name);
/* The volume's rules, or the default set when it has none. */
orv_volume_df_export_set_t *orv_rm_realm_exports_get(orv_rm_realm_exports_t *rex, const orv_volume_name_a name);
/* Every volume's rules in name order, then the default set's. */
void orv_rm_realm_exports_log(orv_log_prio_t priority, int flags, const char *prefix,
                              const orv_rm_realm_exports_t *rex);
/* Frees every entry and array and clears the record. */
void orv_rm_realm_exports_free(orv_rm_realm_exports_t *rex);
