/*
 * File-manager records of identities and access control: translation,
 * validation, comparison and error mapping of identities, access-control
 * entries being validated, merged and attached, denied permissions, and a
 * requesting client's address and identity. The compact client layouts
 * (an IPv4 or IPv6 address, a manager id or uid for the identity) print
 * through the full one.
 */
#include "fs/common/orv_fs_acl.h"
#include "utils/trace/orv_logsift_fmm.h"

namespace {

using hdr_t = orv_fmm_tracerec_hdr_t;
using triple_t = orv_fmm_triple_t;
using ident_t = orv_identity_t;

// Turns raw trace records into printed text. A handler takes a record pointer and its size, copies
// the bytes into one of the structs below, prints the fields through orv_logsift_printf and
// returns a status. Handlers for access-control entries first try to render readable text into a
// stack buffer and fall back to raw numbers when that fails. Compact client records are widened
// into the full client record and passed to orv_logsift_lib_fmm_output_net_id, so one format
// string serves them. The structs mirror the bytes of a trace record, which makes member order,
// types and padding part of the contract.
struct orv_fmm_tracerec_ace_cmp_and_merge_s {
    hdr_t hdr;
    ident_t in_id1;
    orv_uint32_t perm1;
    // Ends at byte 102, so two bytes of padding follow and in_id2 starts at 104, the offset
    // asserted below.
    orv_uint16_t info1;
    ident_t in_id2;
    orv_uint32_t perm2;
    orv_uint16_t info2;
    orv_uint32_t line_num;
    orv_status_t status;
};
struct orv_fmm_tracerec_ace_validated_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    // The entry text is built from validated_id; in_id is printed beside it as the identity before
    // validation.
    ident_t in_id, validated_id;
    orv_uint32_t perm;
    orv_uint16_t info;
    orv_status_t status;
};
struct orv_fmm_tracerec_new_obj_ace_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    ident_t in_id;
    orv_uint32_t perm;
    orv_uint16_t info;
    orv_status_t status;
};
struct orv_fmm_tracerec_id_s {
    hdr_t hdr;
    orv_uint64_t val;
    ident_t id;
    orv_status_t status;
};
// Shared by the handlers for plain identity pairs, validated pairs, comparison results and error
// translation. They differ in how they read the two status words, so a change here has to be
// checked against each of them.
struct orv_fmm_tracerec_id2_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    ident_t id1, id2;
    orv_status_t status1, status2; /* or cmp_res and status, or status alone */
};
struct orv_fmm_tracerec_id_err_trans_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    ident_t id;
    orv_status_t status1, status2;
};
// Carries no status, so its handler ends the line itself and returns ORV_OK.
struct orv_fmm_tracerec_id_translate_args_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint32_t flags, id_type;
};
struct orv_fmm_tracerec_invalid_acl_index_s {
    hdr_t hdr;
    ident_t ident;
    orv_uint16_t invalid_idx, n_used;
    orv_status_t status;
};
struct orv_fmm_tracerec_perm_denied_s {
    hdr_t hdr;
    ident_t ident;
    // The underscore is there because explicit is a C++ keyword. The five masks are printed in
    // this order.
    orv_uint32_t roles, implicit, explicit_, neg, goal;
    orv_status_t status;
};
struct orv_fmm_tracerec_net_id_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint64_t rpc_req;
    orv_net_addr_t net_addr;
    ident_t identity;
};
/* The compact client layouts: the address in one of three forms, then the
 * identity whole, as a manager id or as a uid. */
template <typename Addr, typename Id> struct orv_fmm_tracerec_net_compact_s {
    // The members up to rpc_req match the start of orv_fmm_tracerec_net_id_s; just the address and
    // identity types vary.
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint64_t rpc_req;
    Addr addr;
    // A 4-byte uid and an 8-byte manager id give the same record size because of tail padding: 80
    // bytes each with IPv4, 96 with IPv6, 104 with the full address. The size therefore cannot
    // tell the two apart; the handler that is called decides.
    Id id;
};
struct orv_fmm_tracerec_acl_req_ace_obj_s {
    hdr_t hdr;
    orv_uint64_t uniq;
    ident_t id;
    // Here info comes before perms, the reverse of the entry structs above. After the identity
    // ends at 104, info takes 104 to 106, perms 108 to 112, and obj starts at 112 as asserted.
    orv_uint16_t info;
    orv_uint32_t perms;
    triple_t obj;
    orv_status_t status;
};
struct orv_fmm_tracerec_acl_req_ace_obj_num_s {
    hdr_t hdr;
    orv_uint64_t uniq;
    orv_uint32_t id_num; /* gid, uid, orv gid or orv uid */
    orv_uint16_t info;
    orv_uint32_t perms;
    triple_t obj;
    orv_status_t status;
};

// Stops the build when a member change shifts a layout. The numbers fit a 48-byte header, an
// 8-byte manager id, a 48-byte identity and a 24-byte triple: orv_fmm_tracerec_id_err_trans_s is
// 48 + 8 + 48 + 4 + 4 = 112. Sizes alone miss a swap of equal-sized members, which is why two
// offsets are checked as well, and even those do not cover every member.
static_assert(sizeof(orv_fmm_tracerec_ace_cmp_and_merge_s) == 168 &&
              sizeof(orv_fmm_tracerec_ace_validated_s) == 168 && sizeof(orv_fmm_tracerec_new_obj_ace_s) == 120 &&
              sizeof(orv_fmm_tracerec_id_s) == 112 && sizeof(orv_fmm_tracerec_id2_s) == 160 &&
              sizeof(orv_fmm_tracerec_id_err_trans_s) == 112 && sizeof(orv_fmm_tracerec_id_translate_args_s) == 64 &&
              sizeof(orv_fmm_tracerec_invalid_acl_index_s) == 104 && sizeof(orv_fmm_tracerec_perm_denied_s) == 120 &&
              sizeof(orv_fmm_tracerec_net_id_s) == 144 &&
              sizeof(orv_fmm_tracerec_net_compact_s<orv_net_addr_t, orv_mgr_id_t>) == 104 &&
              sizeof(orv_fmm_tracerec_net_compact_s<orv_net_addr_t, orv_uint32_t>) == 104 &&
              sizeof(orv_fmm_tracerec_net_compact_s<orv_net_addr_ipv4_t, ident_t>) == 120 &&
              sizeof(orv_fmm_tracerec_net_compact_s<orv_net_addr_ipv4_t, orv_mgr_id_t>) == 80 &&
              sizeof(orv_fmm_tracerec_net_compact_s<orv_net_addr_ipv4_t, orv_uint32_t>) == 80 &&
              sizeof(orv_fmm_tracerec_net_compact_s<orv_net_addr_ipv6_t, ident_t>) == 136 &&
              sizeof(orv_fmm_tracerec_net_compact_s<orv_net_addr_ipv6_t, orv_mgr_id_t>) == 96 &&
              sizeof(orv_fmm_tracerec_net_compact_s<orv_net_addr_ipv6_t, orv_uint32_t>) == 96 &&
              sizeof(orv_fmm_tracerec_acl_req_ace_obj_s) == 144 &&
              sizeof(orv_fmm_tracerec_acl_req_ace_obj_num_s) == 104 &&
              offsetof(orv_fmm_tracerec_ace_cmp_and_merge_s, in_id2) == 104 &&
              offsetof(orv_fmm_tracerec_acl_req_ace_obj_s, obj) == 112,
              "file-manager identity layouts");

/* An entry's text into buf; the rendering's status. */
orv_status_t orv_logsift_fmm_ace(const ident_t &identity, orv_uint32_t perm, orv_uint16_t info, char *buf, int size)
{
    orv_fs_ace_t ace;
    // Clears whatever the three assignments below leave unset, so the renderer does not see
    // leftover stack bytes.
    memset(&ace, 0, sizeof(ace));
    ace.identity = identity;
    ace.permissions = perm;
    ace.info = info;
    return orv_fs_ace_to_string(&ace, buf, size);
}

// Size of an entry text buffer, used both to declare the arrays and as the limit given to the
// renderer. The compare-and-merge handler holds two at once, 4096 bytes of stack.
constexpr int kAceText = 2048;

/* The identity of a compact record in the full form. */
ident_t orv_logsift_fmm_ident(const ident_t &id) { return id; }
// Picked by overload resolution from the type of the compact record's id. This works because the
// manager id and the uid are distinct types, 8 and 4 bytes wide; another id type would need its
// own overload.
ident_t orv_logsift_fmm_ident(const orv_mgr_id_t &mgr)
{
    ident_t id;
    // The manager id fills just part of the union, so the rest is zeroed before the identity is
    // copied and printed.
    memset(&id, 0, sizeof(id));
    id.type = ORV_IDENTITY_TYPE_MGR_ID;
    id.u.mgr_id = mgr;
    return id;
}
ident_t orv_logsift_fmm_ident(const orv_uint32_t &uid)
{
    ident_t id;
    memset(&id, 0, sizeof(id));
    // The type tag must agree with the union member set on the next line, since it tells a reader
    // of the identity which member is live.
    id.type = ORV_IDENTITY_TYPE_UID;
    id.u.uid = uid;
    return id;
}

// Widens a compact record into the full one. Addr and Id select both the source layout and the
// overloads that convert the address and the identity, so a wrong template argument would misread
// the bytes without a compile error.
template <typename Addr, typename Id> orv_status_t orv_logsift_fmm_net_compact(const void *rec, orv_uint32_t size)
{
    auto c = orv_logsift_fmm_copy<orv_fmm_tracerec_net_compact_s<Addr, Id>>(rec, size);
    orv_fmm_tracerec_net_id_s f;
    memset(&f, 0, sizeof(f));
    f.hdr = c.hdr;
    f.mgr_id = c.mgr_id;
    f.rpc_req = c.rpc_req;
    f.net_addr = orv_logsift_fmm_net(c.addr);
    f.identity = orv_logsift_fmm_ident(c.id);
    // Passes the size of the widened struct, not the incoming one: an IPv4 and uid record is 80
    // bytes, while the full layout copied by the callee is 144.
    return orv_logsift_lib_fmm_output_net_id(&f, sizeof(f));
}

/* Layouts 115 to 118: which identity the number is. */
orv_status_t orv_logsift_fmm_req_ace_num(const void *rec, orv_uint32_t size, const char *ace_part)
{
    // The caller's ace_part is a format string that must take the number, info and perms in that
    // order, with conversions of matching width.
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_acl_req_ace_obj_num_s>(rec, size);
    orv_logsift_fmm_opt_triple(" (obj ~I)", r.obj);
    // The number has no say in this test because 0 can be a real id: uid 0 with perms 0x5 is
    // printed, while uid 1000 with info and perms both zero is left out.
    if (r.info != 0 || r.perms != 0)
        orv_logsift_printf(ace_part, r.id_num, r.info, r.perms);
    orv_logsift_printf(" (uniqifier ~p)", orv_logsift_fmm_ptr(r.uniq));
    return orv_logsift_fmm_tail(r.status);
}

} // namespace

// Renders both entries before printing, because the choice of format depends on both results.
orv_status_t orv_logsift_lib_fmm_output_ace_cmp_and_merge(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_ace_cmp_and_merge_s>(rec, size);
    char ace1[kAceText], ace2[kAceText];
    orv_status_t st1 = orv_logsift_fmm_ace(r.in_id1, r.perm1, r.info1, ace1, kAceText);
    orv_status_t st2 = orv_logsift_fmm_ace(r.in_id2, r.perm2, r.info2, ace2, kAceText);
    // One failure moves both entries to the raw form. If the first renders and the second does
    // not, the first text is dropped and the line shows the numbers of both with their own rc
    // values.
    if (st1 == ORV_OK && st2 == ORV_OK)
        orv_logsift_printf("-> ACE1: %s, ACE2: %s ace_cmp_and_merge: line=~u", ace1, ace2, r.line_num);
    else
        orv_logsift_printf("ACE1: ~i perm=0x~x info=0x~x rc=~E, ACE2: ~i perm=0x~x info=0x~x, rc=~E, line=~u",
                           &r.in_id1, r.perm1, r.info1, st1, &r.in_id2, r.perm2, r.info2, st2, r.line_num);
    // This is the status stored in the record, separate from st1 and st2, which describe the
    // rendering alone.
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_ace_validated(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_ace_validated_s>(rec, size);
    char ace[kAceText];
    // Uses the validated identity, so the text after the arrow shows the outcome while in_id stays
    // on the left in either branch.
    orv_status_t st = orv_logsift_fmm_ace(r.validated_id, r.perm, r.info, ace, kAceText);
    if (st == ORV_OK)
        orv_logsift_printf(" ~M ~i -> %s", &r.mgr_id, &r.in_id, ace);
    else
        orv_logsift_printf(" ~M ~i -> ~i perm=0x~x info=0x~x (logsift_xlate_err ~E)", &r.mgr_id, &r.in_id,
                           &r.validated_id, r.perm, r.info, st);
    return orv_logsift_fmm_tail(r.status);
}

// Works like orv_logsift_lib_fmm_output_ace_validated, but with a single identity, which appears
// raw only when the entry text could not be made.
orv_status_t orv_logsift_lib_fmm_output_new_obj_ace(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_new_obj_ace_s>(rec, size);
    char ace[kAceText];
    orv_status_t st = orv_logsift_fmm_ace(r.in_id, r.perm, r.info, ace, kAceText);
    if (st == ORV_OK)
        orv_logsift_printf(" ~M -> %s", &r.mgr_id, ace);
    else
        orv_logsift_printf(" ~M -> ~i perm=0x~x info=0x~x (logsift_xlate_err ~E)", &r.mgr_id, &r.in_id, r.perm,
                           r.info, st);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_id(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_id_s>(rec, size);
    orv_logsift_printf(" (id ~i) (val ~lu)", &r.id, r.val);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_id2(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_id2_s>(rec, size);
    orv_logsift_printf(" ~M ~i ~i", &r.mgr_id, &r.id1, &r.id2);
    // In this record kind status1 is the sole status, and status2 is ignored.
    return orv_logsift_fmm_tail(r.status1);
}

// Shows a pair of statuses as a mapping from status1 to status2. Neither is the record's overall
// result, so the tail helper is not used and the newline is part of the format.
orv_status_t orv_logsift_lib_fmm_output_mgr_id2_err_trans(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_id2_s>(rec, size);
    orv_logsift_printf(" ~M ~i ~i ~E -> ~E\n", &r.mgr_id, &r.id1, &r.id2, r.status1, r.status2);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_id_cmp_res(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_id2_s>(rec, size);
    // Here status1 holds a comparison result. The cast makes it signed, so stored bits 0xFFFFFFFF
    // print as -1; the real status is status2.
    orv_logsift_printf(" ~M ~i ~i %d", &r.mgr_id, &r.id1, &r.id2, (orv_int32_t)r.status1);
    return orv_logsift_fmm_tail(r.status2);
}

// The one-identity counterpart of orv_logsift_lib_fmm_output_mgr_id2_err_trans.
orv_status_t orv_logsift_lib_fmm_output_id_err_trans(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_id_err_trans_s>(rec, size);
    orv_logsift_printf(" ~M ~i ~E -> ~E\n", &r.mgr_id, &r.id, r.status1, r.status2);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_id_translate_args(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_id_translate_args_s>(rec, size);
    orv_logsift_printf(" ~M flags=0x~x id_type=0x~x\n", &r.mgr_id, r.flags, r.id_type);
    return ORV_OK;
}

// Same bytes as orv_logsift_lib_fmm_output_id2; the arrow marks id2 as the result of validating
// id1.
orv_status_t orv_logsift_lib_fmm_output_id_validated(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_id2_s>(rec, size);
    orv_logsift_printf(" ~M ~i -> ~i", &r.mgr_id, &r.id1, &r.id2);
    return orv_logsift_fmm_tail(r.status1);
}

orv_status_t orv_logsift_lib_fmm_output_invalid_acl_index(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_invalid_acl_index_s>(rec, size);
    orv_logsift_printf(" ident=~i invalid_index=~u n_used=~u", &r.ident, r.invalid_idx, r.n_used);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_perm_denied(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_perm_denied_s>(rec, size);
    orv_logsift_printf(" ident=~i roles=0x~x implicit=0x~x explicit=0x~x neg=0x~x goal=0x~x", &r.ident, r.roles,
                       r.implicit, r.explicit_, r.neg, r.goal);
    return orv_logsift_fmm_tail(r.status);
}

// Reached directly for full records and from orv_logsift_fmm_net_compact for widened ones, so a
// change to the format shows up in the compact kinds too.
orv_status_t orv_logsift_lib_fmm_output_net_id(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_net_id_s>(rec, size);
    orv_logsift_printf(" ~M (rpc_request ~p) ~N ~i\n", &r.mgr_id, orv_logsift_fmm_ptr(r.rpc_req), &r.net_addr,
                       &r.identity);
    return ORV_OK;
}

// This handler and the ones down to orv_logsift_lib_fmm_output_netipv6_iduid differ just in
// template arguments, which must match the layout that the handler's record kind was written with.
orv_status_t orv_logsift_lib_fmm_output_net_idmgr(const void *rec, orv_uint32_t size)
{
    return orv_logsift_fmm_net_compact<orv_net_addr_t, orv_mgr_id_t>(rec, size);
}
orv_status_t orv_logsift_lib_fmm_output_net_iduid(const void *rec, orv_uint32_t size)
{
    return orv_logsift_fmm_net_compact<orv_net_addr_t, orv_uint32_t>(rec, size);
}
orv_status_t orv_logsift_lib_fmm_output_netipv4_id(const void *rec, orv_uint32_t size)
{
    return orv_logsift_fmm_net_compact<orv_net_addr_ipv4_t, ident_t>(rec, size);
}
orv_status_t orv_logsift_lib_fmm_output_netipv4_idmgr(const void *rec, orv_uint32_t size)
{
    return orv_logsift_fmm_net_compact<orv_net_addr_ipv4_t, orv_mgr_id_t>(rec, size);
}
orv_status_t orv_logsift_lib_fmm_output_netipv4_iduid(const void *rec, orv_uint32_t size)
{
    return orv_logsift_fmm_net_compact<orv_net_addr_ipv4_t, orv_uint32_t>(rec, size);
}
orv_status_t orv_logsift_lib_fmm_output_netipv6_id(const void *rec, orv_uint32_t size)
{
    return orv_logsift_fmm_net_compact<orv_net_addr_ipv6_t, ident_t>(rec, size);
}
orv_status_t orv_logsift_lib_fmm_output_netipv6_idmgr(const void *rec, orv_uint32_t size)
{
    return orv_logsift_fmm_net_compact<orv_net_addr_ipv6_t, orv_mgr_id_t>(rec, size);
}
orv_status_t orv_logsift_lib_fmm_output_netipv6_iduid(const void *rec, orv_uint32_t size)
{
    return orv_logsift_fmm_net_compact<orv_net_addr_ipv6_t, orv_uint32_t>(rec, size);
}

orv_status_t orv_logsift_lib_fmm_output_req_ace_obj(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_acl_req_ace_obj_s>(rec, size);
    orv_logsift_fmm_opt_triple(" (obj ~I)", r.obj);
    // The entry part is left out when type, info and perms are all zero. Unlike the numeric
    // variants, the identity has a type that can be tested, so a typed identity prints even with
    // zero info and perms.
    if (r.id.type != 0 || r.info != 0 || r.perms != 0)
        orv_logsift_printf(" ACE id: ~i  ACE info: 0x~hx  ACE perms: 0x~x", &r.id, r.info, r.perms);
    orv_logsift_printf(" (uniqifier ~p)", orv_logsift_fmm_ptr(r.uniq));
    return orv_logsift_fmm_tail(r.status);
}

// The four numeric handlers read one layout; the label in the format string is what tells a gid
// from a uid or their orv forms.
orv_status_t orv_logsift_lib_fmm_output_req_ace_obj__gid(const void *rec, orv_uint32_t size)
{
    return orv_logsift_fmm_req_ace_num(rec, size, " ACE gid: ~u  ACE info: 0x~hx  ACE perms: 0x~x");
}
orv_status_t orv_logsift_lib_fmm_output_req_ace_obj__uid(const void *rec, orv_uint32_t size)
{
    return orv_logsift_fmm_req_ace_num(rec, size, " ACE uid: ~u  ACE info: 0x~hx  ACE perms: 0x~x");
}
orv_status_t orv_logsift_lib_fmm_output_req_ace_obj__orvgid(const void *rec, orv_uint32_t size)
{
    return orv_logsift_fmm_req_ace_num(rec, size, " ACE orv gid: ~u  ACE info: 0x~hx  ACE perms: 0x~x");
}
orv_status_t orv_logsift_lib_fmm_output_req_ace_obj__orvuid(const void *rec, orv_uint32_t size)
{
    return orv_logsift_fmm_req_ace_num(rec, size, " ACE orv uid: ~u  ACE info: 0x~hx  ACE perms: 0x~x");
}
