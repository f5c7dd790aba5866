/*
 * The client file-system records' value formatter: one labelled value
 * printed by its tag (a name, a status, a manager id, flag bits, an ioctl
 * command, hexadecimal, signed or decimal), and its name and flag tables.
 */
#pragma once

#include <stddef.h>

#include "fs/client/orv_fs_client_trace.h"

typedef orv_fs_client_trace_type_e orv_fs_client_trace_type_t;

/* Prints ", <tag>=<value>" to the normal stream; never ends the line. */
void orv_fs_client_trace_formatted_print(const char *tag, orv_fs_client_trace_type_t data_type,
                                         orv_uint64_t data_uint64, orv_uint32_t data_uint32, const void *data_ptr);

const char *orv_fs_client_display_ioctl_command_to_string(orv_uint64_t command);
const char *orv_fs_client_translate_sam_command(orv_uint64_t command);
const char *orv_fs_client_translate_waitq_type(orv_uint64_t type);
/* Flag texts, "(0x<bits>)NAME|NAME...", into buf (1024 bytes is enough). */
void orv_fs_client_translate_end_write_flags(orv_uint64_t flags, char *buf, size_t len);
void orv_fs_client_translate_release_caps_flags(orv_uint64_t flags, char *buf, size_t len);
void orv_fs_client_translate_setattr_pending_flags(orv_uint64_t flags, char *buf, size_t len);
void orv_fs_client_translate_dentry_d_flags(orv_uint64_t flags, char *buf, size_t len);

/* A message's entry: category, phase and the labels of its value
 * positions (none: the position is not printed). A code without an entry
 * has a null category. Generated from the writer's list of messages. */
typedef struct orv_logsift_fs_client_msg_s {
    const char *category;
    const char *phase;
    const char *labels[4];
} orv_logsift_fs_client_msg_t;
extern const orv_logsift_fs_client_msg_t orv_logsift_fs_client_msgs[ORV_FS_CLIENT_TRACE_MSG_COUNT];

/* Prints one record as one line (the record must hold 120 bytes). */
void orv_fs_client_trace_print(const void *rec);
void orv_fs_client_trace_print_objid_data(const orv_stor_obj_id_t *obj);
const char *orv_logsift_fs_client_msg_type_str(orv_uint32_t msg);
/* The lock description of a lock message's packed length. */
const char *orv_logsift_fs_client_unpack_lock_params(orv_uint32_t msg, orv_uint64_t packed_len);
