/*
 * Retry classification and status translation: the default classifiers
 * the call worker asks after a failed bind or RPC (wait and retry, rebind,
 * or give up), and the fixed translation that turns transport and retry
 * failures into the service's own statuses before a caller sees them.
 */
#include <cstddef>

#include "common/orv_log.h"
#include "gen_cli/orv_gen_cli.h"
#include "gen_cli/orv_gen_cli_trace.h"

namespace {

// A linear scan, so the tables below may stay unsorted (14125 stands before 12004 in one of them).
// An empty list matches nothing.
bool in(orv_status_t s, const orv_status_t *list, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (list[i] == s)
            return true;
    return false;
}
// Takes the table by array reference so its length is deduced; a status added to a table is
// covered without touching any count.
template <size_t N> bool in(orv_status_t s, const orv_status_t (&list)[N]) { return in(s, list, N); }

// Used by both retry classifiers and by the final translation, so a code added here changes all
// three.
const orv_status_t repset_statuses[] = {526, 529, 534, 535, 538, 539, 540, 558, 572};
// Some of these never reach the retry classifier during translation: 12010 is left untouched, and
// 14125, 12004 and 12008 are given fixed translations before it is asked.
const orv_status_t new_binding_statuses[] = {2028, 2313, 6003,  6017,  6039,  8608,  8609, 8610,
                                             9112, 9127, 14125, 12004, 12008, 12010};
const orv_status_t plain_delay_statuses[] = {2034, 9111, 9140, 11227, 11232, 12016};
const orv_status_t bind_give_up_statuses[] = {12, 9117, 11005, 11223, 11298, 12007, 12015, 15816, 15817};
const orv_status_t bind_delay_statuses[] = {11111, 11210, 12023, 12026, 15801};
// Several entries lie inside ranges that would otherwise be translated: 2000 and 2030 to 2035
// within 2000..2499, 9117 within 9100..9299. 12010 would count as a new-binding error by default.
// The translation therefore has to test this table before the others.
const orv_status_t untouched_statuses[] = {0, 2000, 2030, 2031, 2032, 2033, 2035, 9117, 12010};
const orv_status_t network_singles[] = {6000, 6002, 6003, 6005, 6007, 6017, 10017};
const orv_status_t rmm_mgr_unavailable = 11028;

} // namespace

// Narrower than the network test in the translation: 2018 is no network error here, yet falls in
// the 2000..2499 range there. In the other direction, 9117 is a network error here but is passed
// to the caller unchanged.
orv_bool_t orv_gen_cli_is_network_error(orv_status_t s)
{
    static const orv_status_t singles[] = {2011, 2025, 2028, 2301};
    return in(s, singles) || in(s, network_singles) || (s >= 2013 && s <= 2017) || (s >= 2019 && s <= 2021) ||
           (s >= 9100 && s <= 9299) || (s >= 10000 && s <= 10002);
}

orv_bool_t orv_gen_cli_is_delay_and_retry_with_new_binding_error(orv_gen_cli_t *gc,
                                                                 const orv_gen_cli_call_profile_t *prof,
                                                                 orv_status_t status)
{
    // A null profile counts as allowing a new binding. With the profile's flag off, this status
    // can still qualify below if the service's own slot holds it.
    if (status == rmm_mgr_unavailable && (prof == nullptr || prof->new_binding_on_mgr_unavailable))
        return ORV_TRUE;
    if (in(status, new_binding_statuses) || in(status, repset_statuses))
        return ORV_TRUE;
    return status == orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_DELAY_RETRY_NEW_BINDING);
}

orv_bool_t orv_gen_cli_is_delay_and_retry_error(orv_gen_cli_t *gc, const orv_gen_cli_call_profile_t *prof,
                                                orv_status_t status, orv_uint32_t *deprecate)
{
    *deprecate = 0;
    // Asks through the instance's hook, so a service's own classifier decides here too. It has to
    // come first because only this path sets deprecate: by default 526 matches here and yields 1,
    // while the same table tested below would leave 0. A plain delay status such as 2034 returns
    // true with deprecate 0.
    if (gc->new_binding_error_proc(gc, prof, status)) {
        *deprecate = 1;
        return ORV_TRUE;
    }
    return in(status, repset_statuses) || in(status, plain_delay_statuses) ||
           status == orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_DELAY_RETRY) ||
           status == orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_DELAY_RETRY_FIXED);
}

// ORV_OK means that the bind may be tried again; any other value is the status to give up with.
// Unrecognized statuses end in ORV_OK, so a failure that must stop the retries has to be matched
// explicitly.
orv_status_t orv_gen_cli_should_retry_bindcache_call(orv_gen_cli_op_t *op, orv_gen_cli_t *gc, orv_status_t status)
{
    if (in(status, bind_give_up_statuses))
        return status;
    // These are retried unless the op refuses delays. For example, 11111 gives ORV_OK normally,
    // but the translated delay-retry slot when the no-delay option is set.
    if (in(status, bind_delay_statuses))
        return op->options[ORV_GEN_CLI_OPT_NO_DELAY_RETRY] ? orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_DELAY_RETRY_TRANSLATED) : ORV_OK;
    if (status == 11182)
        return orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_REALM_OFFLINE);
    orv_uint32_t deprecate;
    // No profile is at hand for a bind, so the default new-binding classifier treats 11028 as
    // retryable. The deprecate answer is needed only to satisfy the hook's signature.
    if (op->options[ORV_GEN_CLI_OPT_NO_DELAY_RETRY] && gc->delay_retry_error_proc(gc, nullptr, status, &deprecate))
        return orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_DELAY_RETRY_TRANSLATED);
    if (status == orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_BAD_MGR_TYPE))
        return status;
    return ORV_OK;
}

// The order of the tests decides the result, since the tables and ranges overlap. By default 2034
// becomes the delay-retry slot although it lies in the network range, because the classifier is
// asked first; 2018 matches no retry table and becomes the network slot, unless a service slot or
// hook claims it.
orv_status_t orv_gen_cli_fixup_status_internal(orv_gen_cli_t *gc, const orv_gen_cli_call_profile_t *prof,
                                               orv_status_t status)
{
    if (in(status, untouched_statuses))
        return status;
    if (status == 11182 || status == 14129)
        return orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_REALM_OFFLINE);
    if (status == 14125)
        return orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_DELAY_RETRY_TRANSLATED);
    // Must precede the classifier: 12004 and 12008 are new-binding statuses by default and would
    // otherwise turn into the delay-retry slot.
    if (status == 12002 || status == 12004 || status == 12008)
        return orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_NETWORK_TRANSLATED);
    // A status already translated to realm offline is kept, whatever the delay-retry hook would
    // say about it.
    if (status == orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_REALM_OFFLINE))
        return status;
    orv_uint32_t deprecate;
    if (gc->delay_retry_error_proc(gc, prof, status, &deprecate))
        return orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_DELAY_RETRY_TRANSLATED);
    // The repset statuses get here only if the instance's hook declined them; the default one
    // claims them all above.
    if (in(status, repset_statuses) || (status >= 2000 && status <= 2499) || in(status, network_singles) ||
        (status >= 9100 && status <= 9299) || (status >= 10000 && status <= 10002))
        return orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_NETWORK_TRANSLATED);
    if (status == orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_MAX_RETRY))
        return orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_NETWORK_TRANSLATED);
    return status;
}

/* The status word of a piggyback result sits where its profile keeps it. */
static void fixup_piggyback(const char *file, int line, orv_gen_cli_t *gc, const orv_gen_cli_call_profile_t *pb,
                            const orv_gen_cli_op_t *op, void *res, const char *what)
{
    // The offset comes from the piggyback's own profile, as its result record is laid out
    // differently from that of the carrying call.
    orv_status_t *sp = reinterpret_cast<orv_status_t *>(static_cast<char *>(res) + pb->res_status_offset);
    orv_status_t old = *sp;
    orv_status_t nw = orv_gen_cli_fixup_status_internal(gc, pb, old);
    // An unchanged status leaves the record unwritten and produces neither log line nor trace
    // record.
    if (nw == old)
        return;
    *sp = nw;
    if (*gc->print_error_translations)
        orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "%s: %s translating %s ~E -> ~E ~S %s:%d\n", gc->name, pb->op_name,
                what, old, nw, 0u, file, line);
    orv_gen_cli_trace_errtrans(gc, orv_gen_cli_trace_event(pb, 13), op, old, nw, line);
}

// Translates the call's status and, in place, the statuses of piggybacked results. Without an op
// or a profile the piggybacks are skipped, but the main status is still translated.
orv_status_t _orv_gen_cli_fixup_status(const char *file, int line, orv_gen_cli_t *gc,
                                       const orv_gen_cli_call_profile_t *prof, orv_gen_cli_op_t *op,
                                       const char *op_name, orv_status_t status)
{
    if (op != nullptr && prof != nullptr) {
        // With translation off, a record holding the same status as old and new is traced under
        // event 14. The early return also leaves the piggyback results as they came.
        if (!op->translate) {
            orv_gen_cli_trace_errtrans(gc, orv_gen_cli_trace_event(prof, 14), op, status, status, line);
            return status;
        }
        // Both halves are needed: the profile says that the call can carry this piggyback, and the
        // op says whether the caller gave a result buffer for it.
        if (prof->piggyback_get_r_cap != nullptr && op->caller_get_r_cap_res != nullptr)
            fixup_piggyback(file, line, gc, prof->piggyback_get_r_cap, op, op->caller_get_r_cap_res,
                            "piggyback_get_r_cap");
        if (prof->piggyback_start_write != nullptr && op->caller_start_write_res != nullptr)
            fixup_piggyback(file, line, gc, prof->piggyback_start_write, op, op->caller_start_write_res,
                            "piggyback_start_write");
    }
    orv_status_t nw = orv_gen_cli_fixup_status_internal(gc, prof, status);
    if (nw != status && *gc->print_error_translations)
        orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "%s: %s translating ~E -> ~E ~S %s:%d\n", gc->name,
                op_name != nullptr ? op_name : "", status, nw, 0u, file, line);
    // The event number comes from the profile, so a translation without one can be logged but not
    // traced.
    if (nw != status && prof != nullptr)
        orv_gen_cli_trace_errtrans(gc, orv_gen_cli_trace_event(prof, 13), op, status, nw, line);
    return nw;
}

// Takes the operation name for the log from the profile; without a profile it passes null, which
// is printed as an empty string.
orv_status_t _orv_gen_cli_fixup_status_from_call_execute(const char *file, int line, orv_gen_cli_t *gc,
                                                         const orv_gen_cli_call_profile_t *prof, orv_gen_cli_op_t *op,
                                                         orv_status_t status)
{
    return _orv_gen_cli_fixup_status(file, line, gc, prof, op, prof != nullptr ? prof->op_name : nullptr, status);
}
