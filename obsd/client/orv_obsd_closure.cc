/*
 * The request functions (see orv_obsd_closure.h). Every command runs the
 * one skeleton of run(): reset, block length, target, list sizes, the
 * attribute-request check, the security header, response size, buffers,
 * the caller's lists copied and cut, parameter data, header and block,
 * signature, padding, immediate data, transfer lengths, the transport
 * call. Each command only says, in its plan, what it sends and expects.
 */
#include "obsd/client/orv_obsd_closure.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "obsd/client/orv_obsd_op_info.h"
#include "obsd/client/orv_obsd_opstats.h"
#include "obsd/client/orv_obsd_trace.h"
#include "obsd/common/orv_obsd_attr_list.h"
#include "obsd/common/orv_obsd_ext_set.h"
#include "obsd/common/orv_obsd_res.h"
#include "obsd/common/orv_obsd_security.h"
#include "storage/sm/common/orv_sm_attr_ops.h"

namespace {

// Sizes are added up in 64 bits and held against this bound before they are cast to the 32-bit
// lengths in the command record, so an oversized request fails instead of wrapping.
constexpr orv_uint64_t MAX_TRANSFER = 0xFFFFFFFFull;
constexpr orv_uint32_t SIGN_SEED_OFFSET = 4; /* the key bytes of the key holder */

/* How the parameter data goes: all as immediate data below the session's
 * limit (common: block counted; multi: the same test the other way
 * round), the whole data-out list as immediate data (list rules), or all
 * as data-out. */
enum class imm_rule { common, multi, list_with_block, list_without_block, none };
/* How edtl and bdtl are set (see set_lengths). */
enum class len_rule { common, data, read, wrx };
/* What the parameter data holds, in order. */
enum class params { lists, filter_then_get, groups_then_set };

// Filled by one request function and then only read by run(). It lives on that function's stack
// and borrows its pointers, so whatever must outlast run() is copied into the command record. The
// defaults describe a command for group 0 with no lists, no caller data and an empty response.
struct plan_t {
    orv_obsd_object_group_id_t grp = 0;
    orv_obsd_object_id_t obj = 0;
    // With set_grp left true, a plan that names no group writes group 0 into the record's target.
    // False keeps whatever group the record already holds. The object id works the other way round
    // and is kept unless set_obj is raised.
    bool set_grp = true, set_obj = false;
    const orv_sm_attr_spec_t *get = nullptr;
    const orv_sm_attr_set_t *set = nullptr;
    // These say whether the list is sized and sent, apart from the pointers: LIST keeps get filled
    // in but clears has_get when the list asks nothing.
    bool has_get = false, has_set = false;
    orv_sm_attr_set_t *ret = nullptr;
    params layout = params::lists;
    const orv_sm_ext_attr_set_t *filter = nullptr;
    const orv_obsd_group_id_a *groups = nullptr;
    bool group_len_has_count = false; /* group_list_length counts the count word */
    /* The caller's data out, and READ's and WRX's receive list. */
    bool moves_data = false;
    // For READ, which sends no caller data but whose length is still cast to 32 bits in
    // set_lengths().
    bool bounds_length = false; /* length must fit 32 bits */
    const orv_sg_entry_t *data = nullptr;
    orv_uint64_t length = 0;
    // A non-null list also makes run() build the three-part receive chain and demand a response of
    // at least 4 bytes.
    orv_sg_entry_t *data_in = nullptr;
    /* Response: returned attributes + fixed (with resid_extra or the
     * caller's buffer), or resp_bytes as given (res_ok: or the caller's
     * buffer). */
    bool retattr = false;
    orv_uint32_t fixed = 0;
    orv_uint64_t resp_bytes = 0;
    bool res_ok = true;
    imm_rule imm = imm_rule::none;
    len_rule lengths = len_rule::common;
    /* WRITE: nothing to set or ask sends no lists. */
    bool drop_empty_lists = false;
};

// The cast is unchecked: R has to be the result type of the command in hand. A null result stays
// null, so callers that read through it test it first.
template <typename R> R *res_of(orv_obsd_command_t *w) { return static_cast<R *>(w->res); }
/* The result's set for returned attributes (none without a result). */
template <typename R> orv_sm_attr_set_t *ret_of(orv_obsd_command_t *w)
{
    return w->res != nullptr ? res_of<R>(w)->attributes : nullptr;
}

// A missing spec counts as one that asks nothing.
orv_status_t spec_empty(const orv_sm_attr_spec_t *spec, orv_bool_t *empty)
{
    *empty = ORV_TRUE;
    return spec == nullptr ? ORV_OK : orv_sm_attr_spec_is_empty(spec, empty);
}

// A missing set counts as unmodified.
orv_status_t set_modified(const orv_sm_attr_set_t *set, orv_bool_t *modified)
{
    *modified = ORV_FALSE;
    return set == nullptr ? ORV_OK : orv_sm_attr_set_is_modified(set, modified);
}

/* The response's size into data_in_len (the caller's buffer when given). */
orv_status_t size_response(orv_obsd_command_t *w, const plan_t &p)
{
    if (p.retattr) {
        orv_uint32_t r = 0;
        orv_status_t st = orv_sm_attr_spec_t_get_size_for_retattr(p.get, &r);
        if (st != ORV_OK)
            return st;
        // The cast on the first operand carries the whole sum in 64 bits. With r = 100, fixed = 12
        // and resid_extra = 8, the bound is tested against 120, while the call below is handed
        // 112.
        if ((orv_uint64_t)r + p.fixed + w->resid_extra > MAX_TRANSFER)
            return ORV_E_INVAL;
        return orv_obsd_internal_calls_setup_retattr(w, r + p.fixed);
    }
    // The caller's buffer wins over resp_bytes, which is then ignored. A plan with res_ok false
    // skips this and keeps its own size.
    if (p.res_ok && w->res_buffer != nullptr)
        return orv_obsd_internal_calls_setup_retattr(w, 0);
    if (p.resp_bytes > MAX_TRANSFER)
        return ORV_E_INVAL;
    // Overwrites the resid_extra that run() put into data_in_len at the start, which is why the
    // plans that want those bytes add them to resp_bytes themselves.
    w->data_in_len = (orv_uint32_t)p.resp_bytes;
    return ORV_OK;
}

/* The parameter data into param_buf; lengths were sized before. */
orv_status_t write_params(orv_obsd_command_t *w, const plan_t &p, orv_uint32_t first_len)
{
    orv_uint8_t *at = w->param_buf;
    // Zeroed first, so a byte that the marshalling leaves untouched goes out as zero.
    memset(at, 0, w->param_buf_size);
    orv_status_t st = ORV_OK;
    orv_uint32_t written = 0;
    orv_uint8_t *end = nullptr;
    switch (p.layout) {
    case params::lists:
        // The lengths in the block decide here, not the pointers in the plan: run() may have set
        // both to 0 for a WRITE whose lists are idle, and then nothing may be written. The get
        // list starts right behind the set list, so a set list of 60 bytes puts it at offset 60.
        if (w->cdb.set_attr_list_length != 0)
            st = orv_sm_attr_set_ips_t_marshall(p.set, at, &written);
        if (st == ORV_OK && w->cdb.get_attr_list_length != 0)
            st = orv_sm_attr_spec_ips_t_marshall(p.get, at + w->cdb.set_attr_list_length, &end);
        return st;
    case params::filter_then_get:
        // Without a filter first_len is 0, and the get list then starts at the front of the
        // buffer.
        if (first_len != 0)
            st = orv_sm_ext_attr_set_ips_t_marshall(p.filter, at, ORV_FALSE, &end);
        /* A get list that asks nothing is not sent: no room was made for it. */
        if (st == ORV_OK && w->cdb.get_attr_list_length != 0)
            st = orv_sm_attr_spec_ips_t_marshall(p.get, at + first_len, &end);
        return st;
    case params::groups_then_set:
        orv_obsd_group_ips_a_marshall(p.groups, at);
        // CLONE_MULTI has no set list, so its length is 0 and the group list stands alone.
        if (w->cdb.set_attr_list_length != 0)
            st = orv_sm_attr_set_ips_t_marshall(p.set, at + first_len, &written);
        return st;
    }
    return ORV_E_INVAL;
}

/* Signs header, fixed part and capability into the digest, timed: the
 * capability key (the key holder's bytes 4 to 23) prepared for cipher
 * suite 1025, as the block format and the devices have it. */
orv_status_t sign(orv_obsd_command_t *w, orv_uint8_t *capability_otw, orv_uint8_t *digest_otw)
{
    // run() must have filled the security header and marshalled the header and fixed part into
    // cdb_otw before this is called.
    ORV_ASSERT(w->key != nullptr && w->cap_otw != nullptr && capability_otw != nullptr);
    ORV_ASSERT(w->cdb.sec_header.digest_length == ORV_OBSD_DIGEST_LEN);
    orv_opstat_t *slot = &orv_obsd_opstats.ops[ORV_OBSD_OPSTAT_SIGN];
    orv_obsd_opstat_begin(&w->ips_timer, slot);
    // The capability has to be in place before the digest is taken, since the digest runs over
    // header, fixed part and capability as one stretch of cdb_otw. That stretch ends where
    // digest_otw begins, so neither the digest nor the padding is covered.
    memcpy(capability_otw, w->cap_otw, (size_t)w->cap_otw_length);
    orv_status_t st = orv_obsd_cdb_digest(w->key + SIGN_SEED_OFFSET, w->cdb_otw,
                                        w->fixed_command_length + (orv_uint32_t)w->cap_otw_length +
                                            ORV_OBSD_CDB_HEADER_LEN,
                                        digest_otw);
    // No return stands between begin and end, so a failed digest is timed and counted with its
    // status as well.
    orv_obsd_opstat_end(&w->ips_timer, slot, st);
    return st;
}

/* The data-out list: the cut caller data, then the parameter data. */
orv_sg_entry_t *data_out_list(orv_obsd_command_t *w, orv_sg_entry_t *head, orv_sg_entry_t *last)
{
    // Without parameter data the caller's list goes as it is, and the result is null when there is
    // neither.
    if (w->param_len == 0)
        return head;
    // The tail entry sits in the command record, not on the stack, because the list is still
    // needed after run() has handed it on.
    orv_sg_entry_t *tail = &w->local_sge[ORV_OBSD_SGE_ATTR_TAIL];
    *tail = orv_sg_entry_t{w->param_buf, w->param_len, nullptr};
    if (head == nullptr)
        return tail;
    // last must be the final entry of head. Both come from the trimmed copy, so the caller's own
    // list is not relinked.
    last->next = tail;
    return head;
}

// Decides only where the outgoing bytes go. imm_len is 0 on entry, so a parameter block that does
// not fit simply keeps it at 0 and run() sends it as data-out.
void choose_immediate(orv_obsd_command_t *w, const plan_t &p, orv_sg_entry_t *list)
{
    orv_uint64_t cdb = w->cdb_length, param = w->param_len, len = p.length;
    switch (p.imm) {
    case imm_rule::common:
        // Strictly below the limit: with a block of 200 bytes and max_imm 256, 55 bytes of
        // parameter data go as immediate data and 56 do not.
        if (cdb + param < w->max_imm)
            w->imm_len = w->param_len;
        break;
    case imm_rule::multi:
        // The first test guards the unsigned subtraction: a block of 300 bytes against a limit of
        // 256 would otherwise wrap to a huge allowance. The cut-off is the same as in the common
        // rule.
        if (w->max_imm > cdb && param < w->max_imm - cdb)
            w->imm_len = w->param_len;
        break;
    case imm_rule::list_with_block:
    case imm_rule::list_without_block: {
        // Here the limit itself still fits, unlike in the two rules above. With a block of 200,
        // parameters of 56 and data of 1000 bytes, need is 1256 when the block counts and 1056
        // when it does not.
        orv_uint64_t need = param + len + (p.imm == imm_rule::list_with_block ? cdb : 0);
        // The list is never split: it goes whole to one side or the other. A null list ends in
        // data_out_sge, which just leaves that empty.
        if (list != nullptr && need <= w->max_imm)
            w->imm_sge = list;
        else
            w->data_out_sge = list;
        break;
    }
    case imm_rule::none:
        break;
    }
}

void set_lengths(orv_obsd_command_t *w, const plan_t &p)
{
    // The cast loses nothing: run() has bounded length for plans that move or receive data, and
    // the others leave it 0. data_in_len must be final by now.
    orv_uint32_t resp = w->data_in_len, len = (orv_uint32_t)p.length;
    switch (p.lengths) {
    case len_rule::common:
        // Outgoing bytes take edtl and push the response to bdtl. Parameters of 40 and a response
        // of 112 give 40 and 112; without parameters the response moves up, giving 112 and 0.
        if (w->param_len != 0) {
            w->edtl = w->param_len;
            w->bdtl = resp;
        } else {
            w->edtl = resp;
            w->bdtl = 0;
        }
        break;
    case len_rule::data:
        // The sum cannot wrap, because run() refused caller data and parameters that together pass
        // 32 bits.
        if (len + w->param_len != 0) {
            w->edtl = len + w->param_len;
            w->bdtl = resp;
        } else {
            w->edtl = resp;
            w->bdtl = 0;
        }
        break;
    case len_rule::read:
        // No swap here: edtl stays 0 when there are no lists. A get list of 40, a read of 4096 and
        // a response of 104 give edtl 40 and bdtl 4200.
        w->edtl = w->param_len;
        w->bdtl = len + resp;
        break;
    case len_rule::wrx:
        // The length counts once in each direction, as the same number of bytes is sent and
        // received.
        w->edtl = len + w->param_len;
        w->bdtl = len + resp;
        break;
    }
}

void trace_sent(const orv_obsd_command_t *w)
{
    orv_uint64_t dev = w->obj_id.dev_id;
    if (orv_obsd_trace_on(ORV_OBSD_TRACE_BIT_CAP))
        _orv_obsd_trace_cap_core(dev, w->sid, w->cap_otw, (orv_uint32_t)w->cap_otw_length);
    if (orv_obsd_trace_on(ORV_OBSD_TRACE_BIT_CDB))
        _orv_obsd_trace_cdb_core(dev, w->sid, w->cdb_otw, w->cdb_length);
    // Either bit turns this on, and the 256 one is also passed along as a flag. Only the parameter
    // data is traced, not the caller's data.
    if (w->param_len != 0 && orv_obsd_trace_on(ORV_OBSD_TRACE_BIT_DATA_OUT | ORV_OBSD_TRACE_BIT_DATA_OUT_256))
        _orv_obsd_trace_data_core(dev, w->sid, w->param_buf, w->param_len,
                                  orv_obsd_trace_on(ORV_OBSD_TRACE_BIT_DATA_OUT_256), ORV_FALSE);
}

/* The skeleton every command runs. */
orv_status_t run(orv_obsd_command_t *w, const plan_t &p)
{
    // A record may have carried an earlier command, so what the steps below build on is put back
    // to a known state first.
    w->ucb_p = nullptr;
    w->param_len = w->imm_len = 0;
    w->data_in_len = w->resid_extra;
    w->max_imm = 0;
    w->cdb.sec_header = orv_obsd_sec_header_t{};
    w->itt = 0;
    w->cdb_length = w->pad_length = 0;
    // The head entry is only pointed at here. Its contents follow near the end, once the response
    // buffer exists.
    if (p.data_in != nullptr)
        w->resp_sge = &w->local_sge[ORV_OBSD_SGE_RESP_HEAD];
    // Comes after the resets, so that nothing it puts into the record is wiped again.
    orv_obsd_internal_setup_req(w);

    if (p.set_grp)
        w->obj_id.grp_id = p.grp;
    if (p.set_obj)
        w->obj_id.obj_id = p.obj;
    // Kept in the record because the plan is gone once the request function returns.
    w->get_attributes = p.get;
    w->ret_attributes = p.ret;

    orv_uint32_t set_len = 0, get_len = 0, first_len = 0;
    orv_status_t st;
    if (p.has_set && (st = orv_sm_attr_set_t_get_size_to_ips(p.set, &set_len)) != ORV_OK)
        return st;
    if (p.has_get && (st = orv_sm_attr_spec_t_get_size_to_ips(p.get, &get_len)) != ORV_OK)
        return st;
    orv_bool_t empty = ORV_TRUE;
    if ((st = spec_empty(p.get, &empty)) != ORV_OK)
        return st;
    // Attributes that are asked for need a set to land in, so this is refused before anything is
    // allocated or sent.
    if (!empty && p.ret == nullptr)
        return ORV_OBSD_E_NO_RESULT_SET;
    if (p.drop_empty_lists) {
        orv_bool_t modified = ORV_FALSE;
        if ((st = set_modified(p.set, &modified)) != ORV_OK)
            return st;
        // Both lists go or neither does: with something to set but nothing to ask, the get list is
        // still sent at its own size.
        if (!modified && empty)
            set_len = get_len = 0;
    }
    // Must precede the narrowing of length to 32 bits in set_lengths().
    if ((p.moves_data || p.bounds_length) && p.length > MAX_TRANSFER)
        return ORV_E_INVAL;
    /* The caller's lists must hold what the block announces. */
    if ((p.moves_data && p.length != 0 && (p.data == nullptr || orv_sg_measure_buffer(p.data) < p.length)) ||
        (p.data_in != nullptr && orv_sg_measure_buffer(p.data_in) < p.length))
        return ORV_E_INVAL;

    if (p.layout == params::filter_then_get && p.filter != nullptr &&
        (st = orv_sm_ext_attr_set_t_get_size_to_ips(p.filter, ORV_TRUE, &first_len)) != ORV_OK)
        return st;
    // This size includes the 4-byte count word at the front of the group list.
    if (p.layout == params::groups_then_set)
        first_len = orv_obsd_group_ips_a_get_size_to_ips(p.groups);
    w->cdb.set_attr_list_length = set_len;
    w->cdb.get_attr_list_length = get_len;
    w->cdb.filter_length = p.layout == params::filter_then_get ? first_len : 0;
    // A group list of 20 bytes is announced as 20 when the count word counts and as 16 when it
    // does not. All 20 bytes are sent either way, and the set list is placed behind the full
    // first_len.
    w->cdb.group_list_length = p.layout != params::groups_then_set ? 0
                               : p.group_len_has_count     ? first_len
                                                           : first_len - 4;
    w->cdb.fixed_command_length = w->fixed_command_length;
    /* The caller's record keeps the lengths its block carries. */
    switch (w->cdb.action_code) {
    case ORV_OBSD_LIST:
        w->cdb.args.list.filter_length = w->cdb.filter_length;
        break;
    case ORV_OBSD_CREATE_MULTI:
        w->cdb.args.create_multi.group_list_length = w->cdb.group_list_length;
        break;
    case ORV_OBSD_SETATTR_MULTI:
        w->cdb.args.setattr_multi.group_list_length = w->cdb.group_list_length;
        break;
    case ORV_OBSD_CLONE_MULTI:
        w->cdb.args.clone_multi.group_list_length = w->cdb.group_list_length;
        break;
    default:
        break;
    }

    orv_uint64_t nonce = 0;
    // Success also leaves w->status at ORV_OK, which the list copies and write_params() below test
    // before they go on.
    w->status = orv_obsd_security_generate_nonce(nullptr, &nonce);
    if (w->status != ORV_OK)
        return orv_obsd_internal_ips_call(w);
    w->cdb.sec_header = orv_obsd_sec_header_t{nonce, (orv_uint32_t)w->cap_otw_length, ORV_OBSD_DIGEST_LEN};

    orv_uint64_t param = p.layout == params::lists ? (orv_uint64_t)set_len + get_len
                         : p.layout == params::filter_then_get ? (orv_uint64_t)first_len + get_len
                                                               : (orv_uint64_t)first_len + set_len;
    // Caller data and parameters share one outgoing length, so their sum is bounded here and not
    // just each part.
    if (param + (p.moves_data ? p.length : 0) > MAX_TRANSFER)
        return ORV_E_INVAL;
    w->param_len = (orv_uint32_t)param;
    if ((st = size_response(w, p)) != ORV_OK)
        return st;
    // The receive chain splits the first 4 bytes off the response. Exactly 4 is allowed and leaves
    // an empty rest.
    if (p.data_in != nullptr && w->data_in_len < 4)
        return ORV_E_BUF_TOO_SMALL;

    // From here on no failure returns directly: the status is stored in the record and goes
    // through orv_obsd_internal_ips_call(). A new step below has to leave the same way. The
    // argument errors above return at once, before buffers are taken.
    if (orv_obsd_mem_get(w) != ORV_OK) {
        w->status = ORV_E_NOMEM;
        return orv_obsd_internal_ips_call(w);
    }
    w->data_out = orv_ips_buffer_t{};
    w->max_imm = orv_obsd_ips_max_imm_data(w->sid, (w->flags & ORV_OBSD_F_LARGE_IMM) != 0);
    // The parts lie back to back behind the header. With a fixed part of 100 bytes and a
    // capability of 80, the capability starts 100 bytes after the header, the digest 180 after it,
    // and the padding follows the digest.
    orv_uint8_t *fixed_cdb_otw = w->cdb_otw + ORV_OBSD_CDB_HEADER_LEN;
    orv_uint8_t *capability_otw = fixed_cdb_otw + w->fixed_command_length;
    orv_uint8_t *digest_otw = capability_otw + w->cap_otw_length;
    orv_uint8_t *pad_otw = digest_otw + ORV_OBSD_DIGEST_LEN;
    ORV_ASSERT(fixed_cdb_otw != capability_otw && capability_otw != digest_otw);

    orv_sg_entry_t *out_head = nullptr, *out_last = nullptr, *in_last = nullptr;
    // The lists are copied because entries get linked onto their ends further down, which must not
    // show in the caller's lists. The last entry is handed back for that link.
    if (p.moves_data && p.data != nullptr)
        w->status = orv_obsd_dup_and_trim_sge(p.data, p.length, w, &out_head, &out_last);
    if (w->status == ORV_OK && p.data_in != nullptr) {
        // The copy is stored in the record straight away, so it is not lost if a later step fails.
        w->status = orv_obsd_dup_and_trim_sge(p.data_in, p.length, w, &w->data_in_sge, &in_last);
        if (w->status == ORV_OK && in_last == nullptr)
            w->status = ORV_E_INVAL; /* nothing to receive the data into */
    }
    if (p.moves_data)
        w->data_out_sge = out_head; /* released with the record from here on */
    if (w->status == ORV_OK && w->param_len != 0)
        w->status = write_params(w, p, first_len);
    if (w->status != ORV_OK)
        return orv_obsd_internal_ips_call(w);

    // Header and fixed part are marshalled before signing because the digest covers them. A field
    // of w->cdb changed after this point would not reach the block.
    orv_obsd_cdb_header_t_marshall_bytes(w->cdb.cdb_header.bytes, w->cdb_otw);
    orv_obsd_op_info_get(w->cdb.action_code)->cdb_marshall(&w->cdb, fixed_cdb_otw);
    if ((w->status = sign(w, capability_otw, digest_otw)) != ORV_OK)
        return orv_obsd_internal_ips_call(w);
    memset(pad_otw, 0, w->pad_length);

    if (p.moves_data) {
        // choose_immediate() files the list under imm_sge or data_out_sge. Without this reset an
        // immediate list would stand in both.
        w->data_out_sge = nullptr;
        choose_immediate(w, p, data_out_list(w, out_head, out_last));
    } else {
        // Plans without caller data use only the rules that set imm_len, so there is no list to
        // pass.
        choose_immediate(w, p, nullptr);
        if (w->imm_len == 0) {
            w->imm_buf = nullptr;
            if (w->param_len != 0)
                w->data_out = orv_ips_buffer_t{w->param_buf, w->param_len};
        } else {
            // The descriptor is part of the record, so imm_buf stays valid after run() returns.
            w->imm_desc = orv_ips_buffer_t{w->param_buf, w->imm_len};
            w->imm_buf = &w->imm_desc;
            if (w->param_len != w->imm_len)
                w->data_out = orv_ips_buffer_t{w->param_buf + w->imm_len, w->param_len - w->imm_len};
        }
    }
    if (p.data_in != nullptr) {
        // The caller's data sits in the middle of the response: 4 bytes into the response buffer,
        // the data into the caller's list, the remainder back into the buffer. For a response of
        // 24 and a length of 4096 the chain is 4, 4096 and 20 bytes, together the 4120 that bdtl
        // announces.
        orv_uint8_t *rsp = static_cast<orv_uint8_t *>(w->data_in.ptr);
        orv_sg_entry_t *rest = &w->local_sge[ORV_OBSD_SGE_RESP_REST];
        *rest = orv_sg_entry_t{rsp + 4, w->data_in_len - 4, nullptr};
        // in_last is not null here: a copy without entries was turned into an error above.
        in_last->next = rest;
        w->local_sge[ORV_OBSD_SGE_RESP_HEAD] = orv_sg_entry_t{rsp, 4, w->data_in_sge};
    }
    w->cdb_buf = orv_ips_buffer_t{w->cdb_otw, w->cdb_length};
    trace_sent(w);
    // Reads param_len and data_in_len, so it has to follow the steps that settle both.
    set_lengths(w, p);
    w->status = ORV_OK;
    return orv_obsd_internal_ips_call(w);
}

/* Attribute lists: a set list (when set is given a list) and a get list. */
void with_lists(plan_t &p, const orv_sm_attr_spec_t *get, const orv_sm_attr_set_t *set, bool has_set,
                orv_sm_attr_set_t *ret)
{
    p.get = get;
    p.set = set;
    p.has_get = true;
    // Tells a command that has no set list at all, such as GETATTR or READ, from one whose set
    // list belongs to the block.
    p.has_set = has_set;
    p.ret = ret;
}

/* Returned attributes plus fixed bytes, the common immediate rule. */
void retattr_response(plan_t &p, orv_uint32_t fixed)
{
    p.retattr = true;
    p.fixed = fixed;
    p.imm = imm_rule::common;
}

/* A command of attribute lists alone, its response the returned
 * attributes and fixed bytes; obj (when given) names the object too. */
orv_status_t lists_command(orv_obsd_command_t *w, orv_uint32_t grp, const orv_obsd_obj_id_t *obj,
                           const orv_sm_attr_spec_t *get, const orv_sm_attr_set_t *set, bool has_set,
                           orv_sm_attr_set_t *ret, orv_uint32_t fixed)
{
    plan_t p;
    p.grp = grp;
    // Only the object id is taken from obj; the group comes from grp. Without obj the record's
    // object id stays as it was.
    if (obj != nullptr) {
        p.obj = obj->obj_id;
        p.set_obj = true;
    }
    with_lists(p, get, set, has_set, ret);
    retattr_response(p, fixed);
    return run(w, p);
}

/* A command with neither parameter data nor caller data. */
orv_status_t plain(orv_obsd_command_t *w, orv_uint32_t grp, bool set_grp, orv_uint64_t resp_bytes, bool res_ok)
{
    // With no parameter data the response lands in edtl and bdtl is 0.
    plan_t p;
    p.grp = grp;
    p.set_grp = set_grp;
    p.resp_bytes = resp_bytes;
    p.res_ok = res_ok;
    return run(w, p);
}

/* CREATE, WRITE, XOR_WRITE and APPEND: the caller's data, then the lists. */
plan_t data_plan(orv_uint32_t grp, const orv_sm_attr_spec_t *get, const orv_sm_attr_set_t *set,
                 const orv_sg_entry_t *data, orv_uint64_t length, orv_sm_attr_set_t *ret, imm_rule imm)
{
    plan_t p;
    p.grp = grp;
    with_lists(p, get, set, true, ret);
    p.moves_data = true;
    p.data = data;
    p.length = length;
    p.retattr = true;
    // The default for WRITE, XOR_WRITE and APPEND. CREATE and WRX replace it after the call.
    p.fixed = 12;
    p.imm = imm;
    p.lengths = len_rule::data;
    return p;
}

} // namespace

orv_status_t orv_obsd_reinitialize_closure(orv_obsd_command_t *w)
{
    const orv_obsd_reinitialize_t &a = w->cdb.args.reinitialize;
    plan_t p;
    p.set = a.set_attributes;
    p.has_set = true;
    // Has to be named, as size_response() would otherwise replace the extra bytes with 0.
    p.resp_bytes = w->resid_extra;
    p.imm = imm_rule::common;
    return run(w, p);
}

orv_status_t orv_obsd_create_group_closure(orv_obsd_command_t *w)
{
    const orv_obsd_create_group_t &a = w->cdb.args.create_group;
    return lists_command(w, 0, nullptr, a.get_attributes, a.set_attributes, true,
                         ret_of<orv_obsd_create_group_res_t>(w), 12);
}

orv_status_t orv_obsd_create_closure(orv_obsd_command_t *w)
{
    const orv_obsd_create_t &a = w->cdb.args.create;
    plan_t p = data_plan(a.obj_id.grp_id, a.get_attributes, a.set_attributes, a.data_buffer, a.length,
                         ret_of<orv_obsd_create_res_t>(w), imm_rule::list_with_block);
    p.fixed = 20;
    return run(w, p);
}

orv_status_t orv_obsd_remove_group_closure(orv_obsd_command_t *w)
{
    return plain(w, w->cdb.args.remove_group.group, true, w->resid_extra, true);
}

orv_status_t orv_obsd_clone_group_closure(orv_obsd_command_t *w)
{
    const orv_obsd_clone_group_t &a = w->cdb.args.clone_group;
    return lists_command(w, a.group, nullptr, a.get_attributes, a.set_attributes, true,
                         ret_of<orv_obsd_clone_group_res_t>(w), 4);
}

orv_status_t orv_obsd_setattr_closure(orv_obsd_command_t *w)
{
    const orv_obsd_setattr_t &a = w->cdb.args.setattr;
    return lists_command(w, a.obj_id.grp_id, nullptr, a.get_attributes, a.set_attributes, true,
                         ret_of<orv_obsd_setattr_res_t>(w), 8);
}

orv_status_t orv_obsd_getattr_closure(orv_obsd_command_t *w)
{
    const orv_obsd_getattr_t &a = w->cdb.args.getattr;
    return lists_command(w, a.obj_id.grp_id, nullptr, a.get_attributes, nullptr, false,
                         ret_of<orv_obsd_getattr_res_t>(w), 4);
}

orv_status_t orv_obsd_list_closure(orv_obsd_command_t *w)
{
    const orv_obsd_list_t &a = w->cdb.args.list;
    orv_obsd_list_res_t *r = res_of<orv_obsd_list_res_t>(w);
    // Tested up front because attr_sets is read from the result while the plan is filled.
    if (r == nullptr)
        return ORV_E_INVAL;
    plan_t p;
    p.grp = a.group;
    p.get = a.get_attributes;
    p.ret = r->attr_sets;
    p.layout = params::filter_then_get;
    p.filter = a.filter_spec;
    p.imm = imm_rule::common;
    orv_uint32_t get_len = 0, per_entry = 0;
    orv_status_t st = orv_sm_attr_spec_t_get_size_to_ips(a.get_attributes, &get_len);
    if (st != ORV_OK)
        return st;
    /* A get list of its count word alone asks nothing. */
    bool asks = get_len > 4;
    // When nothing is asked, get_len stays 0 in run() and the filter is the only parameter data.
    p.has_get = asks;
    if (asks && w->res_buffer == nullptr && r->attr_sets == nullptr)
        return ORV_OBSD_E_LIST_ATTRS;
    if (asks && (st = orv_sm_attr_spec_t_get_size_for_retattr(a.get_attributes, &per_entry)) != ORV_OK)
        return st;
    orv_uint64_t n = a.max_entries;
    // For 10 entries at 40 bytes of attributes each this is 24 + 80 + 400 = 504; without
    // attributes it is 104 plus resid_extra. A 64-bit n keeps the products in 64 bits for the
    // bound in size_response(). A caller's buffer overrides the result.
    p.resp_bytes = asks ? 24 + 8 * n + n * per_entry : 24 + 8 * n + w->resid_extra;
    return run(w, p);
}

orv_status_t orv_obsd_remove_closure(orv_obsd_command_t *w)
{
    return plain(w, w->cdb.args.remove.obj_id.grp_id, true, 16 + (orv_uint64_t)w->resid_extra, true);
}

orv_status_t orv_obsd_clone_closure(orv_obsd_command_t *w)
{
    const orv_obsd_clone_t &a = w->cdb.args.clone;
    return lists_command(w, a.obj_id.grp_id, &a.obj_id, a.get_attributes, a.set_attributes, true,
                         ret_of<orv_obsd_clone_res_t>(w), 16);
}

orv_status_t orv_obsd_write_closure(orv_obsd_command_t *w)
{
    const orv_obsd_write_t &a = w->cdb.args.write;
    orv_obsd_write_res_t *r = res_of<orv_obsd_write_res_t>(w);
    if (r == nullptr)
        return ORV_E_INVAL;
    orv_bool_t empty = ORV_TRUE, modified = ORV_FALSE;
    orv_status_t st;
    if ((st = spec_empty(a.get_attributes, &empty)) != ORV_OK ||
        (st = set_modified(a.set_attributes, &modified)) != ORV_OK)
        return st;
    // All three must be idle: a WRITE of length 0 that sets or asks for attributes is still sent.
    if (a.length == 0 && empty && !modified) {
        /* Nothing to write, set or ask: nothing is sent. */
        r->word = r->value = 0;
        // run() is not entered on this path, so no transport call is made either. The two result
        // fields are cleared because no response will fill them.
        return ORV_OK;
    }
    plan_t p = data_plan(a.obj_id.grp_id, a.get_attributes, a.set_attributes, a.data_buffer, a.length, r->attributes,
                         imm_rule::list_with_block);
    // Data with idle lists then goes out alone, with param_len 0 and no tail entry.
    p.drop_empty_lists = true;
    return run(w, p);
}

orv_status_t orv_obsd_append_closure(orv_obsd_command_t *w)
{
    const orv_obsd_append_t &a = w->cdb.args.append;
    if (a.length == 0)
        return ORV_E_INVAL; /* an append of nothing */
    plan_t p = data_plan(a.group, a.get_attributes, a.set_attributes, a.data_buffer, a.length,
                         ret_of<orv_obsd_append_res_t>(w), imm_rule::list_without_block);
    return run(w, p);
}

/* The whole object is the target; the 8 parameter bytes come ahead of
 * the returned attributes. */
orv_status_t orv_obsd_clear_closure(orv_obsd_command_t *w)
{
    const orv_obsd_clear_t &a = w->cdb.args.clear;
    // A device id of 0 means that the device already in the record is kept.
    if (a.obj_id.dev_id != 0)
        w->obj_id.dev_id = a.obj_id.dev_id;
    return lists_command(w, a.obj_id.grp_id, &a.obj_id, a.get_attributes, a.set_attributes, true,
                         ret_of<orv_obsd_clear_res_t>(w), 8);
}

orv_status_t orv_obsd_xor_write_closure(orv_obsd_command_t *w)
{
    const orv_obsd_xor_write_t &a = w->cdb.args.xor_write;
    plan_t p = data_plan(a.obj_id.grp_id, a.get_attributes, a.set_attributes, a.data_buffer, a.length,
                         ret_of<orv_obsd_xor_write_res_t>(w), imm_rule::list_without_block);
    return run(w, p);
}

orv_status_t orv_obsd_wrx_closure(orv_obsd_command_t *w)
{
    const orv_obsd_wrx_t &a = w->cdb.args.wrx;
    orv_obsd_wrx_res_t *r = res_of<orv_obsd_wrx_res_t>(w);
    if (r == nullptr)
        return ORV_E_INVAL;
    plan_t p = data_plan(a.obj_id.grp_id, a.get_attributes, a.set_attributes, a.write_buffer, a.length, r->attributes,
                         imm_rule::list_without_block);
    // One length serves both directions, so run() requires the write list and the receive list
    // each to hold that many bytes.
    p.data_in = r->sg;
    p.fixed = 16; /* the returned length, then the 64-bit value */
    p.lengths = len_rule::wrx;
    // run() lets a null write list pass when the length is 0, so it is refused here whatever the
    // length.
    if (p.data_in == nullptr || a.write_buffer == nullptr)
        return ORV_E_INVAL;
    return run(w, p);
}

orv_status_t orv_obsd_replace_closure(orv_obsd_command_t *w)
{
    // The target is group_two, and the response carries returned attributes with no fixed bytes.
    const orv_obsd_replace_t &a = w->cdb.args.replace;
    return lists_command(w, a.group_two, nullptr, a.get_attributes, a.set_attributes, true,
                         ret_of<orv_obsd_replace_res_t>(w), 0);
}

orv_status_t orv_obsd_read_map_closure(orv_obsd_command_t *w)
{
    const orv_obsd_read_map_t &a = w->cdb.args.read_map;
    // The cast comes before the multiplication, so the product is formed in 64 bits. Ten entries
    // make 20 + 240 = 260 bytes.
    return plain(w, a.obj_id.grp_id, true, 20 + 24 * (orv_uint64_t)a.max_entries, true);
}

orv_status_t orv_obsd_diff_read_closure(orv_obsd_command_t *w)
{
    return plain(w, 0, true, 20 + 24 * (orv_uint64_t)w->cdb.args.diff_read.max_entries, true);
}

orv_status_t orv_obsd_move_space_closure(orv_obsd_command_t *w) { return plain(w, 0, true, 28, true); }

orv_status_t orv_obsd_commit_bucket_closure(orv_obsd_command_t *w) { return plain(w, 0, true, 28, true); }

orv_status_t orv_obsd_list_marked_closure(orv_obsd_command_t *w)
{
    const orv_obsd_list_marked_t &a = w->cdb.args.list_marked;
    // The same 24 bytes per entry behind a longer fixed part: ten entries make 280.
    return plain(w, a.group, true, 40 + 24 * (orv_uint64_t)a.max_entries, true);
}

orv_status_t orv_obsd_create_multi_closure(orv_obsd_command_t *w)
{
    const orv_obsd_create_multi_t &a = w->cdb.args.create_multi;
    plan_t p;
    p.set = a.set_attributes;
    p.has_set = true;
    p.layout = params::groups_then_set;
    p.groups = &a.groups;
    p.resp_bytes = 16;
    // The response size is 16 even when the caller gave a buffer. The immediate rule stays at
    // none, so the group and set lists go as data-out, and the announced group length leaves out
    // the count word.
    p.res_ok = false;
    return run(w, p);
}

orv_status_t orv_obsd_get_errors_closure(orv_obsd_command_t *w)
{
    // The response size is fixed by this command, so a caller's buffer has no part in it. The
    // false for set_grp below keeps the group already in the record.
    ORV_ASSERT(w->res_buffer == nullptr);
    return plain(w, 0, false, 65548 + (orv_uint64_t)w->resid_extra, false);
}

orv_status_t orv_obsd_clear_error_closure(orv_obsd_command_t *w)
{
    return plain(w, w->cdb.args.clear_error.obj_id.grp_id, true, 28, true);
}

orv_status_t orv_obsd_read_closure(orv_obsd_command_t *w)
{
    const orv_obsd_read_t &a = w->cdb.args.read;
    orv_obsd_read_res_t *r = res_of<orv_obsd_read_res_t>(w);
    if (r == nullptr)
        return ORV_E_INVAL;
    plan_t p;
    p.grp = a.obj_id.grp_id;
    with_lists(p, a.get_attributes, nullptr, false, r->attributes);
    retattr_response(p, 4);
    // moves_data stays false because nothing of the caller's is sent. This flag alone has the
    // length checked against 32 bits.
    p.bounds_length = true;
    p.length = a.length;
    p.data_in = r->sg;
    p.lengths = len_rule::read;
    if (p.data_in == nullptr)
        return ORV_E_INVAL;
    return run(w, p);
}

/* SETATTR_MULTI and CLONE_MULTI: the group list (its length counting the
 * count word), then for SETATTR_MULTI the set list. */
orv_status_t orv_obsd_setattr_multi_closure(orv_obsd_command_t *w)
{
    const orv_obsd_setattr_multi_t &a = w->cdb.args.setattr_multi;
    // Has to come before data[0] is read below. No groups means success with nothing sent, even
    // without a result.
    if (a.grp_ids.size == 0)
        return ORV_OK;
    if (w->res == nullptr)
        return ORV_E_INVAL;
    plan_t p;
    p.grp = a.grp_ids.data[0];
    p.obj = a.obj_id;
    p.set_obj = true;
    p.set = a.set_attributes;
    p.has_set = true;
    p.layout = params::groups_then_set;
    p.groups = &a.grp_ids;
    p.group_len_has_count = true;
    // A capacity of 5 gives 8 + 40 = 48 bytes. Reading the capacity is why the result must not be
    // null.
    p.resp_bytes = 8 + 8 * (orv_uint64_t)res_of<orv_obsd_setattr_multi_res_t>(w)->capacity;
    p.imm = imm_rule::multi;
    return run(w, p);
}

orv_status_t orv_obsd_clone_multi_closure(orv_obsd_command_t *w)
{
    const orv_obsd_clone_multi_t &a = w->cdb.args.clone_multi;
    if (a.grp_ids.size == 0)
        return ORV_OK;
    plan_t p;
    // Group and object both come from a.obj_id, where SETATTR_MULTI takes its target group from
    // the first entry of the list.
    p.grp = a.obj_id.grp_id;
    p.obj = a.obj_id.obj_id;
    p.set_obj = true;
    p.layout = params::groups_then_set;
    p.groups = &a.grp_ids;
    p.group_len_has_count = true;
    p.resp_bytes = 28;
    p.imm = imm_rule::multi;
    return run(w, p);
}
