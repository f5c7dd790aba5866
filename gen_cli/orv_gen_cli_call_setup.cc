/*
 * Generic call setup: validates a call against its profiles and the
 * caller's flags, tries the RPC bypass, and builds the call op from the
 * instance's freelist; then converts the arguments into the op's RPC
 * records, and resets and frees ops. The plain and the packed form share
 * one setup over a packed call record (the plain form's on its stack).
 */
#include <cstddef>
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_time.h"
#include "common/orv_timeout_clock.h"
#include "common/orv_trace_records.h"
#include "gen_cli/orv_gen_cli.h"
#include "gen_cli/orv_gen_cli_trace.h"

namespace {

orv_status_t *status_word(const orv_gen_cli_call_profile_t *prof, void *res)
{
    return reinterpret_cast<orv_status_t *>(static_cast<char *>(res) + prof->res_status_offset);
}
orv_uint32_t *version_word(const orv_gen_cli_call_profile_t *prof, void *res)
{
    return reinterpret_cast<orv_uint32_t *>(static_cast<char *>(res) + prof->res_version_offset);
}

/* The caller's options, decoded with the max profile's flag bits. */
struct decoded_flags {
    orv_uint32_t options[ORV_GEN_CLI_OPT_COUNT];
    orv_uint32_t translate;
};

orv_bool_t decode_flags(const orv_gen_cli_t *gc, const orv_gen_cli_call_profile_t *prof, orv_uint32_t flags,
                        decoded_flags *d)
{
    const orv_uint32_t *b = prof->flag_bits;
    memset(d, 0, sizeof(*d));
    d->translate = 1;
    orv_uint32_t ni = b[ORV_GEN_CLI_FLAG_NOT_INTERRUPTIBLE], in = b[ORV_GEN_CLI_FLAG_INTERRUPTIBLE];
    if ((flags & ni) && (flags & in))
        return ORV_FALSE;
    static const struct {
        orv_uint32_t flag, opt;
    } plain[] = {
        {ORV_GEN_CLI_FLAG_NO_REBIND_ON_NETWORK_FAILURE, ORV_GEN_CLI_OPT_NO_REBIND},
        {ORV_GEN_CLI_FLAG_NO_DELAY_RETRY, ORV_GEN_CLI_OPT_NO_DELAY_RETRY},
        {ORV_GEN_CLI_FLAG_NO_BIND_RETRY, ORV_GEN_CLI_OPT_NO_BIND_RETRY},
        {ORV_GEN_CLI_FLAG_BINDCACHE_300_NO_TRANSLATE, ORV_GEN_CLI_OPT_BIND_300},
        {ORV_GEN_CLI_FLAG_BINDCACHE_1, ORV_GEN_CLI_OPT_BIND_1},
        {ORV_GEN_CLI_FLAG_BINDCACHE_400, ORV_GEN_CLI_OPT_BIND_400},
        {ORV_GEN_CLI_FLAG_BINDCACHE_800, ORV_GEN_CLI_OPT_BIND_800},
    };
    for (auto &p : plain)
        if (flags & b[p.flag]) {
            d->options[p.opt] = 1;
            flags &= ~b[p.flag];
        }
    d->options[ORV_GEN_CLI_OPT_INTERRUPTIBLE] = gc->interruptible_default ? 1 : 0;
    if (flags & ni)
        d->options[ORV_GEN_CLI_OPT_INTERRUPTIBLE] = 0;
    if (flags & in)
        d->options[ORV_GEN_CLI_OPT_INTERRUPTIBLE] = 1;
    flags &= ~(ni | in);
    if (flags & b[ORV_GEN_CLI_FLAG_NO_TRANSLATE]) {
        d->translate = 0;
        flags &= ~b[ORV_GEN_CLI_FLAG_NO_TRANSLATE];
    }
    return flags == 0;
}

/* One piggyback pair's consistency: a result without args, or args
 * without a result. */
orv_status_t piggyback_check(orv_gen_cli_t *gc, const orv_gen_cli_call_profile_t *pb_prof, void *args, void *res,
                             void *other_res, const orv_gen_cli_call_profile_t *other_prof)
{
    const orv_gen_cli_call_profile_t *p = pb_prof;
    if (res != nullptr && p != nullptr)
        *status_word(p, res) = orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_NOT_EVALUATED);
    if (res != nullptr && args == nullptr) {
        if (other_res != nullptr && other_prof != nullptr)
            *status_word(other_prof, other_res) = orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_NOT_EVALUATED);
        return orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_PIGGYBACK_ARGS_MISSING);
    }
    if (args != nullptr && res == nullptr)
        return orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_PIGGYBACK_RES_MISSING);
    return ORV_OK;
}

/* Fills a piggyback's in-core args; a failure drops the piggyback. */
orv_status_t piggyback_cook(orv_gen_cli_t *gc, const orv_gen_cli_call_profile_t *pb_prof, void **args, void **res)
{
    if (*args == nullptr)
        return ORV_OK;
    if (pb_prof == nullptr)
        return ORV_GEN_CLI_E_UNEXPECTED_PIGGYBACK;
    orv_status_t rc = orv_gen_cli_call_setup__cook_incore_args(gc, pb_prof, *args);
    if (rc != ORV_OK) {
        *status_word(pb_prof, *res) = rc;
        *args = *res = nullptr;
    }
    return ORV_OK;
}

void timing_begin(orv_gen_cli_t *gc, orv_gen_cli_call_profile_t *prof, orv_timer_cc64_t *timer)
{
    prof->timing_stat_lock_proc(gc, prof->timing_stat_arg);
    orv_opstat_begin_op(timer, prof->timing_stat_call);
    prof->timing_stat_unlock_proc(gc, prof->timing_stat_arg);
}

void timing_end(orv_gen_cli_t *gc, orv_gen_cli_call_profile_t *prof, orv_timer_cc64_t *timer,
                orv_bool_t successful)
{
    prof->timing_stat_lock_proc(gc, prof->timing_stat_arg);
    orv_opstat_end_op(timer, prof->timing_stat_call, successful);
    prof->timing_stat_unlock_proc(gc, prof->timing_stat_arg);
}

} // namespace

orv_status_t orv_gen_cli_call_setup__cook_incore_args(orv_gen_cli_t *gc, const orv_gen_cli_call_profile_t *prof,
                                                      void *args)
{
    if (prof->addr_fill_proc == nullptr)
        return ORV_OK;
    return prof->addr_fill_proc(gc, prof, args, static_cast<char *>(args) + prof->addr_field_offset);
}

void orv_gen_cli_call__cook_rpc_args(orv_gen_cli_t *gc, const orv_gen_cli_call_profile_t *prof, void *rpc_args)
{
    char *a = static_cast<char *>(rpc_args);
    if (prof->clockskew_stamp)
        gc->gettime_for_clockskew_proc(reinterpret_cast<orv_timespec_t *>(a + prof->clockskew_stamp_offset));
    if (prof->time_stamp)
        gc->gettime_proc(reinterpret_cast<orv_timespec_t *>(a + prof->time_stamp_offset));
}

/* Setup over a packed record, shared by both forms: the plain form
 * builds one on its stack. */
static orv_status_t setup_core(orv_gen_cli_packed_call_t *pc)
{
    orv_gen_cli_t *gc = pc->gen_cli;
    orv_gen_cli_call_profile_t *prof_min = pc->profile_min, *prof_max = pc->profile_max;
    void *args = pc->args, *res = pc->res;
    pc->op = nullptr;
    orv_gen_cli_op_t *op = static_cast<orv_gen_cli_op_t *>(orv_freelist_get(gc->op_freelist));
    if (op == nullptr)
        return pc->status = ORV_E_NOMEM;
    orv_bool_t async = orv_completion_is_set(&pc->completion);
    orv_status_t rc;
    decoded_flags d;
    /* Once the result says "in progress", a refusal replaces that. */
    bool marked_in_progress = false;
    orv_mutex_lock(&orv_gen_cli_lock);
    for (;;) {
        if (!gc->activated) {
            rc = ORV_E_NOT_INITTED;
            break;
        }
        if (!gc->enabled) {
            rc = orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_NOT_ENABLED);
            break;
        }
        if (!pc->opstats_begun && prof_max->timing_stat_call != nullptr) {
            timing_begin(gc, prof_max, &pc->opstats_timer);
            pc->opstats_begun = 1;
        }
        if (args == nullptr) {
            rc = orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_NO_ARGS);
            if (res != nullptr)
                *status_word(prof_max, res) = rc;
            break;
        }
        if (res == nullptr) {
            rc = orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_NO_RES);
            break;
        }
        if (!async && orv_trace_module_is_on(&orv_trace_sync_call_ctrl, ~0ull))
            _orv_trace_sync_call(orv_trace_module_id(&orv_trace_sync_call_ctrl), gc->sync_trace_module, gc->name,
                                 prof_max->op_name, ORV_TRUE);
        *status_word(prof_max, res) = ORV_GEN_CLI_E_IN_PROGRESS;
        *version_word(prof_max, res) = 0;
        marked_in_progress = true;
        if (gc->check_mgr_type) {
            orv_uint64_t mgr;
            memcpy(&mgr, static_cast<char *>(args) + prof_max->target_offset, sizeof(mgr));
            pc->target_mgr_id = mgr;
            orv_uint16_t type = (orv_uint16_t)(mgr >> 56);
            if (type != gc->mgr_type && type != gc->alt_mgr_type) {
                rc = orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_BAD_MGR_TYPE);
                break;
            }
        }
        pc->flags_work = pc->flags;
        if (!decode_flags(gc, prof_max, pc->flags_work, &d)) {
            rc = orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_BAD_FLAGS);
            break;
        }
        if ((rc = piggyback_check(gc, prof_max->piggyback_start_write, pc->start_write_args, pc->start_write_res,
                                  pc->get_r_cap_res, prof_max->piggyback_get_r_cap)) != ORV_OK ||
            (rc = piggyback_check(gc, prof_max->piggyback_get_r_cap, pc->get_r_cap_args, pc->get_r_cap_res,
                                  nullptr, nullptr)) != ORV_OK)
            break;
        if ((rc = orv_gen_cli_call_setup__cook_incore_args(gc, prof_max, args)) != ORV_OK ||
            (rc = piggyback_cook(gc, prof_max->piggyback_get_r_cap, &pc->get_r_cap_args, &pc->get_r_cap_res)) !=
                ORV_OK ||
            (rc = piggyback_cook(gc, prof_max->piggyback_start_write, &pc->start_write_args,
                                 &pc->start_write_res)) != ORV_OK)
            break;
        if (pc->bypass_allowed && async && pc->realm_name == nullptr && prof_max->rpc_bypass != nullptr &&
            (prof_max->bypass_flags & ORV_GEN_CLI_BYPASS_REMOVING) == 0 &&
            prof_max->index.call_vers >= prof_min->index.call_vers) {
            pc->bypass_allowed = 0;
            orv_gen_cli_rpc_bypass_proc_t bp = prof_max->rpc_bypass;
            prof_max->bypass_users++;
            orv_mutex_unlock(&orv_gen_cli_lock);
            rc = bp(pc->file, pc->line, pc->flags, pc->caller_ctx, args, &pc->completion, res);
            orv_mutex_lock(&orv_gen_cli_lock);
            if (--prof_max->bypass_users == 0 && (prof_max->bypass_flags & ORV_GEN_CLI_BYPASS_REMOVING))
                orv_cond_broadcast(&orv_gen_cli_cond);
            if (rc == ORV_GEN_CLI_E_CANNOT_BYPASS)
                continue;
            break;
        }

        memset(&op->gc, 0, sizeof(*op) - offsetof(orv_gen_cli_op_t, gc));
        op->gc = gc;
        op->state = ORV_GEN_CLI_STATE_BIND;
        op->profile = prof_max;
        op->profile_min = prof_min;
        op->profile_max = prof_max;
        orv_gen_cli_trace_simple(gc, ORV_TRACE_CLICALL_START, orv_gen_cli_trace_event(prof_max, 0), op, 0, __LINE__);
        op->caller_ctx = pc->caller_ctx;
        op->caller_value = pc->caller_value;
        if (prof_max->has_request_context)
            op->request_ctx = pc->request_ctx != nullptr ? pc->request_ctx : op->own_request_ctx;
        if (pc->deadline != nullptr) {
            /* A copy: the caller's may live on a stack frame that is gone
             * once the call went asynchronous. */
            op->_timeout = *pc->deadline;
            op->deadline = &op->_timeout;
        } else {
            orv_timeout_gettime(&op->_timeout);
            orv_timespec_add(&op->_timeout, &gc->default_rpc_timeout);
            op->deadline = &op->_timeout;
        }
        op->bind_time_limit = pc->bind_time_limit;
        op->bind_deadline = *op->deadline;
        memcpy(op->options, d.options, sizeof(op->options));
        op->delay_limit = orv_gen_cli_tunable_get(&gc->delay_retry_limit);
        if (pc->realm_name != nullptr) {
            strncpy(op->realm_name, pc->realm_name, sizeof(op->realm_name) - 1);
            op->realm_name_p = op->realm_name;
        }
        op->completion = pc->completion;
        op->args = args;
        op->res = res;
        op->caller_get_r_cap_args = pc->get_r_cap_args;
        op->caller_get_r_cap_res = pc->get_r_cap_res;
        op->caller_start_write_args = pc->start_write_args;
        op->caller_start_write_res = pc->start_write_res;
        *status_word(prof_max, res) = orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_NOT_EVALUATED);
        if (prof_max->piggyback_get_r_cap != nullptr && pc->get_r_cap_res != nullptr)
            *status_word(prof_max->piggyback_get_r_cap, pc->get_r_cap_res) =
                orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_NOT_EVALUATED);
        if (prof_max->piggyback_start_write != nullptr && pc->start_write_res != nullptr)
            *status_word(prof_max->piggyback_start_write, pc->start_write_res) =
                orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_NOT_EVALUATED);
        op->translate = d.translate;
        op->target_desc[0] = 7;
        /* The call's timing moves from the record to the op. */
        op->timing_begun = pc->opstats_begun;
        op->timer = pc->opstats_timer;
        pc->opstats_begun = 0;
        op->delay = orv_gen_cli_delay_unit_get(gc);
        char *off = reinterpret_cast<char *>(op + 1);
        for (orv_uint32_t i = 0; i < ORV_GEN_CLI_SIZE_MAX_COUNT; i++) {
            op->buf[i] = off;
            off += gc->size_max[i];
        }
        ORV_ASSERT_TAG(off == reinterpret_cast<char *>(op) + gc->op_size,
                       "off == ((orv_vmoffset_t)(((orv_vmoffset_t)op) + ((orv_vmoffset_t)gen_cli->op_size)))");
        orv_timer_queue_op_enqueue_outstanding(&gc->timer_queue, &op->tq);
        orv_mutex_unlock(&orv_gen_cli_lock);
        pc->op = op;
        return pc->status = ORV_OK;
    }
    orv_mutex_unlock(&orv_gen_cli_lock);
    if (marked_in_progress && rc != ORV_E_IN_PROGRESS)
        *status_word(prof_max, res) = rc;
    if (pc->opstats_begun) {
        timing_end(gc, prof_max, &pc->opstats_timer, rc == ORV_OK);
        pc->opstats_begun = 0;
    }
    orv_freelist_put(gc->op_freelist, op);
    return pc->status = rc;
}

orv_status_t orv_gen_cli_call_setup(orv_gen_cli_t *gc, orv_gen_cli_call_profile_t *prof_min,
                                    orv_gen_cli_call_profile_t *prof_max, const char *file, int line,
                                    orv_uint32_t flags, const char *realm_name, void *caller_ctx,
                                    orv_uint32_t caller_value, orv_uint64_t *request_ctx, orv_timespec_t *deadline,
                                    void *args, void *start_write_args, void *get_r_cap_args,
                                    orv_completion_t completion, void *res, void *start_write_res,
                                    void *get_r_cap_res, orv_gen_cli_op_t **opp)
{
    orv_gen_cli_packed_call_t pc = {};
    pc.flags = flags;
    pc.realm_name = realm_name;
    pc.caller_ctx = caller_ctx;
    pc.caller_value = caller_value;
    pc.deadline = deadline;
    pc.request_ctx = request_ctx;
    pc.args = args;
    pc.start_write_args = start_write_args;
    pc.get_r_cap_args = get_r_cap_args;
    pc.completion = completion;
    pc.res = res;
    pc.start_write_res = start_write_res;
    pc.get_r_cap_res = get_r_cap_res;
    pc.gen_cli = gc;
    pc.file = file;
    pc.line = line;
    pc.profile_min = prof_min;
    pc.profile_max = prof_max;
    pc.bypass_allowed = 1;
    orv_status_t rc = setup_core(&pc);
    *opp = pc.op;
    return rc;
}

orv_status_t orv_gen_cli_call_setup_packed(orv_gen_cli_packed_call_t *pc)
{
    ORV_ASSERT(pc->profile_min->index.call_vers <= pc->profile_max->index.call_vers);
    return setup_core(pc);
}

void orv_gen_cli_call_timing_end(orv_gen_cli_op_t *op, orv_bool_t successful)
{
    if (!op->timing_begun)
        return;
    op->timing_begun = 0;
    timing_end(op->gc, op->profile_max, &op->timer, successful);
}

orv_status_t orv_gen_cli_call__op_setup(orv_gen_cli_op_t *op)
{
    orv_gen_cli_call_profile_t *prof = op->profile;
    orv_status_t rc = prof->args_to_rpc(op->args, op->buf[0]);
    if (rc != ORV_OK) {
        orv_gen_cli_trace_simple(op->gc, ORV_TRACE_CLICALL_END, orv_gen_cli_trace_event(prof, 1), op, rc, __LINE__);
        return rc;
    }
    op->args_converted = 1;
    switch (prof->target_kind) {
    case ORV_GEN_CLI_TARGET_MGR_ID:
        op->target = static_cast<char *>(op->args) + prof->target_offset;
        break;
    case ORV_GEN_CLI_TARGET_BIND_HOOK_CHOOSES:
        op->target = static_cast<char *>(op->buf[0]) + prof->chosen_mgr_offset;
        memset(op->target, 0, sizeof(orv_uint64_t));
        break;
    case ORV_GEN_CLI_TARGET_NET_ADDR:
        op->target = static_cast<char *>(op->args) + prof->target_offset;
        break;
    default:
        return ORV_GEN_CLI_E_BAD_PROFILE;
    }
    struct {
        const orv_gen_cli_call_profile_t *pb;
        void **args, **res;
        void *buf;
        orv_int32_t size;
        orv_uint32_t *converted;
    } pbs[] = {
        {prof->piggyback_get_r_cap, &op->caller_get_r_cap_args, &op->caller_get_r_cap_res, op->buf[2],
         op->gc->size_max[2], &op->get_r_cap_args_converted},
        {prof->piggyback_start_write, &op->caller_start_write_args, &op->caller_start_write_res, op->buf[4],
         op->gc->size_max[4], &op->start_write_args_converted},
    };
    for (auto &p : pbs) {
        if (p.pb == nullptr)
            continue;
        if (*p.args != nullptr) {
            orv_status_t prc = p.pb->args_to_rpc(*p.args, p.buf);
            if (prc == ORV_OK) {
                *p.converted = 1;
                continue;
            }
            ORV_ASSERT(*p.res != nullptr);
            *status_word(p.pb, *p.res) = prc;
            *p.args = *p.res = nullptr;
        }
        memset(p.buf, 0, (size_t)p.size);
    }
    return ORV_OK;
}

void orv_gen_cli_call__op_reset(orv_gen_cli_op_t *op, orv_bool_t release_binding)
{
    orv_gen_cli_call_profile_t *prof = op->profile;
    if (op->args_converted && prof->args_rpc_free != nullptr)
        prof->args_rpc_free(op->buf[0]);
    if (op->get_r_cap_args_converted && prof->piggyback_get_r_cap->args_rpc_free != nullptr)
        prof->piggyback_get_r_cap->args_rpc_free(op->buf[2]);
    if (op->start_write_args_converted && prof->piggyback_start_write->args_rpc_free != nullptr)
        prof->piggyback_start_write->args_rpc_free(op->buf[4]);
    op->args_converted = op->get_r_cap_args_converted = op->start_write_args_converted = 0;
    if (release_binding)
        orv_gen_cli_call__bindcache_release(op);
    op->target = nullptr;
}

void orv_gen_cli_call__op_free(orv_gen_cli_op_t *op)
{
    orv_gen_cli_t *gc = op->gc;
    orv_gen_cli_call__op_reset(op, ORV_TRUE);
    orv_mutex_lock(&orv_gen_cli_lock);
    orv_timer_queue_op_dequeue_outstanding(&op->tq);
    orv_mutex_unlock(&orv_gen_cli_lock);
    orv_freelist_put(gc->op_freelist, op);
}
