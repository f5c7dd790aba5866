/*
 * Readable dumps of the storage-manager types: attribute sets attribute by
 * attribute (all, or only the modified ones), to the log or to a file with
 * a byte counter; attribute requests as the names they ask for; map
 * capabilities; capability records (a placeholder line). Names and value
 * texts come from the storage attribute catalogue; values without a text
 * form (keys among them) print as an unprintable line, never their bytes.
 */
#pragma once

#include "common/orv_fileio.h"
#include "storage/sm/common/orv_sm_attr.h"
#include "storage/sm/common/orv_sm_types_marshall_wire.h"

/* Writes the set to fileio; *bytes (optional) is set to 0, then increased
 * by the length of every line written. A line that fails is dropped. */
orv_status_t orv_sm_attr_set_t_file(orv_fileio_handle_t *fileio, orv_uint32_t *bytes, const char *prefix,
                                    const orv_sm_attr_set_t *attrset);
/* Logs every attribute of the set at priority and flags. */
orv_status_t orv_sm_attr_set_t_log(orv_uint32_t priority, int flags, const char *prefix,
                                   const orv_sm_attr_set_t *attrset);
/* Logs only the modified attributes and the list entries set or deleted. */
orv_status_t orv_sm_attr_set_t_log_modified_attrs(orv_uint32_t priority, int flags, const char *prefix,
                                                  const orv_sm_attr_set_t *attrset);
/* Logs the names of the fixed attributes the request asks for. */
void orv_sm_attr_spec_t_log(orv_uint32_t priority, int flags, const char *prefix, const orv_sm_attr_spec_t *spec);
/* Logs the map, the capability's handle, range, expiry, permissions and
 * flags, then each component's capability record. */
void orv_sm_map_cap_t_log(orv_uint32_t priority, int flags, const char *prefix, const orv_sm_map_cap_t *map_cap);
/* A placeholder line with the record's type. */
void orv_sm_sec_t_log(orv_uint32_t priority, int flags, const char *prefix, const orv_sm_sec_t *sec);
