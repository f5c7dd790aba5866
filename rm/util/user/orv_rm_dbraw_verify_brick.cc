/* The verifier's brick check: every brick on its own and against shelves,
 * bricksets, vsms, zombies, the realm state and the realm data generation.
 * Duplicate storage indexes and shelf slots are found through two trees
 * whose nodes live in the brick entries' scratch areas. */
#include <stddef.h>

#include "common/orv_brick.h"
#include "common/orv_convert.h"
#include "common/orv_hexdump.h"
#include "common/orv_mem.h"
#include "common/orv_mgr_parse.h"
#include "rm/common/orv_rm_common.h"
#include "rm/util/user/orv_rm_dbfuncs.h"
#include "rm/util/user/orv_rm_dbraw_verify.h"

namespace {

// Checks the brick records in list order and logs the contradictions it finds, with one
// brick_check object carrying the running result, the realm values and the lookup structures.
// prepare() reads the realm values and sets up two empty trees, chain_zombies() links the zombies
// by brick, and check() may run only after prepare(). The trees fill as the walk goes on, so a
// duplicate is reported at the later brick and names the earlier one. What the walk saw of
// activated bricks finally decides which value hocdb must hold.
constexpr orv_status_t brick_damaged = ORV_E_RM_UTIL_DB_DAMAGED;
// Only the bits that a rule here tests are named; whether a brick carries any undefined bit is
// decided in check() with orv_brick_flags_conv_table.
constexpr orv_uint32_t f_impaired = 0x1, f_jettisoned = 0x2, f_upgrade = 0x4, f_recon_pending = 0x80,
                       f_draining = 0x200, f_drained = 0x2000, f_activated = 0x4000;
// The two rules that look for pending work differ: a dead activated brick is content with either
// bit, the recon-pending flag needs z_recon. A zombie with actions 0x4 alone satisfies the first
// and not the second.
constexpr orv_uint32_t z_recon = 0x1, z_stale_ogroups = 0x4;
constexpr orv_uint8_t state_dead = 9;
constexpr orv_uint32_t realm_state_upgrade = 13;
constexpr orv_uint64_t max_storage_index = 0x3ffff;
constexpr orv_uint8_t type_vosd = 5;
constexpr orv_mgr_type_t kind_mgr_blade = 20;

typedef orv_rm_dbraw_brick_entry_t brick_t;
typedef orv_rm_dbraw_zombie_entry_t zombie_t;

/* Names of a brick's flags and of a zombie's actions. */
struct flag_names {
    // Both methods write into this one buffer, so a log call that prints brick flags and zombie
    // actions together needs two objects, and a name must be used while its object lives.
    char buf[256];
    const char *brick(orv_uint32_t f) { return orv_brick_flags_set_to_string(f, buf, sizeof(buf)); }
    const char *actions(orv_uint32_t a) { return orv_zombie_actions_set_to_string(a, buf, sizeof(buf)); }
};

bool belongs(const zombie_t *z, const brick_t *b) { return orv_brick_serial_eq(&z->key.dataserial, &b->key); }

/* The zombies of each brick, in list order, chained through the zombie
 * entries' scratch: the first zombie of a data serial in the zombie index
 * (its anchor) holds the chain's ends, every zombie the next one. */
struct zombie_links {
    zombie_t *head, *tail, *next;
};
static_assert(sizeof(zombie_links) <= ORV_RM_DBRAW_SCRATCH_SIZE, "a zombie's links in its scratch");

zombie_links links(const zombie_t *z)
{
    // The caller gets a copy, so a change to it counts only after set_links. Two copies of one
    // zombie's links can therefore differ, which chain_zombies has to allow for.
    zombie_links l;
    memcpy(&l, z->scratch, sizeof(l));
    return l;
}
void set_links(zombie_t *z, const zombie_links &l) { memcpy(z->scratch, &l, sizeof(l)); }

/* The indexed zombie that starts the run of serial, or null. */
zombie_t *anchor(const orv_rm_dbraw_set_t *set, const orv_brick_serial_t *serial)
{
    // The part of the key after the serial stays zero, so the probe sorts at or before every
    // zombie of that serial.
    orv_zombie_id_t key = {};
    memcpy(key.dataserial, serial, sizeof(key.dataserial));
    auto *z = (zombie_t *)orv_aatree_lowest_greater_than_or_equal_get(&set->db[ORV_RM_DB_ID_ZOMBIE].index, &key,
                                                                       nullptr);
    // The lookup may land on the next serial instead. With zombies of serials A and C only, a
    // probe for B returns one of C, and this comparison turns it into null.
    return z != nullptr && orv_brick_serial_eq(&z->key.dataserial, serial) ? z : nullptr;
}

/* A 32-byte text field: text of at most size bytes followed by zeros. */
bool zero_padded_text(const orv_uint8_t *field, orv_uint32_t size)
{
    return orv_convert_valid_ascii_string((const char *)field, 0, size);
}

bool mgr_id_of_kind(orv_mgr_id_t id, orv_mgr_type_t kind)
{
    // The right type is not enough: an id whose base bits are all zero is refused.
    return orv_mgr_id_type(id) == kind && (id & ORV_MGR_ID_BASE_MASK) != 0;
}

// The state of one run. dbraw_verify_brick fills the first four members by position, so their
// order must stay; the others start from their defaults.
struct brick_check {
    const char *progname;
    orv_log_prio_t priority;
    int log_flags;
    orv_rm_dbraw_set_t *set;
    orv_status_t result = ORV_OK;
    orv_uint64_t datagen = 0;
    // While this is false datagen is meaningless, and data_generation_joined is not compared with
    // it. Otherwise the 0 left there would turn every joined generation into a finding.
    bool have_datagen = false;
    // Stays 0 when the value cannot be read, which keeps the rule about the upgrade state silent.
    orv_uint32_t realm_state = 0;
    // The nodes lie in the brick entries, so the trees need neither allocation nor teardown, but
    // nothing else may write those scratch areas during the walk.
    orv_aatree_t slots = {}, indexes = {};
    // Cleared by check() at the first activated brick of a storage or vosd owner type; with no
    // bricks at all it stays true.
    bool no_activation = true;
    bool chained = false; /* the zombie chains are built */

    zombie_t *zombies() const { return (zombie_t *)set->db[ORV_RM_DB_ID_ZOMBIE].entries; }
    void chain_zombies();
    /* The zombies that belong to b, in list order. */
    zombie_t *first_zombie(const brick_t *b) const
    {
        if (chained) {
            // One index lookup finds the anchor, and a brick without zombies has none. The head
            // may be another zombie than the anchor, because the chain follows list order and the
            // anchor follows key order.
            const zombie_t *a = anchor(set, &b->key);
            return a != nullptr ? links(a).head : nullptr;
        }
        return next_linear(b, zombies());
    }
    zombie_t *next_zombie(const brick_t *b, const zombie_t *z) const
    {
        return chained ? links(z).next : next_linear(b, z->next);
    }
    static zombie_t *next_linear(const brick_t *b, zombie_t *z)
    {
        // Starts with z itself, so next_zombie has to pass z->next or it would get the same zombie
        // again.
        while (z != nullptr && !belongs(z, b))
            z = z->next;
        return z;
    }

    // A finding replaces any earlier status, also a failure of another kind, just as
    // orv_rm_dbraw_verify_report lets 9400 in.
    void found() { result = brick_damaged; }

    void prepare();
    void check(brick_t *b, orv_uint32_t n);
    void storage_index(brick_t *b, const char *key, orv_uint32_t n);
    void activation(const brick_t *b, const char *key);
    void zombie_rules(const brick_t *b, const char *key);
    void names_and_types(const brick_t *b, const char *key);
    void shelf(brick_t *b, const char *key);
    void managers(const brick_t *b, const char *key);
    void brickset_and_owner(const brick_t *b, const char *key);
    void flag_rules(const brick_t *b, const char *key);
};

/* Without the chains every brick would scan every zombie. A zombie whose
 * serial is no clean text, or has no anchor (an entry left out of the
 * index), leaves the scans in place. */
void brick_check::chain_zombies()
{
    // A null tail marks an anchor without a chain, so leftovers in the scratch must go first. This
    // needs a loop of its own: an anchor can stand later in the list than zombies already chained
    // through it, and clearing it then would lose them.
    for (zombie_t *z = zombies(); z != nullptr; z = z->next)
        set_links(z, zombie_links{});
    for (zombie_t *z = zombies(); z != nullptr; z = z->next) {
        zombie_t *a = nullptr;
        if (orv_convert_valid_ascii_string((const char *)z->key.dataserial, 0, sizeof(z->key.dataserial)))
            a = anchor(set, &z->key.dataserial);
        // Leaving midway keeps chained false, so the half-built links are never read and the scans
        // serve instead.
        if (a == nullptr)
            return;
        // Example: the list holds Z2, Z1, Z3 of one brick and Z1 is the anchor. Z2 sets head and
        // tail to Z2 in Z1's scratch. Z1 becomes next of Z2 and the new tail. Z3 becomes next of
        // Z1. The chain reads Z2, Z1, Z3, as in the list.
        zombie_links al = links(a);
        if (al.tail == nullptr) {
            al.head = z;
        } else {
            zombie_links tl = links(al.tail);
            tl.next = z;
            set_links(al.tail, tl);
            // When the tail is the anchor itself, set_links has just stored next in the same
            // scratch that al was copied from. Writing al back below would wipe it out, so next is
            // put into al as well.
            if (al.tail == a)
                al.next = z;
        }
        al.tail = z;
        set_links(a, al);
    }
    // Set only after the last zombie is linked; from here on first_zombie and next_zombie follow
    // the chains.
    chained = true;
}

void brick_check::prepare()
{
    orv_status_t datagen_st = ORV_OK;
    // Read into a status of its own, since result may later hold findings that say nothing about
    // whether datagen is usable.
    dbraw_verify_read_realm_datagen(progname, priority, log_flags, set, &datagen, &datagen_st);
    have_datagen = datagen_st == ORV_OK;
    orv_rm_dbraw_verify_report(&result, datagen_st);

    const orv_uint8_t *state;
    // The first four of the 24 bytes form a number with the lowest byte first: 0d 00 00 00 gives
    // 13, the value of realm_state_upgrade.
    if (dbraw_verify_read_hoc_exact(progname, priority, log_flags, set, "realm-state", 24, &state, &result))
        realm_state = (orv_uint32_t)state[0] | (orv_uint32_t)state[1] << 8 | (orv_uint32_t)state[2] << 16 |
                      (orv_uint32_t)state[3] << 24;

    // Each tree gets the offset of its node and of its key within the entry. The key is the whole
    // data record, so the lookups pass &b->data and the comparison functions receive records, not
    // entries. The second tree's node follows the first one's in the scratch.
    orv_aatree_init_real(&slots, offsetof(brick_t, scratch), offsetof(brick_t, data), dbraw_verify_brick_slot_cmp);
    orv_aatree_init_real(&indexes, offsetof(brick_t, scratch) + sizeof(orv_aatree_node_t), offsetof(brick_t, data),
                         orv_rm_dbraw_brick_storage_index_cmp);
    static_assert(2 * sizeof(orv_aatree_node_t) <= ORV_RM_DBRAW_SCRATCH_SIZE, "two tree nodes in a brick's scratch");

    orv_rm_db_serial_set_t serials;
    // Only the status matters here: a missing or wrongly sized serial set counts as a finding of
    // this check too.
    orv_rm_dbraw_verify_report(&result, dbraw_verify_read_db_serial_set(progname, priority, log_flags, set, &serials));
}

void brick_check::storage_index(brick_t *b, const char *key, orv_uint32_t n)
{
    const orv_uint64_t index = b->data.brick_storage_index;
    // Valid are 1 to 262143, so 0 and 262144 are both reported. A bad index still goes on to the
    // duplicate test, and two bricks that share one are reported for that as well.
    if (index < 1 || index > max_storage_index) {
        orv_log(priority, log_flags, "%s: dbraw_verify_brick: found brick #~u (%s) with bad storage index ~lu: ~E\n",
                progname, (unsigned)n, key, index, brick_damaged);
        found();
    }
    auto *earlier = (brick_t *)orv_aatree_get(&indexes, &b->data);
    if (earlier != nullptr) {
        // The 32 key bytes are copied with an added terminator for the log.
        char other[33];
        memcpy(other, earlier->key, 32);
        other[32] = '\0';
        orv_log(priority, log_flags,
                "%s: dbraw_verify_brick: found brick %s is using the same storage index (~lu) as brick %s (~lu): ~E\n",
                progname, key, index, other, (orv_uint64_t)earlier->data.brick_storage_index, brick_damaged);
        found();
    } else {
        // Only the first brick with an index enters the tree. A third brick with the same index is
        // thus compared with, and reported against, the first and not the second.
        orv_aatree_ins(&indexes, b);
    }
}

void brick_check::activation(const brick_t *b, const char *key)
{
    const orv_rmm_brick_db_entry_t &d = b->data;
    const bool storage = orv_brick_type_osd_storage(d.brick_type);
    const bool activated = (d.brick_flags & f_activated) != 0;
    flag_names fn;
    // An activated storage brick must have a set, an activated brick of another type must have
    // none, and a brick that is not activated must have none either. Storage with set 7 passes
    // when activated and is reported by the second branch when not.
    if (activated && (storage ? d.set_id == 0 : d.set_id != 0)) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_brick: brick %s type ~u(%s) in state ~u(%s) flags 0x~lx(%s) is activated with "
                "set_id ~u, which is not consistent with the brick type: ~E (line %d)\n",
                progname, key, (unsigned)d.brick_type, orv_brick_type_to_string(d.brick_type), (unsigned)d.brick_state,
                orv_brick_state_to_string(d.brick_state), (orv_uint64_t)d.brick_flags, fn.brick(d.brick_flags),
                (unsigned)d.set_id, brick_damaged, __LINE__);
        found();
    } else if (!activated && d.set_id != 0) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_brick: brick %s type ~u(%s) in state ~u(%s) flags 0x~lx(%s) is not activated, but "
                "has set_id ~u: ~E (line %d)\n",
                progname, key, (unsigned)d.brick_type, orv_brick_type_to_string(d.brick_type), (unsigned)d.brick_state,
                orv_brick_state_to_string(d.brick_state), (orv_uint64_t)d.brick_flags, fn.brick(d.brick_flags),
                (unsigned)d.set_id, brick_damaged, __LINE__);
        found();
    }
}

void brick_check::zombie_rules(const brick_t *b, const char *key)
{
    const orv_rmm_brick_db_entry_t &d = b->data;
    // Other brick types are not held to the rules on zombies and joined generations below.
    if (!orv_brick_type_osd_storage(d.brick_type))
        return;
    flag_names fn;
    if (d.brick_flags & f_activated) {
        // A dead brick that is still activated must have work left: one zombie with either action
        // bit is enough, so the search stops at the first. Actions 0x1, 0x4 or 0x5 satisfy it, 0x2
        // does not.
        if (d.brick_state == state_dead) {
            bool pending = false;
            for (const zombie_t *z = first_zombie(b); z != nullptr && !pending; z = next_zombie(b, z))
                pending = (z->data.zombie_actions & (z_recon | z_stale_ogroups)) != 0;
            if (!pending) {
                orv_log(priority, log_flags,
                        "%s: dbraw_verify_brick: brick %s is in state ~u(%s) flags 0x~lx (%s) that does not have any "
                        "zombies with pending reconstruction: ~E (line %d)\n",
                        progname, key, (unsigned)d.brick_state, orv_brick_state_to_string(d.brick_state),
                        (orv_uint64_t)d.brick_flags, fn.brick(d.brick_flags), brick_damaged, __LINE__);
                found();
            }
        }
        // The joined generation must lie between 1 and the realm's, both included. With a realm
        // generation of 40, a brick that joined at 40 passes and one at 41 is reported.
        if (d.data_generation_joined == 0) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_brick: brick %s has invalid data_generation_joined ~lu: ~E\n", progname, key,
                    (orv_uint64_t)d.data_generation_joined, brick_damaged);
            found();
        } else if (have_datagen && d.data_generation_joined > datagen) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_brick: brick %s has data_generation_joined ~lu but hocdb data_generation is "
                    "~lu: ~E\n",
                    progname, key, (orv_uint64_t)d.data_generation_joined, datagen, brick_damaged);
            found();
        }
        return;
    }
    // A storage brick that is not activated may have no zombies at all, so each one is logged
    // separately, whatever its actions are.
    for (const zombie_t *z = first_zombie(b); z != nullptr; z = next_zombie(b, z)) {
        // A second object, because fn's buffer is used for the brick's flags in the same log call.
        flag_names an;
        orv_log(priority, log_flags,
                "%s: dbraw_verify_brick: brick %s in state ~u(%s) flags 0x~lx(%s) is not activated, but has zombie ~z "
                "with actions 0x~lx(%s): ~E\n",
                progname, key, (unsigned)d.brick_state, orv_brick_state_to_string(d.brick_state),
                (orv_uint64_t)d.brick_flags, fn.brick(d.brick_flags), &z->key, (orv_uint64_t)z->data.zombie_actions,
                an.actions(z->data.zombie_actions), brick_damaged);
        found();
    }
}

void brick_check::names_and_types(const brick_t *b, const char *key)
{
    const orv_rmm_brick_db_entry_t &d = b->data;
    const bool storage = orv_brick_type_osd_storage(d.brick_type);
    const bool dead = d.brick_state == state_dead;
    // The condition groups as (storage && dead): such a brick must have a generation of death, and
    // every other one, dead or not, must have 0 there.
    if (storage && dead ? d.data_generation_died == 0 : d.data_generation_died != 0) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_brick: brick %s type ~u(%s) in state ~u(%s) has invalid data_generation_died ~lu: "
                "~E\n",
                progname, key, (unsigned)d.brick_type, orv_brick_type_to_string(d.brick_type), (unsigned)d.brick_state,
                orv_brick_state_to_string(d.brick_state), (orv_uint64_t)d.data_generation_died, brick_damaged);
        found();
    }
    for (orv_rpc_arrdim_t i = 0; i < d.addr_aliases.size; i++) {
        const orv_uint32_t ifc = (orv_uint32_t)d.addr_aliases.data[i].ifc;
        if (ifc != 1 && ifc != 2) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_brick: brick %s has invalid addr_alias #~u (ifc type ~u): ~E\n", progname, key,
                    (unsigned)i, (unsigned)ifc, brick_damaged);
            found();
        }
    }
    if (!orv_brick_type_valid(d.brick_type)) {
        orv_log(priority, log_flags, "%s: dbraw_verify_brick: brick %s has invalid brick_type ~u: ~E\n", progname, key,
                (unsigned)d.brick_type, brick_damaged);
        found();
    }
    if (!orv_brick_hwraid_type_is_valid_for_brickdb(d.hwraid_type)) {
        orv_log(priority, log_flags, "%s: dbraw_verify_brick: brick %s has invalid brick hwraid_type ~u(%s): ~E\n",
                progname, key, (unsigned)d.hwraid_type, orv_brick_hwraid_type_to_string(d.hwraid_type), brick_damaged);
        found();
    }
    // A name that is all zeros counts as not set and is accepted; only a name that is present has
    // to be valid.
    if (!orv_convert_is_zero_unicode_string(d.brick_name, sizeof(d.brick_name)) &&
        !orv_hw_name_a_is_valid(&d.brick_name)) {
        orv_log(priority, log_flags, "%s: dbraw_verify_brick: brick %s has invalid brick_name: ~E\n", progname, key,
                brick_damaged);
        found();
    }
    if (!orv_convert_is_valid_32(d.brick_state, orv_brick_state_conv_table)) {
        orv_log(priority, log_flags, "%s: dbraw_verify_brick: brick %s has invalid brick_state ~u: ~E\n", progname, key,
                (unsigned)d.brick_state, brick_damaged);
        found();
    }
    if (orv_rm_hwserial_is_valid(d.hwserial) != ORV_OK) {
        orv_log(priority, log_flags, "%s: dbraw_verify_brick: found brick %s with bad hwserial: ~E\n", progname, key,
                brick_damaged);
        found();
        // A bad serial may hold unprintable bytes, so it is shown as a hex dump. When the dump
        // fails the log says so, and nothing is freed.
        orv_uint8_t *dump = nullptr;
        orv_uint32_t dump_len = 0;
        orv_status_t st = orv_hexdump_to_string(d.hwserial, sizeof(d.hwserial), 8, 4, 6, &dump, &dump_len);
        orv_log(priority, log_flags, "%s: dbraw_verify: bad brick hwserial: \n%s\n", progname,
                st == ORV_OK ? (const char *)dump : "<unavailable>");
        if (st == ORV_OK)
            orv_free(dump, dump_len, ORV_MEM_POOL_ID__ORV_MAIN);
    }
}

// Takes the brick as non-const because entering it into the slot tree writes its scratch.
void brick_check::shelf(brick_t *b, const char *key)
{
    const orv_rmm_brick_db_entry_t &d = b->data;
    // Bricks without a shelf slot carry fixed values, slot 1 and an all-zero shelf id. They return
    // before the slot tree, where these shared values would make every second one a duplicate.
    if (!orv_brick_type_has_shelf_slot(d.brick_type)) {
        if (d.brick_shelf_slot_no != 1) {
            orv_log(
                priority, log_flags,
                "%s: dbraw_verify_brick: found brick %s type ~u(%s) with brick_shelf_slot_no=~u (expected ~u): ~E\n",
                progname, key, (unsigned)d.brick_type, orv_brick_type_to_string(d.brick_type),
                (unsigned)d.brick_shelf_slot_no, 1u, brick_damaged);
            found();
        }
        if (!orv_brick_serial_is_zero(&d.shelf_id)) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_brick: found brick %s type ~u(%s) with unexpectedly non-zero shelf_id: ~E\n",
                    progname, key, (unsigned)d.brick_type, orv_brick_type_to_string(d.brick_type), brick_damaged);
            found();
        }
        return;
    }
    // Copied with a terminator because the messages below print the id even when it has just been
    // found invalid.
    char shelf_id[33];
    memcpy(shelf_id, d.shelf_id, 32);
    shelf_id[32] = '\0';
    if (!orv_brick_shelf_id_valid(&d.shelf_id)) {
        orv_log(priority, log_flags, "%s: dbraw_verify_brick: found brick %s with invalid shelf_id: ~E\n", progname,
                key, brick_damaged);
        found();
    }
    // Looked up although the id may be invalid, so one bad id can give two messages, for its form
    // and for the unknown shelf.
    const orv_rm_dbraw_shelf_entry_t *s = dbraw_verify_lookup_shelf(set, &d.shelf_id);
    if (s == nullptr) {
        orv_log(priority, log_flags, "%s: dbraw_verify_brick: found brick %s with unknown shelf_id \"%s\": ~E\n",
                progname, key, shelf_id, brick_damaged);
        found();
    } else if (!orv_brick_type_matches_shelf_type(d.brick_type, s->data.shelf_type)) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_brick: brick %s type ~u(%s)/shelf type ~u(%s) mismatch for shelf_id \"%s\": ~E\n",
                progname, key, (unsigned)d.brick_type, orv_brick_type_to_string(d.brick_type),
                (unsigned)s->data.shelf_type, orv_shelf_type_to_string(s->data.shelf_type), shelf_id, brick_damaged);
        found();
    }
    // Slot number 0 is left out of the duplicate test, so any number of bricks on one shelf may
    // have it.
    if (d.brick_shelf_slot_no == 0)
        return;
    // Slot and shelf must both match: slot 3 on two shelves is no clash. As with the storage
    // indexes, only the first brick of a place is kept in the tree.
    auto *earlier = (brick_t *)orv_aatree_get(&slots, &b->data);
    if (earlier != nullptr) {
        char other[33];
        memcpy(other, earlier->key, 32);
        other[32] = '\0';
        orv_log(priority, log_flags,
                "%s: dbraw_verify_brick: found brick %s shelf %s slot ~u, but brick %s is also there: ~E\n", progname,
                key, shelf_id, (unsigned)d.brick_shelf_slot_no, other, brick_damaged);
        found();
    } else {
        orv_aatree_ins(&slots, b);
    }
}

void brick_check::managers(const brick_t *b, const char *key)
{
    const orv_rmm_brick_db_entry_t &d = b->data;
    for (orv_rpc_arrdim_t i = 0; i < d.mgr_ids.size; i++) {
        const orv_mgr_controller_type_and_id_t &m = d.mgr_ids.data[i];
        const orv_rm_dbraw_vsm_entry_t *v = dbraw_verify_lookup_vsm(set, m.mgr_id);
        if (v == nullptr) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_brick: found brick %s that lists unknown VSM ~M at i=~u: ~E\n", progname, key,
                    &m.mgr_id, (unsigned)i, brick_damaged);
            found();
            // Without a vsm record there is nothing to compare, so the remaining tests are skipped
            // for this id only and the next one is still checked.
            continue;
        }
        // The vsm has to point back at this brick. The serials are compared over the key's full
        // width, so bytes after the terminator count too.
        if (memcmp(v->data.dataserial, b->key, sizeof(b->key)) != 0) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_brick: found brick %s that lists VSM ~M at i=~u on a different brick: ~E\n",
                    progname, key, &m.mgr_id, (unsigned)i, brick_damaged);
            found();
        }
        if (m.type != v->data.mc_type) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_brick: found brick %s that lists VSM ~M at i=~u with mc_type ~u(%s), but vsmdb "
                    "lists mc_type ~u(%s): ~E\n",
                    progname, key, &m.mgr_id, (unsigned)i, (unsigned)m.type, orv_mgr_controller_type_to_string(m.type),
                    (unsigned)v->data.mc_type, orv_mgr_controller_type_to_string(v->data.mc_type), brick_damaged);
            found();
        }
    }
}

void brick_check::brickset_and_owner(const brick_t *b, const char *key)
{
    const orv_rmm_brick_db_entry_t &d = b->data;
    // Set 0 means no brickset and is not looked up.
    if (d.set_id != 0 && dbraw_verify_lookup_brickset(set, d.set_id) == nullptr) {
        orv_log(priority, log_flags, "%s: dbraw_verify_brick: found brick %s in unknown brickset ~u: ~E\n", progname,
                key, (unsigned)d.set_id, brick_damaged);
        found();
    }
    const bool activated_storage = orv_brick_type_osd_storage(d.brick_type) && (d.brick_flags & f_activated);
    // The same condition that activation() splits into two cases, so a mismatch is logged by both;
    // this message leaves out the state and shows the set with type and flags.
    if ((d.set_id != 0) != activated_storage) {
        flag_names fn;
        orv_log(priority, log_flags,
                "%s: dbraw_verify_brick: found brick %s type ~u(%s) flags 0x~lx(%s) with inconsistent brickset_id ~u: "
                "~E\n",
                progname, key, (unsigned)d.brick_type, orv_brick_type_to_string(d.brick_type),
                (orv_uint64_t)d.brick_flags, fn.brick(d.brick_flags), (unsigned)d.set_id, brick_damaged);
        found();
    }
    const bool vosd = d.brick_type == type_vosd;
    const struct {
        orv_mgr_id_t id;
        const char *text;
    } owners[] = {
        {d.vosd_owner, "%s: dbraw_verify_brick: found brick %s type ~u(%s) with illegal vosd_owner ~M: ~E\n"},
        {d.vosd_owner_prev, "%s: dbraw_verify_brick: found brick %s type ~u(%s) with illegal vosd_owner_prev ~M: ~E\n"},
    };
    for (const auto &o : owners) {
        // An owner of 0 is accepted for any brick. Any other value needs a brick of type 5 and a
        // manager id of kind 20 with a non-zero base, and both the present and the previous owner
        // are held to this.
        if (o.id == 0 || (vosd && mgr_id_of_kind(o.id, kind_mgr_blade)))
            continue;
        orv_log(priority, log_flags, o.text, progname, key, (unsigned)d.brick_type,
                orv_brick_type_to_string(d.brick_type), &o.id, brick_damaged);
        found();
    }
}

void brick_check::flag_rules(const brick_t *b, const char *key)
{
    const orv_rmm_brick_db_entry_t &d = b->data;
    const orv_uint32_t f = d.brick_flags;
    const bool dead = d.brick_state == state_dead;
    const bool activated = (f & f_activated) != 0;
    flag_names fn;
    // names points into fn, which therefore has to live to the end of the method and must not be
    // used for a second text.
    const char *names = fn.brick(f);
    const char *type_name = orv_brick_type_to_string(d.brick_type);
    const char *state_name = orv_brick_state_to_string(d.brick_state);
    if (dead && (f & f_impaired)) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_brick: found brick %s type ~u(%s) with state ~u(%s) with the IMPAIRED bit set (flags "
                "0x~lx(%s)): ~E\n",
                progname, key, (unsigned)d.brick_type, type_name, (unsigned)d.brick_state, state_name, (orv_uint64_t)f,
                names, brick_damaged);
        found();
    }
    if (dead && !orv_brick_type_osd_storage(d.brick_type)) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_brick: found brick %s type ~u(%s) with state ~u(%s) flags 0x~lx(%s); DEAD is an "
                "invalid state for this brick type: ~E\n",
                progname, key, (unsigned)d.brick_type, type_name, (unsigned)d.brick_state, state_name, (orv_uint64_t)f,
                names, brick_damaged);
        found();
    }
    // realm_state is 0 when it could not be read, so this fires only on a state really read as 13.
    if ((f & f_upgrade) && realm_state == realm_state_upgrade) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_brick: found brick %s with the UPGRADE bit set (flags 0x~lx(%s)) while realm is in "
                "UPGRADE state: ~E\n",
                progname, key, (orv_uint64_t)f, names, brick_damaged);
        found();
    }
    // These three run in the middle of the flag rules, so their messages appear between those
    // about the state and those about zombies.
    shelf((brick_t *)b, key);
    managers(b, key);
    brickset_and_owner(b, key);

    if (f & f_recon_pending) {
        // The flag and the zombies must agree in both directions. With the flag set, one zombie
        // with z_recon is enough and the search stops there; without it, every zombie with z_recon
        // is reported.
        bool recon = false;
        for (const zombie_t *z = first_zombie(b); z != nullptr && !recon; z = next_zombie(b, z))
            recon = (z->data.zombie_actions & z_recon) != 0;
        if (!recon) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_brick: brick %s has flags 0x~lx(%s), but does not have any zombies with pending "
                    "reconstruction: ~E\n",
                    progname, key, (orv_uint64_t)f, names, brick_damaged);
            found();
        }
    } else {
        for (const zombie_t *z = first_zombie(b); z != nullptr; z = next_zombie(b, z)) {
            // Zombies that only have other actions, such as 0x4, do not ask for the flag.
            if (!(z->data.zombie_actions & z_recon))
                continue;
            flag_names an;
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_brick: brick %s has flags 0x~lx(%s) which does not include "
                    "ORV_BRICK_F_RECON_PENDING, zombie ~z has actions 0x~lx(%s): ~E\n",
                    progname, key, (orv_uint64_t)f, names, &z->key, (orv_uint64_t)z->data.zombie_actions,
                    an.actions(z->data.zombie_actions), brick_damaged);
            found();
        }
    }
    // A jettisoned brick must be dead and still belong to a brickset. The two are tested
    // separately, so one that is alive and has set 0 gives two messages.
    if (f & f_jettisoned) {
        if (!dead) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_brick: brick %s has state ~u(%s) flags 0x~lx(%s), but a jettisoned brick must be "
                    "dead: ~E\n",
                    progname, key, (unsigned)d.brick_state, state_name, (orv_uint64_t)f, names, brick_damaged);
            found();
        }
        if (d.set_id == 0) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_brick: brick %s has state ~u(%s) flags 0x~lx(%s), but brickset_id is ~u: ~E "
                    "(line %d)\n",
                    progname, key, (unsigned)d.brick_state, state_name, (orv_uint64_t)f, names, (unsigned)d.set_id,
                    brick_damaged, __LINE__);
            found();
        }
    }
    // Draining makes sense only for a member of a brickset: flags 0x4200 with set 7 pass, while
    // 0x200 alone or a set of 0 is reported.
    if ((f & f_draining) && !(activated && d.set_id != 0)) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_brick: brick %s has state ~u(%s) flags 0x~lx(%s) brickset_id ~u, which is not legal "
                "for a DRAINING brick: ~E\n",
                progname, key, (unsigned)d.brick_state, state_name, (orv_uint64_t)f, names, (unsigned)d.set_id,
                brick_damaged);
        found();
    }
    // Only the state decides here; the brickset id is printed for information.
    if ((f & f_drained) && !dead) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_brick: brick %s has state ~u(%s) flags 0x~lx(%s) brickset_id is ~u, which is not "
                "legal for a DRAINED brick: ~E (line %d)\n",
                progname, key, (unsigned)d.brick_state, state_name, (orv_uint64_t)f, names, (unsigned)d.set_id,
                brick_damaged, __LINE__);
        found();
    }
}

void brick_check::check(brick_t *b, orv_uint32_t n)
{
    // The messages after this print the key as a string, so a key that is no text ends the brick's
    // check. Such a brick enters neither tree and does not count as activated.
    if (!orv_convert_valid_ascii_string((const char *)b->key, 1, sizeof(b->key))) {
        orv_log(priority, log_flags, "%s: dbraw_verify_brick: found brick #~u with bad dataserial (non-string): ~E\n",
                progname, (unsigned)n, brick_damaged);
        found();
        return;
    }
    const char *key = (const char *)b->key; /* terminated within its 32 bytes */
    const orv_rmm_brick_db_entry_t &d = b->data;
    const bool storage = orv_brick_type_osd_storage(d.brick_type);
    // Looks at the type and one flag only, so a brick that fails later rules still counts as
    // activated.
    if ((storage || orv_brick_type_vosd_owner(d.brick_type)) && (d.brick_flags & f_activated))
        no_activation = false;

    orv_mgr_id_t base;
    orv_brick_serial_t serial; /* the conversion clears its argument's padding: the entry stays as it is */
    memcpy(serial, b->key, sizeof(serial));
    // Only the status is used. The log shows the conversion's own status, but the result becomes
    // 9400 like any finding, and the other rules still run.
    orv_status_t st = orv_brick_serial_to_mgr_id_base(&serial, &base);
    if (st != ORV_OK) {
        orv_log(priority, log_flags, "%s: dbraw_verify_brick: found brick #~u with bad dataserial \"%s\": ~E\n",
                progname, (unsigned)n, key, st);
        found();
    }
    // Before the rules that only read the brick; other types may share an index or have one out of
    // range.
    if (storage)
        storage_index(b, key, n);
    if (!orv_convert_is_valid_flagset_32(d.brick_flags, orv_brick_flags_conv_table)) {
        orv_log(priority, log_flags, "%s: dbraw_verify_brick: brick %s has invalid brick_flags 0x~lx: ~E\n", progname,
                key, (orv_uint64_t)d.brick_flags, brick_damaged);
        found();
    }
    if (!orv_rm_common_net_addr_valid(&d.primary_addr, ORV_FALSE)) {
        orv_log(priority, log_flags, "%s: dbraw_verify_brick: brick %s has invalid primary address type ~u: ~E\n",
                progname, key, (unsigned)d.primary_addr.type, brick_damaged);
        found();
    }
    if (!zero_padded_text(d.sw_version, sizeof(d.sw_version))) {
        orv_log(priority, log_flags, "%s: dbraw_verify_brick: brick %s has invalid sw_version: ~E\n", progname, key,
                brick_damaged);
        found();
    }
    // The nanosecond part must stay below one second: 999999999 passes, 1000000000 is reported.
    // The lease length follows the same rule.
    if (d.lease_granted_time.ts_nsec > 999999999u) {
        orv_log(priority, log_flags, "%s: dbraw_verify_brick: brick %s has invalid lease_granted_time ~T: ~E\n",
                progname, key, &d.lease_granted_time, brick_damaged);
        found();
    }
    if (d.lease_length.ts_nsec > 999999999u) {
        orv_log(priority, log_flags, "%s: dbraw_verify_brick: brick %s has invalid lease_length ~T: ~E\n", progname,
                key, &d.lease_length, brick_damaged);
        found();
    }
    activation(b, key);
    zombie_rules(b, key);
    names_and_types(b, key);
    flag_rules(b, key);
}

} // namespace

int dbraw_verify_brick_slot_cmp(const void *a, const void *b)
{
    const auto *x = (const orv_rmm_brick_db_entry_t *)a;
    const auto *y = (const orv_rmm_brick_db_entry_t *)b;
    // The slot number decides first, so slot 3 sorts before slot 4 whatever the shelves are. The
    // result is 0 only when slot and shelf both match, which the lookup in shelf() takes as a
    // duplicate.
    if (x->brick_shelf_slot_no != y->brick_shelf_slot_no)
        return x->brick_shelf_slot_no < y->brick_shelf_slot_no ? -1 : 1;
    return orv_brick_shelf_id_cmp(&x->shelf_id, &y->shelf_id);
}

orv_status_t dbraw_verify_brick(const char *progname, orv_log_prio_t priority, int log_flags, orv_rm_dbraw_set_t *set)
{
    // Lives for this one call, so each run starts with empty trees and a result of 0.
    brick_check c{progname, priority, log_flags, set};
    c.prepare();
    c.chain_zombies();
    orv_uint32_t n = 0;
    // Bricks are numbered from 1 in list order, the number the log uses when a key cannot be
    // shown.
    for (auto *b = (brick_t *)set->db[ORV_RM_DB_ID_BRICK].entries; b != nullptr; b = b->next)
        c.check(b, ++n);
    // Possible only after the whole walk: the stored number must be 1 when no brick counted as
    // activated, and 0 as soon as one did.
    dbraw_verify_hoc_uint32(progname, priority, log_flags, set, "activate-next-vosd-owner", c.no_activation ? 1 : 0,
                            &c.result);
    return c.result;
}
