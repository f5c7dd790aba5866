/*
 * The object-storage command set of the loopback storage device (see
 * orv_sim_osd_obj.h). A command turns into a plan that takes the whole
 * data-out (caller data first for the write-like commands, then the
 * attribute lists), and whose data step runs the command on the store
 * under one lock and lays out the data-in: response parameters, data
 * (READ), returned attributes.
 */
#include "sim/realm/osd/orv_sim_osd_obj.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "ips/orv_ips_wire_data.h"
#include "obsd/common/orv_obsd_be.h"
#include "obsd/common/orv_obsd_cap.h"
#include "obsd/common/orv_obsd_cdb.h"
#include "obsd/common/orv_obsd_res.h"
#include "sec/crypto/orv_sec_crypto_sha1.h"
#include "sim/realm/orv_sim_realm_sync.h"
#include "sim/realm/osd/orv_sim_osd.h"
#include "sim/realm/osd/orv_sim_osd_sparse.h"

namespace {

// Answers object-storage command blocks from an in-memory store of groups, objects and attributes.
// admit parses a block and checks its capability; run_command then takes the store's mutex, checks
// the capability's version and does the work. Two ways lead there: orv_sim_osd_object_commands
// leaves run_command to the plan's on_data step, while orv_sim_osd_obj_answer calls it at once. A
// refusal travels as a nonzero sense qualifier, and 0 means done. The data and attribute functions
// near the end work on the same store directly, under the same mutex and with no capability.
typedef std::vector<uint8_t> bytes;

/* The largest object: data past it is refused (object size exceeded). The
 * data is sparse, so the limit is the device's, not this process's memory:
 * components of files far past 4 GiB fit. */
constexpr uint64_t OBJECT_MAX = 1ull << 40;

/* Whether [start, start + len) stays within OBJECT_MAX. */
bool fits(uint64_t start, uint64_t len)
{
    // The start is tested first so that the subtraction cannot wrap, and start + len is not formed
    // because it could overflow. A start of exactly OBJECT_MAX fits with length 0 and fails with
    // length 1.
    return start <= OBJECT_MAX && len <= OBJECT_MAX - start;
}
/* Attributes by page << 16 | id. */
typedef std::map<uint32_t, bytes> attrs_t;

// Copying an object copies its attributes along with its bytes, the capability version among them;
// the clone commands rely on that.
struct object {
    orv_sim_osd_sparse data;
    attrs_t attrs;
};

/* The bytes an object uses: whole units of 16 KiB up to its length (it
 * keeps no holes), the unit the client's guess of a write's change
 * counts in. */
constexpr uint64_t USED_UNIT = 16384;
// Rounds up to whole units: 0 gives 0, 1 and 16384 both give 16384, and 16385 gives 32768.
uint64_t used_of(uint64_t length) { return (length + USED_UNIT - 1) / USED_UNIT * USED_UNIT; }

// Objects sit in a map ordered by number, which LIST walks in order and whose elements stay in
// place when others are added. next_id is where free_id starts looking for a number the client
// left to the device.
struct group {
    std::map<uint64_t, object> objs;
    attrs_t attrs;
    uint64_t next_id = 0x10000;
};

} // namespace

/* The number a fresh store gives its first group. */
constexpr uint32_t FIRST_GROUP = 0x1000;

// m guards the groups, next_group and device_attrs. secret is read without it, in
// check_capability, so it has to be set before commands run against the store.
struct orv_sim_osd_store {
    orv_sim_realm_mutex m;
    std::map<uint32_t, group> groups;
    uint32_t next_group = FIRST_GROUP;
    bytes secret;
    attrs_t device_attrs; /* of the device itself: group 0, object 0 */
};

namespace {

typedef orv_sim_osd_store store;

/* Reads fields in order and remembers whether it ran past the end. */
struct reader {
    // p is the next byte to read and end the one past the last. The reader owns neither, so the
    // buffer must outlive it.
    const uint8_t *p, *end;
    bool bad = false;
    // Compares n with the bytes left instead of forming p + n, which a large n from the wire could
    // push out of the buffer. Once bad is set the answer stays false, even for an n that would
    // fit.
    bool room(size_t n)
    {
        if ((size_t)(end - p) < n)
            bad = true;
        return !bad;
    }
    // A failed read returns 0 and leaves p where it was. Callers can therefore read a run of
    // fields without testing between them and look at bad once at the end.
    template <typename T> T take(T (*get)(const uint8_t *), size_t n)
    {
        if (!room(n))
            return 0;
        T v = get(p);
        p += n;
        return v;
    }
    static uint8_t get8(const uint8_t *q) { return *q; }
    uint8_t u8() { return take(get8, 1); }
    uint16_t u16() { return take(orv_obsd_get16, 2); }
    uint32_t u32() { return take(orv_obsd_get32, 4); }
    uint64_t u64() { return take(orv_obsd_get64, 8); }
    // Takes 12 bytes, the group first. The struct's leading member is not on the wire and keeps
    // the zero that the memset in orv_sim_osd_obj_parse gave it.
    void obj(orv_obsd_obj_id_t &o)
    {
        o.grp_id = u32();
        o.obj_id = u64();
    }
};

/* The fields of one per-command block, as the client's writers put them. */
void parse_fields(reader &r, orv_sim_osd_obj_block *b)
{
    // Fields have no tags, so the order of the reads is the wire layout: swapping two lines
    // misreads the rest of the block without an error. List lengths a command lacks stay 0 from
    // the memset in orv_sim_osd_obj_parse.
    orv_obsd_cmd_args_t &a = b->args;
    switch (b->action) {
    case ORV_OBSD_REINITIALIZE:
        a.reinitialize.options = r.u16();
        b->set_len = r.u32();
        break;
    case ORV_OBSD_CREATE_GROUP:
        a.create_group.group = r.u32();
        a.create_group.options = r.u16();
        b->set_len = r.u32();
        b->get_len = r.u32();
        break;
    // Stored through a.create for the four commands, while run_command reads them back as a.write,
    // a.xor_write and a.wrx too. Those members must keep the same layout over the same storage.
    case ORV_OBSD_CREATE:
    case ORV_OBSD_WRITE:
    case ORV_OBSD_XOR_WRITE:
    case ORV_OBSD_WRX: /* one layout */
        r.obj(a.create.obj_id);
        a.create.starting_byte = r.u64();
        a.create.length = r.u32();
        a.create.options = r.u16();
        b->set_len = r.u32();
        b->get_len = r.u32();
        break;
    case ORV_OBSD_REMOVE_GROUP:
        a.remove_group.group = r.u32();
        a.remove_group.options = r.u16();
        break;
    case ORV_OBSD_LIST_MARKED:
        a.list_marked.group = r.u32();
        a.list_marked.options = r.u16();
        break;
    case ORV_OBSD_CLONE_GROUP:
        a.clone_group.group = r.u32();
        a.clone_group.clone_group = r.u32();
        a.clone_group.options = r.u16();
        b->set_len = r.u32();
        b->get_len = r.u32();
        break;
    case ORV_OBSD_SETATTR:
        r.obj(a.setattr.obj_id);
        a.setattr.options = r.u16();
        b->set_len = r.u32();
        b->get_len = r.u32();
        break;
    case ORV_OBSD_GETATTR:
        r.obj(a.getattr.obj_id);
        a.getattr.options = r.u16();
        b->get_len = r.u32();
        break;
    case ORV_OBSD_LIST:
        a.list.group = r.u32();
        a.list.starting_id = r.u64();
        a.list.max_entries = r.u32();
        a.list.options = r.u16();
        // LIST has a filter length where other commands have the length of a set list.
        b->filter_len = r.u32();
        b->get_len = r.u32();
        break;
    case ORV_OBSD_REMOVE:
        r.obj(a.remove.obj_id);
        a.remove.options = r.u16();
        break;
    case ORV_OBSD_CLEAR_ERROR:
        r.obj(a.clear_error.obj_id);
        a.clear_error.options = r.u16();
        break;
    case ORV_OBSD_CLONE:
        r.obj(a.clone.obj_id);
        a.clone.dest_group = r.u32();
        a.clone.dest_object = r.u64();
        a.clone.options = r.u16();
        b->set_len = r.u32();
        b->get_len = r.u32();
        break;
    case ORV_OBSD_APPEND:
        a.append.group = r.u32();
        a.append.object = r.u64();
        a.append.length = r.u32();
        // The direction takes two bytes on the wire and is narrowed to one here; reading a single
        // byte would shift the fields after it.
        a.append.direction = (uint8_t)r.u16();
        a.append.relative_offset = r.u64();
        a.append.options = r.u16();
        a.append.min_start_byte = r.u64();
        a.append.max_length = r.u32();
        b->set_len = r.u32();
        b->get_len = r.u32();
        break;
    case ORV_OBSD_CLEAR:
        r.obj(a.clear.obj_id);
        a.clear.starting_byte = r.u64();
        a.clear.length = r.u64();
        a.clear.options = r.u16();
        b->set_len = r.u32();
        b->get_len = r.u32();
        break;
    case ORV_OBSD_REPLACE:
        a.replace.group_one = r.u32();
        a.replace.object_one = r.u64();
        a.replace.group_two = r.u32();
        a.replace.object_two = r.u64();
        a.replace.options = r.u16();
        b->set_len = r.u32();
        b->get_len = r.u32();
        break;
    case ORV_OBSD_READ_MAP:
        r.obj(a.read_map.obj_id);
        a.read_map.starting_byte = r.u64();
        a.read_map.max_entries = r.u32();
        a.read_map.data_type_specifiers = r.u16();
        a.read_map.options = r.u16();
        break;
    case ORV_OBSD_DIFF_READ:
        r.obj(a.diff_read.obj_id1);
        r.obj(a.diff_read.obj_id2);
        a.diff_read.starting_byte = r.u64();
        a.diff_read.max_entries = r.u32();
        a.diff_read.options = r.u16();
        break;
    case ORV_OBSD_MOVE_SPACE:
        a.move_space.bucket_one = r.u16();
        a.move_space.bucket_two = r.u16();
        a.move_space.byte_count = r.u64();
        a.move_space.options = r.u16();
        break;
    case ORV_OBSD_COMMIT_BUCKET:
        a.commit_bucket.bucket_one = r.u16();
        a.commit_bucket.bucket_two = r.u16();
        a.commit_bucket.options = r.u16();
        break;
    case ORV_OBSD_CREATE_MULTI:
        (void)r.u32(); /* reserved */
        a.create_multi.object = r.u64();
        a.create_multi.options = r.u16();
        // The multi-group commands carry the length of a group list, which run_command finds at
        // the start of the data-out.
        b->group_list_len = r.u32();
        b->set_len = r.u32();
        break;
    case ORV_OBSD_GET_ERRORS:
        a.get_errors.options = r.u16();
        break;
    case ORV_OBSD_READ:
        r.obj(a.read.obj_id);
        a.read.starting_byte = r.u64();
        a.read.length = r.u32();
        a.read.prefetch_amount = r.u32();
        a.read.cluster_tag_id = r.u16();
        a.read.cluster_size = r.u8();
        a.read.cluster_seqnum = r.u8();
        a.read.options = r.u16();
        b->get_len = r.u32();
        break;
    case ORV_OBSD_SETATTR_MULTI:
        a.setattr_multi.obj_id = r.u64();
        a.setattr_multi.options = r.u16();
        b->group_list_len = r.u32();
        b->set_len = r.u32();
        break;
    case ORV_OBSD_CLONE_MULTI:
        r.obj(a.clone_multi.obj_id);
        a.clone_multi.options = r.u16();
        b->group_list_len = r.u32();
        break;
    // An action with a known layout but no case here is refused too: the caller sees bad and
    // answers with the bad-capability qualifier.
    default:
        r.bad = true;
        break;
    }
}

/* The library's wall clock (virtual in the simulation): a capability's
 * expiry is checked against the clock its file manager issued it by. */
uint64_t now_ns()
{
    // Nanoseconds in 64 bits, the same scale as a capability's expiry, which check_capability
    // compares with it. LIST also puts this value at the head of its answer.
    const orv_timespec_t ts = orv_sim_realm_now();
    return (uint64_t)ts.ts_sec * 1000000000ull + (uint64_t)ts.ts_nsec;
}

/* The permission a command needs. */
uint32_t needed_permission(orv_obsd_action_t a)
{
    switch (a) {
    case ORV_OBSD_READ:
    case ORV_OBSD_GETATTR:
    case ORV_OBSD_LIST:
    case ORV_OBSD_LIST_MARKED:
    case ORV_OBSD_READ_MAP:
    case ORV_OBSD_DIFF_READ:
    case ORV_OBSD_GET_ERRORS:
        return ORV_SIM_OSD_PERM_READ;
    case ORV_OBSD_CREATE:
    case ORV_OBSD_CREATE_GROUP:
    case ORV_OBSD_CREATE_MULTI:
    case ORV_OBSD_CLONE:
    case ORV_OBSD_CLONE_GROUP:
    case ORV_OBSD_CLONE_MULTI:
        return ORV_SIM_OSD_PERM_CREATE;
    case ORV_OBSD_REMOVE:
    case ORV_OBSD_REMOVE_GROUP:
        return ORV_SIM_OSD_PERM_REMOVE;
    case ORV_OBSD_REINITIALIZE:
    case ORV_OBSD_MOVE_SPACE:
    case ORV_OBSD_COMMIT_BUCKET:
        return ORV_SIM_OSD_PERM_DEVICE;
    // Actions without a case above, such as SETATTR, APPEND, CLEAR and REPLACE, count as writes. A
    // new action that reads, creates or removes needs a case of its own.
    default:
        return ORV_SIM_OSD_PERM_WRITE;
    }
}

/* The group, object and data range a command addresses (for the
 * capability's limits); has_obj false for group and device commands. */
struct target {
    // The has_ flags say which of the values count. A plain 0 could not, since group 0 with object
    // 0 is the device itself.
    uint32_t grp = 0;
    uint64_t obj = 0;
    bool has_grp = false, has_obj = false, has_range = false;
    uint64_t start = 0, len = 0;
};

// Pulls the group, object and range out of the member that belongs to the action. check_capability
// holds them against the capability's limits, and check_cap_version uses them to find the object.
target target_of(const orv_sim_osd_obj_block &b)
{
    const orv_obsd_cmd_args_t &a = b.args;
    target t;
    auto obj = [&](const orv_obsd_obj_id_t &o) {
        t.grp = o.grp_id;
        t.obj = o.obj_id;
        t.has_grp = t.has_obj = true;
    };
    auto range = [&](uint64_t s, uint64_t l) {
        t.start = s;
        t.len = l;
        t.has_range = true;
    };
    switch (b.action) {
    case ORV_OBSD_CREATE_GROUP:
        t.grp = a.create_group.group;
        t.has_grp = true;
        break;
    case ORV_OBSD_REMOVE_GROUP:
        t.grp = a.remove_group.group;
        t.has_grp = true;
        break;
    case ORV_OBSD_LIST_MARKED:
        t.grp = a.list_marked.group;
        t.has_grp = true;
        break;
    case ORV_OBSD_CLONE_GROUP:
        t.grp = a.clone_group.group;
        t.has_grp = true;
        break;
    case ORV_OBSD_LIST:
        t.grp = a.list.group;
        t.has_grp = true;
        break;
    // The group alone is taken: the object does not exist yet, and its number may be 0 for the
    // store to choose.
    case ORV_OBSD_CREATE:
        t.grp = a.create.obj_id.grp_id;
        t.has_grp = true;
        break;
    // These three share the create layout, so their fields are read through it here as well.
    case ORV_OBSD_WRITE:
    case ORV_OBSD_XOR_WRITE:
    case ORV_OBSD_WRX:
        obj(a.create.obj_id);
        range(a.create.starting_byte, a.create.length);
        break;
    case ORV_OBSD_READ:
        obj(a.read.obj_id);
        range(a.read.starting_byte, a.read.length);
        break;
    case ORV_OBSD_CLEAR:
        obj(a.clear.obj_id);
        range(a.clear.starting_byte, a.clear.length);
        break;
    case ORV_OBSD_SETATTR:
        obj(a.setattr.obj_id);
        break;
    case ORV_OBSD_GETATTR:
        obj(a.getattr.obj_id);
        break;
    case ORV_OBSD_REMOVE:
        obj(a.remove.obj_id);
        break;
    case ORV_OBSD_CLEAR_ERROR:
        obj(a.clear_error.obj_id);
        break;
    case ORV_OBSD_CLONE_MULTI:
        obj(a.clone_multi.obj_id);
        break;
    case ORV_OBSD_CLONE:
        obj(a.clone.obj_id);
        break;
    case ORV_OBSD_APPEND:
        obj({0, a.append.group, a.append.object});
        break;
    case ORV_OBSD_REPLACE:
        obj({0, a.replace.group_two, a.replace.object_two});
        break;
    case ORV_OBSD_READ_MAP:
        obj(a.read_map.obj_id);
        break;
    case ORV_OBSD_DIFF_READ:
        obj(a.diff_read.obj_id1);
        break;
    default:
        break;
    }
    return t;
}

/* A capability's fixed fields, in its big-endian form. */
struct cap_head {
    // expires is in nanoseconds, with 0 for no expiry. cap_version is compared later, by
    // check_cap_version, because that needs the object and the store's lock.
    uint32_t version = 0, grp = 0, perm = 0;
    uint64_t expires = 0, cap_version = 0;
    uint8_t kind = 0; /* the selector's */
};

/* Reads the fixed fields and the selector kind; r is left at the
 * selector (r.bad when the capability is shorter). */
cap_head read_cap_head(reader &r)
{
    cap_head h;
    h.version = r.u32();
    (void)r.u32(); /* boot epoch */
    h.grp = r.u32();
    h.perm = r.u32();
    h.expires = r.u64();
    // The skip is cut to the bytes left so that p cannot pass end. On a capability that is too
    // short, the next sized read then finds no room and sets bad.
    r.p += std::min<size_t>(r.end - r.p, 4); /* hash, method */
    h.cap_version = r.u64();
    r.p += std::min<size_t>(r.end - r.p, 5); /* key id and kind, flags */
    h.kind = r.u8();
    return h;
}

/* The object grp/obj of the store, or null; the caller holds s->m. */
object *stored_object(orv_sim_osd_store *s, uint32_t grp, uint64_t obj)
{
    // Uses find, not the map's brackets, so that a lookup does not create a group or object. The
    // pointer returned is good while the caller holds the lock.
    auto gi = s->groups.find(grp);
    if (gi == s->groups.end())
        return nullptr;
    auto oi = gi->second.objs.find(obj);
    return oi == gi->second.objs.end() ? nullptr : &oi->second;
}

/* The capability's limits against the command: 0 or the sense qualifier. */
uint8_t check_capability(const store &s, const orv_sim_osd_obj_block &b, const uint8_t *cdb)
{
    // A store without a secret skips the digest test; the tests after it still apply. With one,
    // the key is derived from the capability itself and the digest covers header, fixed fields and
    // capability, so a change to a byte of these gives another digest. The first failed test
    // decides the qualifier, which makes the order below visible to the client.
    const bytes &secret = s.secret;
    if (!secret.empty()) {
        uint8_t key[20], digest[20];
        if (!orv_sim_osd_obj_mint_key(secret, b.cap, b.cap_len, key) ||
            orv_obsd_cdb_digest(key, cdb, ORV_OBSD_CDB_HEADER_LEN + b.fixed_len + b.cap_len, digest) != ORV_OK ||
            memcmp(digest, b.digest, sizeof digest) != 0)
            return ORV_SIM_OSD_ASCQ_BAD_MAC;
    }
    /* Version 1, objects by id (kind 1): 42 fixed bytes, 28 of the
     * selector, the data range at 70 and the attribute range's flag. */
    reader r{b.cap, b.cap + b.cap_len};
    // The head takes 4 + 4 + 4 + 4 + 8 + 4 + 8 + 5 + 1 = 42 bytes, which leaves r at the selector
    // that is read next.
    const cap_head h = read_cap_head(r);
    if (r.bad || h.version != 1 || (h.kind != ORV_OBSD_CAP_SELECT_OBJECT && h.kind != ORV_OBSD_CAP_SELECT_ATTRS))
        return ORV_SIM_OSD_ASCQ_BAD_CAP;
    // These starting values stand for no limit. They remain so for a capability that selects by
    // attributes, whose selector is not read further.
    uint64_t obj = 0;
    bool range_valid = false;
    uint64_t range_off = 0, range_len = 0;
    if (h.kind == ORV_OBSD_CAP_SELECT_OBJECT) {
        obj = r.u64();
        // The 8 bytes of the object number and these 20 make the 28 of the selector, so the range
        // flag is read at 42 + 28 = 70.
        r.p += std::min<size_t>(r.end - r.p, 20); /* create time, tag, zero word */
        range_valid = r.u16() != 0;
        range_off = r.u64();
        range_len = r.u64();
        if (r.bad)
            return ORV_SIM_OSD_ASCQ_BAD_CAP;
    }
    // An expiry of 0 means none, and a capability is still good in the very nanosecond it names.
    if (h.expires != 0 && h.expires < now_ns())
        return ORV_SIM_OSD_ASCQ_EXPIRED;
    target t = target_of(b);
    /* A capability of group 0 selecting by attributes is the device's
     * own, as the managers mint it: it covers every group. */
    const bool device_wide = h.grp == 0 && h.kind == ORV_OBSD_CAP_SELECT_ATTRS;
    // Group 0xFFFFFFFF in a capability matches whatever group the command names.
    if (t.has_grp && h.grp != 0xFFFFFFFFu && !device_wide && h.grp != t.grp)
        return ORV_SIM_OSD_ASCQ_OTHER_OBJECT;
    // Object 0 in the capability covers the objects of its group; another number has to match
    // exactly.
    if (t.has_obj && obj != 0 && obj != t.obj)
        return ORV_SIM_OSD_ASCQ_OTHER_OBJECT;
    uint32_t need = needed_permission(b.action);
    if ((h.perm & need) != need)
        return ORV_SIM_OSD_ASCQ_PERMISSION;
    // Written with differences so that no sum can overflow. For a range of 50 bytes at 100, a
    // command at 120 with length 30 passes, as 50 - 20 leaves 30, and one with length 31 is
    // refused. A start below 100 is caught first, or the difference would wrap. Length 0 touches
    // no bytes and passes.
    if (t.has_range && range_valid && t.len != 0 &&
        (t.start < range_off || t.start - range_off > range_len || t.len > range_len - (t.start - range_off)))
        return ORV_SIM_OSD_ASCQ_RANGE;
    return 0;
}

/* Where an object keeps the version its capabilities must carry: the
 * security page's (4) attribute 1, 8 bytes big-endian, as a client's
 * attribute list sets it. */
constexpr uint32_t CAP_VERSION_ATTR = 4u << 16 | 1;

/* Under the store's lock, as the command runs: a capability of one
 * object whose version is not the object's is refused (a manager moves
 * the version to shut out the capabilities it handed out before, so no
 * write through them lands after it copied the object). An object
 * without the attribute takes any version. */
uint8_t check_cap_version(store &s, const orv_sim_osd_obj_block &b)
{
    // The head is read a second time because the block keeps the capability's bytes, not its
    // parsed fields.
    reader r{b.cap, b.cap + b.cap_len};
    const cap_head h = read_cap_head(r);
    const target t = target_of(b);
    // A capability too short to parse was already refused by check_capability, before run_command
    // was called; bad is tested here so that half-read fields are not used.
    if (r.bad || h.kind != ORV_OBSD_CAP_SELECT_OBJECT || !t.has_obj)
        return 0;
    const object *o = stored_object(&s, t.grp, t.obj);
    // Returning 0 leaves the refusal to the command itself, which knows whether the group or the
    // object is missing.
    if (o == nullptr)
        return 0;
    const auto held = o->attrs.find(CAP_VERSION_ATTR);
    // A value that is not 8 bytes long counts as no version at all.
    if (held == o->attrs.end() || held->second.size() != sizeof(uint64_t))
        return 0;
    // run_command calls this before it applies a set list, so a SETATTR that changes the version
    // is judged by the old one and succeeds with a capability carrying that.
    return orv_obsd_get64(held->second.data()) == h.cap_version ? 0 : ORV_SIM_OSD_ASCQ_CAP_VERSION;
}

/* ---- attribute lists --------------------------------------------------------------------- */

/* Applies a set list: count, then {page, id, length, value}; length 0
 * removes the attribute. False when it runs past its bytes. */
bool apply_set_list(const uint8_t *p, uint32_t len, attrs_t *attrs)
{
    // No list at all is valid and changes nothing; not even the count word is needed then.
    if (len == 0)
        return true;
    reader r{p, p + len};
    uint32_t count = r.u32();
    // The changes go to a copy that replaces *attrs at the end, so a list that breaks off halfway
    // leaves the attributes as they were.
    attrs_t next = *attrs;
    for (uint32_t i = 0; i < count && !r.bad; i++) {
        // Declarators are evaluated from left to right, so page, id and length come off the wire
        // in that order.
        uint32_t page = r.u16(), id = r.u16(), n = r.u16();
        if (!r.room(n))
            break;
        // Page 4 with id 1 becomes 0x40001. With the page in the high half, the map keeps the
        // attributes of one page next to each other, which returned_attrs uses.
        uint32_t k = page << 16 | id;
        if (n == 0)
            next.erase(k);
        else
            next[k] = bytes(r.p, r.p + n);
        // Moved by hand because the value is not read through take; room above has made sure that
        // n bytes are there.
        r.p += n;
    }
    if (r.bad)
        return false;
    *attrs = std::move(next);
    return true;
}

/* The object's length attribute (page 2, id 1): setting it sets the
 * length of the object's bytes. */
constexpr uint32_t LENGTH_ATTR = 2u << 16 | 1u;

/* Whether a set list sets the length attribute (*has) and to what
 * (*length); the last setting counts. False when the list runs past its
 * bytes. */
bool listed_length(const uint8_t *p, uint32_t len, bool *has, uint64_t *length)
{
    *has = false;
    if (len == 0)
        return true;
    // Walks the list the same way as apply_set_list but changes nothing, so a command can learn
    // the new length before it touches the object.
    reader r{p, p + len};
    uint32_t count = r.u32();
    for (uint32_t i = 0; i < count && !r.bad; i++) {
        uint32_t page = r.u16(), id = r.u16(), n = r.u16();
        if (!r.room(n))
            break;
        // A length attribute of another size is stored by apply_set_list like the rest but does
        // not resize the object.
        if ((page << 16 | id) == LENGTH_ATTR && n == 8) {
            *has = true;
            *length = orv_obsd_get64(r.p);
        }
        r.p += n;
    }
    return !r.bad;
}

/* The returned attributes a get list asks for (id 0xFFFF: the whole
 * page), each once however often the list names it (so a short list
 * cannot ask for gigabytes): an attribute block (the set's length, then
 * the set), or the set alone (a LIST entry's); false when the list runs
 * past its bytes. */
bool returned_attrs(const uint8_t *p, uint32_t len, const attrs_t &attrs, bytes *out, bool block = true)
{
    // Holds pointers into attrs, which must not change before the copying below is done.
    std::vector<std::pair<uint32_t, const bytes *>> found;
    std::set<uint32_t> named;
    auto add = [&](attrs_t::const_iterator it) {
        if (named.insert(it->first).second)
            found.push_back({it->first, &it->second});
    };
    // An empty get list still gives an answer: a count of 0, with the length word 4 before it in
    // block form, 8 bytes together.
    if (len != 0) {
        reader r{p, p + len};
        uint32_t count = r.u32();
        for (uint32_t i = 0; i < count && !r.bad; i++) {
            uint32_t page = r.u16(), id = r.u16();
            if (r.bad)
                break;
            if (id == 0xFFFF) {
                // Keys of one page are neighbours, so the walk starts at the page's lowest
                // possible id and stops at the first key of another page.
                for (auto it = attrs.lower_bound(page << 16); it != attrs.end() && it->first >> 16 == page; ++it)
                    add(it);
            } else {
                // An attribute the object does not have is left out of the answer without an
                // error, so the returned count can be lower than the count asked for.
                auto it = attrs.find(page << 16 | id);
                if (it != attrs.end())
                    add(it);
            }
        }
        if (r.bad)
            return false;
    }
    // Positions are kept as offsets, since each resize may move the buffer and make a pointer into
    // it stale.
    size_t block_at = out->size();
    if (block)
        out->resize(block_at + 4);
    size_t at = out->size();
    out->resize(at + 4);
    orv_obsd_put32(out->data() + at, (uint32_t)found.size());
    for (const auto &f : found) {
        at = out->size();
        out->resize(at + 6 + f.second->size());
        orv_obsd_put16(out->data() + at, (uint16_t)(f.first >> 16));
        orv_obsd_put16(out->data() + at + 2, (uint16_t)f.first);
        orv_obsd_put16(out->data() + at + 4, (uint16_t)f.second->size());
        memcpy(out->data() + at + 6, f.second->data(), f.second->size());
    }
    // The length can be filled in only now, and it does not count itself. One attribute of 8 bytes
    // gives 4 + 6 + 8 = 18 as the length and 22 bytes in all.
    if (block)
        orv_obsd_put32(out->data() + block_at, (uint32_t)(out->size() - block_at - 4));
    return true;
}

void put_zeros(bytes *out, size_t n) { out->resize(out->size() + n, 0); }
// Grows the buffer first, then writes into its last four bytes; data() is taken after the resize,
// which may have moved it.
void put32(bytes *out, uint32_t v)
{
    out->resize(out->size() + 4);
    orv_obsd_put32(out->data() + out->size() - 4, v);
}
void put64(bytes *out, uint64_t v)
{
    out->resize(out->size() + 8);
    orv_obsd_put64(out->data() + out->size() - 8, v);
}

/* A free id of map: wanted, or the next one from *next when wanted is
 * 0; false when wanted is taken. */
template <typename M, typename K> bool free_id(const M &map, K wanted, K *next, K *id)
{
    // A wanted number does not move *next; the loop steps over it when the counter gets there.
    if (wanted != 0) {
        *id = wanted;
        return map.count(wanted) == 0;
    }
    // In a fresh group the first call gives 0x10000 and leaves 0x10001. The counter moves on even
    // if the command is refused afterwards, so numbers can have gaps, and one given from here is
    // not handed out again when its object is removed.
    while (map.count(*next) != 0)
        (*next)++;
    *id = (*next)++;
    return true;
}

/* ---- the commands ---------------------------------------------------------------------- */

/* One command on the store, given its data-out: 0 and the data-in in
 * *out, or the sense qualifier. */
uint8_t run_command(store &s, const orv_sim_osd_obj_block &b, const bytes &dout, bytes *out)
{
    // Everything up to the lock depends on the block and its data-out alone. No reference into the
    // store may be taken before that point.
    const orv_obsd_cmd_args_t &a = b.args;
    /* The caller data of the write-like commands comes first, the lists
     * after it. */
    uint64_t data_len = 0;
    // CREATE, WRITE, XOR_WRITE and WRX were parsed through the same member, so one length serves
    // the four.
    if (b.action == ORV_OBSD_CREATE || b.action == ORV_OBSD_WRITE || b.action == ORV_OBSD_XOR_WRITE ||
        b.action == ORV_OBSD_WRX)
        data_len = a.create.length;
    else if (b.action == ORV_OBSD_APPEND)
        data_len = a.append.length;
    bool multi = b.action == ORV_OBSD_CREATE_MULTI || b.action == ORV_OBSD_SETATTR_MULTI ||
                 b.action == ORV_OBSD_CLONE_MULTI;
    /* CREATE_MULTI's group list length leaves out its count word, the
     * other two count it. */
    uint64_t group_list = !multi ? 0 : b.action == ORV_OBSD_CREATE_MULTI ? (uint64_t)b.group_list_len + 4
                                                                          : b.group_list_len;
    uint64_t lists = b.action == ORV_OBSD_LIST ? (uint64_t)b.filter_len + b.get_len
                     : multi                    ? group_list + b.set_len
                                                : (uint64_t)b.set_len + b.get_len;
    // The lengths come from the client, so they are checked against what really arrived before a
    // pointer is formed from them. The sum is made in 64 bits, where 32-bit lengths cannot wrap
    // it. Surplus data-out is not an error.
    if (data_len + lists > dout.size())
        return ORV_SIM_OSD_ASCQ_ATTR_SYNTAX;
    const uint8_t *data = dout.data();
    const uint8_t *set_list = data + data_len, *get_list = set_list + b.set_len;
    // LIST has no set list; its get list starts right after the filter.
    if (b.action == ORV_OBSD_LIST)
        get_list = data + b.filter_len;
    /* The multi-group commands: the group list, then the set list. */
    std::vector<uint32_t> group_ids;
    if (multi) {
        reader gl{data, data + group_list};
        uint32_t count = gl.u32();
        // The count has to account for the list exactly: three groups need 3 * 4 + 4 = 16 bytes,
        // which CREATE_MULTI announces as 12. The product is taken in 64 bits so that a huge count
        // cannot wrap round to a matching length.
        if (gl.bad || (uint64_t)count * 4 + 4 != group_list)
            return ORV_SIM_OSD_ASCQ_GROUP_LIST;
        for (uint32_t i = 0; i < count; i++)
            group_ids.push_back(gl.u32());
        set_list = data + group_list;
    }
    // Held until the return, because the lookups below hand out pointers into the store. The
    // version check has to be under the same hold as the change, or a manager could move the
    // version between the two.
    std::lock_guard<orv_sim_realm_mutex> g(s.m);
    if (const uint8_t stale = check_cap_version(s, b); stale != 0)
        return stale;
    auto find_group = [&](uint32_t id) -> group * {
        auto it = s.groups.find(id);
        return it == s.groups.end() ? nullptr : &it->second;
    };
    // *why is set to the missing-object qualifier even when the object is found, so callers must
    // test the pointer and not why.
    auto find_obj = [&](const orv_obsd_obj_id_t &id, uint8_t *why) -> object * {
        group *gp = find_group(id.grp_id);
        if (gp == nullptr) {
            *why = ORV_SIM_OSD_ASCQ_NO_GROUP;
            return nullptr;
        }
        auto it = gp->objs.find(id.obj_id);
        *why = ORV_SIM_OSD_ASCQ_NO_OBJECT;
        return it == gp->objs.end() ? nullptr : &it->second;
    };
    // Sets first and returns second, so the answer shows the new values. A bad get list is noticed
    // after the set list has gone into *attrs; commands that pass a copy therefore store it only
    // after this returns 0.
    auto with_attrs = [&](attrs_t *attrs) -> uint8_t {
        if (!apply_set_list(set_list, b.set_len, attrs) || !returned_attrs(get_list, b.get_len, *attrs, out))
            return ORV_SIM_OSD_ASCQ_ATTR_SYNTAX;
        return 0;
    };
    /* A listed length cuts the bytes past it or extends the object with
     * zeros once the command's data is in, as the device's own length
     * would, whichever command carries it. */
    bool has_length = false;
    uint64_t length = 0;
    // Has to run before used_change and cut, which read the two variables it fills; without it
    // they behave as if no length were listed.
    auto listed = [&]() -> uint8_t {
        if (!listed_length(set_list, b.set_len, &has_length, &length))
            return ORV_SIM_OSD_ASCQ_ATTR_SYNTAX;
        return has_length && !fits(0, length) ? ORV_SIM_OSD_ASCQ_OBJECT_SIZE : 0;
    };
    // Comes after the command's own write, so a listed length wins over the end of the data: 100
    // bytes written at 0 with a length of 40 leave 40.
    auto cut = [&](object *o) {
        if (has_length)
            o->data.resize(length);
    };
    /* What a command that writes up to end (and then cuts to a listed
     * length) changes of the bytes the object uses: the value the write
     * commands answer with (a fall wraps, as a 64-bit change). */
    auto used_change = [&](uint64_t before, uint64_t end) -> uint64_t {
        // An object of 16384 bytes written up to 20000 goes from one unit to two, a change of
        // 16384. Writing inside the old bytes gives 0, since the larger of the two ends counts.
        const uint64_t after = has_length ? length : std::max(before, end);
        return used_of(after) - used_of(before);
    };
    uint8_t why = 0;
    switch (b.action) {
    case ORV_OBSD_CREATE_GROUP: {
        uint32_t id = 0;
        if (!free_id(s.groups, a.create_group.group, &s.next_group, &id))
            return ORV_SIM_OSD_ASCQ_OBJ_ID_TAKEN;
        // Built aside and moved into the store once the lists are accepted, so a refused command
        // leaves no half-made group behind.
        group ng;
        put32(out, id); /* the attribute block follows at once: its set at 8 */
        if ((why = with_attrs(&ng.attrs)) != 0)
            return why;
        s.groups[id] = std::move(ng);
        return 0;
    }
    case ORV_OBSD_REMOVE_GROUP: {
        group *gp = find_group(a.remove_group.group);
        if (gp == nullptr)
            return ORV_SIM_OSD_ASCQ_NO_GROUP;
        // The objects are not removed along with the group; the client has to remove them first.
        if (!gp->objs.empty())
            return ORV_SIM_OSD_ASCQ_GROUP_NOT_EMPTY;
        s.groups.erase(a.remove_group.group);
        return 0;
    }
    case ORV_OBSD_CREATE: {
        group *gp = find_group(a.create.obj_id.grp_id);
        if (gp == nullptr)
            return ORV_SIM_OSD_ASCQ_NO_GROUP;
        uint64_t id = 0;
        if (!free_id(gp->objs, a.create.obj_id.obj_id, &gp->next_id, &id))
            return ORV_SIM_OSD_ASCQ_OBJ_ID_TAKEN;
        object no;
        // The starting byte matters only when there is data; without data it is neither checked
        // nor used.
        if (data_len != 0 && !fits(a.create.starting_byte, data_len))
            return ORV_SIM_OSD_ASCQ_OBJECT_SIZE;
        if (data_len != 0)
            no.data.write(a.create.starting_byte, data, data_len);
        // The number and 12 zero bytes put the attribute block at offset 20 of the answer.
        put64(out, id);
        put_zeros(out, 12);
        if ((why = with_attrs(&no.attrs)) != 0)
            return why;
        gp->objs[id] = std::move(no);
        return 0;
    }
    case ORV_OBSD_WRITE: {
        object *o = find_obj(a.write.obj_id, &why);
        if (o == nullptr)
            return why;
        uint64_t start = a.write.starting_byte;
        if (data_len != 0 && !fits(start, data_len))
            return ORV_SIM_OSD_ASCQ_OBJECT_SIZE;
        if ((why = listed()) != 0)
            return why;
        // The lists work on a copy, and the object's bytes and attributes change after the last
        // possible refusal, so a refused write leaves the object as it was.
        attrs_t attrs = o->attrs;
        put32(out, (uint32_t)data_len);
        // Must be worked out before the write, while size() is still the old length. With no data
        // the end is given as 0, so a starting byte past the end does not count as growth.
        put64(out, used_change(o->data.size(), data_len != 0 ? start + data_len : 0));
        if ((why = with_attrs(&attrs)) != 0)
            return why;
        if (data_len != 0)
            o->data.write(start, data, data_len);
        cut(o);
        o->attrs = std::move(attrs);
        return 0;
    }
    case ORV_OBSD_READ: {
        object *o = find_obj(a.read.obj_id, &why);
        if (o == nullptr)
            return why;
        uint64_t start = a.read.starting_byte, size = o->data.size();
        // The first test keeps size - start from wrapping. In an object of 100 bytes, a read of 20
        // at 90 gives 10 and a read at 100 gives none; neither is an error.
        uint64_t n = start >= size ? 0 : std::min<uint64_t>(a.read.length, size - start);
        // The answer leads with the bytes really read, not those asked for, which tells the client
        // where the attribute block begins.
        put32(out, (uint32_t)n);
        const size_t at = out->size();
        out->resize(at + n);
        o->data.read(start, n, out->data() + at);
        return returned_attrs(get_list, b.get_len, o->attrs, out) ? 0 : ORV_SIM_OSD_ASCQ_ATTR_SYNTAX;
    }
    case ORV_OBSD_GETATTR: {
        // Group 0 with object 0 names the device itself, whose attributes live outside the groups.
        if (a.getattr.obj_id.grp_id == 0 && a.getattr.obj_id.obj_id == 0)
            return returned_attrs(get_list, b.get_len, s.device_attrs, out) ? 0 : ORV_SIM_OSD_ASCQ_ATTR_SYNTAX;
        object *o = find_obj(a.getattr.obj_id, &why);
        if (o == nullptr)
            return why;
        return returned_attrs(get_list, b.get_len, o->attrs, out) ? 0 : ORV_SIM_OSD_ASCQ_ATTR_SYNTAX;
    }
    case ORV_OBSD_SETATTR: {
        if (a.setattr.obj_id.grp_id == 0 && a.setattr.obj_id.obj_id == 0) {
            // Eight zeros stand where an object's change of used bytes would be, which keeps the
            // attribute block at offset 8 in both forms.
            put_zeros(out, 8);
            return with_attrs(&s.device_attrs);
        }
        object *o = find_obj(a.setattr.obj_id, &why);
        if (o == nullptr)
            return why;
        if ((why = listed()) != 0)
            return why;
        // An end of 0 means no data is written, so the answer changes only with a listed length.
        // Cutting 40000 bytes to 100 goes from 49152 used to 16384, and the fall of 32768 is
        // returned wrapped.
        put64(out, used_change(o->data.size(), 0));
        if ((why = with_attrs(&o->attrs)) != 0)
            return why;
        cut(o);
        return 0;
    }
    case ORV_OBSD_REMOVE: {
        group *gp = find_group(a.remove.obj_id.grp_id);
        if (gp == nullptr)
            return ORV_SIM_OSD_ASCQ_NO_GROUP;
        // erase returns how many objects it removed, which makes lookup and removal one step.
        if (gp->objs.erase(a.remove.obj_id.obj_id) == 0)
            return ORV_SIM_OSD_ASCQ_NO_OBJECT;
        put_zeros(out, 16);
        return 0;
    }
    case ORV_OBSD_REINITIALIZE: {
        attrs_t ignored;
        if (!apply_set_list(set_list, b.set_len, &ignored))
            return ORV_SIM_OSD_ASCQ_ATTR_SYNTAX;
        // next_group is not set back, so groups created afterwards get higher numbers than those
        // before.
        s.groups.clear();
        return 0;
    }
    case ORV_OBSD_CLONE_GROUP: {
        group *gp = find_group(a.clone_group.group);
        if (gp == nullptr)
            return ORV_SIM_OSD_ASCQ_NO_GROUP;
        uint32_t id = 0;
        if (!free_id(s.groups, a.clone_group.clone_group, &s.next_group, &id))
            return ORV_SIM_OSD_ASCQ_OBJ_ID_TAKEN;
        // The copy includes next_id and the objects, so numbers chosen later in the clone do not
        // collide with those it inherited.
        group copy = *gp;
        put32(out, id);
        if ((why = with_attrs(&copy.attrs)) != 0)
            return why;
        s.groups[id] = std::move(copy);
        return 0;
    }
    case ORV_OBSD_LIST:
    case ORV_OBSD_LIST_MARKED: {
        /* Time, the count, the form (0: group ids, 1: object numbers);
         * then the entries, each with its attributes when asked. LIST of
         * group 0 lists the groups; nothing is ever marked. */
        uint32_t gid = b.action == ORV_OBSD_LIST ? a.list.group : a.list_marked.group;
        bool groups = b.action == ORV_OBSD_LIST && gid == 0;
        group *gp = groups ? nullptr : find_group(gid);
        if (!groups && gp == nullptr)
            return ORV_SIM_OSD_ASCQ_NO_GROUP;
        // Entries are gathered first because their count goes out ahead of them. The pointers stay
        // good because the lock is held and nothing is changed here.
        std::vector<std::pair<uint64_t, const attrs_t *>> ids;
        // The starting number is included, and the walk stops after max_entries. A client fetches
        // the rest by asking again from the last number plus one.
        if (groups) {
            for (auto it = s.groups.lower_bound((uint32_t)a.list.starting_id);
                 it != s.groups.end() && ids.size() < a.list.max_entries; ++it)
                ids.push_back({it->first, &it->second.attrs});
        } else if (b.action == ORV_OBSD_LIST) {
            for (auto it = gp->objs.lower_bound(a.list.starting_id);
                 it != gp->objs.end() && ids.size() < a.list.max_entries; ++it)
                ids.push_back({it->first, &it->second.attrs});
        }
        put64(out, now_ns());
        put32(out, (uint32_t)ids.size());
        put32(out, groups ? 0 : 1);
        for (const auto &id : ids) {
            // Group numbers take 4 bytes and object numbers 8; the form word written above tells
            // the client which to expect.
            if (groups)
                put32(out, (uint32_t)id.first);
            else
                put64(out, id.first);
            // Entries carry the set alone, without the length word in front. With no get list they
            // carry nothing, not even a count of 0.
            if (b.get_len != 0 && !returned_attrs(get_list, b.get_len, *id.second, out, false))
                return ORV_SIM_OSD_ASCQ_ATTR_SYNTAX;
        }
        return 0;
    }
    case ORV_OBSD_CLONE: {
        object *o = find_obj(a.clone.obj_id, &why);
        if (o == nullptr)
            return why;
        group *dg = find_group(a.clone.dest_group);
        if (dg == nullptr)
            return ORV_SIM_OSD_ASCQ_NO_GROUP;
        // The destination may be the source's own group: adding an element to the map does not
        // move the source.
        uint64_t id = 0;
        if (!free_id(dg->objs, a.clone.dest_object, &dg->next_id, &id))
            return ORV_SIM_OSD_ASCQ_OBJ_ID_TAKEN;
        // The copy takes the source's attributes too, so it starts with the same capability
        // version unless the set list gives another.
        object copy = *o;
        put64(out, id);
        put_zeros(out, 8);
        if ((why = with_attrs(&copy.attrs)) != 0)
            return why;
        dg->objs[id] = std::move(copy);
        return 0;
    }
    case ORV_OBSD_APPEND:
    case ORV_OBSD_XOR_WRITE: {
        const orv_obsd_obj_id_t id =
            b.action == ORV_OBSD_APPEND ? orv_obsd_obj_id_t{0, a.append.group, a.append.object} : a.xor_write.obj_id;
        object *o = find_obj(id, &why);
        if (o == nullptr)
            return why;
        // The end of the object is read under the lock that also covers the write, so two appends
        // cannot be given the same start.
        uint64_t start = b.action == ORV_OBSD_APPEND ? o->data.size() : a.xor_write.starting_byte;
        if (!fits(start, data_len))
            return ORV_SIM_OSD_ASCQ_OBJECT_SIZE;
        if ((why = listed()) != 0)
            return why;
        attrs_t attrs = o->attrs;
        put32(out, (uint32_t)data_len);
        /* An append answers where its bytes went; an XOR write the change
         * of the bytes used. */
        put64(out, b.action == ORV_OBSD_APPEND ? start : used_change(o->data.size(), start + data_len));
        if ((why = with_attrs(&attrs)) != 0)
            return why;
        // Both forms write last, after the lists are accepted. XOR combines the data with the
        // bytes already there instead of replacing them.
        if (b.action == ORV_OBSD_APPEND)
            o->data.write(start, data, data_len);
        else
            o->data.xor_in(start, data, data_len);
        cut(o);
        o->attrs = std::move(attrs);
        return 0;
    }
    case ORV_OBSD_WRX: {
        /* Writes the data and returns the old bytes XOR the new ones. */
        object *o = find_obj(a.wrx.obj_id, &why);
        if (o == nullptr)
            return why;
        uint64_t start = a.wrx.starting_byte;
        if (!fits(start, data_len))
            return ORV_SIM_OSD_ASCQ_OBJECT_SIZE;
        if ((why = listed()) != 0)
            return why;
        attrs_t attrs = o->attrs;
        // Taken before the resize below, which would otherwise hide the growth.
        const uint64_t change = used_change(o->data.size(), start + data_len);
        // Past the old end the object reads as zeros, so the XOR returned for that part equals the
        // new bytes.
        if (o->data.size() < start + data_len)
            o->data.resize(start + data_len);
        put32(out, (uint32_t)data_len);
        size_t at = out->size();
        out->resize(at + data_len);
        o->data.read(start, data_len, out->data() + at);
        // An old byte 0x0F under a new 0xFF is returned as 0xF0. The old bytes must be read before
        // the write at the end replaces them.
        for (uint64_t i = 0; i < data_len; i++)
            (*out)[at + i] ^= data[i];
        put64(out, change); /* the value after the data read back */
        if ((why = with_attrs(&attrs)) != 0)
            return why;
        o->data.write(start, data, data_len);
        cut(o);
        o->attrs = std::move(attrs);
        return 0;
    }
    case ORV_OBSD_CLEAR: {
        object *o = find_obj(a.clear.obj_id, &why);
        if (o == nullptr)
            return why;
        const uint64_t start = a.clear.starting_byte;
        put_zeros(out, 8);
        if ((why = with_attrs(&o->attrs)) != 0)
            return why;
        o->data.clear(start, a.clear.length);
        return 0;
    }
    case ORV_OBSD_REPLACE: {
        /* Object two takes object one's data and attributes; one goes. */
        object *one = find_obj({0, a.replace.group_one, a.replace.object_one}, &why);
        if (one == nullptr)
            return why;
        object *two = find_obj({0, a.replace.group_two, a.replace.object_two}, &why);
        if (two == nullptr)
            return why;
        // Works on a copy, so a bad list leaves both objects untouched. Object two keeps its
        // number and takes over the rest.
        object moved = *one;
        if ((why = with_attrs(&moved.attrs)) != 0)
            return why;
        *two = std::move(moved);
        // When both names mean the same object, erasing object one would delete the result.
        if (one != two)
            s.groups[a.replace.group_one].objs.erase(a.replace.object_one);
        return 0;
    }
    case ORV_OBSD_READ_MAP: {
        /* One data entry over the whole object. */
        object *o = find_obj(a.read_map.obj_id, &why);
        if (o == nullptr)
            return why;
        put_zeros(out, 8);
        put32(out, ORV_OBSD_MAP_ENTRY_LEN);
        put_zeros(out, 4); /* object index, not an attribute, specifier 0 */
        put64(out, 0);
        put32(out, (uint32_t)o->data.size());
        return 0;
    }
    case ORV_OBSD_DIFF_READ: {
        object *o = find_obj(a.diff_read.obj_id1, &why);
        // The lookups run from left to right and stop at the first failure, so why belongs to the
        // object that is missing.
        if (o == nullptr || find_obj(a.diff_read.obj_id2, &why) == nullptr)
            return why;
        put_zeros(out, 20); /* no differences */
        return 0;
    }
    // The store has no buckets, so these two succeed and change nothing.
    case ORV_OBSD_MOVE_SPACE:
    case ORV_OBSD_COMMIT_BUCKET:
        return 0;
    case ORV_OBSD_GET_ERRORS:
        put32(out, 0); /* no errors */
        return 0;
    case ORV_OBSD_CLEAR_ERROR:
        return find_obj(a.clear_error.obj_id, &why) == nullptr ? why : 0;
    case ORV_OBSD_CREATE_MULTI: {
        /* The same object number in every group listed. */
        uint64_t id = a.create_multi.object;
        attrs_t attrs;
        if (!apply_set_list(set_list, b.set_len, &attrs))
            return ORV_SIM_OSD_ASCQ_ATTR_SYNTAX;
        // First a pass that only checks, then one that creates, so a refusal leaves no object in
        // some of the groups.
        for (uint32_t gid : group_ids) {
            group *gp = find_group(gid);
            if (gp == nullptr)
                return ORV_SIM_OSD_ASCQ_NO_GROUP;
            // The first group listed chooses the number, and it must be free in the others as
            // well, or the command is refused. next_id stays on the number chosen; later searches
            // step over it because the object then exists.
            if (id == 0) {
                while (gp->objs.count(gp->next_id) != 0)
                    gp->next_id++;
                id = gp->next_id;
            }
            if (gp->objs.count(id) != 0)
                return ORV_SIM_OSD_ASCQ_OBJ_ID_TAKEN;
        }
        // The brackets create the objects here, with attributes and no bytes. The groups
        // themselves were found by the pass above.
        for (uint32_t gid : group_ids)
            s.groups[gid].objs[id].attrs = attrs;
        put64(out, id);
        return 0;
    }
    case ORV_OBSD_SETATTR_MULTI: {
        // All the objects are looked up before the first one changes, so a missing object refuses
        // the command with nothing set.
        std::vector<object *> objs;
        for (uint32_t gid : group_ids) {
            object *o = find_obj({0, gid, a.setattr_multi.obj_id}, &why);
            if (o == nullptr)
                return why;
            objs.push_back(o);
        }
        // Whether the list parses does not depend on the object, so a bad list fails at the first
        // one, before a change is made.
        for (object *o : objs)
            if (!apply_set_list(set_list, b.set_len, &o->attrs))
                return ORV_SIM_OSD_ASCQ_ATTR_SYNTAX;
        /* One entry per group: the object's data bytes. */
        put32(out, (uint32_t)objs.size());
        for (object *o : objs)
            put64(out, o->data.size());
        return 0;
    }
    case ORV_OBSD_CLONE_MULTI: {
        object *o = find_obj(a.clone_multi.obj_id, &why);
        if (o == nullptr)
            return why;
        // The groups are checked before the copying, since the brackets below would quietly create
        // one that is missing.
        for (uint32_t gid : group_ids)
            if (find_group(gid) == nullptr)
                return ORV_SIM_OSD_ASCQ_NO_GROUP;
        // Copied first because the source's own group may be in the list. An object that already
        // has this number in a listed group is replaced.
        object copy = *o;
        for (uint32_t gid : group_ids)
            s.groups[gid].objs[a.clone_multi.obj_id.obj_id] = copy;
        return 0;
    }
    default:
        return ORV_SIM_OSD_ASCQ_OPCODE;
    }
}

// Turns a qualifier into the plan's answer. Clearing the read fields matters after run_command,
// which may have put part of an answer into data_in before it refused.
void refuse(orv_sim_osd_plan &p, uint8_t ascq)
{
    p.status = 1; /* check condition */
    p.sense_data = {2, ascq};
    p.read_src = nullptr;
    p.read_len = 0;
}

/* The block read and its capability checked: 0 or the qualifier. */
uint8_t admit(const store &s, const uint8_t *cdb, uint32_t len, orv_sim_osd_obj_block *blk)
{
    // Shared by the plan and the direct way in, so both apply the same tests in the same order. It
    // takes no lock and looks at no object.
    uint8_t ascq = 0;
    if (!orv_sim_osd_obj_parse(cdb, len, blk, &ascq))
        return ascq;
    return check_capability(s, *blk, cdb);
}

} // namespace

// Returns true for a refused command as well: the refusal is in the plan, not in the result. The
// block keeps pointers into c.cdb that run_command still reads, so those bytes must last until
// on_data has run.
bool orv_sim_osd_object_commands(const orv_sim_osd_cmd &c, orv_sim_osd_plan *p)
{
    store &s = c.store != nullptr ? *c.store : *orv_sim_osd_store_process();
    // Shared with the on_data step, which runs after this function has returned. The store is
    // captured by reference and must outlive the plan.
    auto blk = std::make_shared<orv_sim_osd_obj_block>();
    uint8_t ascq = admit(s, c.cdb, c.cdb_len, blk.get());
    if (ascq != 0) {
        refuse(*p, ascq);
        return true;
    }
    // The buffer gets its full size now because write_dst points into it; a later resize could
    // move it away under the transfer.
    if ((c.flags & ORV_IPS_SCSI_HDR_WRITE) != 0 && c.edtl != 0) {
        p->data_out.assign(c.edtl, 0);
        p->write_dst = p->data_out.data();
        p->write_len = c.edtl;
    }
    p->on_data = [blk, &s](orv_sim_osd_plan &plan) {
        uint8_t why = run_command(s, *blk, plan.data_out, &plan.data_in);
        if (why != 0) {
            refuse(plan, why);
            return;
        }
        // read_src points into the plan's own data_in, so the plan has to stay alive and data_in
        // unchanged until the answer is sent.
        plan.read_src = plan.data_in.data();
        plan.read_len = (uint32_t)plan.data_in.size();
    };
    return true;
}

// Splits a block into header, fixed part (action, fields, security header), capability and digest,
// testing each length before reading past it. Success leaves b pointing into cdb for the
// capability and the digest. On failure *ascq tells how far it got: the opcode qualifier up to the
// layout check, then the bad-capability one.
bool orv_sim_osd_obj_parse(const uint8_t *cdb, uint32_t len, orv_sim_osd_obj_block *b, uint8_t *ascq)
{
    memset(b, 0, sizeof *b);
    *ascq = ORV_SIM_OSD_ASCQ_OPCODE;
    // Byte 7 holds the length of header and fixed part together. The extra 2 make room for the
    // action, which is read before the layout is known.
    if (len < ORV_OBSD_CDB_HEADER_LEN || cdb[0] != ORV_OBSD_VARLEN_OPCODE || cdb[7] < ORV_OBSD_CDB_HEADER_LEN + 2)
        return false;
    b->fixed_len = cdb[7] - ORV_OBSD_CDB_HEADER_LEN;
    if (len < ORV_OBSD_CDB_HEADER_LEN + b->fixed_len)
        return false;
    b->action = (orv_obsd_action_t)orv_obsd_get16(cdb + ORV_OBSD_CDB_HEADER_LEN);
    const orv_obsd_cdb_layout_t *layout = orv_obsd_cdb_layout(b->action);
    // The length sent must equal the layout's own, which the fixed offsets below rely on.
    if (layout == nullptr || layout->fixed_command_length != b->fixed_len)
        return false;
    const uint8_t *fixed = cdb + ORV_OBSD_CDB_HEADER_LEN;
    // Starts after the two bytes of the action and stops where the security header begins.
    reader r{fixed + 2, fixed + b->fixed_len - ORV_OBSD_SEC_HEADER_LEN};
    parse_fields(r, b);
    *ascq = ORV_SIM_OSD_ASCQ_BAD_CAP;
    // The fields must use up their part exactly; bytes left over mean that client and parser
    // disagree about the layout.
    if (r.bad || r.p != r.end)
        return false;
    reader sec{r.end, r.end + ORV_OBSD_SEC_HEADER_LEN};
    b->nonce = sec.u64();
    b->cap_len = sec.u32();
    uint32_t digest_len = sec.u32();
    // Added in 64 bits: a cap_len near 4 GiB would wrap a 32-bit sum to a small number and pass
    // the test.
    uint64_t need = (uint64_t)ORV_OBSD_CDB_HEADER_LEN + b->fixed_len + b->cap_len + ORV_OBSD_DIGEST_LEN;
    if (digest_len != ORV_OBSD_DIGEST_LEN || need > len)
        return false;
    b->cap = fixed + b->fixed_len;
    b->digest = b->cap + b->cap_len;
    *ascq = 0;
    return true;
}

// Derives the key of one capability from the store's secret. A 20-byte secret is the key for the
// digest over the capability, while a basis key is hashed down to 20 bytes first. Other sizes
// return false, which check_capability turns into the bad-MAC qualifier.
bool orv_sim_osd_obj_mint_key(const std::vector<uint8_t> &secret, const uint8_t *cap, uint32_t cap_len,
                              uint8_t key[20])
{
    if (secret.size() == ORV_OBSD_DIGEST_LEN)
        return orv_obsd_cdb_digest(secret.data(), cap, cap_len, key) == ORV_OK;
    if (secret.size() != ORV_SIM_OSD_BASIS_KEY_LEN)
        return false;
    /* A storage basis key is longer than a SHA-1 block, so HMAC keys with
     * its digest. */
    uint8_t hashed[ORV_OBSD_DIGEST_LEN];
    orv_sec_crypto_sha1_context_t ctx;
    orv_sec_crypto_sha1_initial_phase(&ctx);
    orv_sec_crypto_sha1_update_phase(&ctx, secret.data(), secret.size());
    orv_sec_crypto_sha1_final_phase(&ctx, hashed);
    bool ok = orv_obsd_cdb_digest(hashed, cap, cap_len, key) == ORV_OK;
    memset(hashed, 0, sizeof hashed);
    return ok;
}

// The caller owns the store and frees it with orv_sim_osd_store_destroy.
orv_sim_osd_store *orv_sim_osd_store_create(const std::vector<uint8_t> &secret)
{
    store *s = new store;
    s->secret = secret;
    return s;
}

// No command or plan may still be using the store, since on_data steps hold a reference to it.
void orv_sim_osd_store_destroy(orv_sim_osd_store *s)
{
    delete s;
}

// Made on the first call and shared by callers that name no store. It is static, so it must not be
// passed to orv_sim_osd_store_destroy.
orv_sim_osd_store *orv_sim_osd_store_process(void)
{
    static store s;
    return &s;
}

// Runs a command in one call, without a plan. The answer is appended to *data_in, so pass an empty
// vector, and ignore its contents when the result is not 0.
uint8_t orv_sim_osd_obj_answer(orv_sim_osd_store *s, const uint8_t *cdb, uint32_t len,
                               const std::vector<uint8_t> &data_out, std::vector<uint8_t> *data_in)
{
    orv_sim_osd_obj_block blk;
    uint8_t ascq = admit(*s, cdb, len, &blk);
    return ascq != 0 ? ascq : run_command(*s, blk, data_out, data_in);
}

uint8_t orv_sim_osd_obj_answer(const uint8_t *cdb, uint32_t len, const std::vector<uint8_t> &data_out,
                               std::vector<uint8_t> *data_in)
{
    return orv_sim_osd_obj_answer(orv_sim_osd_store_process(), cdb, len, data_out, data_in);
}

// Empties the process's store but leaves next_group alone, so group numbers go on from where they
// were; orv_sim_osd_store_reset starts them again. Both keep the secret.
void orv_sim_osd_obj_reset(void)
{
    store &s = *orv_sim_osd_store_process();
    std::lock_guard<orv_sim_realm_mutex> g(s.m);
    s.groups.clear();
    s.device_attrs.clear();
}

void orv_sim_osd_store_reset(orv_sim_osd_store *s)
{
    std::lock_guard<orv_sim_realm_mutex> g(s->m);
    s->groups.clear();
    s->device_attrs.clear();
    s->next_group = FIRST_GROUP;
}

// Creates the group and the object if they are missing, and replaces the object's bytes while its
// attributes stay.
void orv_sim_osd_obj_put_data(orv_sim_osd_store *s, uint32_t grp, uint64_t obj, const std::vector<uint8_t> &data)
{
    std::lock_guard<orv_sim_realm_mutex> g(s->m);
    s->groups[grp].objs[obj].data.assign(data);
}

void orv_sim_osd_obj_put_data(uint32_t grp, uint64_t obj, const std::vector<uint8_t> &data)
{
    orv_sim_osd_obj_put_data(orv_sim_osd_store_process(), grp, obj, data);
}

// An empty value removes the attribute, as length 0 does in a set list. The group and the object
// are created even then.
void orv_sim_osd_obj_set_attr(orv_sim_osd_store *s, uint32_t grp, uint64_t obj, uint32_t page, uint32_t id,
                              const std::vector<uint8_t> &value)
{
    std::lock_guard<orv_sim_realm_mutex> g(s->m);
    attrs_t &attrs = s->groups[grp].objs[obj].attrs;
    if (value.empty())
        attrs.erase(page << 16 | id);
    else
        attrs[page << 16 | id] = value;
}

void orv_sim_osd_obj_set_attr(uint32_t grp, uint64_t obj, uint32_t page, uint32_t id, const std::vector<uint8_t> &value)
{
    orv_sim_osd_obj_set_attr(orv_sim_osd_store_process(), grp, obj, page, id, value);
}

// Does nothing for an object that does not exist. The value is stored in the machine's own byte
// order, unlike the capability version, which check_cap_version reads with orv_obsd_get64.
void orv_sim_osd_obj_set_u64_attr(orv_sim_osd_store *s, uint32_t grp, uint64_t obj, uint32_t page, uint32_t id,
                                  uint64_t value, bool raise_only)
{
    std::lock_guard<orv_sim_realm_mutex> g(s->m);
    object *o = stored_object(s, grp, obj);
    if (o == nullptr)
        return;
    std::vector<uint8_t> &held = o->attrs[page << 16 | id];
    uint64_t now = 0;
    if (held.size() == sizeof(now))
        memcpy(&now, held.data(), sizeof(now));
    // With raise_only, a held 7 stays when 5 is given and becomes 9 when 9 is. A held value that
    // is not 8 bytes long is replaced in either case.
    if (raise_only && held.size() == sizeof(now) && now >= value)
        return;
    held.resize(sizeof(value));
    memcpy(held.data(), &value, sizeof(value));
}

void orv_sim_osd_obj_set_cap_version(orv_sim_osd_store *s, uint32_t grp, uint64_t obj, uint64_t version)
{
    std::lock_guard<orv_sim_realm_mutex> g(s->m);
    object *o = stored_object(s, grp, obj);
    if (o == nullptr)
        return;
    // Stored with orv_obsd_put64, the form check_cap_version reads. From here on, object
    // capabilities with another version are refused for this object.
    std::vector<uint8_t> &held = o->attrs[CAP_VERSION_ATTR];
    held.resize(sizeof(version));
    orv_obsd_put64(held.data(), version);
}

bool orv_sim_osd_obj_get_data(orv_sim_osd_store *s, uint32_t grp, uint64_t obj, std::vector<uint8_t> *data)
{
    std::lock_guard<orv_sim_realm_mutex> g(s->m);
    const object *o = stored_object(s, grp, obj);
    if (o == nullptr)
        return false;
    *data = o->data.flat();
    return true;
}

bool orv_sim_osd_obj_get_data(uint32_t grp, uint64_t obj, std::vector<uint8_t> *data)
{
    return orv_sim_osd_obj_get_data(orv_sim_osd_store_process(), grp, obj, data);
}

// The group stays, even when its last object goes.
bool orv_sim_osd_obj_remove(orv_sim_osd_store *s, uint32_t grp, uint64_t obj)
{
    std::lock_guard<orv_sim_realm_mutex> g(s->m);
    auto it = s->groups.find(grp);
    return it != s->groups.end() && it->second.objs.erase(obj) != 0;
}

// Writes the object's bytes from off to fd, shifted so that off lands at 0. Only runs the object
// holds are written and the rest is left as holes, so fd should be an empty file: older bytes
// there would show through.
bool orv_sim_osd_obj_save(orv_sim_osd_store *s, uint32_t grp, uint64_t obj, uint64_t off, uint64_t len, int fd)
{
    std::lock_guard<orv_sim_realm_mutex> g(s->m);
    const object *o = stored_object(s, grp, obj);
    if (o == nullptr)
        return false;
    bool ok = true;
    o->data.held(off, len, [&](uint64_t at, const uint8_t *p, uint64_t n) {
        // pwrite may take less than it was given, so the loop goes on from what was done. After a
        // failure ok stays false, and the runs that follow are skipped.
        for (uint64_t done = 0; ok && done < n;) {
            const ssize_t w = pwrite(fd, p + done, (size_t)(n - done), (off_t)(at - off + done));
            ok = w > 0;
            done += ok ? (uint64_t)w : 0;
        }
    });
    // Sets the file's length so that a hole at the end counts too. Saving 100 bytes from 40 of an
    // object of 100 gives a file of 60.
    const uint64_t size = o->data.size(), end = off >= size ? 0 : std::min(len, size - off);
    return ok && ftruncate(fd, (off_t)end) == 0;
}

// Reads fd's runs of data and leaves its holes unread. With replace the file becomes the object's
// whole data and off is not used; otherwise it is laid over the object from off. The group and the
// object are created if missing, and attributes stay as they are.
bool orv_sim_osd_obj_load(orv_sim_osd_store *s, uint32_t grp, uint64_t obj, int fd, uint64_t off, bool replace)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    const uint64_t size = (uint64_t)st.st_size;
    /* Read outside the store's lock, into data of its own. Not on the
     * stack: a device in a client's process is scripted from its file
     * managers' threads, whose stacks are 64 KiB. */
    orv_sim_osd_sparse bytes;
    std::vector<uint8_t> buf(orv_sim_osd_sparse::CHUNK);
    for (uint64_t at = 0; at < size;) {
        // Finds the next run of data; ENXIO means there is none after at.
        off_t data = lseek(fd, (off_t)at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break; /* a hole to the end */
        if (data < 0)
            data = (off_t)at; /* no runs told: all of it */
        // If the end of the run cannot be found, the rest of the file is read as data, which is
        // slower but gives the same bytes.
        off_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0)
            hole = (off_t)size;
        for (uint64_t pos = (uint64_t)data; pos < (uint64_t)hole;) {
            const ssize_t r = pread(fd, buf.data(), (size_t)std::min<uint64_t>(buf.size(), (uint64_t)hole - pos), (off_t)pos);
            // Reaching the end of the file inside a run counts as a failure, and the store has not
            // been touched by then.
            if (r <= 0)
                return false;
            bytes.write(pos, buf.data(), (uint64_t)r);
            pos += (uint64_t)r;
        }
        at = (uint64_t)hole;
    }
    // A hole at the end of the file wrote nothing above, so the length is set here.
    bytes.resize(size);
    std::lock_guard<orv_sim_realm_mutex> g(s->m);
    orv_sim_osd_sparse &d = s->groups[grp].objs[obj].data;
    if (replace) {
        d = std::move(bytes);
        return true;
    }
    /* Over the data: the file's holes clear what they cover too. */
    d.clear(off, size);
    bytes.held(0, size, [&](uint64_t at, const uint8_t *p, uint64_t n) { d.write(off + at, p, n); });
    // Loading 50 bytes at 80 into an object of 100 makes it 130; an object already longer keeps
    // its length.
    if (d.size() < off + size)
        d.resize(off + size);
    return true;
}

bool orv_sim_osd_obj_cut(orv_sim_osd_store *s, uint32_t grp, uint64_t obj, uint64_t len)
{
    std::lock_guard<orv_sim_realm_mutex> g(s->m);
    object *o = stored_object(s, grp, obj);
    if (o == nullptr)
        return false;
    // Shortens and does not extend: a len past the end changes nothing and still returns true.
    if (o->data.size() > len)
        o->data.resize(len);
    return true;
}

bool orv_sim_osd_obj_data_size(orv_sim_osd_store *s, uint32_t grp, uint64_t obj, size_t *size)
{
    std::lock_guard<orv_sim_realm_mutex> g(s->m);
    const object *o = stored_object(s, grp, obj);
    if (o == nullptr)
        return false;
    *size = o->data.size();
    return true;
}

void orv_sim_osd_obj_append_data(orv_sim_osd_store *s, uint32_t grp, uint64_t obj, const std::vector<uint8_t> &data)
{
    std::lock_guard<orv_sim_realm_mutex> g(s->m);
    orv_sim_osd_sparse &d = s->groups[grp].objs[obj].data;
    // The size is read under the same lock as the write, so appends from several threads follow
    // one another without overlap.
    d.write(d.size(), data.data(), data.size());
}

// An empty value is kept as an attribute of length 0 here, whereas orv_sim_osd_obj_set_attr
// removes it.
void orv_sim_osd_obj_set_device_attr(orv_sim_osd_store *s, uint32_t page, uint32_t id,
                                     const std::vector<uint8_t> &value)
{
    std::lock_guard<orv_sim_realm_mutex> g(s->m);
    s->device_attrs[page << 16 | id] = value;
}

void orv_sim_osd_obj_set_device_attr(uint32_t page, uint32_t id, const std::vector<uint8_t> &value)
{
    orv_sim_osd_obj_set_device_attr(orv_sim_osd_store_process(), page, id, value);
}

// Call before the device serves: the secret is stored without the lock that commands take. It goes
// to the process's store; those made by orv_sim_osd_store_create have their own.
void orv_sim_osd_register_object_commands(const std::vector<uint8_t> &secret)
{
    orv_sim_osd_store_process()->secret = secret;
    orv_sim_osd_register(ORV_OBSD_VARLEN_OPCODE, orv_sim_osd_object_commands);
}
