/*
 * The allocators of the storage manager's quota changes, which take the
 * key's identity kind (inside the hand-coded key, out of the generator's
 * reach) with the e-mail byte count. The rest of their memory families is
 * generated (orv_sm_types_marshall_wire.h).
 */
#pragma once

#include "storage/sm/common/orv_sm_types_marshall_wire.h"

/* One change (allocated when *the_struct is NULL) and one block for its
 * e-mail bytes; the identity kind and the e-mail count set, the rest zero.
 * The working record comes from the pool first: 5 when it cannot be had
 * (even for a NULL the_struct), else 7 for a NULL the_struct, 2030 above
 * 1024 e-mail bytes; an identity kind above 8 panics. */
orv_status_t orv_sm_userquota_set_one_t_alloc(orv_identity_type_t key_ident_type, orv_rpc_arrdim_t email_info_size,
                                              orv_sm_userquota_set_one_t **the_struct);

/* _size changes (2030 above 58), each with its template's identity kind
 * and e-mail count: the element records, then each one's e-mail bytes.
 * A template kind above 8 other than the unset 0xFFFFFFFF panics. */
orv_status_t orv_sm_userquota_set_one_a_alloc(orv_rpc_arrdim_t _size, const orv_sm_userquota_set_one_t *_data,
                                              orv_sm_userquota_set_one_a **the_struct);
