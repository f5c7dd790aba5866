/*
 * The conversion hooks of the capability, write and create operations (see
 * orv_fm_client_conv.h). One template per operation serves every version:
 * a field is sent or written when the version's wire record has it, so a
 * version's table row is the template instantiated on its wire types.
 */
#include "fs/fm/client/orv_fm_client_conv.h"

#include <string.h>

#include "common/orv_error.h"

namespace {

/* A request's set goes out as a view of its records (whose unused unions
 * the conversion normalises in place); a reply's set is taken whatever
 * its group versions. */
orv_status_t sm_attr_to_stor(const orv_sm_attr_set_t *set, orv_stor_attr_set_v1_t *out,
                             orv_sm_attr_stor_lists_t *lists)
{
    // The cast drops const because the converter takes a writable set and may touch its records,
    // so the caller's set must sit in writable memory and must not be used by another thread
    // during the call. The lists argument receives what the wire view refers to;
    // create_args_to_rpc and obj_setattr_args_to_rpc pass lists kept in their args record for
    // this.
    orv_status_t st = orv_sm_attr_sm_attr_set_to_stor_attr_set(0, const_cast<orv_sm_attr_set_t *>(set), nullptr,
                                                               out, lists);
    // A failed conversion may have filled part of the view. Zeroing it keeps half-built entries
    // out of the wire record, which the create and setattr hooks leave in place when they return
    // the error.
    if (st != ORV_OK)
        memset(out, 0, sizeof(*out));
    return st;
}

// The reply half of the hook pair: it fills the caller's set from the wire set. Unlike the request
// half it does no cleanup on failure and hands the converter's status straight back.
orv_status_t sm_attr_from_stor(const orv_stor_attr_set_v1_t *in, orv_sm_attr_set_t *set)
{
    // The any-version constant stands where the request direction passes 0. With a fixed group
    // version here, a reply holding other group versions would no longer be taken as it is.
    return orv_sm_attr_stor_attr_set_to_sm_attr_set(ORV_SM_ATTR_CONV_ANY_VERSION, in, nullptr, set);
}

} // namespace

// Attribute conversion goes through this writable table, not through direct calls. A slot may be
// null: attr_set_to_wire and attr_set_from_wire test it first and return ORV_E_NOT_SUPPORTED, but
// only when there is a set to convert. An operation without attributes therefore works with an
// empty table.
orv_fm_client_sm_attr_ops_t orv_fm_client_sm_attr_ops = {sm_attr_to_stor, sm_attr_from_stor};

namespace {

/* ---- shared rules ---- */

/* The list as an array in the version's address format; no list gives an
 * empty array. A failure leaves the array freed and cleared. */
orv_status_t addrs_to_array(const orv_net_addr_list_t *list, orv_net_addr_v1_a *dst)
{
    // Clearing comes before the null test, so that a missing list yields a zeroed array and not
    // whatever the record held. The args-free hook runs on the same field later and relies on
    // this.
    memset(dst, 0, sizeof(*dst));
    // No list is a valid request and not an error, so the caller needs no special case for it.
    if (list == nullptr)
        return ORV_OK;
    // The conversion may stop part way, with some entries already attached to dst. That is why the
    // failure branch below releases the array before it clears it.
    orv_status_t st = orv_net_addr_list_to_array_v1_noalloc(list, dst);
    if (st != ORV_OK) {
        // Free first, clear second: the other order would lose the pointers and leak the entries.
        // After both steps the array is empty, so a later args-free call finds no stale pointer.
        orv_net_addr_v1_a_free(dst);
        memset(dst, 0, sizeof(*dst));
    }
    return st;
}

// The same rule for the other address format. The overload is chosen by the type of the wire
// record's field, so one args template serves versions with either format and needs no test of the
// version number.
orv_status_t addrs_to_array(const orv_net_addr_list_t *list, orv_net_addr_a *dst)
{
    memset(dst, 0, sizeof(*dst));
    if (list == nullptr)
        return ORV_OK;
    // This must be the converter for orv_net_addr_a, as the free call below must be. The two
    // formats have their own element types, and mixing the pair would release the entries with the
    // wrong layout.
    orv_status_t st = orv_net_addr_list_to_array_noalloc(list, dst);
    if (st != ORV_OK) {
        orv_net_addr_a_free(dst);
        memset(dst, 0, sizeof(*dst));
    }
    return st;
}

// Release for args hooks. Zeroing the header afterwards leaves no dangling pointers in the wire
// record, so a second release works on an empty array and not on freed memory.
void addrs_free(orv_net_addr_v1_a *a)
{
    orv_net_addr_v1_a_free(a);
    memset(a, 0, sizeof(*a));
}

// The twin for the other format, again picked by field type. Keep the two overloads in step with
// the addrs_to_array pair, since each array must go back through the free function of its own
// type.
void addrs_free(orv_net_addr_a *a)
{
    orv_net_addr_a_free(a);
    memset(a, 0, sizeof(*a));
}

// The spec is copied by value, so the wire record keeps no pointer to the caller's spec. A null
// spec becomes an all-zero one. The size is that of the wire field, which has the same type as the
// source.
void spec_to_wire(const orv_stor_attr_spec_t *spec, orv_stor_attr_spec_t *out)
{
    if (spec != nullptr)
        memcpy(out, spec, sizeof(*out));
    else
        memset(out, 0, sizeof(*out));
}

orv_status_t attr_set_to_wire(const orv_sm_attr_set_t *set, orv_stor_attr_set_v1_t *out,
                              orv_sm_attr_stor_lists_t *lists)
{
    // Cleared before either early return, so out is a valid empty set when there is no set, and
    // also when the hook is missing.
    memset(out, 0, sizeof(*out));
    // This test precedes the hook test on purpose. With a null set and a null to_stor the result
    // is ORV_OK; with a set and a null to_stor it is ORV_E_NOT_SUPPORTED.
    if (set == nullptr)
        return ORV_OK;
    if (orv_fm_client_sm_attr_ops.to_stor == nullptr)
        return ORV_E_NOT_SUPPORTED;
    // The wire set may refer to storage in lists, so lists must stay alive and unchanged until the
    // request has been encoded. Nothing built here is released by an args-free hook.
    return orv_fm_client_sm_attr_ops.to_stor(set, out, lists);
}

orv_status_t attr_set_from_wire(const orv_stor_attr_set_v1_t *in, orv_sm_attr_set_t *set)
{
    if (set == nullptr)
        return ORV_OK; /* the caller wants no attributes */
    // Reached only when the caller supplied a set to fill. Reporting the missing hook keeps the
    // caller from taking an untouched set for received attributes.
    if (orv_fm_client_sm_attr_ops.from_stor == nullptr)
        return ORV_E_NOT_SUPPORTED;
    return orv_fm_client_sm_attr_ops.from_stor(in, set);
}

/* The status rule: the zero word, the status, the reply serial. */
template <class R, class W> void status_to_res(const W &w, R &r)
{
    // This word is set here and is not taken from the wire record.
    r.zero = 0;
    // The manager's status is copied and not acted on. A hook's own return value tells only
    // whether the conversion worked, so a caller has to look at both.
    r.status = w.status;
    r.reply_serial = w.reply_serial;
}

// Fills the free slots of records for which the hooks have nothing to release. The unused type
// parameter lets a table row name its record, and the slot stays callable, so whoever runs the
// hooks needs no null test for rows 1 and up.
template <class W> void no_free(void *) {}

// Adapts a typed free function to the untyped hook signature. Free is a template argument, so each
// record type gets its own plain function and the table needs no extra state. Passing a record of
// another version would make the cast reinterpret its layout.
template <class W, void (*Free)(W *)> void wire_res_free(void *w) { Free(static_cast<W *>(w)); }

/* ---- the map capability of get-read-capability and start-write ---- */

void map_cap_clear_owned(orv_sm_map_cap_t *cap)
{
    // Clears without freeing. Use it only where the pointers belong to somebody else or were just
    // released; on a capability that still owns its arrays it would leak them.
    memset(&cap->map, 0, sizeof(cap->map));
    memset(&cap->secs, 0, sizeof(cap->secs));
}

void map_cap_free(orv_sm_map_cap_t *cap)
{
    // Both owned parts are released before the shared clear, which forgets the pointers. A result
    // that has been freed once therefore looks like one that never owned anything.
    orv_sm_sec_a_free(&cap->secs);
    orv_agg_full_map_t_free(&cap->map);
    map_cap_clear_owned(cap);
}

/* Plain fields first, then the attribute set, the capability array and
 * the full map; a failure leaves the result owning nothing. */
template <class W, class R> orv_status_t cap_res(const W &w, R &r, orv_status_t (*res_free)(R *))
{
    // The structure assignment also copies the wire record's map and secs headers, so for a moment
    // both records point at the same memory. The next line must follow before anything can fail,
    // or res_free would release arrays that the wire-reply free hook releases again.
    r.map_cap = w.map_cap;
    map_cap_clear_owned(&r.map_cap);
    // r.attrs is read, not written: the caller sets it before the hook runs, either to a set to
    // fill or to null when it wants no attributes.
    orv_status_t st = attr_set_from_wire(&w.attrs, r.attrs);
    // The duplicate runs only if the attributes converted. On failure the header may hold
    // leftovers of the failed copy, so it is cleared before the common cleanup. Clearing the map
    // as well loses nothing, because it has not been duplicated yet.
    if (st == ORV_OK && (st = orv_sm_sec_a_dup_simple(&w.map_cap.secs, &r.map_cap.secs)) != ORV_OK)
        map_cap_clear_owned(&r.map_cap);
    // Here only the map is cleared, because secs already holds an owned copy that res_free must
    // still see. Example: secs duplicates, the map fails, the map header is zeroed, res_free
    // releases secs, and the result ends with both empty.
    if (st == ORV_OK && (st = orv_agg_full_map_t_dup_simple(&w.map_cap.map, &r.map_cap.map)) != ORV_OK)
        memset(&r.map_cap.map, 0, sizeof(r.map_cap.map));
    // One exit for the three failures. It releases only the map capability; the plain fields and
    // the caller's attribute set keep what was written to them.
    if (st != ORV_OK)
        res_free(&r);
    return st;
}

/* ---- get-read-capability ---- */

template <class W> orv_status_t grc_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_obj_get_r_capability_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    // Zeroing the record gives the address array a known state and leaves no stale bytes in gaps
    // between the fields assigned below.
    memset(&w, 0, sizeof(w));
    // The only step here that can fail, so it goes first: an error returns before any other field
    // is set. The field's type selects the address format of this version.
    orv_status_t st = addrs_to_array(a.cb_addrs, &w.cb_addrs);
    if (st != ORV_OK) {
        // addrs_to_array has already released its entries, so wiping the whole record leaks
        // nothing and hands back an empty request.
        memset(&w, 0, sizeof(w));
        return st;
    }
    w.target_mgr = a.target_mgr;
    w.flags = a.flags;
    w.obj_id = a.obj_id;
    w.map_hint = a.map_hint;
    w.desired_cb_type = a.desired_cb_type;
    w.max_break_version = a.max_break_version;
    w.cb_client_handle = a.cb_client_handle;
    w.callback_id = a.callback_id;
    // A null attr_spec is sent as a zeroed spec; it is not an error.
    spec_to_wire(a.attr_spec, &w.attr_spec);
    return ORV_OK;
}

// The address array is the one part of the request that grc_args_to_rpc builds for the wire record
// itself, so it is the one part released here. The other fields were copied in from the caller's
// args.
template <class W> void grc_args_free(void *rpc) { addrs_free(&static_cast<W *>(rpc)->cb_addrs); }

template <class W> orv_status_t grc_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_obj_get_r_capability_res_t *>(res);
    // Status and serial are stored first and survive a later failure of cap_res, whose cleanup
    // touches only the map capability.
    status_to_res(w, r);
    r.mgr_id = w.mgr_id;
    r.callback_id = w.callback_id;
    r.callback_type = w.callback_type;
    r.cb_client_handle = w.cb_client_handle;
    r.cb_expiration_time = w.cb_expiration_time;
    r.perm_word1 = w.perm_word1;
    r.perm_word2 = w.perm_word2;
    // Handing over the operation's own free function lets cap_res undo a partial result without
    // knowing the result type. It is the same function the caller uses later to release a good
    // result.
    return cap_res(w, r, orv_fm_obj_get_r_capability_res_free);
}

// The slots are, in order: args to wire, wire to result, free wire args, free wire reply. The args
// slot needs a real free because of the address array. The reply may be freed as soon as the
// result is built, since cap_res duplicates the arrays it keeps.
template <class WA, class WR, void (*ResFree)(WR *)>
constexpr orv_fm_conv_hooks_t grc_hooks = {grc_args_to_rpc<WA>, grc_rpc_to_res<WR>, grc_args_free<WA>,
                                           wire_res_free<WR, ResFree>};

/* ---- start-write ---- */

template <class W> orv_status_t sw_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_obj_start_write_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    // The template assigns the same fields for every version, so the types of the wire record
    // alone decide what differs between versions. The clear covers whatever a record has beyond
    // them.
    memset(&w, 0, sizeof(w));
    w.target_mgr = a.target_mgr;
    w.obj_id = a.obj_id;
    w.map_hint = a.map_hint;
    w.offset = a.offset;
    w.length = a.length;
    w.flags = a.flags;
    w.client_time = a.client_time;
    w.max_exp_time = a.max_exp_time;
    w.callback_id = a.callback_id;
    spec_to_wire(a.attr_spec, &w.attr_spec);
    // Nothing above can fail or allocate: the fields are assigned and the spec is copied by value.
    // That is why the args-free slot of sw_hooks is no_free.
    return ORV_OK;
}

// Shares the capability handling with get-read-capability through cap_res, and with it the rule
// that res->attrs must be set, or null, before the call.
template <class W> orv_status_t sw_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_obj_start_write_res_t *>(res);
    status_to_res(w, r);
    r.mgr_id = w.mgr_id;
    r.flags = w.flags;
    r.write_id = w.write_id;
    r.write_exp_time = w.write_exp_time;
    r.offset = w.offset;
    r.length = w.length;
    r.new_callback_type = w.new_callback_type;
    r.delta_cap_used = w.delta_cap_used;
    r.ident_perms = w.ident_perms;
    // Called last because it is the only step with a failure path. When it fails, the plain fields
    // above stay filled while the map capability is empty.
    return cap_res(w, r, orv_fm_obj_start_write_res_free);
}

// Same slot order as grc_hooks. ResFree must be the free function of the very reply type WR; the
// parameter list ties the two together, so a mismatched pair does not compile.
template <class WA, class WR, void (*ResFree)(WR *)>
constexpr orv_fm_conv_hooks_t sw_hooks = {sw_args_to_rpc<WA>, sw_rpc_to_res<WR>, no_free<WA>,
                                          wire_res_free<WR, ResFree>};

/* ---- end-write ---- */

template <class W> orv_status_t ew_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_obj_end_write_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    memset(&w, 0, sizeof(w));
    w.target_mgr = a.target_mgr;
    w.end_write_type = a.end_write_type;
    w.elem = a.elem;
    // A plain assignment, with no_free as the release hook. Whatever elems refers to stays the
    // caller's and has to remain valid until the request has been encoded.
    w.elems = a.elems;
    return ORV_OK;
}

template <class W> orv_status_t ew_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_obj_end_write_res_t *>(res);
    status_to_res(w, r);
    r.mgr_id = w.mgr_id;
    r.elem_status = w.elem_status;
    r.elem_delta_cap_used = w.elem_delta_cap_used;
    // Both owned arrays are emptied before the first duplicate, so orv_fm_obj_end_write_res_free
    // can run on the result at any later point. For a version without res_flags this is also what
    // leaves that array empty.
    memset(&r.elem_results, 0, sizeof(r.elem_results));
    memset(&r.res_flags, 0, sizeof(r.res_flags));
    // The result gets its own copy because the wire reply, with its arrays, is released by its own
    // hook.
    orv_status_t st = orv_fm_obj_end_write_element_res_a_dup_simple(&w.elem_results, &r.elem_results);
    if (st != ORV_OK) {
        // A failed duplicate may leave something in the header. Clearing is enough here, as
        // nothing else is owned yet; the failure further down has to free as well.
        memset(&r.elem_results, 0, sizeof(r.elem_results));
        return st;
    }
    // The test is made at compile time for each wire type: w depends on the template parameter, so
    // a missing field makes the condition false instead of breaking the build. The one test covers
    // two fields, so a record with res_flags must also have elem_res_flags. For other versions
    // elem_res_flags keeps the value it had before the call.
    if constexpr (requires { w.res_flags; }) {
        r.elem_res_flags = w.elem_res_flags;
        if ((st = orv_fm_obj_end_write_res_flags_a_dup_simple(&w.res_flags, &r.res_flags)) != ORV_OK) {
            // The order matters: the failed copy's header is cleared first, and only then does the
            // free function release elem_results. Reversed, it would be given the leftovers of the
            // failed duplicate.
            memset(&r.res_flags, 0, sizeof(r.res_flags));
            orv_fm_obj_end_write_res_free(&r);
        }
    }
    // Holds the last duplicate's status, or ORV_OK when the version has no flags array.
    return st;
}

// The args slot releases nothing because the element array is borrowed from the caller; the reply
// slot releases the arrays that ew_rpc_to_res has duplicated.
template <class WA, class WR, void (*ResFree)(WR *)>
constexpr orv_fm_conv_hooks_t ew_hooks = {ew_args_to_rpc<WA>, ew_rpc_to_res<WR>, no_free<WA>,
                                          wire_res_free<WR, ResFree>};

/* ---- creates ---- */

template <class A, class W> orv_status_t create_args_to_rpc(void *args, void *rpc)
{
    // The args are not const here, unlike in most of the other hooks, because the conversion
    // writes into attr_lists. One args record must therefore not be converted by two calls at
    // once, and it has to outlive the wire record built from it.
    A &a = *static_cast<A *>(args); /* its attr_lists hold the wire set's lists */
    W &w = *static_cast<W *>(rpc);
    memset(&w, 0, sizeof(w));
    // Done before the other fields, so a failure returns early. Nothing needs releasing then,
    // because the wire set owns nothing and the lists belong to the args.
    orv_status_t st = attr_set_to_wire(a.attr_set, &w.attr_set, &a.attr_lists);
    if (st != ORV_OK)
        return st;
    w.target_mgr = a.target_mgr;
    w.dir_id = a.dir_id;
    w.dir_map_hint = a.dir_map_hint;
    // The block copy takes the size of the wire field. If the two name records ever drift apart in
    // size, the build stops here and the copy cannot read too far or cut the name short.
    static_assert(sizeof(w.name) == sizeof(a.name));
    memcpy(&w.name, &a.name, sizeof(w.name)); /* one block copy */
    w.dir_callback_id = a.dir_callback_id;
    // Copied by assignment and never freed by a hook, so anything aces refers to remains the
    // caller's until the request has been encoded.
    w.aces = a.aces;
    // Only the wire record is asked about the field. If it has one, the args type must have it
    // too, or this instantiation does not compile. This lets file, directory and special-file
    // creates share the template.
    if constexpr (requires { w.file_special; })
        memcpy(&w.file_special, &a.file_special, sizeof(w.file_special));
    // A version without this field drops the caller's val1 without an error.
    if constexpr (requires { w.val1; })
        w.val1 = a.val1;
    return ORV_OK;
}

// Copies plain fields only, so it cannot fail and the result owns nothing to release. The same
// template serves the three create operations.
template <class R, class W> orv_status_t create_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    R &r = *static_cast<R *>(res);
    status_to_res(w, r);
    r.mgr_id = w.mgr_id;
    r.obj_id = w.obj_id;
    r.obj_map_hint = w.obj_map_hint;
    r.dir_ent_offset = w.dir_ent_offset;
    r.dir_mod_time = w.dir_mod_time;
    r.val1 = w.val1;
    // A version whose reply lacks dir_ent_info leaves the result field as the caller had it, so a
    // caller that reads it should set it to a known value first.
    if constexpr (requires { w.dir_ent_info; })
        r.dir_ent_info = w.dir_ent_info;
    return ORV_OK;
}

// A and R are the caller's records, WA and WR the wire records of one version. Both free slots are
// no_free: the wire args borrow the name, attribute lists and aces from A, and no array is
// duplicated out of the reply.
template <class A, class R, class WA, class WR>
constexpr orv_fm_conv_hooks_t create_hooks = {create_args_to_rpc<A, WA>, create_rpc_to_res<R, WR>, no_free<WA>,
                                              no_free<WR>};

/* ---- the other operations ---- */

/* A plain field, bit for bit (arrays and records in one block copy). */
template <class T> void put(T &dst, const T &src) { memcpy(&dst, &src, sizeof(dst)); }

/* An owned copy of a received array. A failed duplicate has already
 * released its block but may have written the header: it is cleared, so
 * the result owns nothing. */
template <class A> orv_status_t owned_copy(const A &src, A &dst, orv_status_t (*dup)(const A *, A *))
{
    // Cleared before the duplicate, so dst has no stale pointer whether or not the duplicate gets
    // as far as writing it.
    memset(&dst, 0, sizeof(dst));
    // The dup function is passed in, and its parameter types must match the array type A. Pairing
    // an array with the function of another array type does not compile.
    orv_status_t st = dup(&src, &dst);
    if (st != ORV_OK)
        memset(&dst, 0, sizeof(dst));
    return st;
}

// Member is a pointer to the address field, so one template serves records whose field is called
// cb_addrs or net_addrs. The field's type then selects the addrs_free overload, and with it the
// right address format.
template <class W, auto Member> void addrs_args_free(void *rpc) { addrs_free(&(static_cast<W *>(rpc)->*Member)); }

/* ---- file_delete ---- */

template <class W> orv_status_t file_delete_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_file_delete_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    // Fields are set only where the wire record has them, so the clear also gives a defined value
    // to anything the template does not assign.
    memset(&w, 0, sizeof(w));
    // put deduces a single type for both sides, so a wire field whose type differs from the args
    // field is a build error and not a silent conversion. Being a memory copy it also handles
    // arrays, but pointers inside a field are copied as pointers.
    put(w.target_mgr, a.target_mgr);
    put(w.dir_id, a.dir_id);
    put(w.dir_map_hint, a.dir_map_hint);
    put(w.name, a.name);
    put(w.obj_id, a.obj_id);
    put(w.obj_map_hint, a.obj_map_hint);
    put(w.new_attr_mod_time, a.new_attr_mod_time);
    put(w.dir_callback_id, a.dir_callback_id);
    put(w.callback_id, a.callback_id);
    // Sent only by versions whose record has it. Adding a version needs no change here, only a new
    // wire type and a table row.
    if constexpr (requires { w.val1; })
        put(w.val1, a.val1);
    return ORV_OK;
}

template <class W> orv_status_t file_delete_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_file_delete_res_t *>(res);
    status_to_res(w, r);
    put(r.mgr_id, w.mgr_id);
    // val1 and val2 are read for every version. The three fields below are tested one by one,
    // because versions may have gained them at different steps.
    put(r.val1, w.val1);
    put(r.dir_ent_offset, w.dir_ent_offset);
    put(r.dir_mod_time, w.dir_mod_time);
    put(r.val2, w.val2);
    // When the reply lacks one of these three fields, the result member is left untouched rather
    // than zeroed.
    if constexpr (requires { w.obj_reply_serial; })
        put(r.obj_reply_serial, w.obj_reply_serial);
    if constexpr (requires { w.obj_link_count; })
        put(r.obj_link_count, w.obj_link_count);
    if constexpr (requires { w.obj_deleted; })
        put(r.obj_deleted, w.obj_deleted);
    return ORV_OK;
}

/* ---- dir_delete ---- */

template <class W> orv_status_t dir_delete_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_dir_delete_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    // The request matches that of file_delete except that no new_attr_mod_time is sent.
    memset(&w, 0, sizeof(w));
    put(w.target_mgr, a.target_mgr);
    put(w.dir_id, a.dir_id);
    put(w.dir_map_hint, a.dir_map_hint);
    put(w.name, a.name);
    put(w.obj_id, a.obj_id);
    put(w.obj_map_hint, a.obj_map_hint);
    put(w.dir_callback_id, a.dir_callback_id);
    put(w.callback_id, a.callback_id);
    if constexpr (requires { w.val1; })
        put(w.val1, a.val1);
    return ORV_OK;
}

// Copies the same reply fields under the same tests as file_delete_rpc_to_res. The two are
// separate templates because the result types differ, so a field added to one has to be added to
// the other by hand.
template <class W> orv_status_t dir_delete_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_dir_delete_res_t *>(res);
    status_to_res(w, r);
    put(r.mgr_id, w.mgr_id);
    put(r.val1, w.val1);
    put(r.dir_ent_offset, w.dir_ent_offset);
    put(r.dir_mod_time, w.dir_mod_time);
    put(r.val2, w.val2);
    // As in file_delete, a field absent from this version's reply leaves the result member as it
    // was.
    if constexpr (requires { w.obj_reply_serial; })
        put(r.obj_reply_serial, w.obj_reply_serial);
    if constexpr (requires { w.obj_link_count; })
        put(r.obj_link_count, w.obj_link_count);
    if constexpr (requires { w.obj_deleted; })
        put(r.obj_deleted, w.obj_deleted);
    return ORV_OK;
}

/* ---- obj_link ---- */

template <class W> orv_status_t obj_link_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_obj_link_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    memset(&w, 0, sizeof(w));
    put(w.target_mgr, a.target_mgr);
    put(w.dir_id, a.dir_id);
    put(w.dir_map_hint, a.dir_map_hint);
    put(w.obj_id, a.obj_id);
    put(w.obj_map_hint, a.obj_map_hint);
    put(w.name, a.name);
    // Sent for every version, together with the callback ids of both the object and the directory;
    // only val1 depends on the version.
    put(w.new_attr_mod_time, a.new_attr_mod_time);
    put(w.callback_id, a.callback_id);
    put(w.dir_callback_id, a.dir_callback_id);
    if constexpr (requires { w.val1; })
        put(w.val1, a.val1);
    return ORV_OK;
}

// The reply has no version-dependent fields: both table rows read the same ones, and nothing is
// allocated.
template <class W> orv_status_t obj_link_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_obj_link_res_t *>(res);
    status_to_res(w, r);
    put(r.mgr_id, w.mgr_id);
    put(r.dir_ent_offset, w.dir_ent_offset);
    put(r.dir_mod_time, w.dir_mod_time);
    put(r.val1, w.val1);
    return ORV_OK;
}

/* ---- obj_setattr ---- */

template <class W> orv_status_t obj_setattr_args_to_rpc(void *args, void *rpc)
{
    // Taken without const for the same reason as in the creates: the conversion stores the wire
    // set's lists inside the args, so the args have to stay alive until the request has been
    // encoded.
    auto &a = *static_cast<orv_fm_obj_setattr_args_t *>(args); /* its attr_lists hold the wire set's lists */
    W &w = *static_cast<W *>(rpc);
    memset(&w, 0, sizeof(w));
    put(w.target_mgr, a.target_mgr);
    put(w.obj_id, a.obj_id);
    put(w.map_hint, a.map_hint);
    // On failure the record is left with the three fields set above and no attribute set. That
    // needs no cleanup, since the request owns nothing; the caller only must not send it.
    orv_status_t st = attr_set_to_wire(a.attr_set, &w.attr_set, &a.attr_lists);
    if (st != ORV_OK)
        return st;
    put(w.callback_id, a.callback_id);
    put(w.aces, a.aces);
    // acl_mode and acl_arg are tested apart, so a version may have the first without the second.
    if constexpr (requires { w.acl_mode; })
        put(w.acl_mode, a.acl_mode);
    if constexpr (requires { w.acl_arg; })
        put(w.acl_arg, a.acl_arg);
    spec_to_wire(a.attr_spec, &w.attr_spec);
    return ORV_OK;
}

template <class W> orv_status_t obj_setattr_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_obj_setattr_res_t *>(res);
    status_to_res(w, r);
    put(r.mgr_id, w.mgr_id);
    put(r.flags, w.flags);
    put(r.delta_cap_used, w.delta_cap_used);
    put(r.new_callback_type, w.new_callback_type);
    // Last, because it can fail. Its status becomes the hook's, so a conversion error is reported
    // even though the plain fields are already filled. A null r.attr_set skips the conversion and
    // gives ORV_OK. The result owns nothing here, so no release is needed on failure.
    return attr_set_from_wire(&w.attr_set, r.attr_set);
}

/* ---- cancel_all_callbacks ---- */

template <class W> orv_status_t cancel_all_callbacks_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_cancel_all_callbacks_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    memset(&w, 0, sizeof(w));
    put(w.target_mgr, a.target_mgr);
    // The array built here is owned by the wire record and is released by addrs_args_free in the
    // table row. On failure addrs_to_array has already freed and cleared it, so returning at once
    // leaks nothing, and running the free hook anyway meets an empty array.
    orv_status_t st = addrs_to_array(a.cb_addrs, &w.cb_addrs);
    if (st != ORV_OK)
        return st;
    // For a version without the field the flags are left out and the call still succeeds.
    if constexpr (requires { w.flags; })
        put(w.flags, a.flags);
    return ORV_OK;
}

template <class W> orv_status_t cancel_all_callbacks_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_cancel_all_callbacks_res_t *>(res);
    // The status rule is all this reply carries into the result; unlike most of the other
    // operations there is no manager id to copy.
    status_to_res(w, r);
    return ORV_OK;
}

/* ---- cancel_callback ---- */

template <class W> orv_status_t cancel_callback_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_cancel_callback_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    memset(&w, 0, sizeof(w));
    put(w.target_mgr, a.target_mgr);
    put(w.obj_id, a.obj_id);
    // The request names a single callback by object and callback id. The multi form below sends an
    // array of them instead.
    put(w.callback_id, a.callback_id);
    return ORV_OK;
}

template <class W> orv_status_t cancel_callback_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_cancel_callback_res_t *>(res);
    status_to_res(w, r);
    put(r.mgr_id, w.mgr_id);
    return ORV_OK;
}

/* ---- cancel_callback_multi ---- */

template <class W> orv_status_t cancel_callback_multi_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_cancel_callback_multi_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    memset(&w, 0, sizeof(w));
    put(w.target_mgr, a.target_mgr);
    // Copies the array header, not the entries. The wire record borrows the caller's array, which
    // fits the no_free slot in the table; freeing it there would release memory the caller still
    // owns.
    put(w.cb_infos, a.cb_infos);
    return ORV_OK;
}

template <class W> orv_status_t cancel_callback_multi_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_cancel_callback_multi_res_t *>(res);
    status_to_res(w, r);
    put(r.mgr_id, w.mgr_id);
    return ORV_OK;
}

/* ---- rename ---- */

template <class W> orv_status_t rename_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_rename_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    // The clear matters most for records like this one, with two parents, two names and four
    // callback ids: a field missed below goes out as zero and not as leftover memory.
    memset(&w, 0, sizeof(w));
    put(w.target_mgr, a.target_mgr);
    put(w.obj_id, a.obj_id);
    put(w.obj_map_hint, a.obj_map_hint);
    put(w.old_parent_id, a.old_parent_id);
    put(w.old_parent_map_hint, a.old_parent_map_hint);
    put(w.old_name, a.old_name);
    put(w.new_parent_id, a.new_parent_id);
    put(w.new_parent_map_hint, a.new_parent_map_hint);
    put(w.new_name, a.new_name);
    put(w.new_attr_mod_time, a.new_attr_mod_time);
    put(w.callback_id, a.callback_id);
    // Each of the three directory and target callback ids has its own field, next to the one for
    // the object itself. The types are likely to match, so the compiler would not notice two of
    // them being swapped.
    put(w.old_parent_callback_id, a.old_parent_callback_id);
    put(w.new_parent_callback_id, a.new_parent_callback_id);
    put(w.target_callback_id, a.target_callback_id);
    if constexpr (requires { w.val1; })
        put(w.val1, a.val1);
    return ORV_OK;
}

template <class W> orv_status_t rename_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_rename_res_t *>(res);
    status_to_res(w, r);
    put(r.mgr_id, w.mgr_id);
    // Each optional reply field has its own test, so a version may carry any subset of them. Those
    // missing leave the result members as the caller set them; mgr_id, val1 and obj_ctime are read
    // for every version.
    if constexpr (requires { w.target_reply_serial; })
        put(r.target_reply_serial, w.target_reply_serial);
    if constexpr (requires { w.target_link_count; })
        put(r.target_link_count, w.target_link_count);
    put(r.val1, w.val1);
    // Tested apart from target_reply_serial, so the two serials need not come with the same
    // version.
    if constexpr (requires { w.reply_serial3; })
        put(r.reply_serial3, w.reply_serial3);
    put(r.obj_ctime, w.obj_ctime);
    if constexpr (requires { w.target_deleted; })
        put(r.target_deleted, w.target_deleted);
    // val2 to val5 are independent tests. A reply with val2 and val3 but no val4, for instance,
    // fills the first two and leaves the other two alone.
    if constexpr (requires { w.val2; })
        put(r.val2, w.val2);
    if constexpr (requires { w.val3; })
        put(r.val3, w.val3);
    if constexpr (requires { w.val4; })
        put(r.val4, w.val4);
    if constexpr (requires { w.val5; })
        put(r.val5, w.val5);
    return ORV_OK;
}

/* ---- renew_callback ---- */

template <class W> orv_status_t renew_callback_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_renew_callback_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    memset(&w, 0, sizeof(w));
    put(w.target_mgr, a.target_mgr);
    put(w.obj_id, a.obj_id);
    put(w.callback_id, a.callback_id);
    // Sent as the caller gave it; no range check is made here.
    put(w.upgrade_callback_type, a.upgrade_callback_type);
    return ORV_OK;
}

template <class W> orv_status_t renew_callback_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_renew_callback_res_t *>(res);
    status_to_res(w, r);
    put(r.mgr_id, w.mgr_id);
    put(r.callback_type, w.callback_type);
    put(r.cb_exp_time, w.cb_exp_time);
    // The only field of this reply that depends on the version.
    if constexpr (requires { w.flags; })
        put(r.flags, w.flags);
    return ORV_OK;
}

/* ---- id_identity_translate ---- */

template <class W> orv_status_t id_identity_translate_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_id_identity_translate_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    memset(&w, 0, sizeof(w));
    put(w.target_mgr, a.target_mgr);
    put(w.flags, a.flags);
    // The identity travels as one block in both directions, so the reply hook can hand a
    // translated identity back with the same kind of copy.
    put(w.identity, a.identity);
    return ORV_OK;
}

template <class W> orv_status_t id_identity_translate_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_id_identity_translate_res_t *>(res);
    status_to_res(w, r);
    put(r.mgr_id, w.mgr_id);
    put(r.identity, w.identity);
    return ORV_OK;
}

/* ---- ogroup_info_get ---- */

template <class W> orv_status_t ogroup_info_get_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_ogroup_info_get_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    memset(&w, 0, sizeof(w));
    put(w.target_mgr, a.target_mgr);
    put(w.ogroup_id, a.ogroup_id);
    return ORV_OK;
}

template <class W> orv_status_t ogroup_info_get_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_ogroup_info_get_res_t *>(res);
    status_to_res(w, r);
    // This reply fills the group's own fields after the status rule and copies no manager id, so a
    // caller cannot expect one in the result.
    put(r.ogroup_id, w.ogroup_id);
    put(r.vol_id, w.vol_id);
    put(r.snaptime, w.snaptime);
    return ORV_OK;
}

/* ---- lookup ---- */

template <class W> orv_status_t lookup_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_lookup_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    memset(&w, 0, sizeof(w));
    put(w.target_mgr, a.target_mgr);
    put(w.dir_id, a.dir_id);
    put(w.dir_map_hint, a.dir_map_hint);
    put(w.name, a.name);
    // The request's one version-dependent field; the versions that lack it send the lookup without
    // it.
    if constexpr (requires { w.val1; })
        put(w.val1, a.val1);
    return ORV_OK;
}

template <class W> orv_status_t lookup_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_lookup_res_t *>(res);
    status_to_res(w, r);
    // As elsewhere these fields are copied even if the manager reported an error, so they mean
    // something only after r.status has been checked.
    put(r.mgr_id, w.mgr_id);
    put(r.obj_id, w.obj_id);
    put(r.map_hint, w.map_hint);
    put(r.val1, w.val1);
    put(r.val2, w.val2);
    put(r.val3, w.val3);
    put(r.val4, w.val4);
    put(r.val5, w.val5);
    put(r.val6, w.val6);
    // val1 to val6 exist in every version's reply, while val7 is taken only where the record has
    // it and otherwise keeps its earlier value.
    if constexpr (requires { w.val7; })
        put(r.val7, w.val7);
    return ORV_OK;
}

/* ---- dir_check ---- */

template <class W> orv_status_t dir_check_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_dir_check_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    memset(&w, 0, sizeof(w));
    put(w.target_mgr, a.target_mgr);
    put(w.dir_id, a.dir_id);
    put(w.dir_map_hint, a.dir_map_hint);
    return ORV_OK;
}

template <class W> orv_status_t dir_check_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_dir_check_res_t *>(res);
    status_to_res(w, r);
    put(r.mgr_id, w.mgr_id);
    put(r.dir_ok, w.dir_ok);
    // With a version that lacks this field the member is not set, so the caller cannot tell from
    // it whether the manager said anything on the matter.
    if constexpr (requires { w.transient_only; })
        put(r.transient_only, w.transient_only);
    return ORV_OK;
}

/* ---- obj_update_map_hint ---- */

template <class W> orv_status_t obj_update_map_hint_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_obj_update_map_hint_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    memset(&w, 0, sizeof(w));
    put(w.target_mgr, a.target_mgr);
    put(w.obj_id, a.obj_id);
    // The caller's hint goes out here, and the reply hook returns one in the field of the same
    // name. They live in separate records, so the args are not changed by the reply.
    put(w.map_hint, a.map_hint);
    return ORV_OK;
}

template <class W> orv_status_t obj_update_map_hint_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_obj_update_map_hint_res_t *>(res);
    status_to_res(w, r);
    put(r.mgr_id, w.mgr_id);
    put(r.map_hint, w.map_hint);
    put(r.val1, w.val1);
    put(r.val2, w.val2);
    put(r.val3, w.val3);
    return ORV_OK;
}

/* ---- dir_update_ent_map_hint ---- */

template <class W> orv_status_t dir_update_ent_map_hint_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_dir_update_ent_map_hint_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    memset(&w, 0, sizeof(w));
    put(w.target_mgr, a.target_mgr);
    put(w.dir_id, a.dir_id);
    put(w.dir_map_hint, a.dir_map_hint);
    // Copied without a test because the table has a single version. A later version without val1
    // would not compile until this line gets the same kind of condition as the other templates.
    put(w.val1, a.val1);
    put(w.ent_id, a.ent_id);
    return ORV_OK;
}

template <class W> orv_status_t dir_update_ent_map_hint_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_dir_update_ent_map_hint_res_t *>(res);
    status_to_res(w, r);
    put(r.mgr_id, w.mgr_id);
    // The hint belongs in the result alone; writing it back into a directory or cache is left to
    // the caller.
    put(r.map_hint, w.map_hint);
    put(r.val1, w.val1);
    put(r.val2, w.val2);
    return ORV_OK;
}

/* ---- dir_compact ---- */

template <class W> orv_status_t dir_compact_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_dir_compact_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    memset(&w, 0, sizeof(w));
    put(w.target_mgr, a.target_mgr);
    put(w.dir_id, a.dir_id);
    put(w.dir_map_hint, a.dir_map_hint);
    // Needs nothing but the manager, the directory and its hint, so it cannot fail or allocate,
    // and both free slots in its table row are no_free.
    return ORV_OK;
}

template <class W> orv_status_t dir_compact_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_dir_compact_res_t *>(res);
    status_to_res(w, r);
    put(r.mgr_id, w.mgr_id);
    return ORV_OK;
}

/* ---- obj_report_parity ---- */

template <class W> orv_status_t obj_report_parity_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_obj_report_parity_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    memset(&w, 0, sizeof(w));
    put(w.target_mgr, a.target_mgr);
    put(w.obj_id, a.obj_id);
    put(w.map_hint, a.map_hint);
    put(w.val1, a.val1);
    put(w.val2, a.val2);
    put(w.val3, a.val3);
    put(w.val4, a.val4);
    // The one allocating step, and it can fail half way through the record. The array is then
    // already empty, so returning here leaves nothing to release.
    orv_status_t st = addrs_to_array(a.net_addrs, &w.net_addrs);
    if (st != ORV_OK)
        return st;
    // A borrowed header, in contrast to net_addrs above. The args-free hook for this operation
    // must release net_addrs and nothing else, which is why the table names that member
    // explicitly.
    put(w.parity_comps, a.parity_comps);
    return ORV_OK;
}

template <class W> orv_status_t obj_report_parity_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_obj_report_parity_res_t *>(res);
    status_to_res(w, r);
    put(r.mgr_id, w.mgr_id);
    return ORV_OK;
}

/* ---- obj_report_io_error ---- */

template <class W> orv_status_t obj_report_io_error_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_obj_report_io_error_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    memset(&w, 0, sizeof(w));
    put(w.target_mgr, a.target_mgr);
    put(w.obj_id, a.obj_id);
    put(w.map_version, a.map_version);
    put(w.cap_id, a.cap_id);
    // Copied whole, like the other records here. Anything layout_hdr might refer to would remain
    // the caller's, as the args slot for this operation is no_free.
    put(w.layout_hdr, a.layout_hdr);
    put(w.stor_op, a.stor_op);
    put(w.op_offset, a.op_offset);
    put(w.op_length, a.op_length);
    put(w.cap_spec_action_mask, a.cap_spec_action_mask);
    put(w.cap_spec_offset, a.cap_spec_offset);
    put(w.cap_spec_length, a.cap_spec_length);
    put(w.failure, a.failure);
    put(w.options, a.options);
    put(w.map_hint, a.map_hint);
    return ORV_OK;
}

template <class W> orv_status_t obj_report_io_error_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_obj_report_io_error_res_t *>(res);
    status_to_res(w, r);
    put(r.mgr_id, w.mgr_id);
    return ORV_OK;
}

/* ---- userquota_get ---- */

template <class W> orv_status_t userquota_get_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_userquota_get_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    memset(&w, 0, sizeof(w));
    put(w.target_mgr, a.target_mgr);
    // The key selects what the manager reports on; the answer comes back as an array, so this
    // request is fixed in size while its reply is not.
    put(w.key, a.key);
    return ORV_OK;
}

template <class W> orv_status_t userquota_get_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_userquota_get_res_t *>(res);
    status_to_res(w, r);
    put(r.mgr_id, w.mgr_id);
    // The result must outlive the wire reply, which is released by its own hook, so the array is
    // duplicated. On failure the array is empty and the status is returned; on success the caller
    // releases it with orv_fm_userquota_get_res_free.
    return owned_copy(w.quota_infos, r.quota_infos, orv_sm_userquota_info_a_dup_simple);
}

/* ---- readdir ---- */

template <class W> orv_status_t readdir_args_to_rpc(void *args, void *rpc)
{
    const auto &a = *static_cast<const orv_fm_readdir_args_t *>(args);
    W &w = *static_cast<W *>(rpc);
    memset(&w, 0, sizeof(w));
    put(w.target_mgr, a.target_mgr);
    put(w.dir_id, a.dir_id);
    put(w.dir_map_hint, a.dir_map_hint);
    // The size and the offset are passed on unchecked, and the reply hook does not compare the
    // received entries with them.
    put(w.readdir_size, a.readdir_size);
    put(w.offset, a.offset);
    return ORV_OK;
}

template <class W> orv_status_t readdir_rpc_to_res(void *rpc, void *res)
{
    const W &w = *static_cast<const W *>(rpc);
    auto &r = *static_cast<orv_fm_readdir_res_t *>(res);
    status_to_res(w, r);
    put(r.mgr_id, w.mgr_id);
    put(r.val1, w.val1);
    // An owned copy, for the same reason as the quota array. An error leaves the entries empty but
    // keeps the status, manager id and val1 already copied.
    return owned_copy(w.entries, r.entries, orv_fm_readdir_ent_a_dup_simple);
}

} // namespace

// Releases the copied capability arrays and the map, but not the attribute set, which belongs to
// whoever put it in res->attrs. The status return, here a constant, is needed to fit the function
// pointer cap_res takes. Call it only on a result whose map capability has been filled or cleared.
orv_status_t orv_fm_obj_get_r_capability_res_free(orv_fm_obj_get_r_capability_res_t *res)
{
    map_cap_free(&res->map_cap);
    return ORV_OK;
}

// Does the same as the get-read-capability form on another result type. It is both the caller's
// release and the cleanup cap_res runs when a start-write reply cannot be copied.
orv_status_t orv_fm_obj_start_write_res_free(orv_fm_obj_start_write_res_t *res)
{
    map_cap_free(&res->map_cap);
    return ORV_OK;
}

// Works for every version, since ew_rpc_to_res empties res_flags even when the reply has none. The
// arrays are cleared after release, so ew_rpc_to_res can call it on failure and the caller may
// call it again.
orv_status_t orv_fm_obj_end_write_res_free(orv_fm_obj_end_write_res_t *res)
{
    orv_fm_obj_end_write_element_res_a_free(&res->elem_results);
    orv_fm_obj_end_write_res_flags_a_free(&res->res_flags);
    memset(&res->elem_results, 0, sizeof(res->elem_results));
    memset(&res->res_flags, 0, sizeof(res->res_flags));
    return ORV_OK;
}

// Indexed directly by operation version. Versions start at 1, so row 0 is empty and its hooks are
// null; do not call through it. The 8 rows cover versions 1 to 7, and version 5, for instance,
// uses row 5 with the v5 types. A new version needs a larger bound and a row at its own index.
const orv_fm_conv_hooks_t orv_fm_obj_get_r_capability_conv[8] = {
    {},
    grc_hooks<orv_fm_obj_get_r_capability_rpc_args_v1_t, orv_fm_obj_get_r_capability_rpc_res_v1_t,
              orv_fm_obj_get_r_capability_rpc_res_v1_t_free>,
    grc_hooks<orv_fm_obj_get_r_capability_rpc_args_v2_t, orv_fm_obj_get_r_capability_rpc_res_v2_t,
              orv_fm_obj_get_r_capability_rpc_res_v2_t_free>,
    grc_hooks<orv_fm_obj_get_r_capability_rpc_args_v3_t, orv_fm_obj_get_r_capability_rpc_res_v3_t,
              orv_fm_obj_get_r_capability_rpc_res_v3_t_free>,
    grc_hooks<orv_fm_obj_get_r_capability_rpc_args_v4_t, orv_fm_obj_get_r_capability_rpc_res_v4_t,
              orv_fm_obj_get_r_capability_rpc_res_v4_t_free>,
    grc_hooks<orv_fm_obj_get_r_capability_rpc_args_v5_t, orv_fm_obj_get_r_capability_rpc_res_v5_t,
              orv_fm_obj_get_r_capability_rpc_res_v5_t_free>,
    grc_hooks<orv_fm_obj_get_r_capability_rpc_args_v6_t, orv_fm_obj_get_r_capability_rpc_res_v6_t,
              orv_fm_obj_get_r_capability_rpc_res_v6_t_free>,
    grc_hooks<orv_fm_obj_get_r_capability_rpc_args_v7_t, orv_fm_obj_get_r_capability_rpc_res_v7_t,
              orv_fm_obj_get_r_capability_rpc_res_v7_t_free>,
};

// Bound 7 means versions 1 to 6. Each row names its version three times, in args, reply and reply
// free; the free function has to fit the reply type, but nothing checks that the args come from
// the same version.
const orv_fm_conv_hooks_t orv_fm_obj_start_write_conv[7] = {
    {},
    sw_hooks<orv_fm_obj_start_write_rpc_args_v1_t, orv_fm_obj_start_write_rpc_res_v1_t,
             orv_fm_obj_start_write_rpc_res_v1_t_free>,
    sw_hooks<orv_fm_obj_start_write_rpc_args_v2_t, orv_fm_obj_start_write_rpc_res_v2_t,
             orv_fm_obj_start_write_rpc_res_v2_t_free>,
    sw_hooks<orv_fm_obj_start_write_rpc_args_v3_t, orv_fm_obj_start_write_rpc_res_v3_t,
             orv_fm_obj_start_write_rpc_res_v3_t_free>,
    sw_hooks<orv_fm_obj_start_write_rpc_args_v4_t, orv_fm_obj_start_write_rpc_res_v4_t,
             orv_fm_obj_start_write_rpc_res_v4_t_free>,
    sw_hooks<orv_fm_obj_start_write_rpc_args_v5_t, orv_fm_obj_start_write_rpc_res_v5_t,
             orv_fm_obj_start_write_rpc_res_v5_t_free>,
    sw_hooks<orv_fm_obj_start_write_rpc_args_v6_t, orv_fm_obj_start_write_rpc_res_v6_t,
             orv_fm_obj_start_write_rpc_res_v6_t_free>,
};

// Versions 1 to 3. Which of them carry the flags array is not visible in the rows: it follows from
// whether the reply type has res_flags.
const orv_fm_conv_hooks_t orv_fm_obj_end_write_conv[4] = {
    {},
    ew_hooks<orv_fm_obj_end_write_rpc_args_v1_t, orv_fm_obj_end_write_rpc_res_v1_t,
             orv_fm_obj_end_write_rpc_res_v1_t_free>,
    ew_hooks<orv_fm_obj_end_write_rpc_args_v2_t, orv_fm_obj_end_write_rpc_res_v2_t,
             orv_fm_obj_end_write_rpc_res_v2_t_free>,
    ew_hooks<orv_fm_obj_end_write_rpc_args_v3_t, orv_fm_obj_end_write_rpc_res_v3_t,
             orv_fm_obj_end_write_rpc_res_v3_t_free>,
};

// Versions 1 to 9. The three create tables use the same template and differ only in the record
// types given, so a change to create_args_to_rpc or create_rpc_to_res affects all of them.
const orv_fm_conv_hooks_t orv_fm_file_create_conv[10] = {
    {},
    create_hooks<orv_fm_file_create_args_t, orv_fm_file_create_res_t, orv_fm_file_create_rpc_args_v1_t, orv_fm_file_create_rpc_res_v1_t>,
    create_hooks<orv_fm_file_create_args_t, orv_fm_file_create_res_t, orv_fm_file_create_rpc_args_v2_t, orv_fm_file_create_rpc_res_v2_t>,
    create_hooks<orv_fm_file_create_args_t, orv_fm_file_create_res_t, orv_fm_file_create_rpc_args_v3_t, orv_fm_file_create_rpc_res_v3_t>,
    create_hooks<orv_fm_file_create_args_t, orv_fm_file_create_res_t, orv_fm_file_create_rpc_args_v4_t, orv_fm_file_create_rpc_res_v4_t>,
    create_hooks<orv_fm_file_create_args_t, orv_fm_file_create_res_t, orv_fm_file_create_rpc_args_v5_t, orv_fm_file_create_rpc_res_v5_t>,
    create_hooks<orv_fm_file_create_args_t, orv_fm_file_create_res_t, orv_fm_file_create_rpc_args_v6_t, orv_fm_file_create_rpc_res_v6_t>,
    create_hooks<orv_fm_file_create_args_t, orv_fm_file_create_res_t, orv_fm_file_create_rpc_args_v7_t, orv_fm_file_create_rpc_res_v7_t>,
    create_hooks<orv_fm_file_create_args_t, orv_fm_file_create_res_t, orv_fm_file_create_rpc_args_v8_t, orv_fm_file_create_rpc_res_v8_t>,
    create_hooks<orv_fm_file_create_args_t, orv_fm_file_create_res_t, orv_fm_file_create_rpc_args_v9_t, orv_fm_file_create_rpc_res_v9_t>,
};

// Versions 1 to 6; numbering is per operation, so a directory create of version 6 need not match a
// file create of version 6.
const orv_fm_conv_hooks_t orv_fm_dir_create_conv[7] = {
    {},
    create_hooks<orv_fm_dir_create_args_t, orv_fm_dir_create_res_t, orv_fm_dir_create_rpc_args_v1_t, orv_fm_dir_create_rpc_res_v1_t>,
    create_hooks<orv_fm_dir_create_args_t, orv_fm_dir_create_res_t, orv_fm_dir_create_rpc_args_v2_t, orv_fm_dir_create_rpc_res_v2_t>,
    create_hooks<orv_fm_dir_create_args_t, orv_fm_dir_create_res_t, orv_fm_dir_create_rpc_args_v3_t, orv_fm_dir_create_rpc_res_v3_t>,
    create_hooks<orv_fm_dir_create_args_t, orv_fm_dir_create_res_t, orv_fm_dir_create_rpc_args_v4_t, orv_fm_dir_create_rpc_res_v4_t>,
    create_hooks<orv_fm_dir_create_args_t, orv_fm_dir_create_res_t, orv_fm_dir_create_rpc_args_v5_t, orv_fm_dir_create_rpc_res_v5_t>,
    create_hooks<orv_fm_dir_create_args_t, orv_fm_dir_create_res_t, orv_fm_dir_create_rpc_args_v6_t, orv_fm_dir_create_rpc_res_v6_t>,
};

// Versions 1 to 7. The args type here has to supply file_special wherever the wire record has that
// field.
const orv_fm_conv_hooks_t orv_fm_file_create_special_conv[8] = {
    {},
    create_hooks<orv_fm_file_create_special_args_t, orv_fm_file_create_special_res_t, orv_fm_file_create_special_rpc_args_v1_t, orv_fm_file_create_special_rpc_res_v1_t>,
    create_hooks<orv_fm_file_create_special_args_t, orv_fm_file_create_special_res_t, orv_fm_file_create_special_rpc_args_v2_t, orv_fm_file_create_special_rpc_res_v2_t>,
    create_hooks<orv_fm_file_create_special_args_t, orv_fm_file_create_special_res_t, orv_fm_file_create_special_rpc_args_v3_t, orv_fm_file_create_special_rpc_res_v3_t>,
    create_hooks<orv_fm_file_create_special_args_t, orv_fm_file_create_special_res_t, orv_fm_file_create_special_rpc_args_v4_t, orv_fm_file_create_special_rpc_res_v4_t>,
    create_hooks<orv_fm_file_create_special_args_t, orv_fm_file_create_special_res_t, orv_fm_file_create_special_rpc_args_v5_t, orv_fm_file_create_special_rpc_res_v5_t>,
    create_hooks<orv_fm_file_create_special_args_t, orv_fm_file_create_special_res_t, orv_fm_file_create_special_rpc_args_v6_t, orv_fm_file_create_special_rpc_res_v6_t>,
    create_hooks<orv_fm_file_create_special_args_t, orv_fm_file_create_special_res_t, orv_fm_file_create_special_rpc_args_v7_t, orv_fm_file_create_special_rpc_res_v7_t>,
};

// From here on the rows list the four hooks in full. Positions decide meaning, and both free slots
// have the same type, so swapping them would compile and release the wrong record.
const orv_fm_conv_hooks_t orv_fm_file_delete_conv[5] = {
    {},
    {file_delete_args_to_rpc<orv_fm_file_delete_rpc_args_v1_t>, file_delete_rpc_to_res<orv_fm_file_delete_rpc_res_v1_t>,
     no_free<orv_fm_file_delete_rpc_args_v1_t>,
     no_free<orv_fm_file_delete_rpc_res_v1_t>},
    {file_delete_args_to_rpc<orv_fm_file_delete_rpc_args_v2_t>, file_delete_rpc_to_res<orv_fm_file_delete_rpc_res_v2_t>,
     no_free<orv_fm_file_delete_rpc_args_v2_t>,
     no_free<orv_fm_file_delete_rpc_res_v2_t>},
    {file_delete_args_to_rpc<orv_fm_file_delete_rpc_args_v3_t>, file_delete_rpc_to_res<orv_fm_file_delete_rpc_res_v3_t>,
     no_free<orv_fm_file_delete_rpc_args_v3_t>,
     no_free<orv_fm_file_delete_rpc_res_v3_t>},
    {file_delete_args_to_rpc<orv_fm_file_delete_rpc_args_v4_t>, file_delete_rpc_to_res<orv_fm_file_delete_rpc_res_v4_t>,
     no_free<orv_fm_file_delete_rpc_args_v4_t>,
     no_free<orv_fm_file_delete_rpc_res_v4_t>},
};

const orv_fm_conv_hooks_t orv_fm_dir_delete_conv[5] = {
    {},
    {dir_delete_args_to_rpc<orv_fm_dir_delete_rpc_args_v1_t>, dir_delete_rpc_to_res<orv_fm_dir_delete_rpc_res_v1_t>,
     no_free<orv_fm_dir_delete_rpc_args_v1_t>,
     no_free<orv_fm_dir_delete_rpc_res_v1_t>},
    {dir_delete_args_to_rpc<orv_fm_dir_delete_rpc_args_v2_t>, dir_delete_rpc_to_res<orv_fm_dir_delete_rpc_res_v2_t>,
     no_free<orv_fm_dir_delete_rpc_args_v2_t>,
     no_free<orv_fm_dir_delete_rpc_res_v2_t>},
    {dir_delete_args_to_rpc<orv_fm_dir_delete_rpc_args_v3_t>, dir_delete_rpc_to_res<orv_fm_dir_delete_rpc_res_v3_t>,
     no_free<orv_fm_dir_delete_rpc_args_v3_t>,
     no_free<orv_fm_dir_delete_rpc_res_v3_t>},
    {dir_delete_args_to_rpc<orv_fm_dir_delete_rpc_args_v4_t>, dir_delete_rpc_to_res<orv_fm_dir_delete_rpc_res_v4_t>,
     no_free<orv_fm_dir_delete_rpc_args_v4_t>,
     no_free<orv_fm_dir_delete_rpc_res_v4_t>},
};

const orv_fm_conv_hooks_t orv_fm_obj_link_conv[3] = {
    {},
    {obj_link_args_to_rpc<orv_fm_obj_link_rpc_args_v1_t>, obj_link_rpc_to_res<orv_fm_obj_link_rpc_res_v1_t>,
     no_free<orv_fm_obj_link_rpc_args_v1_t>,
     no_free<orv_fm_obj_link_rpc_res_v1_t>},
    {obj_link_args_to_rpc<orv_fm_obj_link_rpc_args_v2_t>, obj_link_rpc_to_res<orv_fm_obj_link_rpc_res_v2_t>,
     no_free<orv_fm_obj_link_rpc_args_v2_t>,
     no_free<orv_fm_obj_link_rpc_res_v2_t>},
};

// Only the reply side has a real free function, because the received attribute set may own memory.
// The request's set refers to lists inside the caller's args, so its slot must stay no_free.
const orv_fm_conv_hooks_t orv_fm_obj_setattr_conv[5] = {
    {},
    {obj_setattr_args_to_rpc<orv_fm_obj_setattr_rpc_args_v1_t>, obj_setattr_rpc_to_res<orv_fm_obj_setattr_rpc_res_v1_t>,
     no_free<orv_fm_obj_setattr_rpc_args_v1_t>,
     wire_res_free<orv_fm_obj_setattr_rpc_res_v1_t, orv_fm_obj_setattr_rpc_res_v1_t_free>},
    {obj_setattr_args_to_rpc<orv_fm_obj_setattr_rpc_args_v2_t>, obj_setattr_rpc_to_res<orv_fm_obj_setattr_rpc_res_v2_t>,
     no_free<orv_fm_obj_setattr_rpc_args_v2_t>,
     wire_res_free<orv_fm_obj_setattr_rpc_res_v2_t, orv_fm_obj_setattr_rpc_res_v2_t_free>},
    {obj_setattr_args_to_rpc<orv_fm_obj_setattr_rpc_args_v3_t>, obj_setattr_rpc_to_res<orv_fm_obj_setattr_rpc_res_v3_t>,
     no_free<orv_fm_obj_setattr_rpc_args_v3_t>,
     wire_res_free<orv_fm_obj_setattr_rpc_res_v3_t, orv_fm_obj_setattr_rpc_res_v3_t_free>},
    {obj_setattr_args_to_rpc<orv_fm_obj_setattr_rpc_args_v4_t>, obj_setattr_rpc_to_res<orv_fm_obj_setattr_rpc_res_v4_t>,
     no_free<orv_fm_obj_setattr_rpc_args_v4_t>,
     wire_res_free<orv_fm_obj_setattr_rpc_res_v4_t, orv_fm_obj_setattr_rpc_res_v4_t_free>},
};

// The reverse of setattr: the request owns an address array and is freed, while the reply is
// plain. The member pointer is spelled out for each version because every version is a distinct
// type.
const orv_fm_conv_hooks_t orv_fm_cancel_all_callbacks_conv[5] = {
    {},
    {cancel_all_callbacks_args_to_rpc<orv_fm_cancel_all_callbacks_rpc_args_v1_t>, cancel_all_callbacks_rpc_to_res<orv_fm_cancel_all_callbacks_rpc_res_v1_t>,
     addrs_args_free<orv_fm_cancel_all_callbacks_rpc_args_v1_t, &orv_fm_cancel_all_callbacks_rpc_args_v1_t::cb_addrs>,
     no_free<orv_fm_cancel_all_callbacks_rpc_res_v1_t>},
    {cancel_all_callbacks_args_to_rpc<orv_fm_cancel_all_callbacks_rpc_args_v2_t>, cancel_all_callbacks_rpc_to_res<orv_fm_cancel_all_callbacks_rpc_res_v2_t>,
     addrs_args_free<orv_fm_cancel_all_callbacks_rpc_args_v2_t, &orv_fm_cancel_all_callbacks_rpc_args_v2_t::cb_addrs>,
     no_free<orv_fm_cancel_all_callbacks_rpc_res_v2_t>},
    {cancel_all_callbacks_args_to_rpc<orv_fm_cancel_all_callbacks_rpc_args_v3_t>, cancel_all_callbacks_rpc_to_res<orv_fm_cancel_all_callbacks_rpc_res_v3_t>,
     addrs_args_free<orv_fm_cancel_all_callbacks_rpc_args_v3_t, &orv_fm_cancel_all_callbacks_rpc_args_v3_t::cb_addrs>,
     no_free<orv_fm_cancel_all_callbacks_rpc_res_v3_t>},
    {cancel_all_callbacks_args_to_rpc<orv_fm_cancel_all_callbacks_rpc_args_v4_t>, cancel_all_callbacks_rpc_to_res<orv_fm_cancel_all_callbacks_rpc_res_v4_t>,
     addrs_args_free<orv_fm_cancel_all_callbacks_rpc_args_v4_t, &orv_fm_cancel_all_callbacks_rpc_args_v4_t::cb_addrs>,
     no_free<orv_fm_cancel_all_callbacks_rpc_res_v4_t>},
};

const orv_fm_conv_hooks_t orv_fm_cancel_callback_conv[2] = {
    {},
    {cancel_callback_args_to_rpc<orv_fm_cancel_callback_rpc_args_v1_t>, cancel_callback_rpc_to_res<orv_fm_cancel_callback_rpc_res_v1_t>,
     no_free<orv_fm_cancel_callback_rpc_args_v1_t>,
     no_free<orv_fm_cancel_callback_rpc_res_v1_t>},
};

const orv_fm_conv_hooks_t orv_fm_cancel_callback_multi_conv[2] = {
    {},
    {cancel_callback_multi_args_to_rpc<orv_fm_cancel_callback_multi_rpc_args_v1_t>, cancel_callback_multi_rpc_to_res<orv_fm_cancel_callback_multi_rpc_res_v1_t>,
     no_free<orv_fm_cancel_callback_multi_rpc_args_v1_t>,
     no_free<orv_fm_cancel_callback_multi_rpc_res_v1_t>},
};

// Versions 1 to 5 share one pair of templates; the optional reply fields are settled when each row
// is instantiated, with no test of the version at run time.
const orv_fm_conv_hooks_t orv_fm_rename_conv[6] = {
    {},
    {rename_args_to_rpc<orv_fm_rename_rpc_args_v1_t>, rename_rpc_to_res<orv_fm_rename_rpc_res_v1_t>,
     no_free<orv_fm_rename_rpc_args_v1_t>,
     no_free<orv_fm_rename_rpc_res_v1_t>},
    {rename_args_to_rpc<orv_fm_rename_rpc_args_v2_t>, rename_rpc_to_res<orv_fm_rename_rpc_res_v2_t>,
     no_free<orv_fm_rename_rpc_args_v2_t>,
     no_free<orv_fm_rename_rpc_res_v2_t>},
    {rename_args_to_rpc<orv_fm_rename_rpc_args_v3_t>, rename_rpc_to_res<orv_fm_rename_rpc_res_v3_t>,
     no_free<orv_fm_rename_rpc_args_v3_t>,
     no_free<orv_fm_rename_rpc_res_v3_t>},
    {rename_args_to_rpc<orv_fm_rename_rpc_args_v4_t>, rename_rpc_to_res<orv_fm_rename_rpc_res_v4_t>,
     no_free<orv_fm_rename_rpc_args_v4_t>,
     no_free<orv_fm_rename_rpc_res_v4_t>},
    {rename_args_to_rpc<orv_fm_rename_rpc_args_v5_t>, rename_rpc_to_res<orv_fm_rename_rpc_res_v5_t>,
     no_free<orv_fm_rename_rpc_args_v5_t>,
     no_free<orv_fm_rename_rpc_res_v5_t>},
};

const orv_fm_conv_hooks_t orv_fm_renew_callback_conv[3] = {
    {},
    {renew_callback_args_to_rpc<orv_fm_renew_callback_rpc_args_v1_t>, renew_callback_rpc_to_res<orv_fm_renew_callback_rpc_res_v1_t>,
     no_free<orv_fm_renew_callback_rpc_args_v1_t>,
     no_free<orv_fm_renew_callback_rpc_res_v1_t>},
    {renew_callback_args_to_rpc<orv_fm_renew_callback_rpc_args_v2_t>, renew_callback_rpc_to_res<orv_fm_renew_callback_rpc_res_v2_t>,
     no_free<orv_fm_renew_callback_rpc_args_v2_t>,
     no_free<orv_fm_renew_callback_rpc_res_v2_t>},
};

const orv_fm_conv_hooks_t orv_fm_id_identity_translate_conv[2] = {
    {},
    {id_identity_translate_args_to_rpc<orv_fm_id_identity_translate_rpc_args_v1_t>, id_identity_translate_rpc_to_res<orv_fm_id_identity_translate_rpc_res_v1_t>,
     no_free<orv_fm_id_identity_translate_rpc_args_v1_t>,
     no_free<orv_fm_id_identity_translate_rpc_res_v1_t>},
};

const orv_fm_conv_hooks_t orv_fm_ogroup_info_get_conv[2] = {
    {},
    {ogroup_info_get_args_to_rpc<orv_fm_ogroup_info_get_rpc_args_v1_t>, ogroup_info_get_rpc_to_res<orv_fm_ogroup_info_get_rpc_res_v1_t>,
     no_free<orv_fm_ogroup_info_get_rpc_args_v1_t>,
     no_free<orv_fm_ogroup_info_get_rpc_res_v1_t>},
};

// Versions 1 to 7, all plain on both sides, so a lookup conversion allocates nothing.
const orv_fm_conv_hooks_t orv_fm_lookup_conv[8] = {
    {},
    {lookup_args_to_rpc<orv_fm_lookup_rpc_args_v1_t>, lookup_rpc_to_res<orv_fm_lookup_rpc_res_v1_t>,
     no_free<orv_fm_lookup_rpc_args_v1_t>,
     no_free<orv_fm_lookup_rpc_res_v1_t>},
    {lookup_args_to_rpc<orv_fm_lookup_rpc_args_v2_t>, lookup_rpc_to_res<orv_fm_lookup_rpc_res_v2_t>,
     no_free<orv_fm_lookup_rpc_args_v2_t>,
     no_free<orv_fm_lookup_rpc_res_v2_t>},
    {lookup_args_to_rpc<orv_fm_lookup_rpc_args_v3_t>, lookup_rpc_to_res<orv_fm_lookup_rpc_res_v3_t>,
     no_free<orv_fm_lookup_rpc_args_v3_t>,
     no_free<orv_fm_lookup_rpc_res_v3_t>},
    {lookup_args_to_rpc<orv_fm_lookup_rpc_args_v4_t>, lookup_rpc_to_res<orv_fm_lookup_rpc_res_v4_t>,
     no_free<orv_fm_lookup_rpc_args_v4_t>,
     no_free<orv_fm_lookup_rpc_res_v4_t>},
    {lookup_args_to_rpc<orv_fm_lookup_rpc_args_v5_t>, lookup_rpc_to_res<orv_fm_lookup_rpc_res_v5_t>,
     no_free<orv_fm_lookup_rpc_args_v5_t>,
     no_free<orv_fm_lookup_rpc_res_v5_t>},
    {lookup_args_to_rpc<orv_fm_lookup_rpc_args_v6_t>, lookup_rpc_to_res<orv_fm_lookup_rpc_res_v6_t>,
     no_free<orv_fm_lookup_rpc_args_v6_t>,
     no_free<orv_fm_lookup_rpc_res_v6_t>},
    {lookup_args_to_rpc<orv_fm_lookup_rpc_args_v7_t>, lookup_rpc_to_res<orv_fm_lookup_rpc_res_v7_t>,
     no_free<orv_fm_lookup_rpc_args_v7_t>,
     no_free<orv_fm_lookup_rpc_res_v7_t>},
};

const orv_fm_conv_hooks_t orv_fm_dir_check_conv[3] = {
    {},
    {dir_check_args_to_rpc<orv_fm_dir_check_rpc_args_v1_t>, dir_check_rpc_to_res<orv_fm_dir_check_rpc_res_v1_t>,
     no_free<orv_fm_dir_check_rpc_args_v1_t>,
     no_free<orv_fm_dir_check_rpc_res_v1_t>},
    {dir_check_args_to_rpc<orv_fm_dir_check_rpc_args_v2_t>, dir_check_rpc_to_res<orv_fm_dir_check_rpc_res_v2_t>,
     no_free<orv_fm_dir_check_rpc_args_v2_t>,
     no_free<orv_fm_dir_check_rpc_res_v2_t>},
};

const orv_fm_conv_hooks_t orv_fm_obj_update_map_hint_conv[2] = {
    {},
    {obj_update_map_hint_args_to_rpc<orv_fm_obj_update_map_hint_rpc_args_v1_t>, obj_update_map_hint_rpc_to_res<orv_fm_obj_update_map_hint_rpc_res_v1_t>,
     no_free<orv_fm_obj_update_map_hint_rpc_args_v1_t>,
     no_free<orv_fm_obj_update_map_hint_rpc_res_v1_t>},
};

const orv_fm_conv_hooks_t orv_fm_dir_update_ent_map_hint_conv[2] = {
    {},
    {dir_update_ent_map_hint_args_to_rpc<orv_fm_dir_update_ent_map_hint_rpc_args_v1_t>, dir_update_ent_map_hint_rpc_to_res<orv_fm_dir_update_ent_map_hint_rpc_res_v1_t>,
     no_free<orv_fm_dir_update_ent_map_hint_rpc_args_v1_t>,
     no_free<orv_fm_dir_update_ent_map_hint_rpc_res_v1_t>},
};

const orv_fm_conv_hooks_t orv_fm_dir_compact_conv[2] = {
    {},
    {dir_compact_args_to_rpc<orv_fm_dir_compact_rpc_args_v1_t>, dir_compact_rpc_to_res<orv_fm_dir_compact_rpc_res_v1_t>,
     no_free<orv_fm_dir_compact_rpc_args_v1_t>,
     no_free<orv_fm_dir_compact_rpc_res_v1_t>},
};

// Both versions free net_addrs after use. The rows look alike even if the versions use different
// address formats, as the overload is picked from the member's type.
const orv_fm_conv_hooks_t orv_fm_obj_report_parity_conv[3] = {
    {},
    {obj_report_parity_args_to_rpc<orv_fm_obj_report_parity_rpc_args_v1_t>, obj_report_parity_rpc_to_res<orv_fm_obj_report_parity_rpc_res_v1_t>,
     addrs_args_free<orv_fm_obj_report_parity_rpc_args_v1_t, &orv_fm_obj_report_parity_rpc_args_v1_t::net_addrs>,
     no_free<orv_fm_obj_report_parity_rpc_res_v1_t>},
    {obj_report_parity_args_to_rpc<orv_fm_obj_report_parity_rpc_args_v2_t>, obj_report_parity_rpc_to_res<orv_fm_obj_report_parity_rpc_res_v2_t>,
     addrs_args_free<orv_fm_obj_report_parity_rpc_args_v2_t, &orv_fm_obj_report_parity_rpc_args_v2_t::net_addrs>,
     no_free<orv_fm_obj_report_parity_rpc_res_v2_t>},
};

const orv_fm_conv_hooks_t orv_fm_obj_report_io_error_conv[2] = {
    {},
    {obj_report_io_error_args_to_rpc<orv_fm_obj_report_io_error_rpc_args_v1_t>, obj_report_io_error_rpc_to_res<orv_fm_obj_report_io_error_rpc_res_v1_t>,
     no_free<orv_fm_obj_report_io_error_rpc_args_v1_t>,
     no_free<orv_fm_obj_report_io_error_rpc_res_v1_t>},
};

// The wire reply's array is released through this row after userquota_get_rpc_to_res has made its
// own copy, so the two frees never touch the same block.
const orv_fm_conv_hooks_t orv_fm_userquota_get_conv[2] = {
    {},
    {userquota_get_args_to_rpc<orv_fm_userquota_get_rpc_args_v1_t>, userquota_get_rpc_to_res<orv_fm_userquota_get_rpc_res_v1_t>,
     no_free<orv_fm_userquota_get_rpc_args_v1_t>,
     wire_res_free<orv_fm_userquota_get_rpc_res_v1_t, orv_fm_userquota_get_rpc_res_v1_t_free>},
};

// For results that userquota_get_rpc_to_res has filled. The array is empty after a failed
// conversion, and it is cleared here after release, so no freed pointer stays behind.
orv_status_t orv_fm_userquota_get_res_free(orv_fm_userquota_get_res_t *res)
{
    orv_sm_userquota_info_a_free(&res->quota_infos);
    memset(&res->quota_infos, 0, sizeof(res->quota_infos));
    return ORV_OK;
}

// One version. The request is plain, while the reply owns the received entries and needs the typed
// free.
const orv_fm_conv_hooks_t orv_fm_readdir_conv[2] = {
    {},
    {readdir_args_to_rpc<orv_fm_readdir_rpc_args_v1_t>, readdir_rpc_to_res<orv_fm_readdir_rpc_res_v1_t>,
     no_free<orv_fm_readdir_rpc_args_v1_t>,
     wire_res_free<orv_fm_readdir_rpc_res_v1_t, orv_fm_readdir_rpc_res_v1_t_free>},
};

// Releases the duplicated entries and empties the array, so that the result record can be filled
// again by another call without leaking or reusing the old block.
orv_status_t orv_fm_readdir_res_free(orv_fm_readdir_res_t *res)
{
    orv_fm_readdir_ent_a_free(&res->entries);
    memset(&res->entries, 0, sizeof(res->entries));
    return ORV_OK;
}
