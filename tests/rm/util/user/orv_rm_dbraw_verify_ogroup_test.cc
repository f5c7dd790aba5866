/* The verifier's ogroup, zombie and userquota checks: one-rule mutations
 * of the consistent fixture realm, each giving exactly its findings. */
#include "tests/rm/util/user/orv_rm_dbraw_verify_rows.h"

namespace {

using RmDbVerifyOgroup = orv_rm_dbraw_verify_rows;
using row = orv_rm_dbraw_verify_rows::row;

// The top byte holds the manager type and the low part its number, giving 0x0200000000000004. Type
// 2 passes as a storage manager, while a row below shows type 4 refused as non-SM. Number 4 is one
// the fixture knows; number 9 is reported as not found.
constexpr orv_mgr_id_t sm = 2ull << 56 | 4;
// Seconds and nanoseconds, printed in the findings as 1700000100:000000000.
constexpr orv_snapshot_id_t snapshot = {1700000100u, 0};

/* An orphan group: created for no volume and not kept. */
orv_rmm_ogroupdb_entry_t &orphan(RmDbVerifyOgroup &t, orv_stor_obj_grp_id_t id, orv_uint32_t reason)
{
    orv_rmm_ogroupdb_entry_t &g = t.add_ogroup(id);
    // Printed as ORPHAN. The volume id is left alone, and the findings show it as 0.
    g.creation_reason = 7;
    g.reason = reason;
    // A known storage manager and an existing brickset keep the group consistent, so a row sees
    // findings for what it changes afterwards and for nothing else.
    g.sm_mgr_id = sm;
    g.ogroup_brickset_id = 1;
    return g;
}

/* Group 0x103 of the fixture's snapshot, kept for volume 2, which the
 * snapshot map lists under vol. */
orv_rmm_ogroupdb_entry_t &snapshot_group(RmDbVerifyOgroup &t, orv_volume_id_t vol)
{
    orv_rmm_ogroupdb_entry_t &g = t.add_ogroup(0x103);
    // Both reasons are 2, printed as SNAPSHOT.
    g.creation_reason = 2;
    g.reason = 2;
    g.vol_id = 2;
    g.sm_mgr_id = sm;
    // Has to be the brickset of volume 2, which is also 2.
    g.ogroup_brickset_id = 2;
    g.snapshot_id = snapshot;
    // State 1 satisfies the rule that a snapshot group has its quotas disabled; a row below sets 2
    // and gets a finding.
    g.userquota_state = 1;
    // Stays below the userquotadb serial of 26, above which a group's serial is reported.
    g.userquota_mod_db_serial = {0, 5};
    // Rewrites the first entry of the snapshot's existing map, which therefore must not be empty.
    // With vol 2 the group and the map agree; with vol 1 the group is found but its volume
    // differs.
    orv_rmm_snap_db_map_entry_t &m = t.snap()->data.snapshot_map.data[0];
    m.snapshot_obj_id.grp_id = 0x103;
    m.vol_id = vol;
    return g;
}

// Counts from 1, as the finding for zombie #2 shows.
orv_rm_dbraw_zombie_entry_t *zombie(RmDbVerifyOgroup &t, orv_uint32_t n)
{
    return (orv_rm_dbraw_zombie_entry_t *)t.nth(ORV_RM_DB_ID_ZOMBIE, n);
}

// Counts from 1 as well: a change to quota(t, 1) is reported as entry #1.
orv_rm_dbraw_userquota_entry_t *quota(RmDbVerifyOgroup &t, orv_uint32_t n)
{
    return (orv_rm_dbraw_userquota_entry_t *)t.nth(ORV_RM_DB_ID_USERQUOTA, n);
}

/* The first quota entry made a default of kind (1 user, 3 volume) for
 * group grp. */
void make_default(RmDbVerifyOgroup &t, orv_uint32_t grp, orv_uint32_t kind)
{
    orv_userquota_key_t &k = quota(t, 1)->key;
    // Clears the whole identity first, so that no bytes of the former user identity stay in the
    // key. It has to precede the two assignments below, which it would otherwise wipe out.
    memset(&k.ident, 0, sizeof(k.ident));
    // Group 0 makes the entry a default of the realm, another number a default of that group.
    k.grp_id = grp;
    k.ident.type = ORV_IDENTITY_TYPE_UNKNOWN;
    k.ident.u.unknown = kind;
}

} // namespace

TEST_F(RmDbVerifyOgroup, OneRuleMutationsGiveExactlyTheirFindings)
{
    const std::string &db = orv_rm_dbraw_damaged_text;
    // A zombie is printed as its dataserial and its volume, so this is the one for brick 1 and
    // volume 1.
    const std::string z1 = orv_rm_dbraw_brick_name(1) + ":1";
    // A row holds a name, the mutation and the expected texts. An empty list means that the change
    // is allowed, which pins the permitted side of a rule next to the refused one.
    const std::vector<row> rows = {
        /* ogroups */
        {"an orphan group", [](RmDbVerifyOgroup &t) { orphan(t, 0x150, 0); }, {}},
        {"an orphan group kept live",
         [](RmDbVerifyOgroup &t) { orphan(t, 0x150, 1); },
         {"t: dbraw_verify_ogroup: ogroup 0x00000150 has creation_reason 7(ORPHAN) but reason 1(LIVE)" + db,
          "t: dbraw_verify_ogroup: ogroup 0x00000150 has reason 1(LIVE) but vol_id 0" + db,
          "t: dbraw_verify_ogroup: ogroup 0x00000150 has reason 1(LIVE) volume 0 which is not found" + db}},
        {"an orphan group of a volume",
         [](RmDbVerifyOgroup &t) {
             // Reason 0 keeps the live group rules out of this row, so the volume id conflicts
             // with the ORPHAN creation reason alone.
             auto &g150 = orphan(t, 0x150, 0);
             g150.vol_id = 2;
         },
         {"t: dbraw_verify_ogroup: ogroup 0x00000150 has creation_reason 7(ORPHAN) but vol_id 2" + db}},
        {"creation and keep reasons out of range",
         [](RmDbVerifyOgroup &t) {
             // Each group breaks one rule: 0x150 has an unknown creation reason and 0x151 an
             // unknown keep reason. Both get volume 1 because a group with another creation reason
             // than ORPHAN and volume 0 is itself a finding, as the next row shows.
             auto &g150 = orphan(t, 0x150, 0);
             g150.creation_reason = 3;
             g150.vol_id = 1;
             auto &g151 = orphan(t, 0x151, 0);
             g151.creation_reason = 1;
             g151.vol_id = 1;
             g151.reason = 5;
         },
         {"t: dbraw_verify_ogroup: ogroup 0x00000150 has invalid creation_reason 3" + db,
          "t: dbraw_verify_ogroup: ogroup 0x00000151 has invalid reason 5" + db}},
        {"a group not kept without volume",
         [](RmDbVerifyOgroup &t) {
             // Both groups were created as LIVE without a volume. The keep reason, 0 or 4, decides
             // which text is given.
             auto &g150 = orphan(t, 0x150, 0);
             g150.creation_reason = 1;
             auto &g151 = orphan(t, 0x151, 4);
             g151.creation_reason = 1;
         },
         {"t: dbraw_verify_ogroup: ogroup 0x00000150 has reason 0(DONOTKEEP) creation_reason 1(LIVE) but vol_id 0" + db,
          "t: dbraw_verify_ogroup: ogroup 0x00000151 has reason 4(CREATING) but vol_id 0" + db}},
        {"a live group of another storage manager, brickset and snapshot",
         [](RmDbVerifyOgroup &t) {
             // Three independent faults in the live group of volume 2. Manager 9 has the right
             // type but no record, brickset 1 exists but the volume is on brickset 2, and a live
             // group must have no snapshot id.
             auto &g = dbraw_verify_lookup_ogroup(t.set, 0x102)->data;
             g.sm_mgr_id = 2ull << 56 | 9;
             g.ogroup_brickset_id = 1;
             g.snapshot_id = snapshot;
         },
         {"t: dbraw_verify_ogroup: ogroup 0x00000102 has reason 1(LIVE) but sm_mgr_id 0x0200000000000009(*) which is "
          "not found" + db,
          "ogroup 0x00000102 has reason 1(LIVE) brickset_id 1 volume 2, but that volume has brickset_id 2" + db,
          "ogroup 0x00000102 has reason 1(LIVE) and non-zero snapshot_id 1700000100:000000000" + db}},
        {"a live group with a file manager", [](RmDbVerifyOgroup &t) {
             // The type is wrong here, not the number, and the expected text names just that,
             // without a second finding that the manager is not found.
             dbraw_verify_lookup_ogroup(t.set, 0x102)->data.sm_mgr_id = 4ull << 56 | 1;
         },
         {"t: dbraw_verify_ogroup: ogroup 0x00000102 has reason 1(LIVE) but non-SM sm_mgr_id 0x0400000000000001(*)" +
          db}},
        {"a snapshot group", [](RmDbVerifyOgroup &t) { snapshot_group(t, 2); }, {}},
        {"a snapshot group listed under another volume", [](RmDbVerifyOgroup &t) { snapshot_group(t, 1); },
         {"t: dbraw_verify_ogroup: ogroup 0x00000103 has reason 2(SNAPSHOT) volume 2 snapshot 1700000100:000000000, "
          "but the snapshot map entry has vol 1" + db}},
        {"a snapshot group of no snapshot",
         [](RmDbVerifyOgroup &t) {
             auto &g103 = snapshot_group(t, 2);
             // Has to follow snapshot_group, which sets the id. A zero id is reported twice, once
             // for being zero and once because no such snapshot exists.
             g103.snapshot_id = {0, 0};
         },
         {"t: dbraw_verify_ogroup: ogroup 0x00000103 has reason 2(SNAPSHOT) but snapshot_id 0:000000000" + db,
          "t: dbraw_verify_ogroup: ogroup 0x00000103 has reason 2(SNAPSHOT) snapshot_id 0:000000000 which is not found" +
              db}},
        {"a snapshot group its snapshot does not list",
         [](RmDbVerifyOgroup &t) {
             snapshot_group(t, 2);
             // Turns the map entry that snapshot_group has just pointed at 0x103 to another group,
             // so the snapshot still exists but no longer lists this one.
             t.snap()->data.snapshot_map.data[0].snapshot_obj_id.grp_id = 0x101;
         },
         {"ogroup 0x00000103 has reason 2(SNAPSHOT) volume 2 snapshot 1700000100:000000000 but is not found in the "
          "snapshot map" + db}},
        {"a snapshot group that is its volume's live group",
         [](RmDbVerifyOgroup &t) {
             snapshot_group(t, 2);
             // Makes 0x103 the live group of volume 2, with the root object moved along so that
             // the volume's two group ids stay equal. Group 0x102 is left behind: it still claims
             // to be the live group of volume 2 and gets a finding of its own.
             t.volume(2).volume_ogroup_id = 0x103;
             t.volume(2).root_obj_id.grp_id = 0x103;
         },
         {"ogroup 0x00000103 has reason 2(SNAPSHOT) volume 2, but that volume has volume_ogroup_id 0x00000103" + db,
          "t: dbraw_verify_volume: volume 2 has volume_ogroup_id 0x00000103 which has creation_reason 2(SNAPSHOT)",
          "t: dbraw_verify_volume: volume 2 has volume_ogroup_id 0x00000103 which has creation_reason 2(SNAPSHOT)",
          "t: dbraw_verify_ogroup: ogroup 0x00000102 has reason 1(LIVE) volume 2, but that volume has volume_ogroup_id "
          "0x00000103" + db}},
        {"brickset 0",
         [](RmDbVerifyOgroup &t) {
             auto &g150 = orphan(t, 0x150, 0);
             // Reported twice: zero is not a permitted id, and the lookup of brickset 0 fails too.
             g150.ogroup_brickset_id = 0;
         },
         {"t: dbraw_verify_ogroup: ogroup 0x00000150 has reason 0(DONOTKEEP) vol_id 0 but brickset_id 0" + db,
          "t: dbraw_verify_ogroup: ogroup 0x00000150 has reason 0(DONOTKEEP) vol_id 0 but brickset_id 0, but that "
          "brickset is not found" + db}},
        {"a quota serial above userquotadb's",
         [](RmDbVerifyOgroup &t) {
             auto &g150 = orphan(t, 0x150, 0);
             // One above the userquotadb serial of 26, the smallest value that is refused.
             g150.userquota_mod_db_serial = {0, 27};
         },
         {"t: dbraw_verify_ogroup: ogroup 0x00000150 has reason 0(DONOTKEEP) userquotadb_serial 27, but userquotadb "
          "has serial 26\n"}},
        /* zombies */
        {"no actions",
         [](RmDbVerifyOgroup &t) { zombie(t, 1)->data.zombie_actions = 0; },
         {"t: dbraw_verify_zombie: found zombie " + z1 + " with bad actions 0x0" + db,
          "t: dbraw_verify_zombie: found zombie " + z1 + " with actions 0x0(*) whose brick is activated in state "
          "6(online)" + db}},
        {"no actions on a dead brick",
         [](RmDbVerifyOgroup &t) {
             // The brick is dead with a matching generation, but its zombie asks for nothing. So
             // beside the two zombie findings the brick check misses a pending reconstruction.
             zombie(t, 1)->data.zombie_actions = 0;
             t.brick(1).brick_state = 9;
             t.brick(1).data_generation_died = 50;
         },
         {"with bad actions 0x0" + db, "with actions 0x0(*) whose brick is activated in state 9(dead)" + db,
          "t: dbraw_verify_brick: brick " + orv_rm_dbraw_brick_name(1) +
              " is in state 9(dead) flags 0x4000 (*) that does not have any zombies with pending reconstruction"}},
        {"recon with stale ogroups",
         [](RmDbVerifyOgroup &t) {
             // 0x5 combines the recon action 0x1, used alone in the next row, with 0x4. The brick
             // is made dead with the same generation 50 as the zombie, so the combination is the
             // one thing left to report.
             zombie(t, 1)->data.zombie_actions = 0x5;
             zombie(t, 1)->data.data_generation_died = 50;
             t.brick(1).brick_state = 9;
             t.brick(1).data_generation_died = 50;
             // Or-ed in, so that the flags of the fixture, shown as 0x4000 in the row above, stay
             // set.
             t.brick(1).brick_flags |= 0x80;
         },
         {"t: dbraw_verify_zombie: found zombie " + z1 + " with illegal action combination 0x5(*) (STALE_OGROUPS with "
          "RECON|STALE_COMP)" + db,
          "t: dbraw_verify_zombie: found zombie " + z1 + " with illegal actions combination 0x5(*)" + db}},
        {"recon on a live brick",
         [](RmDbVerifyOgroup &t) {
             // The brick stays online in state 6, which contradicts recon. The zombie also joined
             // at generation 10, and dying at 10 is already refused because the joined generation
             // must be strictly lower.
             zombie(t, 1)->data.zombie_actions = 0x1;
             zombie(t, 1)->data.data_generation_died = 10;
             t.brick(1).brick_flags |= 0x80;
         },
         {"found zombie " + z1 + " with actions 0x1(*) whose brick is in non-dead state 6(online)" + db,
          "zombie " + z1 + " with actions 0x1(*) has data_generation_joined 10 >= data_generation_died 10" + db +
              " (line ",
          "found zombie " + z1 + " with actions 0x1(*) whose brick is activated in state 6(online)" + db}},
        {"serial order", [](RmDbVerifyOgroup &t) { zombie(t, 1)->data.db_serial_died = {0, 6}; },
         {"t: dbraw_verify_zombie: zombie " + z1 + " has db_serial 5, but db_serial_died is 6" + db}},
        {"serials above zombiedb's",
         [](RmDbVerifyOgroup &t) { zombie(t, 1)->data.db_serial = zombie(t, 1)->data.db_serial_died = {0, 21}; },
         {"zombie " + z1 + " has db_serial_died 21, but db_serial_set.zombiedb_serial is 20" + db,
          "zombie " + z1 + " has db_serial 21, but db_serial_set.zombiedb_serial is 20" + db}},
        {"an unknown brick, volume and group",
         [](RmDbVerifyOgroup &t) {
             // The buffer is cleared first, so the single X written next is a terminated string
             // and is printed as X:1.
             memset(zombie(t, 1)->key.dataserial, 0, 32);
             zombie(t, 1)->key.dataserial[0] = 'X';
             // The second zombie takes the unknown volume and group, so each missing reference
             // gives one finding.
             zombie(t, 2)->key.vol_id = 9;
             zombie(t, 2)->data.live_ogroup_id = 0x999;
         },
         {"t: dbraw_verify_zombie: found zombie X:1 with dataserial X, which does not exist in brickdb" + db,
          "with volume 9, which does not exist in volumedb" + db,
          "with ogroup 0x00000999, which does not exist in ogroupdb" + db}},
        {"a dataserial without terminator",
         [](RmDbVerifyOgroup &t) { memset(zombie(t, 2)->key.dataserial, 'k', 32); },
         {"t: dbraw_verify_zombie: found zombie #2 with bad dataserial (non-string)" + db}},
        {"a live group of a creating volume",
         [](RmDbVerifyOgroup &t) { t.volume(1).flags = 0x2000000; },
         {"t: dbraw_verify_zombie: found zombie " + z1 + " with ogroup 0x00000101, but that ogroup has reason 1(LIVE)" + db,
          "with ogroup 0x00000101, but that ogroup has reason 1(LIVE)" + db}},
        {"flags and brickset",
         [](RmDbVerifyOgroup &t) {
             zombie(t, 1)->data.zombie_flags = 0x2;
             // One wrong id gives three findings: brickset 9 does not exist, and it differs from
             // brickset 1 of both brick 2 and volume 1.
             zombie(t, 2)->data.zombie_brickset_id = 9;
         },
         {"t: dbraw_verify_zombie: found zombie " + z1 + " with bad flags 0x2" + db,
          "with brickset 9, which does not exist in bricksetdb" + db,
          "with brickset_id 9 but brick " + orv_rm_dbraw_brick_name(2) + " has brickset_id 1" + db,
          "with brickset_id 9 but volume 1 has brickset_id 1" + db}},
        {"generations",
         [](RmDbVerifyOgroup &t) {
             // Zero is below the permitted range and 101 is one above the hocdb generation of 100.
             // The died generation 7 is refused because action 0x2 does not include recon; no
             // finding compares 101 with 7, as the recon row above does for its generations.
             zombie(t, 1)->data.data_generation_joined = 0;
             zombie(t, 2)->data.data_generation_joined = 101;
             zombie(t, 2)->data.data_generation_died = 7;
         },
         {"t: dbraw_verify_zombie: zombie " + z1 + " has invalid data_generation_joined 0" + db,
          "has data_generation_joined 101, but found hocdb data_generation 100" + db,
          "with actions 0x2(*) has invalid data_generation_died 7" + db + " (line "}},
        {"draining without recon and failure reasons without recon",
         [](RmDbVerifyOgroup &t) {
             // Both zombies keep action 0x2. Draining needs recon, so flag 0x1 is refused for the
             // first. Reason 9 is reported twice for the second, as a reason without recon and as
             // an unknown value.
             zombie(t, 1)->data.zombie_flags = 0x1;
             zombie(t, 2)->data.recon_failure_reason = 9;
         },
         {"found zombie " + z1 + " with flags 0x1(*) actions 0x2(*); the draining flag is present but the recon action "
          "is not" + db,
          "with illegal actions 0x2(*) (no RECON) but recon_failure_reason 9(*)" + db,
          "with bad recon_failure_reason 0x9" + db}},
        /* user quotas */
        {"group 0 with a user identity", [](RmDbVerifyOgroup &t) { quota(t, 1)->key.grp_id = 0; },
         {"t: dbraw_verify_userquota: userquotadb entry #1 has a bad key" + db}},
        {"the realm's volume default", [](RmDbVerifyOgroup &t) { make_default(t, 0, 3); }, {}},
        {"the realm default inherits and has flags",
         [](RmDbVerifyOgroup &t) {
             // Changes the key first, because the same state and flags are judged by the kind of
             // entry. State 4 fails both the general state rule and the one for realm defaults;
             // flag 0x1 fails the latter's flags rule.
             make_default(t, 0, 3);
             quota(t, 1)->data.userquota_state = 4;
             quota(t, 1)->data.userquota_flags = 0x1;
         },
         {"t: dbraw_verify_userquota: userquotadb entry 0x00000000:* has invalid state 4(inherit)" + db,
          "userquotadb entry 0x00000000:* (realm default) has invalid state 4(inherit)" + db,
          "userquotadb entry 0x00000000:* (realm default) has invalid flags 0x1(*)" + db}},
        {"limits",
         [](RmDbVerifyOgroup &t) {
             // The soft limit is 2^63 - 1, the largest value accepted, and gives no finding. The
             // hard limit is one more and is refused.
             quota(t, 1)->data.limits.soft_quota_bytes = 9223372036854775807ull;
             quota(t, 1)->data.limits.hard_quota_files = 9223372036854775808ull;
         },
         {"t: dbraw_verify_userquota: userquotadb entry 0x00000101:* has hard_quota_files 9223372036854775808 which "
          "exceeds 9223372036854775807" + db}},
        {"states of a user", [](RmDbVerifyOgroup &t) {
             // One entry per state: for a user both 0 (invalid) and 2 (report) are refused.
             quota(t, 1)->data.userquota_state = 0;
             quota(t, 2)->data.userquota_state = 2;
         },
         {"userquotadb entry 0x00000101:* has invalid state 0(invalid)" + db,
          "userquotadb entry 0x00000101:* has invalid state 2(report)" + db}},
        {"a quota of no group", [](RmDbVerifyOgroup &t) { quota(t, 1)->key.grp_id = 0x999; },
         {"t: dbraw_verify_userquota: userquotadb entry 0x00000999:* does not have a corresponding ogroupdb entry" + db}},
        {"a quota of a snapshot group that is not disabled",
         [](RmDbVerifyOgroup &t) {
             auto &g = snapshot_group(t, 2);
             // Overrides the disabled state that snapshot_group has set. The quota entry is moved
             // to this group as well, yet both expected findings come from the ogroup check and
             // none from the userquota check.
             g.userquota_state = 2;
             g.userquota_flags = 0x1;
             quota(t, 1)->key.grp_id = 0x103;
         },
         {"t: dbraw_verify_ogroup: ogroup 0x00000103 has reason 2(SNAPSHOT) snapshot_id 1700000100:000000000 and "
          "non-disable userquota_state 2(report)" + db,
          "t: dbraw_verify_ogroup: ogroup 0x00000103 has reason 2(SNAPSHOT) snapshot_id 1700000100:000000000 and "
          "unexpected userquota_flags 0x1(*)" + db}},
        {"a quota whose group's volume is gone",
         [](RmDbVerifyOgroup &t) {
             // A group in reason 4 may name volume 9, which does not exist, without a finding of
             // its own. The gap comes to light through the quota entry that refers to the group.
             auto &g150 = orphan(t, 0x150, 4);
             g150.creation_reason = 1;
             g150.vol_id = 9;
             quota(t, 1)->key.grp_id = 0x150;
         },
         {"t: dbraw_verify_userquota: userquotadb entry 0x00000150:* has an ogroupdb entry that references volume 9 "
          "which does not exist" + db}},
        {"the realm root's volume default",
         [](RmDbVerifyOgroup &t) {
             make_default(t, 0x101, 3);
             // The state of a volume default is held in three places, the quota entry, the group
             // and the volume. All three are set to 3 (enforce) here, so nothing is reported.
             quota(t, 1)->data.userquota_state = 3;
             dbraw_verify_lookup_ogroup(t.set, 0x101)->data.userquota_state = 3;
             t.volume(1).userquota_state = 3;
         },
         {}},
        {"the realm root's volume default with flags",
         [](RmDbVerifyOgroup &t) {
             make_default(t, 0x101, 3);
             // Breaks that agreement twice: the volume keeps state 0 against 3 in the other two,
             // and the flag is set in the quota entry but not in the group or volume. The flag is
             // also refused by itself, which makes three findings.
             quota(t, 1)->data.userquota_state = 3;
             quota(t, 1)->data.userquota_flags = 0x1;
             dbraw_verify_lookup_ogroup(t.set, 0x101)->data.userquota_state = 3;
         },
         {"t: dbraw_verify_userquota: userquotadb entry 0x00000101:* (volume default) has an ogroupdb entry that "
          "references volume 1 (first) with unexpected userquota_flags 0x1(*)" + db,
          "userquotadb entry 0x00000101:* volume 1 flags mismatch; userquota=0x1(*) ogroup=0x0(*) volume=0x0(*)" + db,
          "userquotadb entry 0x00000101:* volume 1 state mismatch; userquota=3(enforce) ogroup=3(enforce) "
          "volume=0(invalid)" + db}},
        {"a quota serial above its volume's", [](RmDbVerifyOgroup &t) { quota(t, 2)->data.userquota_mod_db_serial = {0, 6}; },
         {"t: dbraw_verify_userquota: userquotadb entry 0x00000101:* volume 1 db_serial check failed; userquota=6 "
          "ogroup=5 volume=5" + db}},
    };
    // No repair callback is needed, since these mutations detach no records and change no buffer
    // lengths.
    run(rows);
}
