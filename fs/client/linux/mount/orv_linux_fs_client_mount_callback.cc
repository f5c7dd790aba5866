/*
 * Callback address selection: the local addresses the mount announces to
 * the realm's file managers, chosen by the callback rules of the mount
 * options and kept only when a realm manager answers a ping from them.
 * The result is the record's callback address array.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "common/orv_net_addr_wire.h"
#include "common/orv_net_text.h"
#include "common/orv_time.h"
#include "common/orv_timeout.h"
#include "fs/client/linux/mount/orv_linux_fs_client_mount.h"
#include "net/orv_net_addr.h"
#include "net/orv_net_addr_offrev.h"
#include "net/unix/orv_sock_ping.h"

namespace {

constexpr orv_status_t E_FAIL = 7;

/* ---- the helper's own calls ---- */

orv_status_t own_local_addrs(orv_net_addr_list_t **out) { return orv_net_get_local_host_addrs(ORV_FALSE, out); }
orv_status_t own_bind(const orv_net_addr_t *local) { return orv_sock_ping_bind_local(local); }
orv_status_t own_unbind(void) { return orv_sock_ping_unbind_local(); }
// Makes one ping with a bounded wait. The descriptor is zeroed so that fields not set here have a
// defined value, and *local_used is written on success alone, so a caller must check the status
// before reading it.
orv_status_t own_ping(const orv_net_addr_t *target, orv_uint32_t timeout_secs, orv_net_addr_t *local_used)
{
    orv_sock_ping_desc_t desc;
    memset(&desc, 0, sizeof(desc));
    desc.destination = *target;
    desc.timeout.ts_sec = timeout_secs;
    const orv_status_t rc = orv_sock_ping(&desc);
    if (rc == ORV_OK && local_used != nullptr)
        *local_used = desc.local_addr;
    return rc;
}
void own_now(orv_timespec_t *now) { orv_sys_gettime(now); }

orv_timeout_t warning_timeout;
void warning_fired(orv_timeout_t *, void *arg1, void *)
{
    orv_linux_fs_client_mount_ping_warning(static_cast<const orv_timespec_t *>(arg1));
}
// Arms the repeating warning on the one shared element, so each start needs its stop before the
// next start. The timer keeps the pointer to start, not a copy: the caller's timespec must live
// until own_warning_stop has run. The const_cast only suits the argument's type, since
// warning_fired casts back to const.
void own_warning_start(orv_uint32_t period_secs, const orv_timespec_t *start)
{
    orv_timeout_elem_init(&warning_timeout);
    orv_timespec_t period = {};
    period.ts_sec = period_secs;
    orv_timeout_add_fine_grain(warning_fired, const_cast<orv_timespec_t *>(start), nullptr, period, period, 0,
                               &warning_timeout);
}
void own_warning_stop(void)
{
    orv_timeout_cancel(&warning_timeout);
    orv_timeout_elem_uninit(&warning_timeout);
}
// The initialisers are positional and must stay in the order of the struct's fields.
const orv_linux_fs_client_mount_calls_t own_calls = {orv_net_host_to_addr_list, own_local_addrs, own_bind,          own_unbind,
                                                     own_ping,        own_now,           own_warning_start,
                                                     own_warning_stop, orv_linux_fs_client_mount_own_mount};
// The clock, the pings, the warning timer and mount(2) are reached through this pointer, so
// replacing the table redirects them together.
const orv_linux_fs_client_mount_calls_t *calls = &own_calls;

/* ---- helpers ---- */

void verbose_step(const char *what)
{
    if (!orv_mount_state.verbose)
        return;
    orv_timespec_t now;
    calls->now(&now);
    // orv_printf takes its own ~ conversions beside the usual % ones: ~T takes a pointer to a
    // time, ~N a pointer to an address and ~E a status.
    orv_printf("%s verbose: [~T] %s\n", orv_mount_progname, &now, what);
}

// The head moves on before each free, so it ends up null and a second call does nothing.
void free_subnets(void)
{
    while (orv_mount_state.rule_subnets != nullptr) {
        orv_net_subnet_list_t *s = orv_mount_state.rule_subnets;
        orv_mount_state.rule_subnets = s->next;
        free(s);
    }
}

void free_rules(void)
{
    while (orv_mount_state.rules != nullptr) {
        orv_mount_callback_rule_t *r = orv_mount_state.rules;
        orv_mount_state.rules = r->next;
        free(r);
    }
}

/* The list as the record's callback address array. */
orv_status_t set_array(orv_mount_data_block_t *rec, const orv_net_addr_list_t *list)
{
    orv_net_addr_a *array = nullptr;
    // The new array is built before the old one is freed, so a failed conversion leaves cb_array
    // and the record as they were.
    orv_status_t rc = orv_net_addr_list_to_array(list, &array);
    if (rc != ORV_OK)
        return rc;
    if (orv_mount_state.cb_array != nullptr)
        orv_net_addr_array_free(&orv_mount_state.cb_array);
    // orv_mount_state owns the array and the record holds just its address as an integer. Code
    // that frees cb_array must therefore also reset or replace callback_addrs, or the record would
    // point at freed memory.
    orv_mount_state.cb_array = array;
    rec->callback_addrs = (orv_uint64_t)(uintptr_t)array;
    return ORV_OK;
}

/* The older "a.b.c.d/m.m.m.m" form of a network rule. */
orv_status_t netmask_subnet(const char *text, orv_net_subnet_t *subnet)
{
    unsigned a[4], m[4];
    char extra;
    // The trailing %c catches leftover text: eight conversions mean that the string ended right
    // after the last number, while a ninth or a missing one rejects it.
    if (sscanf(text, "%u.%u.%u.%u/%u.%u.%u.%u%c", &a[0], &a[1], &a[2], &a[3], &m[0], &m[1], &m[2], &m[3], &extra) !=
        8)
        return E_FAIL;
    // Checked before the casts and shifts below, so each number fits in eight bits. A -1 is
    // refused here too, as %u wraps it to the largest unsigned value.
    for (int i = 0; i < 4; i++)
        if (a[i] > 255 || m[i] > 255)
            return E_FAIL;
    memset(subnet, 0, sizeof(*subnet));
    subnet->type = ORV_NET_ADDR_TYPE_IPV4;
    orv_uint8_t bytes[4] = {(orv_uint8_t)a[0], (orv_uint8_t)a[1], (orv_uint8_t)a[2], (orv_uint8_t)a[3]};
    // The address is stored byte by byte, first number first, which is network order on any host;
    // the mask below is a plain integer instead. Mask numbers 255, 255, 240 and 0 give 0xFFFFF000.
    memcpy(&subnet->u.ipv4.addr, bytes, 4);
    const orv_uint32_t mask = (m[0] << 24) | (m[1] << 16) | (m[2] << 8) | m[3];
    return orv_net_subnet_set_prefix(subnet, (orv_net_prefix_length_t)orv_net_subnet_ipv4_v1_bitmask_to_prefix(mask));
}

/* A rule's subnet: 0, or the status with its message printed. */
orv_status_t rule_subnet(const orv_mount_callback_rule_t *rule, orv_net_subnet_t *subnet)
{
    const char *side = rule->kind == ORV_MOUNT_CB_NETWORK_ALLOW || rule->kind == ORV_MOUNT_CB_ADDRESS_ALLOW
                           ? "allow"
                           : "disallow";
    switch (rule->kind) {
    case ORV_MOUNT_CB_NETWORK_ALLOW:
    case ORV_MOUNT_CB_NETWORK_DISALLOW:
        // CIDR is tried first and the older form only when that fails, so the deprecation warning
        // appears just for text that needed the older form.
        if (orv_net_text_to_subnet(rule->text, subnet) == ORV_OK)
            return ORV_OK;
        if (netmask_subnet(rule->text, subnet) != ORV_OK) {
            orv_printf("%s: The callback-network-%s subnet is not in CIDR format.\n", orv_mount_progname, side);
            return E_FAIL;
        }
        orv_printf("%s: warning: The address/netmask subnet format is deprecated.  Please update to CIDR format.\n",
                   orv_mount_progname);
        return ORV_OK;
    case ORV_MOUNT_CB_ADDRESS_ALLOW:
    case ORV_MOUNT_CB_ADDRESS_DISALLOW: {
        orv_net_addr_t addr;
        orv_status_t rc = orv_net_text_to_addr(rule->text, nullptr, nullptr, &addr);
        if (rc != ORV_OK) {
            orv_printf("%s: The callback-address-%s address is not a valid IP address.\n", orv_mount_progname, side);
            return rc;
        }
        // A full-length prefix, 32 or 128 bits, makes a subnet of exactly one address. Address
        // rules thus fit in the same list as network rules, and rule_matches turns the subnet back
        // into an address for them.
        return orv_net_addr_to_subnet(&addr, addr.type == ORV_NET_ADDR_TYPE_IPV6 ? 128 : 32, subnet);
    }
    default:
        orv_printf("%s: invalid callback option type %d\n", orv_mount_progname, (int)rule->kind);
        return E_FAIL;
    }
}

/* Whether addr matches rule (with subnet): 0 and *match, or a status. */
orv_status_t rule_matches(const orv_net_addr_t *addr, const orv_mount_callback_rule_t *rule,
                          const orv_net_subnet_t *subnet, bool *match)
{
    if (orv_mount_state.cb_verbose)
        orv_printf("%s: processing addr=~N network=~n type=%s\n", orv_mount_progname, addr, subnet,
                   orv_linux_fs_client_mount_rule_name(rule->kind));
    if (rule->kind == ORV_MOUNT_CB_NETWORK_ALLOW || rule->kind == ORV_MOUNT_CB_NETWORK_DISALLOW) {
        orv_uint32_t in = 0;
        orv_status_t rc = orv_net_addr_in_subnet(addr, subnet, &in);
        if (rc != ORV_OK) {
            orv_printf("%s: addr vs. subnet conversion failure ~E\n", orv_mount_progname, rc);
            return rc;
        }
        *match = in != 0;
        return ORV_OK;
    }
    orv_net_addr_t rule_addr;
    orv_status_t rc = orv_net_subnet_to_addr(subnet, &rule_addr);
    if (rc != ORV_OK) {
        orv_printf("%s: addr vs. subnet conversion failure ~E\n", orv_mount_progname, rc);
        return rc;
    }
    *match = orv_net_addr_only_equals(addr, &rule_addr);
    return ORV_OK;
}

/* The local addresses: 0 with a non-empty list, else the status (7 and
 * its message for none). */
orv_status_t local_addrs(orv_net_addr_list_t **out, const char *failure)
{
    *out = nullptr;
    orv_status_t rc = calls->local_host_addrs(out);
    if (rc != ORV_OK) {
        // The failure argument is itself the format string, so each caller's text must take the
        // program name and then a status, as %s and ~E.
        orv_printf(failure, orv_mount_progname, rc);
        return rc;
    }
    // An empty list becomes an error here, so callers may count on at least one address after
    // ORV_OK.
    if (*out == nullptr) {
        orv_printf("%s error: no local network interfaces.  OrvFS needs local network interfaces in order to "
                   "operate.  Check the network configuration of this client",
                   orv_mount_progname);
        return E_FAIL;
    }
    return ORV_OK;
}

/* One pass of the rules of the allow (allow true) or disallow kinds over
 * the local addresses into *out. */
orv_status_t rule_pass(bool allow, orv_net_addr_list_t **out)
{
    orv_net_addr_list_t *locals = nullptr;
    orv_status_t rc = local_addrs(&locals, "%s: couldn't get local address list ~E\n");
    if (rc != ORV_OK)
        return rc;
    bool any_rule = false;
    // Each local address is held against the rules in order and joins *out at its first match, so
    // it is appended at most once per pass. Keeping the allow and disallow passes apart lets a
    // disallow rule win over an allow rule wherever it stands in the options.
    for (const orv_net_addr_list_t *l = locals; rc == ORV_OK && l != nullptr; l = l->next) {
        const orv_net_subnet_list_t *sn = orv_mount_state.rule_subnets;
        // Rules and subnets are parallel lists and step together in the loop header, so a continue
        // keeps them aligned.
        for (const orv_mount_callback_rule_t *r = orv_mount_state.rules; r != nullptr; r = r->next, sn = sn->next) {
            ORV_ASSERT(sn != nullptr && orv_net_subnet_valid(&sn->subnet));
            const bool is_allow = r->kind == ORV_MOUNT_CB_NETWORK_ALLOW || r->kind == ORV_MOUNT_CB_ADDRESS_ALLOW;
            if (is_allow != allow)
                continue;
            // Set on seeing a rule of this pass's kind, matching or not. Allow rules that match
            // nothing therefore leave *out empty and do not let in every address.
            any_rule = true;
            bool match = false;
            if ((rc = rule_matches(&l->addr, r, &sn->subnet, &match)) != ORV_OK)
                break;
            if (orv_mount_state.cb_verbose)
                orv_printf(allow ? (match ? "%s: addr=~N MATCH allow\n" : "%s: addr=~N NO MATCH allow\n")
                                 : (match ? "%s: addr=~N disallow MATCH\n" : "%s: addr=~N disallow NO MATCH\n"),
                           orv_mount_progname, &l->addr);
            if (!match)
                continue;
            if ((rc = orv_net_addr_list_append(out, &l->addr)) != ORV_OK)
                orv_printf(allow ? "%s: failed appending address to working list ~E\n"
                                 : "%s: failed appending address work working list ~E\n",
                           orv_mount_progname, rc);
            break;
        }
    }
    if (rc == ORV_OK && allow && !any_rule) {
        /* No allow rule: every local address is allowed. */
        orv_net_addr_list_free(*out);
        *out = locals;
        // The list now belongs to *out, so the free below must not see it.
        locals = nullptr;
    }
    orv_net_addr_list_free(locals);
    return rc;
}

/* Rule mode, steps 2 to 6: the rules' result as the array. */
orv_status_t apply_rules(orv_mount_data_block_t *rec)
{
    // The result is allowed minus disallowed. With local addresses A, B and C, no allow rule and a
    // disallow rule that matches B, allowed holds A, B and C, disallowed holds B, and result holds
    // A and C.
    orv_net_addr_list_t *allowed = nullptr, *disallowed = nullptr, *result = nullptr;
    orv_status_t rc = rule_pass(true, &allowed);
    if (rc == ORV_OK)
        rc = rule_pass(false, &disallowed);
    for (const orv_net_addr_list_t *a = allowed; rc == ORV_OK && a != nullptr; a = a->next) {
        bool dropped = false;
        for (const orv_net_addr_list_t *d = disallowed; rc == ORV_OK && d != nullptr && !dropped; d = d->next) {
            // Starts as unequal, so a comparison that fails does not count as a match.
            int cmp = 1;
            if ((rc = orv_net_addr_t_cmp_full(&a->addr, &d->addr, &cmp, nullptr, 0)) != ORV_OK)
                orv_printf("%s: failure while comparing addresses ~E\n", orv_mount_progname, rc);
            dropped = cmp == 0;
        }
        if (rc == ORV_OK && !dropped && (rc = orv_net_addr_list_append(&result, &a->addr)) != ORV_OK)
            orv_printf("%s: failure while adding address to list ~E\n", orv_mount_progname, rc);
    }
    // Only a count from 1 to ORV_MOUNT_CB_ADDRS_MAX reaches set_array; exactly the maximum is
    // still accepted. After an earlier failure none of the branches below is taken and just the
    // frees run.
    const orv_uint32_t n = orv_net_addr_list_count(result);
    if (rc == ORV_OK && n == 0) {
        orv_printf("%s: mount option processing yielded no local callback addresses; check network configuration "
                   "of this machine and ensure that there is a route to the Orvinta storage system.  Check mount "
                   "options to ensure that 'callback-network-[dis]allow' or callback-address-[dis]allow wasn't "
                   "improperly used.  See 'man 8 mount.orvfs' for more details on mount options.\n",
                   orv_mount_progname);
        rc = E_FAIL;
    } else if (rc == ORV_OK && n > ORV_MOUNT_CB_ADDRS_MAX) {
        orv_printf("%s: mount option processing yielded too many (~u>~u) local callback addresses\n",
                   orv_mount_progname, n, ORV_MOUNT_CB_ADDRS_MAX);
        rc = E_FAIL;
    } else if (rc == ORV_OK && (rc = set_array(rec, result)) != ORV_OK) {
        orv_printf("%s: failed converting address list to array ~E\n", orv_mount_progname, rc);
    }
    orv_net_addr_list_free(allowed);
    orv_net_addr_list_free(disallowed);
    orv_net_addr_list_free(result);
    return rc;
}

// Parses the rules into subnets, works out the addresses, then drops the subnets. It expects
// rule_subnets to be empty on entry, since the first append overwrites the head. On failure the
// callback state is gone, rules included; on success the rules remain and postinit frees them.
orv_status_t rule_mode(orv_mount_data_block_t *rec)
{
    orv_net_subnet_list_t **tail = &orv_mount_state.rule_subnets;
    for (const orv_mount_callback_rule_t *r = orv_mount_state.rules; r != nullptr; r = r->next) {
        // The zeroed node has a null next, so the list is terminated after each append. Every rule
        // gets one node, in rule order, which rule_pass relies on.
        auto *s = static_cast<orv_net_subnet_list_t *>(calloc(1, sizeof(orv_net_subnet_list_t)));
        orv_status_t rc = s == nullptr ? 5 : rule_subnet(r, &s->subnet);
        if (rc != ORV_OK) {
            // Not linked into the list yet, so the cleanup below would miss it.
            free(s);
            // The text must be printed first, because the cleanup frees the rule that r points to.
            orv_printf("%s: Failed to parse mount option `%s`\n", orv_mount_progname, r->text);
            orv_linux_fs_client_mount_free_callback_state(rec);
            return rc;
        }
        *tail = s;
        tail = &s->next;
    }
    orv_status_t rc = apply_rules(rec);
    if (rc != ORV_OK) {
        orv_printf("%s error: failure while determining callback addresses ~E\n", orv_mount_progname, rc);
        orv_linux_fs_client_mount_free_callback_state(rec);
        return rc;
    }
    free_subnets();
    return ORV_OK;
}

// Lets the system choose the local address: pings the targets in order, unbound and with retries,
// and takes the address reported by the first successful ping as the single callback address.
// Targets after that one are not tried.
orv_status_t default_one_mode(orv_mount_data_block_t *rec)
{
    orv_net_addr_list_t *targets = nullptr;
    orv_status_t rc = orv_linux_fs_client_mount_get_ping_targets(rec, &targets);
    if (rc != ORV_OK) {
        orv_printf("%s error: couldn't get ping targets ~E\n", orv_mount_progname, rc);
        return rc;
    }
    rc = ORV_OK;
    for (const orv_net_addr_list_t *t = targets; t != nullptr; t = t->next) {
        orv_net_addr_t used;
        memset(&used, 0, sizeof(used));
        if (orv_linux_fs_client_mount_ping(&t->addr, nullptr, &used, ORV_TRUE) != ORV_OK)
            continue;
        orv_net_addr_list_t *one = nullptr;
        if ((rc = orv_net_addr_list_append(&one, &used)) != ORV_OK)
            orv_printf("%s error: couldn't append default local address ~N to callback address list ~E\n",
                       orv_mount_progname, &used, rc);
        else if ((rc = set_array(rec, one)) != ORV_OK)
            orv_printf("%s error: couldn't create address array ~E\n", orv_mount_progname, rc);
        orv_net_addr_list_free(one);
        break;
    }
    orv_net_addr_list_free(targets);
    return rc;
}

/* Steps 8 to 14: every chosen local address pinged against every target. */
orv_status_t ping_mode(orv_mount_data_block_t *rec)
{
    orv_mount_state_t &s = orv_mount_state;
    orv_status_t rc;
    // A null cb_array means that no rules ran, so every local address is a candidate. Otherwise
    // the array already holds the addresses the rules left.
    if (s.cb_array == nullptr) {
        orv_net_addr_list_t *locals = nullptr;
        if ((rc = local_addrs(&locals, "%s error: couldn't get local host addrs ~E\n")) != ORV_OK)
            return rc;
        rc = set_array(rec, locals);
        orv_net_addr_list_free(locals);
        if (rc != ORV_OK) {
            orv_printf("%s error: couldn't create address array ~E\n", orv_mount_progname, rc);
            return rc;
        }
    }
    orv_net_addr_list_t *targets = nullptr, *locals = nullptr, *success = nullptr, *failed = nullptr;
    if ((rc = orv_linux_fs_client_mount_get_ping_targets(rec, &targets)) != ORV_OK) {
        orv_printf("%s error: couldn't get ping targets ~E\n", orv_mount_progname, rc);
        return rc;
    }
    if ((rc = orv_net_addr_array_to_list(s.cb_array, &locals)) != ORV_OK) {
        orv_printf("%s error: couldn't make addr list ~E\n", orv_mount_progname, rc);
        orv_net_addr_list_free(targets);
        return rc;
    }
    orv_timespec_t start;
    calls->now(&start);
    /* A limit below 4 s still warns, every second. */
    const orv_uint32_t period = s.ping_time_limit_secs / 4 > 0 ? s.ping_time_limit_secs / 4 : 1;
    // The period is a quarter of the limit in whole seconds: 30 gives a warning every 7 seconds.
    // There is no return between here and warning_stop, which keeps the timer from outliving the
    // local variable start.
    calls->warning_start(period, &start);
    // The first target that answers settles an address, and the loop goes on to the next one.
    // Three addresses and four targets cost 3 pings at best and 12 when nothing answers.
    for (const orv_net_addr_list_t *l = locals; rc == ORV_OK && l != nullptr; l = l->next)
        for (const orv_net_addr_list_t *t = targets; t != nullptr; t = t->next) {
            if (s.cb_verbose)
                orv_printf("%s info: pinging ~N using local address ~N\n", orv_mount_progname, &t->addr, &l->addr);
            const bool answered = orv_linux_fs_client_mount_ping(&t->addr, &l->addr, nullptr, ORV_FALSE) == ORV_OK;
            // The failed list gets one entry per unanswered ping: an address whose first target is
            // silent and whose second answers stands once in failed and once in success.
            if ((rc = orv_net_addr_list_append(answered ? &success : &failed, &l->addr)) != ORV_OK) {
                orv_printf("%s error: couldn't append addr ~E\n", orv_mount_progname, rc);
                break;
            }
            if (answered)
                break;
        }
    calls->warning_stop();
    orv_net_addr_list_free(locals);
    orv_net_addr_list_free(targets);
    // The candidates go before the result is stored. set_array tests cb_array again, so the
    // pointer has to be null after this free, or the array would be freed twice. With
    // callback_addrs at 0, a run without an answer leaves no stale address in the record.
    orv_net_addr_array_free(&s.cb_array);
    rec->callback_addrs = 0;
    if (rc == ORV_OK && failed != nullptr && !s.cb_quiet) {
        orv_printf("%s warning: This mount still may succeed, but one or more local interfaces (listed below) failed "
                   "communicate with the Orvinta realm during mount.  This suggests that a route cannot be "
                   "established between these local interface(s) and the system.  A client sends a list of IP "
                   "addresses on which the Orvinta storage system may establish a connection.  If any one of these "
                   "addresses should be excluded from the mount time check, use the 'callback-network-disallow' or "
                   "'callback-address-disallow' mount options.  See 'man 8 mount.orvfs' for more details on OrvFS "
                   "mount options.  Excluding the interface from the check at mount time will avoid long running "
                   "mount commands.\n",
                   orv_mount_progname);
        orv_printf("%s: failed local addresses:", orv_mount_progname);
        for (const orv_net_addr_list_t *l = failed; l != nullptr; l = l->next)
            orv_printf(" ~N", &l->addr);
        orv_printf("\n%s: successful local addresses:", orv_mount_progname);
        for (const orv_net_addr_list_t *l = success; l != nullptr; l = l->next)
            orv_printf(" ~N", &l->addr);
        orv_printf("\n");
    }
    if (rc == ORV_OK && success == nullptr) {
        orv_printf("%s error: couldn't ping realm servers for mount\n", orv_mount_progname);
        rc = E_FAIL;
    } else if (rc == ORV_OK && (rc = set_array(rec, success)) != ORV_OK) {
        orv_printf("%s error: couldn't create address array ~E\n", orv_mount_progname, rc);
    }
    orv_net_addr_list_free(success);
    orv_net_addr_list_free(failed);
    return rc;
}

} // namespace

// A null argument puts the built-in table back. The pointer is kept, not the table's contents, so
// c must stay valid while it is in use.
void orv_linux_fs_client_mount_set_calls(const orv_linux_fs_client_mount_calls_t *c)
{
    calls = c != nullptr ? c : &own_calls;
}
const orv_linux_fs_client_mount_calls_t *orv_linux_fs_client_mount_calls(void) { return calls; }

// Lists the managers of the first realm, at most ORV_MOUNT_RM_ENTRIES of them with at most two
// addresses each. If that cap admits three managers with 1, 2 and 4 addresses, they give 1 + 2 + 2
// = 5 targets. The caller frees the list; after a failure there is none to free.
orv_status_t orv_linux_fs_client_mount_get_ping_targets(const orv_mount_data_block_t *rec, orv_net_addr_list_t **out)
{
    *out = nullptr;
    const orv_rm_bindcache_realm_cfg_t &realm = rec->bindcache_args.realms[0];
    ORV_ASSERT(realm.rms[0].naddrs > 0);
    for (orv_uint32_t j = 0; j < realm.nrms && j < ORV_MOUNT_RM_ENTRIES; j++)
        for (orv_uint32_t i = 0; i < realm.rms[j].naddrs && i < 2; i++) {
            orv_status_t rc = orv_net_addr_list_append(out, &realm.rms[j].addrs[i]);
            if (rc != ORV_OK) {
                orv_printf("%s error: couldn't append address to list ~E\n", orv_mount_progname, rc);
                orv_net_addr_list_free(*out);
                *out = nullptr;
                return rc;
            }
        }
    return ORV_OK;
}

// Pings target from local, or from whatever address the system picks when local is null.
// *local_used is set only on success, and without an answer the result is the status of the last
// try.
orv_status_t orv_linux_fs_client_mount_ping(const orv_net_addr_t *target, const orv_net_addr_t *local,
                                            orv_net_addr_t *local_used, orv_bool_t with_retries)
{
    const orv_mount_state_t &s = orv_mount_state;
    orv_status_t rc;
    // The binding belongs to no handle, so it has to be undone by ping_unbind before other pings.
    // Once it succeeds, the code below has no return ahead of the unbind.
    if (local != nullptr && (rc = calls->ping_bind(local)) != ORV_OK) {
        orv_printf("%s error: couldn't bind to local address for ping ~N, ~E\n", orv_mount_progname, local, rc);
        return rc;
    }
    // A retry limit of 0 skips the loop, and the E_FAIL set below is then the result.
    const orv_uint32_t tries = with_retries ? s.ping_retry_limit : 1;
    rc = E_FAIL;
    for (orv_uint32_t i = 0; i < tries; i++) {
        orv_net_addr_t used;
        memset(&used, 0, sizeof(used));
        rc = calls->ping(target, s.ping_timeout_secs, &used);
        if (rc == ORV_OK) {
            // Here i counts the failed tries before this one: an answer at the third try prints 2
            // retries.
            if (i != 0 && !s.cb_quiet)
                orv_printf("%s success: ping successful after ~u retries to ~N from ~N\n", orv_mount_progname, i,
                           target, &used);
            if (local_used != nullptr)
                *local_used = used;
            break;
        }
        if (s.cb_quiet)
            continue;
        char line[512];
        int n = snprintf(line, sizeof(line), "%s warning: ", orv_mount_progname);
        if (with_retries)
            n += snprintf(line + n, sizeof(line) - (size_t)n, "try %u ", i);
        (void)n;
        if (local != nullptr)
            orv_printf(i + 1 < tries ? "%scouldn't ping address ~N using ~N, ~E, next timeout in ~u seconds\n"
                                     : "%scouldn't ping address ~N using ~N, ~E\n",
                       line, target, local, rc, s.ping_timeout_secs);
        else
            orv_printf(i + 1 < tries
                           ? "%scouldn't ping address ~N default local interface, ~E, next timeout in ~u seconds\n"
                           : "%scouldn't ping address ~N default local interface, ~E\n",
                       line, target, rc, s.ping_timeout_secs);
    }
    if (local != nullptr) {
        // A failed unbind is reported but does not change the ping's result.
        const orv_status_t urc = calls->ping_unbind();
        if (urc != ORV_OK)
            orv_printf("%s error: error unbinding ping socket ~E\n", orv_mount_progname, urc);
    }
    return rc;
}

void orv_linux_fs_client_mount_ping_warning(const orv_timespec_t *start)
{
    const orv_mount_state_t &s = orv_mount_state;
    if (s.cb_quiet)
        return;
    orv_timespec_t now;
    calls->now(&now);
    ORV_ASSERT(now.ts_nsec < 1000000000 && start->ts_nsec < 1000000000);
    // Counts whole seconds, taking one back when the last second is not complete: from 10.9 to
    // 13.2 the difference of 3 becomes 2.
    orv_int64_t secs = (orv_int64_t)now.ts_sec - (orv_int64_t)start->ts_sec;
    if (now.ts_nsec < start->ts_nsec)
        secs--;
    // A clock set back during the wait gives a negative difference, which counts as 0.
    const orv_uint32_t elapsed = secs > 0 ? (orv_uint32_t)secs : 0;
    /* Past the limit nothing is left to wait. */
    const orv_uint32_t left = elapsed < s.ping_time_limit_secs ? s.ping_time_limit_secs - elapsed : 0;
    orv_printf("%s warning: mount still trying to ping realm. Mount has been trying to ping for ~u seconds and may "
               "try for another ~u seconds\n",
               orv_mount_progname, elapsed, left);
}

// Usable at any stage, as each part may be empty, and with a null rec. The record's address is
// zeroed because it would otherwise refer to the freed array.
void orv_linux_fs_client_mount_free_callback_state(orv_mount_data_block_t *rec)
{
    free_subnets();
    free_rules();
    if (orv_mount_state.cb_array != nullptr)
        orv_net_addr_array_free(&orv_mount_state.cb_array);
    if (rec != nullptr)
        rec->callback_addrs = 0;
}

// Decides how the callback addresses are found. The single default address takes precedence over
// rules and pinging; otherwise the rules run first, so that ping_mode tests just what they left.
// Without rules and without pinging, no array is set here.
orv_status_t orv_linux_fs_client_mount_postinit(orv_mount_data_block_t *rec)
{
    orv_mount_state_t &s = orv_mount_state;
    // A nonzero tile is accepted only together with a readahead_level of 7.
    if (rec->tile != 0 && rec->readahead_level != 7) {
        orv_printf("%s: Cannot set both tile and readahead-level mount options at the same time.\n",
                   orv_mount_progname);
        return E_FAIL;
    }
    verbose_step("processing callback mount options");
    if (s.cb_default_one)
        return default_one_mode(rec);
    if (s.rules != nullptr) {
        orv_status_t rc = rule_mode(rec);
        if (rc != ORV_OK)
            return rc;
    }
    free_rules();
    if (!s.cb_address_ping)
        return ORV_OK;
    verbose_step("sending ICMP ping to callback addresses");
    return ping_mode(rec);
}
