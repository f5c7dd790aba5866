/*
 * The create engine (states 700-705): one create request of the kind's
 * operation with its piggybacked read capability, a lower version range
 * once when the manager refuses the range, extended ACE bits dropped when
 * the manager does not know them, then the new orvnode installed and the
 * parent's cached page edited.
 */
#include "fs/client/orv_fs_client_llapi_file_create.h"

#include <cstring>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_callback_cancel.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_dir_format.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

// Drives one create (directory, file, symlink, device, fifo or socket) as a resumable state
// machine whose working data lives in the packed-args frame. The entry point checks the inputs,
// clears the flags that cleanup reads and starts the engine. START builds the request, CALL_FM
// sends it, and the completion closures move the reply into the frame before the engine goes on. A
// reply leads either to another round, through REDO with the same request refreshed or START with
// it rebuilt, or to installing the new orvnode and updating the parent. Results are freed before
// they are preset again, and flags record which resources the frame still owns.
orv_uint32_t orv_fs_client_llapi_file_creates_send_start_write = 0;

namespace {

enum : orv_uint32_t {
    // The frame's orvnode slots as this engine uses them: the parent directory is set by the
    // caller, and the new object's slot stays null until the cache lookup after a successful
    // reply.
    SLOT_NEW = ORV_FS_CLIENT_ORVNODE_TO,
    CREATE_SLOT_PARENT = ORV_FS_CLIENT_ORVNODE_TP,
    CREATE_CALL_FLAGS = 2,
    CREATE_RCAP_FLAGS = 261,
    CREATE_RCAP_BREAK_VERSION = 5,
    SW_FLAGS = 32,
    // A mask over permission bits 12 to 21. strip_aces() clears these bits when the request has to
    // go to a manager that does not know them.
    ACE_EXTENDED = 0x3ff000,
    CLOCK_SKEW = 0x2,
    // The three FM_ values are manager statuses the engine compares with: the first two change the
    // request and send it again, the last one arrives in the read capability's own status while
    // the create itself succeeded.
    FM_UNKNOWN_PERMISSION = 14046,
    FM_CLIENT_NO_DOWNGRADE = 15026,
    FM_DROP_LOCKS = 14146,
};

/* The version ranges: normal, then after a downgrade. */
struct range {
    orv_uint32_t lo, hi;
};
// Indexed by request_of(), then by whether the downgrade has happened. The second range ends just
// below the first: a file create offers 6 to 7, and after a refusal 4 to 5. A new row has to keep
// the order directory, file, special.
constexpr range RANGES[3][2] = {{{4, 7}, {1, 3}}, {{6, 7}, {4, 5}}, {{5, 7}, {1, 4}}};

// Maps a kind to its row in RANGES. All kinds but directory and file share row 2, as they share
// the special create call.
orv_uint32_t request_of(orv_uint32_t kind)
{
    return kind == ORV_FS_CLIENT_CREATE_DIR ? 0 : kind == ORV_FS_CLIENT_CREATE_FILE ? 1 : 2;
}

void create_trace(orv_uint32_t msg, const orv_fs_client_cache_orvnode_t *node, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_DIR_FILE,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, node != nullptr ? &node->obj_id : nullptr,
                                                                      a, b));
}

// Picks the attributes requested along with the read capability. The reply's values land in
// new_attrs, which install() feeds to the orvnode, so the set has to match the kind. Fifos and
// sockets use the device set.
const orv_sm_attr_spec_t *keyset_of(orv_uint32_t kind)
{
    switch (kind) {
    case ORV_FS_CLIENT_CREATE_DIR:
        return &orv_fs_client_llapi_attrib_keyset_dir;
    case ORV_FS_CLIENT_CREATE_FILE:
        return &orv_fs_client_llapi_attrib_keyset_file;
    case ORV_FS_CLIENT_CREATE_SYMLINK:
        return &orv_fs_client_llapi_attrib_keyset_symlink;
    default:
        return &orv_fs_client_llapi_attrib_keyset_device;
    }
}

/* The directory entry type of a kind. */
orv_uint32_t ent_type_of(orv_uint32_t kind)
{
    switch (kind) {
    case ORV_FS_CLIENT_CREATE_FIFO:
        return ORV_FS_DIR_ENT_FIFO;
    case ORV_FS_CLIENT_CREATE_SOCKET:
        return ORV_FS_DIR_ENT_SOCKET;
    default:
        return kind; /* 1 to 5 are the same numbers */
    }
}

/* Clears the extended bits of every entry: whether any had some. */
bool strip_aces(orv_fs_ace_a *aces)
{
    bool any = false;
    for (orv_rpc_arrdim_t i = 0; i < aces->size; i++) {
        any = any || (aces->data[i].permissions & ACE_EXTENDED) != 0;
        // For example 0x101003 becomes 0x3, as bits 20 and 12 lie in the mask. The cast comes
        // before the complement so that, if the permission type is wider than the mask, its upper
        // bits are kept.
        aces->data[i].permissions &= ~(orv_acl_permission_t)ACE_EXTENDED;
    }
    return any;
}

// Has to run before each preset(), which overwrites the structures and would lose what they own.
// It also runs on the first pass through START, before any reply, which is why the entry point
// zeroes both results and attrs_live.
void create_free_results(orv_fs_client_llapi_file_create_t *g)
{
    orv_fm_obj_get_r_capability_res_free(&g->rcap_res);
    orv_fm_obj_start_write_res_free(&g->sw_res);
    if (g->attrs_live) {
        orv_sm_attr_set_free(&g->new_attrs);
        g->attrs_live = 0;
    }
}

// Gives back the callback handle taken in create_prepare(). The flag makes repeated calls harmless
// and keeps a handle that install() has passed on from being dropped here.
void create_drop_handle(orv_fs_client_llapi_file_create_t *g)
{
    if (g->handle_held) {
        orv_fs_client_callback_handler_drop_handle_from_parent(&g->bucket, ORV_FALSE);
        g->handle_held = 0;
    }
}

/* The common area from a directory or special create's result. */
void common_from(orv_fs_client_llapi_file_create_t *g)
{
    orv_fm_file_create_res_t &r = g->res;
    const orv_fm_dir_create_res_t &d = g->dres;
    r.zero = d.zero;
    r.status = d.status;
    r.reply_serial = d.reply_serial;
    r.mgr_id = d.mgr_id;
    r.obj_id = d.obj_id;
    r.obj_map_hint = d.obj_map_hint;
    r.dir_ent_offset = d.dir_ent_offset;
    r.dir_mod_time = d.dir_mod_time;
    r.val1 = d.val1;
}

/* Fills the request's fields of the kind (under the parent's spin lock). */
void create_prepare(orv_fs_client_packed_args_t *pa, orv_fs_client_llapi_file_create_t *g,
                    orv_fs_client_cache_orvnode_t *parent)
{
    // The fields are built in g->args for all kinds, even those sent through g->special, since the
    // special request and the later cache lookup take the manager and directory values from here.
    memset(&g->args, 0, sizeof(g->args));
    orv_fs_client_llapi_fm_ns_dir_args(parent, &g->args);
    orv_fs_client_llapi_fm_ns_name_args(g->name, g->args.name);
    g->args.attr_set = g->attr_set;
    g->args.aces = g->aces;
    if (g->special != nullptr) {
        orv_fm_file_create_special_args_t *sp = g->special;
        sp->target_mgr = g->args.target_mgr;
        sp->dir_id = g->args.dir_id;
        sp->dir_map_hint = g->args.dir_map_hint;
        memcpy(sp->name, g->args.name, sizeof(sp->name));
        sp->attr_set = g->attr_set;
        sp->aces = g->aces;
        memset(&sp->file_special, 0, sizeof(sp->file_special));
        // The kind doubles as the wire object type, so the numbers of the two enumerations have to
        // stay equal.
        sp->file_special.type = (orv_fs_obj_type_t)g->kind;
        // The copied length includes the leading encoding tag. The entry point has already limited
        // it to the target maximum plus one, which is what bounds this copy.
        if (g->kind == ORV_FS_CLIENT_CREATE_SYMLINK && g->target != nullptr)
            memcpy(sp->file_special.real_data.symlink.path, g->target->path, g->target->length);
        else if (g->kind == ORV_FS_CLIENT_CREATE_BLOCK_DEV || g->kind == ORV_FS_CLIENT_CREATE_CHAR_DEV) {
            sp->file_special.real_data.dev_blk.major = g->major;
            sp->file_special.real_data.dev_blk.minor = g->minor;
        }
    }
    memset(&g->get_r_args, 0, sizeof(g->get_r_args));
    g->get_r_args.target_mgr = g->args.target_mgr;
    g->get_r_args.flags = CREATE_RCAP_FLAGS;
    g->get_r_args.desired_cb_type = g->kind == ORV_FS_CLIENT_CREATE_FILE ? 1 : 2;
    g->get_r_args.max_break_version = CREATE_RCAP_BREAK_VERSION;
    // Takes a handle from the parent and records its bucket; from here the frame owes either a
    // drop or a hand-over to the coherent insert. START drops an older handle first, so a rebuilt
    // request does not hold two.
    g->get_r_args.cb_client_handle = orv_fs_client_callback_handler_get_handle_from_parent(parent, &g->bucket);
    g->handle_held = 1;
    g->get_r_args.cb_addrs = parent->mountpoint != nullptr ? parent->mountpoint->cb_addrs : nullptr;
    g->get_r_args.attr_spec = keyset_of(g->kind);
    // The switch is sampled once per built request. call() and install() go by sw_sent, so
    // changing the global while a request is under way cannot make the arguments and the results
    // disagree.
    g->sw_sent = g->kind == ORV_FS_CLIENT_CREATE_FILE && orv_fs_client_llapi_file_creates_send_start_write != 0;
    memset(&g->sw_args, 0, sizeof(g->sw_args));
    g->sw_args.target_mgr = g->args.target_mgr;
    g->sw_args.flags = SW_FLAGS;
    // The start-write arguments are filled even when they are not sent. The expiry time is
    // computed from the present, so REDO computes it again before another attempt.
    orv_fs_client_callback_get_write_cap_expire_time(0, &g->sw_args.max_exp_time);
    (void)pa;
}

/* Presets the results of one attempt. */
void preset(orv_fs_client_llapi_file_create_t *g)
{
    memset(&g->res, 0, sizeof(g->res));
    memset(&g->dres, 0, sizeof(g->dres));
    memset(&g->rcap_res, 0, sizeof(g->rcap_res));
    memset(&g->sw_res, 0, sizeof(g->sw_res));
    // A placeholder status tells an unanswered call from an answered one. If the call fails before
    // any reply is stored, its status differs from this value and the engine takes the call's
    // error, not the placeholder.
    g->res.status = g->dres.status = g->rcap_res.status = g->sw_res.status = ORV_FS_CLIENT_E_WAITING_FOR_RPC;
    // The attribute set must not be live at this point: initialising it again would lose the old
    // contents. Clearing rcap_res above also clears its attrs pointer, so it is set again last.
    orv_sm_attr_set_init(&g->new_attrs);
    g->attrs_live = 1;
    g->rcap_res.attrs = &g->new_attrs;
}

// Sends the request that fits the kind. ORV_E_IN_PROGRESS means the closure will bring the engine
// back; any other value is a result the engine handles at once in the same pass.
orv_status_t call(orv_fs_client_packed_args_t *pa, orv_fs_client_llapi_file_create_t *g,
                  orv_fs_client_cache_orvnode_t *parent)
{
    // A downgrade changes nothing here but the column. A directory create offers 4 to 7 at first
    // and 1 to 3 once g->downgraded is set.
    const range r = RANGES[request_of(g->kind)][g->downgraded ? 1 : 0];
    const char *realm = orv_fs_client_llapi_fm_ns_realm(parent);
    orv_sec_creds_t *creds = orv_fs_client_llapi_fm_ns_creds(pa);
    switch (g->kind) {
    case ORV_FS_CLIENT_CREATE_DIR:
        return _orv_fm_dir_create(
            ORV_FILE_LINE, CREATE_CALL_FLAGS, realm, r.lo, r.hi, creds, 0, &g->call.token, nullptr, &g->args,
            &g->get_r_args,
            orv_fs_client_llapi_completion_res_rcap<orv_fm_dir_create_res_t, orv_fm_obj_get_r_capability_res_t>(
                pa, orv_fs_client_llapi_file_create_engine__dir_create_closure),
            &g->dres, &g->rcap_res);
    case ORV_FS_CLIENT_CREATE_FILE:
        return _orv_fm_file_create(
            ORV_FILE_LINE, CREATE_CALL_FLAGS, realm, r.lo, r.hi, creds, 0, &g->call.token, nullptr, &g->args,
            g->sw_sent ? &g->sw_args : nullptr, &g->get_r_args,
            orv_fs_client_llapi_completion_res_sw_rcap<orv_fm_file_create_res_t, orv_fm_obj_start_write_res_t,
                                                       orv_fm_obj_get_r_capability_res_t>(
                pa, orv_fs_client_llapi_file_create_engine__file_create_closure),
            &g->res, g->sw_sent ? &g->sw_res : nullptr, &g->rcap_res);
    default:
        return _orv_fm_file_create_special(ORV_FILE_LINE, CREATE_CALL_FLAGS, realm, r.lo, r.hi, creds, 0,
                                           &g->call.token, nullptr, g->special, &g->get_r_args,
                                           orv_fs_client_llapi_completion_res_rcap<orv_fm_file_create_special_res_t,
                                                                                   orv_fm_obj_get_r_capability_res_t>(
                                               pa, orv_fs_client_llapi_file_create_engine__file_create_special_closure),
                                           &g->dres, &g->rcap_res);
    }
}

/* The new orvnode's coherent state, attributes and link stash. */
void install(orv_fs_client_packed_args_t *pa, orv_fs_client_llapi_file_create_t *g,
             orv_fs_client_cache_orvnode_t *obj)
{
    orv_int32_t type = -1;
    // Cleared before the insert, not after it, so that no later cleanup drops a handle that now
    // belongs to the insert, whatever the insert returns.
    g->handle_held = 0; /* the insert takes the handle over */
    const orv_status_t ins = orv_fs_client_coherent_insert(obj, pa->ucreds, &g->rcap_res,
                                                           g->sw_sent ? &g->sw_res : nullptr, &g->res.reply_serial,
                                                           &g->bucket, &type);
    // Attributes are applied only once the coherent state is in. A failed insert does not fail the
    // create, because the object already exists at the manager; the orvnode is just left without
    // these attributes.
    if (ins == ORV_OK) {
        orv_fs_client_llapi_attrib_update_t u;
        (void)_orv_fs_client_llapi_attrib_update(&g->new_attrs, obj, pa->ucreds, &pa->eintr, &g->rcap_res.reply_serial,
                                                 ORV_FS_CLIENT_ATTRIB_UPDATE_RELOAD_LENGTH, nullptr, nullptr, nullptr,
                                                 &u, nullptr, nullptr, nullptr, ORV_FILE_LINE);
    }
    // The flags carry meaning only if start-write was sent and succeeded, hence the two checks
    // before the bit test.
    if (g->sw_sent && g->sw_res.status == ORV_OK && (g->sw_res.flags & CLOCK_SKEW))
        orv_log(ORV_LOG_ERR, 0,
                "orvfs: client-realm clock skew exceeds %d seconds, making orvfs read only (res_flags=0x~x) [2]\n",
                10, (unsigned)g->sw_res.flags);
    if (g->kind != ORV_FS_CLIENT_CREATE_SYMLINK)
        return;
    // The stash is written under the orvnode's spin lock so that length and bytes change together
    // for others who take the lock.
    orv_spinlock_lock(&obj->spinlock);
    const orv_fs_client_llapi_pathname_t *t = g->target;
    if (t != nullptr && t->length >= 1 && t->length <= ORV_FS_CLIENT_SYMLINK_STASH_MAX + 1 &&
        t->path[0] == ORV_UNICODE_ENC_ASCII) {
        // The first byte of the path is the encoding tag and is not stashed. An ASCII target "abc"
        // has length 4, so stash_len becomes 3 and three bytes are copied from offset 1. Targets
        // that are too long or in another encoding get length 0.
        obj->symlink.stash_len = (orv_uint8_t)(t->length - 1);
        memcpy(obj->symlink.stash, t->path + 1, t->length - 1);
        ORV_FS_CLIENT_OPSTAT_INC(symlink_create__orvnode_stash);
    } else {
        obj->symlink.stash_len = 0;
    }
    orv_spinlock_unlock(&obj->spinlock);
}

} // namespace

// Checks the request, sets up the frame and starts the engine. The early error returns happen
// before the engine runs and hold no resources, so they need no cleanup.
orv_status_t orv_fs_client_llapi_file_create(orv_fs_client_packed_args_t *pa, const orv_completion_t *callback)
{
    auto *g = orv_fs_client_llapi_file_create_of(pa);
    switch (g->kind) {
    case ORV_FS_CLIENT_CREATE_DIR:
        ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(op__dir_create);
        break;
    case ORV_FS_CLIENT_CREATE_FILE:
        ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(op__file_create);
        break;
    case ORV_FS_CLIENT_CREATE_SYMLINK:
        ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(op__symlink_create);
        break;
    default:
        ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(op__device_create);
        break;
    }
    // Relies on the kinds being numbered without gaps from directory to socket; the test for a
    // special create below leans on the same order.
    if (g->kind < ORV_FS_CLIENT_CREATE_DIR || g->kind > ORV_FS_CLIENT_CREATE_SOCKET)
        return ORV_E_INVAL;
    /* The target with its tag. */
    if (g->kind == ORV_FS_CLIENT_CREATE_SYMLINK &&
        (g->target == nullptr || g->target->length > ORV_FS_CLIENT_SYMLINK_TARGET_MAX + 1))
        return ORV_FS_CLIENT_E_PATHNAME_TOO_LONG;
    pa->op = g->kind == ORV_FS_CLIENT_CREATE_DIR       ? ORV_FS_CLIENT_OP__DIR__CREATE
             : g->kind == ORV_FS_CLIENT_CREATE_FILE    ? ORV_FS_CLIENT_OP__FILE__CREATE
             : g->kind == ORV_FS_CLIENT_CREATE_SYMLINK ? ORV_FS_CLIENT_OP__SYMLINK__CREATE
                                                       : ORV_FS_CLIENT_OP__DEVICE__CREATE;
    // Cleared first so the engine can tell by the pointer alone whether there is a special request
    // to fill, refresh and free. Directories and plain files leave it null.
    g->special = nullptr;
    if (g->kind >= ORV_FS_CLIENT_CREATE_SYMLINK) {
        // Allocated here, not in the engine, so that running out of memory is returned directly.
        // The engine's end owns the free.
        g->special = static_cast<orv_fm_file_create_special_args_t *>(
            orv_malloc_zero(sizeof(orv_fm_file_create_special_args_t), ORV_MEM_POOL_ID__ORV_FS_CLIENT));
        if (g->special == nullptr)
            return ORV_E_NOMEM;
    }
    create_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FILECREATE__START, pa->common.orvnodes[CREATE_SLOT_PARENT], g->kind,
                 0);
    orv_fs_client_llapi_fm_ns_begin(&g->call);
    // Counts this operation's sends from one; REDO adds to it.
    g->call.attempts = 1;
    g->call.delay_closure = orv_fs_client_llapi_file_create_engine__delay_closure;
    // START drops the handle and frees the results before it builds anything, so on the first pass
    // these flags and the two zeroed results below are what keep it from releasing leftovers of an
    // earlier use of the frame.
    g->handle_held = g->attrs_live = g->sw_sent = g->downgraded = 0;
    memset(&g->rcap_res, 0, sizeof(g->rcap_res));
    memset(&g->sw_res, 0, sizeof(g->sw_res));
    // Keeps an early failure from leaving a stale orvnode in the slot.
    pa->common.orvnodes[SLOT_NEW] = nullptr;
    return orv_fs_client_llapi_start(pa, orv_fs_client_llapi_file_create_engine, LLAPI_FILE_CREATE_STATE__START,
                                     callback);
}

void orv_fs_client_llapi_file_create_engine__reenter_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_llapi_file_create_engine(status, pa);
}

void orv_fs_client_llapi_file_create_engine__delay_closure(orv_status_t status, void *pa, void *)
{
    orv_fs_client_llapi_file_create_engine__reenter_engine(status, static_cast<orv_fs_client_packed_args_t *>(pa));
}

// Completion of a file create. The extra results are copied only when the call delivers them in
// storage other than the frame's own; they have to be in place before the re-entry, since the
// engine may read them at once.
void orv_fs_client_llapi_file_create_engine__file_create_closure(orv_fm_file_create_res_t *res,
                                                                 orv_fm_obj_start_write_res_t *sw_res,
                                                                 orv_fm_obj_get_r_capability_res_t *rcap_res,
                                                                 void *pa, void *)
{
    auto *frame = static_cast<orv_fs_client_packed_args_t *>(pa);
    auto *g = orv_fs_client_llapi_file_create_of(frame);
    if (sw_res != nullptr && sw_res != &g->sw_res)
        g->sw_res = *sw_res;
    if (rcap_res != nullptr && rcap_res != &g->rcap_res)
        g->rcap_res = *rcap_res;
    orv_fs_client_llapi_fm_ns_reenter(frame, &g->res, res);
}

// Completion of a directory create, and of a special one through the closure below. There is no
// start-write result here, and the main result goes to dres; the engine moves it to res later.
void orv_fs_client_llapi_file_create_engine__dir_create_closure(orv_fm_dir_create_res_t *res,
                                                                orv_fm_obj_get_r_capability_res_t *rcap_res,
                                                                void *pa, void *)
{
    auto *frame = static_cast<orv_fs_client_packed_args_t *>(pa);
    auto *g = orv_fs_client_llapi_file_create_of(frame);
    if (rcap_res != nullptr && rcap_res != &g->rcap_res)
        g->rcap_res = *rcap_res;
    orv_fs_client_llapi_fm_ns_reenter(frame, &g->dres, res);
}

void orv_fs_client_llapi_file_create_engine__file_create_special_closure(orv_fm_file_create_special_res_t *res,
                                                                        orv_fm_obj_get_r_capability_res_t *rcap_res,
                                                                        void *pa, void *unused)
{
    // Works without conversion because directory and special creates share one result layout, also
    // seen in both calls being given g->dres.
    orv_fs_client_llapi_file_create_engine__dir_create_closure(res, rcap_res, pa, unused);
}

// Runs states until the operation ends or has to wait. On entry status is the outcome of whatever
// the engine waited for; st->state says where to go on.
void orv_fs_client_llapi_file_create_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_llapi_state_t *st = pa->state;
    auto *g = orv_fs_client_llapi_file_create_of(pa);
    orv_fs_client_cache_orvnode_t *parent = pa->common.orvnodes[CREATE_SLOT_PARENT];
    bool report = true;
    for (;;) {
        switch (st->state) {
        case LLAPI_FILE_CREATE_STATE__START:
            st->state = LLAPI_FILE_CREATE_STATE__CALL_FM;
            // START can be reached again when the shared reply check asks for a rebuilt request,
            // so what the former round held is released before new values overwrite it.
            create_drop_handle(g);
            create_free_results(g);
            create_prepare(pa, g, parent);
            preset(g);
            st->rollback = 2;
            [[fallthrough]];
        case LLAPI_FILE_CREATE_STATE__CALL_FM:
            // Set before the call, because the closure may re-enter the engine before call() has
            // returned. For the same reason nothing in the frame is touched after
            // ORV_E_IN_PROGRESS.
            st->state = LLAPI_FILE_CREATE_STATE__WAIT_FOR_CREATE;
            pa->num_fm_calls++;
            status = call(pa, g, parent);
            if (status == ORV_E_IN_PROGRESS)
                return;
            [[fallthrough]];
        case LLAPI_FILE_CREATE_STATE__WAIT_FOR_CREATE:
        case LLAPI_FILE_CREATE_STATE__CHECK_CALL: {
            const orv_status_t call_res = g->kind == ORV_FS_CLIENT_CREATE_FILE ? g->res.status : g->dres.status;
            // Separates a failure of the call from a status the manager returned. If both are
            // equal the manager's result stands; if status is an error that the result does not
            // show, the call itself failed and its error wins.
            const orv_status_t call_status = status != call_res ? status : ORV_OK;
            if (g->kind != ORV_FS_CLIENT_CREATE_FILE)
                common_from(g);
            const orv_status_t s = call_status != ORV_OK ? call_status : g->res.status;
            // The default next step for the paths that continue below; the shared check receives
            // the address of the state along with START and may choose otherwise.
            st->state = LLAPI_FILE_CREATE_STATE__REDO;
            if (s == FM_UNKNOWN_PERMISSION || s == FM_CLIENT_NO_DOWNGRADE)
                g->call.token = orv_rpc_retry_token_t{}; /* the request sent again changes: a new one */
            if (s == FM_UNKNOWN_PERMISSION) {
                /* An older manager: the entries again without the bits it does not know. */
                if (strip_aces(&g->aces))
                    continue;
                orv_fs_client_fm_handle_namespace_op_error(pa, 0);
                status = s;
                goto fail;
            }
            if (s == FM_CLIENT_NO_DOWNGRADE) {
                if (!g->downgraded) {
                    // The downgrade is taken at most once per operation. The extended bits go with
                    // it, as the lower version range is meant for managers that may not know them.
                    // A second refusal ends as a read-only file system error.
                    g->downgraded = 1;
                    (void)strip_aces(&g->aces);
                    continue;
                }
                ORV_FS_CLIENT_OPSTAT_INC(op__file_create__downgrade_failure);
                status = ORV_FS_CLIENT_E_READ_ONLY_FS;
                goto fail;
            }
            status = call_status != ORV_OK ? call_status : g->res.status;
            // The shared namespace check sorts out the remaining statuses. It can replace status,
            // the next state and report, so all three have to be read afresh afterwards.
            const orv_fs_client_llapi_fm_ns_next_e next = orv_fs_client_llapi_fm_ns_check_step(
                pa, &g->call, ORV_FS_CLIENT_FM_NS_CREATE, parent, orv_fs_client_llapi_fm_ns_head(&g->res), true,
                &st->state, LLAPI_FILE_CREATE_STATE__START, &status, &report);
            if (next == ORV_FS_CLIENT_FM_NS_NEXT_RETURN)
                return;
            if (next == ORV_FS_CLIENT_FM_NS_NEXT_LOOP)
                continue;
            if (next == ORV_FS_CLIENT_FM_NS_NEXT_FAIL)
                goto fail;
            (void)orv_fs_client_fm_flush_dir(parent);
            const orv_uint64_t fm_id = g->args.target_mgr;
            // Not found is the wanted answer: the lookup then leaves a fresh orvnode in the slot.
            // Finding one means the client already knew this object id, so the reference is
            // released and the slot cleared before failing.
            status = orv_fs_client_cache_orvnode_lookup(&fm_id, &g->res.obj_id,
                                                        reinterpret_cast<const orv_uint8_t *>(&g->res.obj_map_hint), 0,
                                                        nullptr, parent->mountpoint, parent->realm,
                                                        (orv_fs_client_cache_orvnode_type_t)g->kind,
                                                        &pa->common.orvnodes[SLOT_NEW]);
            if (status == ORV_OK) {
                /* The client already has it: not a new object. */
                orv_fs_client_cache_orvnode_shared_release(pa->common.orvnodes[SLOT_NEW]);
                pa->common.orvnodes[SLOT_NEW] = nullptr;
                status = ORV_FS_CLIENT_E_EXISTS;
                goto fail;
            }
            if (status != ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND) {
                // Clears the slot so the failure path does not leave the caller a pointer from a
                // failed lookup.
                pa->common.orvnodes[SLOT_NEW] = nullptr;
                orv_fs_client_fm_handle_namespace_op_error(pa, 0);
                goto fail;
            }
            orv_fs_client_cache_orvnode_t *obj = pa->common.orvnodes[SLOT_NEW];
            if (g->kind == ORV_FS_CLIENT_CREATE_DIR) {
                orv_spinlock_lock(&obj->spinlock);
                // A new directory has no remembered header length and no earlier search to resume
                // from, so both start at zero.
                obj->u.dir.header_len = 0;
                obj->u.dir.search_position = 0;
                orv_spinlock_unlock(&obj->spinlock);
            }
            // Other kinds go to install() even with this status.
            if (g->rcap_res.status == FM_DROP_LOCKS &&
                (g->kind == ORV_FS_CLIENT_CREATE_DIR || g->kind == ORV_FS_CLIENT_CREATE_FILE)) {
                /* The manager wants the object locks let go: the object
                 * exists, without callback or attributes yet. */
                orv_fs_client_llapi_exception(pa, FM_DROP_LOCKS, true);
            } else {
                install(pa, g, obj);
            }
            orv_fs_client_llapi_fm_ns_edit_t edit{};
            edit.ent_type = ent_type_of(g->kind);
            edit.obj_id = &g->res.obj_id;
            edit.name = g->name;
            edit.obj = obj;
            edit.ent_offset = g->res.dir_ent_offset;
            // Both this entry length and the parent's new length further down are decoded from the
            // single value val1 in the reply.
            edit.ent_len = orv_fs_client_llapi_fm_ns_ent_len(g->res.val1);
            edit.dir_len = g->parent_len;
            // The answer tells whether the cached parent could be kept in step. If not, times and
            // entry changes are not applied to its attributes. A new subdirectory still updates
            // the link count, while other kinds then change nothing.
            const bool consistent = orv_fs_client_llapi_fm_ns_parent_update(
                pa, parent, &edit, &orv_fs_client_llapi_fm_ns_create_counters);
            const orv_uint64_t new_len = orv_fs_client_llapi_fm_ns_new_len(g->res.val1);
            if (g->kind == ORV_FS_CLIENT_CREATE_DIR)
                orv_fs_client_llapi_attrib_update_dir_attribs(
                    parent, ORV_FALSE,
                    consistent ? ORV_FS_CLIENT_ATTRIB_DIR_LINKS | ORV_FS_CLIENT_ATTRIB_DIR_TIMES |
                                     ORV_FS_CLIENT_ATTRIB_DIR_ENTRY_CHANGE
                               : (orv_uint32_t)ORV_FS_CLIENT_ATTRIB_DIR_LINKS,
                    &g->res.reply_serial, &g->res.dir_mod_time, g->res.dir_ent_offset, new_len, 1);
            else if (consistent)
                orv_fs_client_llapi_attrib_update_dir_attribs(
                    parent, ORV_FALSE, ORV_FS_CLIENT_ATTRIB_DIR_TIMES | ORV_FS_CLIENT_ATTRIB_DIR_ENTRY_CHANGE,
                    &g->res.reply_serial, &g->res.dir_mod_time, g->res.dir_ent_offset, new_len, 0);
            // Needed because status still holds the not-found code from the lookup, which was the
            // success case there.
            status = ORV_OK;
            st->state = LLAPI_FILE_CREATE_STATE__DONE;
            continue;
        }
        case LLAPI_FILE_CREATE_STATE__REDO:
            st->state = LLAPI_FILE_CREATE_STATE__CALL_FM;
            // Resends without create_prepare(): name, parent fields and special data stay as
            // built, and only what ages or may have changed is refreshed, namely results, expiry
            // time, access entries and callback handle.
            create_free_results(g);
            preset(g);
            g->call.attempts++;
            orv_fs_client_callback_get_write_cap_expire_time(0, &g->sw_args.max_exp_time);
            // strip_aces() works on g->aces, so the request's own fields are assigned again;
            // without this the next attempt might not reflect the change.
            g->args.aces = g->aces;
            if (g->special != nullptr)
                g->special->aces = g->aces;
            /* The bucket's handle, renewed: the directory's own would be
             * none while the directory holds a callback, as it mostly does. */
            g->get_r_args.cb_client_handle = orv_fs_client_callback_handler_renew_handle(parent, &g->bucket, 1);
            ORV_ASSERT(g->get_r_args.cb_client_handle != ((orv_fm_cb_client_handle_t)0UL));
            continue;
        case LLAPI_FILE_CREATE_STATE__DONE:
            goto end;
        default:
            // A state this engine does not know still leaves by the failure path, so the handle,
            // the results and the special request are released.
            status = 7;
            goto fail;
        }
    }
fail:
    // Reports the error unless the reply check turned report off, drops a handle that was not
    // handed over, then falls into the common end.
    orv_fs_client_llapi_exception(pa, status, report);
    create_drop_handle(g);
end:
    // Shared by success and failure. Everything that reads or frees frame data comes before
    // orv_fs_client_llapi_end(), which completes the operation; the frame is not used after it.
    create_free_results(g);
    st->rollback = 0;
    // The status goes through an unsigned 32-bit cast first, so a negative value is not
    // sign-extended in the 64-bit trace field.
    create_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FILECREATE__STOP, parent, (orv_uint64_t)(orv_uint32_t)status,
                 g->res.dir_ent_offset);
    if (g->special != nullptr) {
        orv_free(g->special, sizeof(*g->special), ORV_MEM_POOL_ID__ORV_FS_CLIENT);
        g->special = nullptr;
    }
    orv_fs_client_llapi_end(pa, status, ORV_FS_CLIENT_TRACE_SET_DIR_FILE, 0);
}
