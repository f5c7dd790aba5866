/*
 * The request functions of the 27 commands: each turns its argument
 * record into a signed command block, parameter data (attribute lists, a
 * list filter, a group list) as immediate data or data-out, the caller's
 * data as a scatter-gather list and a response buffer with the data-in
 * list around it, then hands the record to the transport call. 55: the
 * command goes on; anything else is final (0 also for the commands that
 * have nothing to send).
 *
 * Refused before anything is placed: list sizing failures, 1601 (an
 * attribute request without a result set to receive it), 1548 (a LIST
 * asking attributes without sets for them) and 7 (more than 2^32-1 bytes
 * of data, or a response that would not fit 32 bits).
 */
#pragma once

#include "obsd/client/orv_obsd_client.h"

enum : orv_status_t {
    ORV_OBSD_E_LIST_ATTRS = 1548,   /* " OBSD: If list requests attributes, they must be allocated by the caller" */
    ORV_OBSD_E_NO_RESULT_SET = 1601, /* "OBSD: non-NULL result attrset must be provided by caller when ..." */
};

orv_status_t orv_obsd_reinitialize_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_create_group_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_create_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_remove_group_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_clone_group_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_setattr_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_getattr_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_list_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_remove_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_clone_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_write_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_append_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_clear_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_xor_write_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_wrx_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_replace_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_read_map_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_diff_read_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_move_space_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_commit_bucket_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_list_marked_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_create_multi_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_get_errors_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_clear_error_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_read_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_setattr_multi_closure(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_clone_multi_closure(orv_obsd_command_t *wire_data);
