/*
 * The RPC fault-injection interface (see orv_rpc_debug_api.h): the fault
 * table, matching and firing, the delayed events with their hash and
 * sweeper, the names of the points and the callout conversions.
 */
#include "rpc/debug_api/orv_rpc_debug_api.h"

#include <cstddef>
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_hash.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "debug/orv_debug_data.h"
#include "rpc/api/orv_rpc_api_generic.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"

// Decides whether an RPC step is to be delayed, dropped or failed, and keeps delayed events until
// they resume. A callout finds elements for a point, orv_rpc_fault_trigger matches them against
// the event's request and copies the match into the event, and the caller acts on the status. A
// delayed event goes through orv_rpc_fault_add_event to a timer or to a hash keyed by event id;
// both ways end in orv_rpc_fault_exec_delayed_event, which resumes it and returns it to the
// freelist. The start must come before any delayed event.
static orv_shutdown_list_t *orv_rpc_debug_shutdown_list;
static orv_freelist_t *orv_rpc_debug_event_freelist;
static orv_hash_table_t *orv_rpc_debug_event_hash;
static orv_timeout_t orv_rpc_fault_default_sweep_interval;
// True from the sweep element's set-up until the stop has cancelled it, so a stop after a failed
// start leaves an element that was never set up alone.
static bool sweep_timer_ready;
/* The events whose delay timer is armed, and the expiries running; the
 * stop disarms the first and waits for the second before the freelist
 * that holds them goes. */
static orv_mutex_t orv_rpc_debug_armed_lock;
static orv_cond_t orv_rpc_debug_armed_cond;
// Head of a singly linked list through armed_next; once started, it is read and changed under
// orv_rpc_debug_armed_lock.
static orv_rpc_debug_event_t *orv_rpc_debug_armed;
// Counts an event from the moment it leaves the armed list until its resume has returned.
static orv_uint32_t orv_rpc_debug_expiring;
// Tells the stop whether the lock can be taken at all: a start that fails at the mutex or the
// condition leaves it false.
static bool armed_lock_ready;

namespace {

constexpr orv_uint32_t EVENT_HASH_CHAINS = 100;
constexpr size_t EVENT_FREELIST_MAX = 200;

struct fault_point_desc {
    const char *name;
    orv_status_t status;
};
// Indexed by point number, so the order of the rows matters: point 5 is /fi/rpc/outgoing_drop and
// fires with ORV_E_RPC_FAULT_DROP. Row 0 is skipped by the name lookups and the printout, which
// start at 1.
constexpr fault_point_desc fault_points[ORV_RPC_FAULT_POINT_MAX + 1] = {
    {"/fi/rpc/notreal", ORV_OK},
    {"/fi/rpc/outgoing_delay", ORV_E_RPC_FAULT_DELAY},
    {"/fi/rpc/reply_delay", ORV_E_RPC_FAULT_DELAY},
    {"/fi/rpc/incoming_delay", ORV_E_RPC_FAULT_DELAY},
    {"/fi/rpc/svr_reply_delay", ORV_E_RPC_FAULT_DELAY},
    {"/fi/rpc/outgoing_drop", ORV_E_RPC_FAULT_DROP},
    {"/fi/rpc/reply_drop", ORV_E_RPC_FAULT_DROP},
    {"/fi/rpc/incoming_drop", ORV_E_RPC_FAULT_DROP},
    {"/fi/rpc/svr_reply_drop", ORV_E_RPC_FAULT_DROP},
    {"/fi/rpc/incoming_error", ORV_E_RPC_FAULT_ERROR},
};

size_t table_bytes(orv_uint32_t capacity)
{
    // The elements lie directly behind the header in one block. The cast makes the product in
    // size_t rather than in 32 bits, and allocation and free both use this formula, so they agree
    // on the size for a given capacity.
    return sizeof(orv_rpc_fault_inject_arg_t) + (size_t)capacity * sizeof(orv_rpc_fault_inject_elt_t);
}

constexpr orv_uint64_t RPC_TRACE_FLAG_FAULTS = 0x40;
constexpr orv_uint32_t TRACE_FAULT_ADD = 64, TRACE_FAULT_DELETE = 65;
// Lies above the real point numbers, so a trace entry for clearing the table can be told from the
// delete of one element.
constexpr orv_uint32_t TRACE_FAULT_ALL_POINTS = 0xffff;

/* A table change in the RPC trace: the element's set and call, the point
 * in the sequence-number slot. */
void trace_change(orv_uint32_t code, orv_uint32_t opset, orv_uint32_t call, orv_uint32_t point)
{
    if (orv_trace_module_is_on(orv_rpc_tmc, RPC_TRACE_FLAG_FAULTS))
        orv_rpc_trace_core_a_function(opset, (orv_int32_t)call, code, 0, point, nullptr, nullptr);
}

bool same_target(const orv_rpc_fault_inject_elt_t &a, const orv_rpc_fault_inject_elt_t &b)
{
    // Delay, status, event id and verbose may differ between two elements with the same target. A
    // call_num of 0 is compared here as a plain value, not as the wildcard it is when firing.
    return a.head.fault_point == b.head.fault_point && a.head.opset == b.head.opset &&
           a.head.call_num == b.head.call_num;
}

orv_status_t event_match(void *matchinfo, void *item)
{
    // Different ids can share one of the 100 chains, so the id itself has to be compared.
    return static_cast<orv_rpc_debug_event_t *>(item)->event_id == *static_cast<orv_uint32_t *>(matchinfo)
               ? ORV_OK
               : ORV_E_HASH_NOT_ITEM;
}
// Must yield the same key that insert, query and delete are given, which is the event id
// unchanged.
orv_uint32_t event_hash(void *item) { return static_cast<orv_rpc_debug_event_t *>(item)->event_id; }

// Runs from the shutdown list, or directly when queueing it there fails; clearing the pointer
// makes a second call do nothing.
void destroy_freelist(void *)
{
    if (orv_rpc_debug_event_freelist != nullptr)
        orv_freelist_destroy(orv_rpc_debug_event_freelist);
    orv_rpc_debug_event_freelist = nullptr;
}
void destroy_hash(void *)
{
    if (orv_rpc_debug_event_hash != nullptr)
        orv_hash_destroy(orv_rpc_debug_event_hash);
    orv_rpc_debug_event_hash = nullptr;
}

// Queues each resource on sl once it exists, so that when a later step fails the caller can run
// the list and undo just what was done. Where the queueing of the freelist, the hash or the
// timeouts fails, the step undoes that resource by hand, because the list does not know of it.
orv_status_t init_steps(orv_shutdown_list_t *sl)
{
    orv_status_t rc;
    if ((rc = orv_mutex_init_on_shutdown_list(&orv_rpc_debug_armed_lock, sl)) != ORV_OK ||
        (rc = orv_cond_init_on_shutdown_list(&orv_rpc_debug_armed_cond, sl)) != ORV_OK)
        return rc;
    orv_rpc_debug_armed = nullptr;
    orv_rpc_debug_expiring = 0;
    // Set only now that both exist, because the stop locks the mutex and may wait on the
    // condition.
    armed_lock_ready = true;
    if ((rc = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;
    if (_orv_freelist_create(0, sizeof(orv_rpc_debug_event_t), EVENT_FREELIST_MAX, 0, ORV_MEM_POOL_ID__ORV_DEBUG,
                             nullptr, nullptr, nullptr, offsetof(orv_rpc_debug_event_t, next), ORV_FILE_LINE,
                             "&orv_rpc_debug_event_freelist", &orv_rpc_debug_event_freelist) != ORV_OK)
        return ORV_E_NOMEM;
    if ((rc = orv_shutdown_proc(sl, nullptr, destroy_freelist, nullptr)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: unable to queue shutdown of orv_rpc_debug_event_freelist\n");
        destroy_freelist(nullptr);
        return rc;
    }
    _orv_debug_data_freelist_stats_register_name_warn("orvfs: rpc", ORV_FILE_LINE, orv_rpc_debug_event_freelist,
                                                      "orv_rpc_debug_event_freelist", sl);
    if (orv_hash_create(EVENT_HASH_CHAINS, event_match, event_hash, nullptr, nullptr, sizeof(void *),
                        offsetof(orv_rpc_debug_event_t, hash_next), 0, &orv_rpc_debug_event_hash,
                        "&orv_rpc_debug_event_hash") != ORV_OK)
        return ORV_E_NOMEM;
    if ((rc = orv_shutdown_proc(sl, nullptr, destroy_hash, nullptr)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: unable to queue shutdown of orv_rpc_debug_event_hash\n");
        destroy_hash(nullptr);
        return rc;
    }
    if ((rc = orv_timeout_init()) != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: unable to init timeout\n");
        return rc;
    }
    if ((rc = orv_shutdown_proc(sl, nullptr, orv_timeout_shutdown_auto, nullptr)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: unable to queue shutdown of orv_timeout\n");
        orv_timeout_shutdown();
        return rc;
    }
    // Must come before the sweeper call below, which begins by cancelling this very element.
    orv_timeout_elem_init(&orv_rpc_fault_default_sweep_interval);
    sweep_timer_ready = true;
    // Event id 0, repeating: an event queued without a delay and with id 0 is resumed at the next
    // sweep instead of waiting for a post.
    orv_rpc_fault_set_event_sweeper(ORV_RPC_FAULT_SWEEP_INTERVAL_SEC, 0, 0, ORV_FALSE, nullptr);
    return ORV_OK;
}

} // namespace

/* ---- start and stop ------------------------------------------------------- */

orv_status_t orv_rpc_debug_api_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &orv_rpc_debug_shutdown_list);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: unable to create orv_rpc_debug_shutdown_list\n");
        return rc;
    }
    // A failed step runs the full stop, which uses the ready flags to skip what was never set up;
    // rc keeps the error of the step.
    if ((rc = init_steps(orv_rpc_debug_shutdown_list)) != ORV_OK)
        orv_rpc_debug_api_shutdown(nullptr);
    return rc;
}

/* Takes every armed event off its timer (waiting for one that is firing)
 * and gives it back unresumed, as the stop drops the queued ones. */
static void orv_rpc_debug_disarm_all(void)
{
    if (!armed_lock_ready)
        return;
    orv_mutex_lock(&orv_rpc_debug_armed_lock);
    // The head is read afresh each round, since the lock is dropped inside the loop and an expiry
    // may unlink other events meanwhile.
    while (orv_rpc_debug_armed != nullptr) {
        orv_rpc_debug_event_t *event = orv_rpc_debug_armed;
        orv_rpc_debug_armed = event->armed_next;
        // Clearing the flag under the lock settles who owns the event: an expiry that gets the
        // lock later sees it false and returns, leaving the cancel and the put to this loop.
        event->armed = ORV_FALSE;
        // Released before the cancel, which waits for a running callback; delay_expired needs this
        // lock, so holding it here would deadlock.
        orv_mutex_unlock(&orv_rpc_debug_armed_lock);
        orv_timeout_cancel(&event->timer);
        orv_timeout_elem_uninit(&event->timer);
        orv_freelist_put(orv_rpc_debug_event_freelist, event);
        orv_mutex_lock(&orv_rpc_debug_armed_lock);
    }
    // These expiries have already unlinked their events, so the loop above cannot see them, yet
    // they will still put them on the freelist.
    while (orv_rpc_debug_expiring != 0)
        orv_cond_wait(&orv_rpc_debug_armed_cond, &orv_rpc_debug_armed_lock);
    orv_mutex_unlock(&orv_rpc_debug_armed_lock);
    armed_lock_ready = false;
}

void orv_rpc_debug_api_shutdown(void *)
{
    // The sweep goes first because it uses the hash and the freelist, which the shutdown list
    // destroys. Only the default element is cancelled here; one armed through a caller's own tm
    // remains the caller's to cancel.
    if (sweep_timer_ready) {
        orv_timeout_cancel(&orv_rpc_fault_default_sweep_interval);
        orv_timeout_elem_uninit(&orv_rpc_fault_default_sweep_interval);
        sweep_timer_ready = false;
    }
    orv_rpc_debug_disarm_all();
    if (orv_rpc_debug_shutdown_list != nullptr)
        orv_shutdown_list_run(orv_rpc_debug_shutdown_list, 0);
    orv_rpc_debug_shutdown_list = nullptr;
}

/* ---- the table -------------------------------------------------------------- */

orv_status_t orv_rpc_fault_inject_arg_get(orv_uint32_t n, orv_rpc_fault_inject_arg_t **arg_pp)
{
    // Makes room for at least n elements. Growing allocates a new zeroed table of exactly n,
    // copies the elements in use and frees the old one, so pointers into the old table are dead
    // afterwards.
    orv_rpc_fault_inject_arg_t *old = *arg_pp;
    if (old != nullptr && old->capacity >= n)
        return ORV_OK;
    // A table marked panic_when_full must be large enough from the start; needing to grow it trips
    // the assertion.
    if (old != nullptr)
        ORV_ASSERT_TAG(0 == old->panic_when_full, "0 == (*arg_pp)->panic_when_full");
    auto *fresh = static_cast<orv_rpc_fault_inject_arg_t *>(orv_malloc_zero(table_bytes(n), ORV_MEM_POOL_ID__ORV_DEBUG));
    if (fresh == nullptr) {
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: unable to allocate space for fault injection args\n");
        // The old table is released as well and *arg_pp becomes null, so after ORV_E_NOMEM the
        // former elements are gone.
        orv_rpc_fault_inject_arg_put(arg_pp);
        return ORV_E_NOMEM;
    }
    fresh->capacity = n;
    if (old != nullptr) {
        fresh->count = old->count;
        memcpy(orv_rpc_fault_inject_arg_elts(fresh), orv_rpc_fault_inject_arg_elts(old),
               (size_t)old->count * sizeof(orv_rpc_fault_inject_elt_t));
        orv_rpc_fault_inject_arg_put(arg_pp);
    }
    *arg_pp = fresh;
    return ORV_OK;
}

void orv_rpc_fault_inject_arg_put(orv_rpc_fault_inject_arg_t **arg_pp)
{
    // The size comes from capacity, not count, since that is what was allocated.
    if (*arg_pp != nullptr)
        orv_free(*arg_pp, table_bytes((*arg_pp)->capacity), ORV_MEM_POOL_ID__ORV_DEBUG);
    *arg_pp = nullptr;
}

orv_status_t orv_rpc_fault_inject_elt_add(const orv_rpc_fault_inject_elt_t *elt, orv_rpc_fault_inject_arg_t **arg_pp)
{
    /* Elements come from the fault service: one that names no point is
     * refused here rather than stopping the node when it fires. */
    if (elt->head.fault_point > ORV_RPC_FAULT_POINT_MAX)
        return ORV_E_INVAL;
    // The first add makes room for 10. Later ones ask for count + 1, which reallocates only when
    // the table is full: with 10 in use the request is for 11, and from then on each add grows it
    // by one.
    orv_status_t rc = orv_rpc_fault_inject_arg_get(*arg_pp != nullptr ? (*arg_pp)->count + 1 : 10, arg_pp);
    if (rc != ORV_OK)
        return rc;
    // *arg_pp is read again because the call above may have replaced the table. The element goes
    // last, and position matters: the callout stops at the first element that fires.
    orv_rpc_fault_inject_arg_elts(*arg_pp)[(*arg_pp)->count++] = *elt;
    trace_change(TRACE_FAULT_ADD, elt->head.opset, elt->head.call_num, elt->head.fault_point);
    return ORV_OK;
}

orv_status_t orv_rpc_fault_inject_elt_delete(const orv_rpc_fault_inject_elt_t *elt,
                                             orv_rpc_fault_inject_arg_t **arg_pp)
{
    orv_rpc_fault_inject_arg_t *arg = *arg_pp;
    if (arg == nullptr)
        return ORV_E_NOT_FOUND;
    orv_rpc_fault_inject_elt_t *elts = orv_rpc_fault_inject_arg_elts(arg);
    bool removed = false;
    // Removes duplicates too, since i stays put after a removal. Deleting A from A, B, A: slot 0
    // receives the last A, matches again, then receives B, and the loop ends with count 1. The
    // order of the remaining elements can change.
    for (orv_uint32_t i = 0; i < arg->count;) {
        if (!same_target(elts[i], *elt)) {
            i++;
            continue;
        }
        // Traced before the overwrite, while elts[i] still holds the removed target.
        trace_change(TRACE_FAULT_DELETE, elts[i].head.opset, elts[i].head.call_num, elts[i].head.fault_point);
        /* The last element takes its place and is looked at next. */
        elts[i] = elts[--arg->count];
        removed = true;
    }
    return removed ? ORV_OK : ORV_E_NOT_FOUND;
}

// Resets the count and keeps the memory for later adds; freeing it is left to
// orv_rpc_fault_inject_arg_put. The trace entry is written even when there is no table.
void orv_rpc_fault_inject_elt_delete_all(orv_rpc_fault_inject_arg_t **arg_pp)
{
    if (*arg_pp != nullptr)
        (*arg_pp)->count = 0;
    trace_change(TRACE_FAULT_DELETE, 0, 0, TRACE_FAULT_ALL_POINTS);
}

void orv_rpc_fault_inject_print_points(void)
{
    orv_printf("fault_point -> fault_name\n");
    for (orv_uint32_t i = 1; i <= ORV_RPC_FAULT_POINT_MAX; i++)
        orv_printf("%d -> %s\n", (int)i, fault_points[i].name);
}

void orv_rpc_fault_inject_print_arg(const orv_rpc_fault_inject_arg_t *arg)
{
    if (arg == nullptr || arg->count == 0) {
        orv_printf("No fault elements\n");
        return;
    }
    orv_printf("fault# optset call# delay event_id\n");
    const auto *elts = reinterpret_cast<const orv_rpc_fault_inject_elt_t *>(arg + 1);
    for (orv_uint32_t i = 0; i < arg->count; i++) {
        const orv_rpc_fault_inject_elt_head_t &h = elts[i].head;
        orv_timespec_t delay{h.delay_sec, h.delay_nsec};
        orv_printf("%d %d %d ~T %d\n", (int)h.fault_point, (int)h.opset, (int)h.call_num, &delay, (int)h.event_id);
    }
}

/* ---- names ------------------------------------------------------------------ */

const char *orv_rpc_fault_n2s(orv_uint32_t point)
{
    // 0 is refused like a number above the maximum, so callers must be ready for null.
    if (point >= 1 && point <= ORV_RPC_FAULT_POINT_MAX)
        return fault_points[point].name;
    orv_log(ORV_LOG_ERR, 0, "orv_rpc: not a valid fault number %d\n", (int)point);
    return nullptr;
}

orv_uint32_t orv_rpc_fault_s2n(const char *name)
{
    // 0 is the failure value, so the name of point 0 is not looked up. A null name skips the loop
    // and is logged as (null).
    for (orv_uint32_t i = 1; name != nullptr && i <= ORV_RPC_FAULT_POINT_MAX; i++)
        if (strcmp(name, fault_points[i].name) == 0)
            return i;
    orv_log(ORV_LOG_ERR, 0, "orv_rpc: %s can't translate into a valid fault number\n", name != nullptr ? name : "(null)");
    return 0;
}

/* ---- firing ----------------------------------------------------------------- */

orv_status_t orv_rpc_fault_trigger(orv_rpc_debug_event_t *event, const orv_rpc_fault_inject_elt_t *elt)
{
    // Tests one element against the event's request; ORV_OK means that nothing fires and the event
    // is unchanged. The caller has already chosen the element by its point.
    const orv_uint32_t point = elt->head.fault_point;
    if (point > ORV_RPC_FAULT_POINT_MAX) {
        /* Refused when added; one that gets here anyway fires nothing. */
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: not a valid fault number %d\n", (int)point);
        return ORV_OK;
    }
    if (point == ORV_RPC_FAULT_NOTREAL) {
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: fault number 0 is no-op: ~S\n", 1);
        return ORV_OK;
    }
    /* The request carries the pair of the side it was made on: the
     * caller's for points 1, 2, 5, 6, the server's for the others. */
    const orv_rpc_request_t *request = event->request;
    // An event without a request counts as opset 0, call 0.
    const orv_uint32_t opset = request != nullptr ? request->opset_code : 0;
    const orv_uint32_t call = request != nullptr ? request->fn_code : 0;
    // Up to the threshold the opset must be equal, and an element's call_num of 0 stands for any
    // call: if 7 is within it, an element for opset 7, call 0 fires on call 3, while one for opset
    // 7, call 2 does not. Above the threshold neither number is compared, so the element fires.
    if (opset <= ORV_RPC_FAULT_OPSET_MATCH_ANY_ABOVE &&
        (elt->head.opset != opset || (elt->head.call_num != 0 && elt->head.call_num != call)))
        return ORV_OK;
    // For incoming_error this is the general ORV_E_RPC_FAULT_ERROR; the particular error wanted
    // travels in the element's head, which is copied to event->elt below.
    const orv_status_t status = fault_points[point].status;
    if (elt->verbose != 0)
        orv_log(ORV_LOG_INFO, 0, "orv_rpc: fault triggered for %s:%d:%d (fault:opset:call#), error wanted ~E\n",
                fault_points[point].name, (int)opset, (int)call,
                point == ORV_RPC_FAULT_INCOMING_ERROR ? (orv_status_t)elt->head.status : status);
    // The copy frees the event from the table, whose element may be deleted or moved before the
    // event resumes.
    event->elt = elt->head;
    // The request's own pair replaces the element's, whose call_num may be the wildcard 0, so the
    // log at resume names the call that was held up.
    event->elt.opset = opset;
    event->elt.call_num = call;
    event->verbose = elt->verbose;
    event->event_id = elt->head.event_id;
    return status;
}

orv_status_t orv_rpc_fault_callout(orv_rpc_fault_inject_arg_t *table, orv_rpc_debug_event_t *event,
                                   const orv_uint32_t *point)
{
    if (table == nullptr)
        return ORV_OK;
    orv_rpc_fault_inject_elt_t *elts = orv_rpc_fault_inject_arg_elts(table);
    // Goes in table order and ends at the first element that fires. One that has the right point
    // but another target gives ORV_OK, and the scan goes on.
    for (orv_uint32_t i = 0; i < table->count; i++) {
        if (elts[i].head.fault_point != *point)
            continue;
        orv_status_t rc = orv_rpc_fault_trigger(event, &elts[i]);
        if (rc != ORV_OK)
            return rc;
    }
    return ORV_OK;
}

orv_status_t orv_rpc_fault_callout_vla(void *, orv_rpc_debug_event_t *event,
                                       const orv_fault_callout_vla_arg_a *callout_args)
{
    orv_rpc_fault_inject_elt_t elt;
    // The bytes are checked and decoded into a local first. A status other than ORV_OK from this
    // function can thus be a refused argument as well as a fault that fired.
    orv_status_t rc = orv_rpc_fi_callout_vla_to_elt_arg(callout_args, &elt);
    if (rc != ORV_OK)
        return rc;
    return orv_rpc_fault_trigger(event, &elt);
}

/* ---- delayed events --------------------------------------------------------- */

orv_rpc_debug_event_t *orv_rpc_debug_event_get(void)
{
    auto *event = static_cast<orv_rpc_debug_event_t *>(orv_freelist_get(orv_rpc_debug_event_freelist));
    // A reused event still carries its former contents, so it is cleared before the timer element
    // is set up; the other way round the memset would wipe the element. The caller must handle
    // null.
    if (event != nullptr) {
        memset(event, 0, sizeof(*event));
        orv_timeout_elem_init(&event->timer);
    }
    return event;
}

static void orv_rpc_fault_exec_delayed_event(orv_rpc_debug_event_t *event)
{
    // Kept in a local because the event is already back on the freelist when the unlock is
    // decided.
    const bool locked = event->take_rpc_lock != 0;
    if (locked)
        orv_rpc_lock();
    if (event->verbose != 0)
        orv_log(ORV_LOG_INFO, 0, "orv_rpc: resuming delayed event %d:%d:%d\n", (int)event->elt.fault_point,
                (int)event->elt.opset, (int)event->elt.call_num);
    // The resume function must neither free the event nor keep a pointer to it: it goes back to
    // the freelist right after.
    if (event->resume != nullptr)
        event->resume(event);
    orv_freelist_put(orv_rpc_debug_event_freelist, event);
    if (locked)
        orv_rpc_unlock();
}

static void delay_expired(orv_timeout_t *tm, void *arg1, void *)
{
    auto *event = static_cast<orv_rpc_debug_event_t *>(arg1);
    orv_mutex_lock(&orv_rpc_debug_armed_lock);
    if (!event->armed) {
        /* The stop took it: it disarms and gives it back. */
        orv_mutex_unlock(&orv_rpc_debug_armed_lock);
        return;
    }
    // Walks by the address of each link, so the head needs no case of its own. No null test is
    // needed, because an event whose armed flag is set is on the list: both change under this
    // lock.
    orv_rpc_debug_event_t **pp = &orv_rpc_debug_armed;
    while (*pp != event)
        pp = &(*pp)->armed_next;
    *pp = event->armed_next;
    event->armed = ORV_FALSE;
    // Raised under the same lock as the unlink, so the stop finds the event either on the list or
    // in this count.
    orv_rpc_debug_expiring++;
    // Dropped before the resume, which would otherwise block itself if it delayed an event again
    // through orv_rpc_fault_add_event.
    orv_mutex_unlock(&orv_rpc_debug_armed_lock);
    // The form that does not wait, since this runs inside the timer's own callback. Cancel and
    // uninit come before the event, with the timer embedded in it, is given back.
    orv_timeout_cancel_noblock(tm);
    orv_timeout_elem_uninit(tm);
    orv_rpc_fault_exec_delayed_event(event);
    orv_mutex_lock(&orv_rpc_debug_armed_lock);
    // Only the last expiry to finish wakes the stop, which waits for zero.
    if (--orv_rpc_debug_expiring == 0)
        orv_cond_broadcast(&orv_rpc_debug_armed_cond);
    orv_mutex_unlock(&orv_rpc_debug_armed_lock);
}

void orv_rpc_fault_add_event(orv_rpc_debug_event_t *event)
{
    // A delay of 0 s and 500 ns takes the timer; 0 and 0 with event id 7 waits in the hash until 7
    // is posted. Either way the event now belongs to this code, and the caller must not put it
    // back.
    if (event->elt.delay_sec != 0 || event->elt.delay_nsec != 0) {
        /* Listed before it is armed: the expiry always finds it. */
        orv_mutex_lock(&orv_rpc_debug_armed_lock);
        event->armed = ORV_TRUE;
        event->armed_next = orv_rpc_debug_armed;
        orv_rpc_debug_armed = event;
        // The second timespec, the repeat interval, is zero, so the timer fires once.
        orv_timeout_add_fine_grain(delay_expired, event, nullptr,
                                   orv_timespec_t{event->elt.delay_sec, event->elt.delay_nsec}, orv_timespec_t{0, 0},
                                   0, &event->timer);
        orv_mutex_unlock(&orv_rpc_debug_armed_lock);
        return;
    }
    orv_hash_insert(orv_rpc_debug_event_hash, event->event_id, event, 0);
}

void orv_rpc_debug_post_event(orv_uint32_t event_id)
{
    // Takes out and resumes one event per round until the query finds none, so several may share
    // an id. An event that a resume queues again under this id without a delay is picked up by the
    // same loop.
    for (;;) {
        void *item = nullptr;
        if (orv_hash_query(orv_rpc_debug_event_hash, &event_id, event_id, 0, &item) != ORV_OK)
            return;
        // Removed before it is resumed, because the resume ends by giving the event back to the
        // freelist, and the hash must not still link it. If the delete fails the event is not
        // resumed.
        if (orv_hash_delete(orv_rpc_debug_event_hash, event_id, item, 0) != ORV_OK) {
            orv_log(ORV_LOG_ERR, 0, "orv_rpc_debug: unable to delete 0x%x from hash\n", event_id);
            return;
        }
        orv_rpc_fault_exec_delayed_event(static_cast<orv_rpc_debug_event_t *>(item));
    }
}

static void sweep(orv_timeout_t *, void *arg1, void *)
{
    // The id travels by value inside the pointer argument, so no storage has to outlive the timer.
    orv_rpc_debug_post_event((orv_uint32_t)(uintptr_t)arg1);
}

void orv_rpc_fault_set_event_sweeper(orv_uint32_t interval_sec, orv_uint32_t interval_nsec, orv_uint32_t event_id,
                                     orv_bool_t one_shot, orv_timeout_t *tm)
{
    // A zero interval means now: the events are resumed on the caller's thread and tm is not used.
    if (interval_sec == 0 && interval_nsec == 0) {
        orv_rpc_debug_post_event(event_id);
        return;
    }
    // Id 0 replaces the settings of the default sweep, so a one-shot call with id 0 ends the
    // periodic sweep once it has fired.
    if (event_id == 0) {
        /* Armed since the start: re-arming it uncancelled is refused by
         * the timer engine, whatever element the caller gave. */
        orv_timeout_cancel(&orv_rpc_fault_default_sweep_interval);
        tm = &orv_rpc_fault_default_sweep_interval;
    } else if (tm == nullptr) {
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: no timer element for the sweeper of event %d\n", (int)event_id);
        return;
    }
    // Serves as first delay and as period: 2 s fires after 2, 4, 6 s and so on, while one_shot
    // passes a zero period without the periodic flag and fires just once, after 2 s.
    const orv_timespec_t interval{interval_sec, interval_nsec};
    orv_timeout_add_fine_grain(sweep, (void *)(uintptr_t)event_id, nullptr, interval,
                               one_shot ? orv_timespec_t{0, 0} : interval, one_shot ? (orv_timeout_flags_t)0 : (orv_timeout_flags_t)ORV_TIMEOUT_FLAG_PERIODIC,
                               tm);
}

/* ---- callout conversions ---------------------------------------------------- */

orv_status_t orv_rpc_fi_callout_vla_to_elt_arg(const orv_fault_callout_vla_arg_a *callout_args,
                                               orv_rpc_fault_inject_elt_t *rpc_fi_elt)
{
    /* The argument comes from the fault service: refused, not asserted. */
    if (callout_args->size != sizeof(*rpc_fi_elt) || callout_args->data == nullptr)
        return ORV_E_INVAL;
    // Copied out only once the point has been checked, so *rpc_fi_elt is unchanged on failure. The
    // memcpy also spares the byte buffer from having to be aligned for the struct.
    orv_rpc_fault_inject_elt_t elt;
    memcpy(&elt, callout_args->data, sizeof(elt));
    if (elt.head.fault_point > ORV_RPC_FAULT_POINT_MAX)
        return ORV_E_INVAL;
    *rpc_fi_elt = elt;
    return ORV_OK;
}

orv_status_t orv_rpc_fi_elt_arg_to_callout_vla(const orv_rpc_fault_inject_elt_t *rpc_fi_elt,
                                               orv_fault_callout_vla_arg_a *callout_args)
{
    // The copy belongs to callout_args and is released by orv_rpc_fi_callout_vla_arg_a_free. What
    // callout_args held before is overwritten, not freed; if memory runs out it is left as it was.
    auto *data = static_cast<orv_uint8_t *>(orv_malloc(sizeof(*rpc_fi_elt), ORV_MEM_POOL_ID__ORV_DEBUG));
    if (data == nullptr)
        return ORV_E_NOMEM;
    memcpy(data, rpc_fi_elt, sizeof(*rpc_fi_elt));
    callout_args->data = data;
    callout_args->size = sizeof(*rpc_fi_elt);
    return ORV_OK;
}

void orv_rpc_fi_callout_vla_arg_a_free(orv_fault_callout_vla_arg_a *callout_args)
{
    if (callout_args == nullptr)
        return;
    // Data and size must be both set or both empty, checked in each direction because the size is
    // handed to orv_free.
    if (callout_args->data == nullptr)
        ORV_ASSERT_TAG(callout_args->size == 0, "callout_args->size == 0");
    if (callout_args->size == 0)
        ORV_ASSERT_TAG(callout_args->data == nullptr, "callout_args->data == ((void *)0)");
    if (callout_args->data != nullptr)
        orv_free(callout_args->data, callout_args->size, ORV_MEM_POOL_ID__ORV_DEBUG);
    // Resetting both keeps the pair consistent, so a second call passes the assertions and frees
    // nothing.
    callout_args->data = nullptr;
    callout_args->size = 0;
}
