/*
 * The pseudo-device's sub-device manager: 128 slots indexed by the ident
 * byte of an ioctl command word, each holding a sub-device record that its
 * owner registered. An ioctl is dispatched to the record of its ident with
 * the manager lock released; removal empties the slot first (new calls get
 * 15) and then waits until the calls in progress have left.
 *
 * Invariants: the slots and every record's active and quiescing fields
 * change only under orv_kernel_subdevs_lock; a registered record is owned
 * by its sub-device (a static object) and outlives its registration.
 */
#pragma once

#include "common/orv_sys_thread.h"
#include "common/orv_types.h"

#define ORV_KERNEL_PDEV_SUBDEVS 128

/* user data, command word, kernel copy of the argument record (or null),
 * the out word (set to 0 before the call, never read after). */
typedef orv_status_t (*orv_kernel_pdev_handler_t)(void *user_data, orv_uint32_t command, void *record,
                                                  orv_uint32_t *out_word);

typedef struct orv_kernel_pdev_subdev_s {
    orv_uint8_t ident; /* below 128 */
    const char *name;
    void *user_data;
    orv_kernel_pdev_handler_t handler;
    orv_uint32_t active;   /* handler calls in progress */
    orv_bool_t quiescing;  /* being removed */
} orv_kernel_pdev_subdev_t;

extern orv_kernel_pdev_subdev_t *orv_kernel_pdev_subdevs[ORV_KERNEL_PDEV_SUBDEVS];
extern orv_sys_mutex_t orv_kernel_subdevs_lock;
extern orv_sys_cond_t orv_kernel_subdevs_cond;

/* Clears the slots, takes a use of the thread platform, creates the lock
 * and the condition; a failure undoes what was done. */
orv_status_t orv_kernel_pdev_init(void);
/* Unregisters every ident, destroys the condition and the lock. */
void orv_kernel_pdev_shutdown(void);
/* 0; 7 for an ident of 128 or more; 6 when the slot is taken (the first
 * registration stays); the memory platform's start failure. */
orv_status_t orv_kernel_pdev_register(orv_kernel_pdev_subdev_t *subdev);
/* Empties the slot and waits (uninterruptibly) for the calls in progress;
 * an empty slot is no error. */
void orv_kernel_pdev_unregister(orv_uint8_t ident);
/* The same for shutdown lists: arg is the ident cast to a pointer. */
void orv_kernel_pdev_unregister_auto(void *ident);
/* The dispatch: the handler's status, or 15 for an ident of 128 or more or
 * an empty slot. */
orv_status_t orv_kernel_pdev_ioctl(orv_uint32_t command, void *buffer, orv_uint32_t *out_word);

/* Fields of an ioctl command word. */
constexpr orv_uint32_t orv_kernel_pdev_cmd_size(orv_uint32_t command) { return (command >> 16) & 0x3FFF; }
constexpr orv_uint32_t orv_kernel_pdev_cmd_ident(orv_uint32_t command) { return (command >> 8) & 0xFF; }
constexpr bool orv_kernel_pdev_cmd_copies(orv_uint32_t command) { return (command & 0xC0000000u) != 0; }
