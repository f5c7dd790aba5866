/* RAID resource control (see orv_sam_raid_resource.h). */
#include "storage/sam/raid/orv_sam_raid_resource.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "debug/orv_debug_data.h"
#include "net/orv_sock.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"

// Hands out a limited number of tokens to requests, and makes those that cannot get their minimum
// wait in a queue. An acquire either fills a packet at once or leaves a bucket describing the
// request in the queue; a release or a raised level puts tokens back and then serves the queue
// from its head. Each grant from the queue is passed to a dispatch thread, which runs the
// request's callback. The counts and the queue of a control change under its mutex, while the
// statistics are one global record shared by all controls.
orv_sam_raid_resource_stats_t orv_sam_raid_resource_stats;
// Compared in orv_sam_raid_resource_set_level: the control stored here is the one whose level is
// tied to the number of parity buffers.
orv_sam_raid_rsrc_ctrl_t *orv_sam_raid_rsrc_ctrl = nullptr;

namespace {

// Memory must be freed to the pool it came from, so allocation and free both take the pool from
// here.
constexpr orv_mem_pool_id_t RESOURCE_POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;
orv_shutdown_list_t *resource_shutdown_list = nullptr;

void stats_marshall(void *in, void *out)
{
    orv_sam_raid_resource_stats_t_marshall(static_cast<const orv_sam_raid_resource_stats_t *>(in),
                                           static_cast<orv_otw_t *>(out));
}

orv_status_t resource_real_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &resource_shutdown_list);
    if (st != ORV_OK)
        return st;
    if ((st = orv_queue_init_on_shutdown_list(resource_shutdown_list)) != ORV_OK ||
        (st = orv_debug_data_init_on_shutdown_list(resource_shutdown_list)) != ORV_OK) {
        // Undoes whichever of the two inits had already put itself on the list, then forgets the
        // list so that a later start begins afresh.
        orv_shutdown_list_run(resource_shutdown_list, 0);
        resource_shutdown_list = nullptr;
        return st;
    }
    memset(&orv_sam_raid_resource_stats, 0, sizeof orv_sam_raid_resource_stats);
    _orv_debug_data_fixed_register_warn(
        "orvfs: sam_raid", ORV_FILE_LINE, "sam_raid_resource_stats", &orv_sam_raid_resource_stats,
        sizeof orv_sam_raid_resource_stats, sizeof orv_sam_raid_resource_stats, nullptr, ORV_DEBUG_DATA_LOCK_NONE,
        ORV_FALSE, orv_debug_data_marshalling_proc_t{.void_proc = stats_marshall}, orv_debug_data_marshalling_proc_t{},
        orv_debug_data_generic_zeroing_proc, resource_shutdown_list);
    return ORV_OK;
}

void resource_real_shutdown(void)
{
    orv_shutdown_list_run(resource_shutdown_list, 0);
    resource_shutdown_list = nullptr;
}

orv_layer_t resource_layer =
    ORV_LAYER_INITIALIZER("orv_sam_raid_resource_init", "orv_sam_raid_resource_shutdown", resource_real_init,
                          resource_real_shutdown, orv_sam_raid_resource_shutdown_auto);

// Called with the control's mutex held. The record is global, so with several controls the current
// values are those of the control that called last, while the largest length covers them all.
void update_stats(orv_sam_raid_rsrc_ctrl_t *ctrl)
{
    orv_sam_raid_resource_stats_t &s = orv_sam_raid_resource_stats;
    // The cast loses nothing, as queue_request refuses to grow the queue past 65535.
    s.current_queue_length = (orv_uint16_t)ctrl->resource_queue.length;
    if (s.current_queue_length > s.largest_queue_length)
        s.largest_queue_length = s.current_queue_length;
    s.current_number_of_tokens_available = ctrl->available;
    s.max_number_of_tokens = ctrl->max_level;
}

/* Under the mutex: tokens for P between minimum and wished; *granted is
 * what was taken now. */
orv_status_t grab_resource(orv_sam_raid_rsrc_ctrl_t *ctrl, orv_uint32_t wished, orv_uint32_t minimum,
                           orv_sam_raid_rsrc_packet_t **packet, orv_uint32_t *granted)
{
    *granted = 0;
    orv_sam_raid_rsrc_packet_t *p = *packet;
    orv_uint32_t need = wished, need_min = minimum;
    if (p != nullptr) {
        // The packet already holds enough: the surplus goes back and exactly the wish is kept.
        if (p->num_toks >= wished) {
            ctrl->available += p->num_toks - wished;
            p->num_toks = wished;
            return ORV_OK;
        }
        // Only the difference is taken. A packet with 3 tokens, wish 8 and minimum 5 needs 5 more
        // and at least 2: with 4 available it takes 4 and ends at 7, with 1 available it takes
        // none.
        need = wished - p->num_toks;
        need_min = p->num_toks >= minimum ? 0 : minimum - p->num_toks;
    }
    orv_uint32_t take = need;
    if (ctrl->available < need) {
        // Too few for the minimum takes nothing and still returns ORV_OK, so callers must look at
        // *granted or at the packet to learn whether they were served.
        if (ctrl->available < need_min)
            return ORV_OK;
        take = ctrl->available;
    }
    // Reached with a minimum already met and nothing available; no empty packet is made for it.
    if (take == 0)
        return ORV_OK;
    // The packet is made before any token moves, so running out of memory leaves the counts as
    // they were.
    if (p == nullptr) {
        p = static_cast<orv_sam_raid_rsrc_packet_t *>(orv_freelist_get(ctrl->packet_freelist));
        if (p == nullptr)
            return ORV_E_NOMEM;
        p->num_toks = 0;
        p->num_toks_used = 0;
        p->ctrl = ctrl;
        *packet = p;
    }
    p->num_toks += take;
    ctrl->available -= take;
    *granted = take;
    return ORV_OK;
}

// Second half of a queued grant. process_queue has already put the tokens into the packet, hence
// the fixed ORV_OK.
void invoke_callback(void *arg1, void *)
{
    auto *b = static_cast<orv_sam_raid_rsrc_bucket_t *>(arg1);
    /* The bucket goes back first: after its callback the request may be
     * done and the control destroyed. */
    const orv_sam_raid_rsrc_cb_t callback = b->callback;
    void *arg = b->arg;
    const orv_uint64_t word = b->word;
    orv_sam_raid_rsrc_packet_t *packet = b->packet;
    orv_freelist_put(b->ctrl->bucket_freelist, b);
    callback(arg, word, packet, ORV_OK);
}

/* Under the mutex. */
orv_status_t dumb_enqueue(orv_sam_raid_rsrc_ctrl_t *ctrl, orv_uint32_t wished, orv_uint32_t minimum,
                          orv_sam_raid_rsrc_cb_t callback, void *arg, orv_uint64_t word,
                          orv_sam_raid_rsrc_packet_t *packet)
{
    if (callback == nullptr)
        return ORV_OK;
    auto *b = static_cast<orv_sam_raid_rsrc_bucket_t *>(orv_freelist_get(ctrl->bucket_freelist));
    if (b == nullptr)
        return ORV_E_NOMEM;
    memset((void *)b, 0, sizeof *b);
    b->wished = wished;
    b->minimum = minimum;
    b->callback = callback;
    b->arg = arg;
    b->word = word;
    // Null for a new request, whose packet is made at the grant, or the emptied packet of a
    // request that held tokens before.
    b->packet = packet;
    b->ctrl = ctrl;
    orv_status_t st = orv_queue_enqueue(&ctrl->resource_queue, b);
    // The queue did not take the bucket, so it goes back here.
    if (st != ORV_OK)
        orv_freelist_put(ctrl->bucket_freelist, b);
    return st;
}

orv_status_t dumb_dequeue(orv_sam_raid_rsrc_ctrl_t *ctrl, orv_sam_raid_rsrc_bucket_t **b)
{
    void *p = nullptr;
    orv_status_t st = orv_queue_dequeue_dont_wait(&ctrl->resource_queue, &p);
    *b = static_cast<orv_sam_raid_rsrc_bucket_t *>(p);
    return st;
}

/* Under the mutex: grants the head of the queue while it can be served. */
orv_status_t process_queue(orv_sam_raid_rsrc_ctrl_t *ctrl)
{
    while (orv_queue_any_elements(&ctrl->resource_queue) != 0) {
        void *head = nullptr;
        // The head is only looked at until its grant succeeds, so a request that must go on
        // waiting keeps its place.
        orv_status_t st = orv_queue_peek(&ctrl->resource_queue, &head);
        if (st != ORV_OK)
            return st;
        auto *b = static_cast<orv_sam_raid_rsrc_bucket_t *>(head);
        ORV_ASSERT(b != ((void *)0));
        orv_uint32_t granted = 0;
        st = grab_resource(ctrl, b->wished, b->minimum, &b->packet, &granted);
        // Nothing granted is the normal end of the loop and returns ORV_OK.
        if (st != ORV_OK || granted == 0)
            return st;
        orv_sam_raid_rsrc_bucket_t *got = nullptr;
        st = dumb_dequeue(ctrl, &got);
        if (st != ORV_OK) {
            ctrl->available += b->packet->num_toks;
            orv_freelist_put(ctrl->packet_freelist, b->packet);
            orv_freelist_put(ctrl->bucket_freelist, b);
            return st;
        }
        ORV_ASSERT(got != nullptr);
        update_stats(ctrl);
        // The dispatch element lies inside the bucket, so no memory is needed here. The bucket
        // belongs to invoke_callback from this call on, which may already be running on another
        // thread, so it must not be touched afterwards.
        orv_sock_alt_dispatch_noalloc(&got->elem, invoke_callback, got, nullptr);
    }
    return ORV_OK;
}

/* Under the mutex: queues a request that must wait. */
orv_status_t queue_request(orv_sam_raid_rsrc_ctrl_t *ctrl, orv_uint32_t wished, orv_uint32_t minimum,
                           orv_sam_raid_rsrc_cb_t callback, void *arg, orv_uint64_t word,
                           orv_sam_raid_rsrc_packet_t *packet)
{
    if (ctrl->resource_queue.length >= ORV_SAM_RAID_RSRC_QUEUE_LIMIT) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sam: raid_resource: Warning! Queue will overflow (~hu)\n",
                (orv_uint16_t)ctrl->resource_queue.length);
        return ORV_E_SAM_RSRC_QUEUE_FULL;
    }
    // Without a callback there would be no way to hand over the tokens later.
    if (callback == nullptr)
        return ORV_E_SAM_RSRC_NO_CALLBACK;
    orv_status_t st = dumb_enqueue(ctrl, wished, minimum, callback, arg, word, packet);
    if (st != ORV_OK)
        return st;
    // Counted only once the request is in the queue, so refused requests do not show in the
    // statistics.
    orv_sam_raid_resource_stats.attempted_resource_acquires++;
    orv_sam_raid_resource_stats.num_queue_insertions++;
    update_stats(ctrl);
    return ORV_E_IN_PROGRESS;
}

} // namespace

orv_status_t orv_sam_raid_resource_init(void) { return orv_layer_init(&resource_layer); }
orv_status_t orv_sam_raid_resource_shutdown(void)
{
    orv_layer_shutdown(&resource_layer);
    return ORV_OK;
}
void orv_sam_raid_resource_shutdown_auto(void *) { (void)orv_sam_raid_resource_shutdown(); }

// Sets up a control in memory the caller provides. On failure everything made so far is undone,
// and the caller has only its own memory to free.
orv_status_t orv_sam_raid_resource_create_static(orv_sam_raid_rsrc_ctrl_t *ctrl, orv_uint32_t level,
                                                 orv_uint32_t cutoff, orv_uint32_t max_queue_length,
                                                 orv_uint32_t packet_max, orv_uint32_t packet_initial,
                                                 orv_uint32_t bucket_max, orv_uint32_t bucket_initial)
{
    if (max_queue_length > ORV_SAM_RAID_RSRC_QUEUE_LIMIT) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "orv_sam: queue_max_length of (~u) exceeds maximum tolerable length (~hu)\n", max_queue_length,
                (orv_uint16_t)ORV_SAM_RAID_RSRC_QUEUE_LIMIT);
        return ORV_E_INVAL;
    }
    // With no token out, available equals the level and nothing is owed, so the token balance
    // holds from the start.
    ctrl->max_level = ctrl->available = level;
    ctrl->overcount = 0;
    // Limited to the level, as more than the level could not be granted anyway; 0 stays 0 and
    // means no cutoff.
    ctrl->cutoff = cutoff < level ? cutoff : level;
    ctrl->max_queue_length = max_queue_length;
    orv_status_t st = orv_mutex_init(&ctrl->resource_mutex);
    if (st != ORV_OK)
        return st;
    if ((st = orv_queue_create_static(&ctrl->resource_queue)) != ORV_OK)
        goto no_queue;
    if (_orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_sam_raid_rsrc_packet_t), packet_max,
                             packet_initial, RESOURCE_POOL, nullptr, nullptr, nullptr, 0, ORV_FILE_LINE,
                             "&rsrc_ctrl->packet_freelist", &ctrl->packet_freelist) != ORV_OK) {
        st = ORV_E_NOMEM;
        goto no_packets;
    }
    if (_orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_sam_raid_rsrc_bucket_t), bucket_max,
                             bucket_initial, RESOURCE_POOL, nullptr, nullptr, nullptr, 0, ORV_FILE_LINE,
                             "&rsrc_ctrl->bucket_freelist", &ctrl->bucket_freelist) != ORV_OK) {
        st = ORV_E_NOMEM;
        goto no_buckets;
    }
    return ORV_OK;
// The labels run in reverse order of creation and fall through, so each failure enters at the
// newest part that does exist.
no_buckets:
    orv_freelist_destroy(ctrl->packet_freelist);
no_packets:
    orv_queue_destroy_static(&ctrl->resource_queue);
no_queue:
    orv_mutex_destroy(&ctrl->resource_mutex);
    return st;
}

orv_status_t orv_sam_raid_resource_create(orv_uint32_t level, orv_uint32_t cutoff, orv_uint32_t max_queue_length,
                                          orv_uint32_t packet_max, orv_uint32_t packet_initial,
                                          orv_uint32_t bucket_max, orv_uint32_t bucket_initial,
                                          orv_sam_raid_rsrc_ctrl_t **out)
{
    *out = nullptr;
    auto *ctrl = static_cast<orv_sam_raid_rsrc_ctrl_t *>(orv_malloc(sizeof(orv_sam_raid_rsrc_ctrl_t), RESOURCE_POOL));
    if (ctrl == nullptr)
        return ORV_E_NOMEM;
    memset((void *)ctrl, 0, sizeof *ctrl);
    orv_status_t st = orv_sam_raid_resource_create_static(ctrl, level, cutoff, max_queue_length, packet_max,
                                                          packet_initial, bucket_max, bucket_initial);
    // The static create has cleaned up after itself, which leaves just the block.
    if (st != ORV_OK) {
        orv_free(ctrl, sizeof *ctrl, RESOURCE_POOL);
        return st;
    }
    *out = ctrl;
    return ORV_OK;
}

// Nobody may use the control any more when this is called. Requests still waiting lose their
// buckets here without their callbacks being run.
void orv_sam_raid_resource_destroy_static(orv_sam_raid_rsrc_ctrl_t *ctrl)
{
    orv_mutex_lock(&ctrl->resource_mutex);
    if (ctrl->available != ctrl->max_level)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "orv_sam: raid_resource: Warning! Outstanding resources!\ncurrent(~u) != max(~u)\n",
                ctrl->available, ctrl->max_level);
    orv_freelist_destroy(ctrl->packet_freelist);
    ctrl->packet_freelist = nullptr;
    if (ctrl->resource_queue.length != 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sam: raid_resource: Warning! Queue_length(~u) != 0\n",
                ctrl->resource_queue.length);
        // Buckets go back to their freelist, so the queue is drained before that freelist is
        // destroyed.
        while (orv_queue_any_elements(&ctrl->resource_queue) != 0) {
            orv_sam_raid_rsrc_bucket_t *b = nullptr;
            orv_status_t st = dumb_dequeue(ctrl, &b);
            if (st != ORV_OK) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sam: raid_resource: Error dequeuing (~E)\n", st);
                break;
            }
            if (b != nullptr)
                orv_freelist_put(ctrl->bucket_freelist, b);
        }
    }
    orv_queue_destroy_static(&ctrl->resource_queue);
    orv_freelist_destroy(ctrl->bucket_freelist);
    ctrl->bucket_freelist = nullptr;
    // The mutex must be unlocked before it can be destroyed.
    orv_mutex_unlock(&ctrl->resource_mutex);
    orv_mutex_destroy(&ctrl->resource_mutex);
}

void orv_sam_raid_resource_destroy(orv_sam_raid_rsrc_ctrl_t *ctrl)
{
    if (ctrl == nullptr)
        return;
    orv_sam_raid_resource_destroy_static(ctrl);
    orv_free(ctrl, sizeof *ctrl, RESOURCE_POOL);
}

// Trims the wish to what the control allows, then grants at once or queues. A request with a
// packet first tries to top it up, while a new one goes straight to the queue if others are
// waiting.
orv_status_t orv_sam_raid_resource_acquire(orv_sam_raid_rsrc_ctrl_t *ctrl, orv_uint32_t wished,
                                           orv_uint32_t minimum, orv_sam_raid_rsrc_cb_t callback, void *arg,
                                           orv_uint64_t word, orv_sam_raid_rsrc_packet_t **packet)
{
    // A wish of 0 succeeds without touching the packet, so the caller may still have a null one.
    if (wished == 0)
        return ORV_OK;
    if (wished < minimum) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "orv_sam: raid_resource module: num_toks_wanted (~u) < min_toks_wanted (~u)\n", wished, minimum);
        return ORV_E_SAM_RSRC_BAD_REQUEST;
    }
    // The cutoff and the level are read under the mutex too, because set_level can change them at
    // run time.
    orv_mutex_lock(&ctrl->resource_mutex);
    orv_status_t st = ORV_OK;
    orv_uint32_t granted = 0;
    if (ctrl->cutoff != 0) {
        if (minimum > ctrl->cutoff) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                    "orv_sam: raid_resource module: min_toks_wanted (~u) exceeds the cutoff (~u)\n", minimum,
                    ctrl->cutoff);
            st = ORV_E_SAM_RSRC_BAD_REQUEST;
            goto out;
        }
        // A wish above the cutoff is merely trimmed, while a minimum above it is an error. With
        // cutoff 32, a wish of 64 and minimum 16 goes on as a wish of 32.
        if (wished > ctrl->cutoff)
            wished = ctrl->cutoff;
    }
    if (wished > ctrl->max_level)
        wished = ctrl->max_level;
    // Such a request could not be met at this level even with every token free, and once at the
    // head of the queue it would block all behind it.
    if (minimum > ctrl->max_level) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "orv_sam: raid_resource module: min_toks_wanted (~u) exceeds the max number of tokens! (~u)\n",
                minimum, ctrl->max_level);
        st = ORV_E_SAM_RSRC_BAD_REQUEST;
        goto out;
    }
    if (*packet != nullptr) {
        /* A later segment of a request that holds tokens. */
        if ((st = grab_resource(ctrl, wished, minimum, packet, &granted)) != ORV_OK)
            goto out;
        if ((*packet)->num_toks < minimum) {
            // Gives up what it holds before waiting. Otherwise two half-served requests could each
            // wait for tokens the other keeps.
            ctrl->available += (*packet)->num_toks;
            (*packet)->num_toks = 0;
            if ((st = queue_request(ctrl, wished, minimum, callback, arg, word, *packet)) != ORV_E_IN_PROGRESS)
                goto out;
            // The tokens just returned may be enough for an earlier request. With 3 held, 4
            // available and minimum 8, this request still cannot be served, but a head with
            // minimum 7 now can.
            orv_status_t pst = process_queue(ctrl);
            st = pst != ORV_OK ? pst : ORV_E_IN_PROGRESS;
            goto out;
        }
        orv_sam_raid_resource_stats.attempted_resource_acquires++;
        update_stats(ctrl);
        goto out;
    }
    if (orv_queue_any_elements(&ctrl->resource_queue) != 0) {
        /* Requests never overtake one another. */
        st = queue_request(ctrl, wished, minimum, callback, arg, word, nullptr);
        goto out;
    }
    if ((st = grab_resource(ctrl, wished, minimum, packet, &granted)) != ORV_OK)
        goto out;
    // ORV_OK with a null packet means that the minimum was not available.
    if (*packet == nullptr) {
        st = queue_request(ctrl, wished, minimum, callback, arg, word, nullptr);
        goto out;
    }
    orv_sam_raid_resource_stats.attempted_resource_acquires++;
    update_stats(ctrl);
out:
    orv_mutex_unlock(&ctrl->resource_mutex);
    return st;
}

// Lowers the packet by count, pays any debt of a lowered level, and serves waiting requests with
// the rest. A count of 0 on a packet without tokens just returns the packet.
orv_status_t orv_sam_raid_resource_release(orv_uint32_t count, orv_sam_raid_rsrc_packet_t **packet)
{
    orv_sam_raid_rsrc_packet_t *p = *packet;
    if (p == nullptr || count > p->num_toks) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "orv_sam: raid resource: Attempted to release more tokens than caller had\n");
        return ORV_E_INVAL;
    }
    // Fetched first, because the packet may be cleared and gone before the control is last used.
    orv_sam_raid_rsrc_ctrl_t *ctrl = p->ctrl;
    orv_mutex_lock(&ctrl->resource_mutex);
    p->num_toks -= count;
    // Owed tokens vanish instead of becoming available: releasing 10 with an overcount of 4 pays 4
    // and makes 6 available.
    orv_uint32_t pay = count < ctrl->overcount ? count : ctrl->overcount;
    ctrl->overcount -= pay;
    ctrl->available += count - pay;
    if (p->num_toks == 0) {
        memset((void *)p, 0, sizeof *p);
        orv_freelist_put(ctrl->packet_freelist, p);
        *packet = nullptr;
    }
    update_stats(ctrl);
    // An error from here concerns serving the queue; the caller's tokens are already back by then.
    orv_status_t st = process_queue(ctrl);
    orv_mutex_unlock(&ctrl->resource_mutex);
    return st;
}

orv_status_t orv_sam_raid_resource_set_level(orv_sam_raid_rsrc_ctrl_t *ctrl, orv_uint32_t level)
{
    orv_mutex_lock(&ctrl->resource_mutex);
    if (ctrl == orv_sam_raid_rsrc_ctrl && level > ctrl->max_level) {
        /* Every token of the engine stands for a parity buffer: make the
         * buffers before the tokens, and give no token without one. */
        (void)orv_sam_raid_parity_buffers_grow(level);
        orv_uint32_t buffers = orv_sam_raid_parity_buffers();
        // Caps a raise at the buffers that exist, but not below the present level, so a failed
        // growth does not turn a raise into a cut.
        if (level > buffers)
            level = buffers > ctrl->max_level ? buffers : ctrl->max_level;
    }
    if (level != ctrl->max_level) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sam: raid_resource: New max level set to: ~u\n", level);
        // The cutoff follows the level down but is not raised again with it.
        if (ctrl->cutoff > level)
            ctrl->cutoff = level;
        if (level > ctrl->max_level) {
            /* What a lowered level still owes is paid first, so that no
             * more tokens exist than the level. */
            orv_uint32_t add = level - ctrl->max_level;
            orv_uint32_t pay = add < ctrl->overcount ? add : ctrl->overcount;
            ctrl->overcount -= pay;
            ctrl->available += add - pay;
        } else {
            // Tokens in use cannot be called back, so the shortfall becomes overcount. Going from
            // 100 to 50 with 30 available leaves 0 available and 20 owed, which matches the 70
            // still out. A later raise to 60 pays 10 of that and makes none available.
            orv_uint32_t take = ctrl->max_level - level;
            if (take <= ctrl->available) {
                ctrl->available -= take;
            } else {
                ctrl->overcount += take - ctrl->available;
                ctrl->available = 0;
            }
        }
        // Set before the queue is served, so that the statistics written along the way show the
        // new level.
        ctrl->max_level = level;
        update_stats(ctrl);
        (void)process_queue(ctrl);
    }
    orv_mutex_unlock(&ctrl->resource_mutex);
    return ORV_OK;
}

// A snapshot: the count may change as soon as the mutex is released, so it does not promise that
// an acquire will succeed.
orv_status_t orv_sam_raid_resource_current_available(orv_sam_raid_rsrc_ctrl_t *ctrl, orv_uint32_t *available)
{
    orv_mutex_lock(&ctrl->resource_mutex);
    *available = ctrl->available;
    orv_mutex_unlock(&ctrl->resource_mutex);
    return ORV_OK;
}

void orv_sam_raid_resource_print_ctrl_state(orv_sam_raid_rsrc_ctrl_t *ctrl)
{
    // Held over the whole print so that the values belong together.
    orv_mutex_lock(&ctrl->resource_mutex);
    orv_log(ORV_LOG_INFO, ORV_LOG_PRINT, "**orv_sam_raid_resource: Status:**\n");
    orv_log(ORV_LOG_INFO, ORV_LOG_PRINT,
            "rsrc_ctrl addr       : %p\nCurrent Queue Length : ~u\nMax Queue Length     : ~u\nMax Resource         : "
            "~u\nCurrent Resource     : ~u\nOvercount            : ~u\nCutoff               : ~u\n",
            (void *)ctrl, ctrl->resource_queue.length, ctrl->max_queue_length, ctrl->max_level, ctrl->available,
            ctrl->overcount, ctrl->cutoff);
    orv_mutex_unlock(&ctrl->resource_mutex);
}
