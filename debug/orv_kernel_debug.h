/*
 * The pseudo-device's debug-data sub-device 'D' (module build only): a
 * program on the same machine reads one named debug dataset of the module
 * without going through the network, as the debug set's data_read does.
 */
#pragma once

#include <stddef.h>

#include "common/orv_kernel_kmod.h"
#include "common/orv_types.h"

#define ORV_KERNEL_DEBUG_SUBDEV_IDENT 'D'
/* Read and write, 40 bytes, 'D', 1. */
#define ORV_KERNEL_DEBUG_IOC_DATA_READ 0xC0284401u
/* Longest name accepted (the registry's names are shorter with their NUL). */
#define ORV_KERNEL_DEBUG_NAME_MAX 255u

/* The user's record, x86-64 layout. Only flags changes on the way back:
 * it loses the bits 0x1 and 0x2 the call took. */
typedef struct orv_debug_data_read_args_s {
    orv_uint32_t flags; /* 0x1 reset, 0x2 zero after reading; nothing else */
    orv_uint32_t pad0;
    orv_uint64_t name; /* user address of the name's bytes (no NUL needed) */
    orv_uint32_t name_len;
    orv_uint32_t pad1;
    orv_uint64_t out_buf; /* user address of the output buffer */
    orv_uint32_t out_size;
    orv_uint32_t pad2;
} orv_debug_data_read_args_t;
static_assert(sizeof(orv_debug_data_read_args_t) == 40);
static_assert(offsetof(orv_debug_data_read_args_t, name) == 8);
static_assert(offsetof(orv_debug_data_read_args_t, name_len) == 16);
static_assert(offsetof(orv_debug_data_read_args_t, out_buf) == 24);
static_assert(offsetof(orv_debug_data_read_args_t, out_size) == 32);

extern orv_kernel_pdev_subdev_t orv_kernel_debug_subdev;

/* Fills orv_kernel_debug_subdev and registers it: the registration's status. */
orv_status_t orv_kernel_debug_init(void);
/* Unregisters 'D', waiting for the ioctls in progress. */
void orv_kernel_debug_shutdown(void);
/* 19 for another command; 7 for another flag bit, a name longer than 255
 * bytes or a failed copy; 5; the registry's read status; else 0 with at
 * most out_size bytes of the dataset's wire form in the caller's buffer. */
orv_status_t orv_kernel_debug_ioctl(void *user_data, orv_uint32_t command, void *record, orv_uint32_t *out_word);
