/*
 * The object-storage client's operation statistics (orv_obsd_opstats),
 * exported as the debug dataset "orv_obsd_opstats": a timing per command
 * (the command-table entry names its slot), the signing step, the
 * command-block bytes, the transport call, binding and alternate-dispatch
 * phases, 48 histograms (created, never filled here) and three counters.
 *
 * Timers live in the command record; a timer's begin takes no lock, its
 * end and the byte sum change the shared record under
 * orv_obsd_opstats_spinlock. The partial-read and immediate-data counters
 * are plain adds.
 */
#pragma once

#include "common/orv_opstat.h"
#include "common/orv_thread.h"
#include "obsd/client/orv_obsd_client.h"
#include "obsd/client/orv_obsd_opstats_wire.h"

/* Command slots of orv_obsd_opstats_t.ops (close, flush and open are never
 * counted); ORV_OBSD_OPSTAT_SIGN is every request function's signing step. */
enum orv_obsd_opstat_slot_e : orv_uint32_t {
    ORV_OBSD_OPSTAT_APPEND = 0,
    ORV_OBSD_OPSTAT_CLEAR,
    ORV_OBSD_OPSTAT_CLONE,
    ORV_OBSD_OPSTAT_CLONE_GROUP,
    ORV_OBSD_OPSTAT_CLOSE,
    ORV_OBSD_OPSTAT_CREATE,
    ORV_OBSD_OPSTAT_CREATE_GROUP,
    ORV_OBSD_OPSTAT_FLUSH,
    ORV_OBSD_OPSTAT_GETATTR,
    ORV_OBSD_OPSTAT_LIST,
    ORV_OBSD_OPSTAT_OPEN,
    ORV_OBSD_OPSTAT_READ,
    ORV_OBSD_OPSTAT_REINITIALIZE,
    ORV_OBSD_OPSTAT_REMOVE,
    ORV_OBSD_OPSTAT_REMOVE_GROUP,
    ORV_OBSD_OPSTAT_SETATTR,
    ORV_OBSD_OPSTAT_REPLACE,
    ORV_OBSD_OPSTAT_WRITE,
    ORV_OBSD_OPSTAT_WRX,
    ORV_OBSD_OPSTAT_XOR_WRITE,
    ORV_OBSD_OPSTAT_READ_MAP,
    ORV_OBSD_OPSTAT_DIFF_READ,
    ORV_OBSD_OPSTAT_MOVE_SPACE,
    ORV_OBSD_OPSTAT_COMMIT_BUCKET,
    ORV_OBSD_OPSTAT_LIST_MARKED,
    ORV_OBSD_OPSTAT_CREATE_MULTI,
    ORV_OBSD_OPSTAT_GET_ERRORS,
    ORV_OBSD_OPSTAT_CLEAR_ERROR,
    ORV_OBSD_OPSTAT_SETATTR_MULTI,
    ORV_OBSD_OPSTAT_CLONE_MULTI,
    ORV_OBSD_OPSTAT_SIGN,
    ORV_OBSD_OPSTAT_SLOTS,
};

/* Phases of orv_obsd_opstats_t.phases. */
enum orv_obsd_opstat_phase_e : orv_uint32_t {
    ORV_OBSD_PHASE_IPS_CALL = 0, /* sending to the transport's completion */
    ORV_OBSD_PHASE_GET_BINDING = 1,
    ORV_OBSD_PHASE_UNUSED = 2,
    ORV_OBSD_PHASE_ALT_DISPATCH = 3, /* queued to run */
};

inline constexpr orv_uint32_t ORV_OBSD_OPSTAT_HISTOS = 48;
static_assert(sizeof(orv_obsd_opstats_t) == 202440);

extern orv_obsd_opstats_t orv_obsd_opstats;
extern orv_spinlock_t orv_obsd_opstats_spinlock;

/* Zeroes the record and creates the 48 histograms; the first failure is
 * logged and returned. */
orv_status_t orv_obsd_opstat_init(void);
/* The dataset's reset: the start again (a failure is logged). */
void orv_obsd_opstats_t_zeroing_proc(void *data, size_t size);
/* The record's start, its lock and the dataset "orv_obsd_opstats" on sl. */
orv_status_t orv_obsd_opstats_init_on_shutdown_list(orv_shutdown_list_t *sl);

void orv_obsd_opstat_begin(orv_timer_cc64_t *timer, orv_opstat_t *slot);
/* Successful when status is 0. */
void orv_obsd_opstat_end(orv_timer_cc64_t *timer, orv_opstat_t *slot, orv_status_t status);
/* Adds to the command-block bytes. */
void orv_obsd_opstat_add_u64(orv_uint64_t amount);
/* A command's phase timer (flag 0x4000 marks it running): a begin while
 * one runs and an end while none runs do nothing. */
void orv_obsd_phase_begin(orv_obsd_command_t *wire_data, orv_uint32_t phase);
void orv_obsd_phase_end(orv_obsd_command_t *wire_data, orv_uint32_t phase, orv_status_t status);
/* Plain adds (no lock). */
void orv_obsd_opstat_partial_read_release(void);
void orv_obsd_opstat_imm_data_rejected(void);
