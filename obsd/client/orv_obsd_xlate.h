/*
 * The response translations of the 27 commands: each copies the sense
 * bytes of a failed command, turns status and sense into the result's
 * status (orv_obsd_sense.h) and, on success, reads the response
 * parameters, the returned attributes and the entries into the result
 * record. What the device sent is checked against the response buffer
 * and the caller's arrays: an attribute block or a count that does not
 * fit gives 22, as does a parameter block cut short.
 */
#pragma once

#include "obsd/client/orv_obsd_client.h"

orv_status_t orv_obsd_reinitialize_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_create_group_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_create_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_remove_group_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_clone_group_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_setattr_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_getattr_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_list_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_remove_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_clone_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_write_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_append_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_clear_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_xor_write_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_wrx_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_replace_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_read_map_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_diff_read_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_move_space_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_commit_bucket_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_list_marked_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_create_multi_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_get_errors_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_clear_error_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_read_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_setattr_multi_xlate_response(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_clone_multi_xlate_response(orv_obsd_command_t *wire_data);
