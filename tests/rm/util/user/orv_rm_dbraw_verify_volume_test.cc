/* The verifier's vsm, volume, volpath and snapshot checks: one-rule
 * mutations of the consistent fixture realm, each giving exactly its
 * findings. */
#include "tests/rm/util/user/orv_rm_dbraw_verify_rows.h"

namespace {

using RmDbVerifyVolume = orv_rm_dbraw_verify_rows;
using row = orv_rm_dbraw_verify_rows::row;

// The kind goes into the top byte and n into the 56 bits below it, so id(11, 1) is
// 0x0b00000000000001. Nothing is masked: an n of 2^56 or more would spill into the kind.
constexpr orv_mgr_id_t id(orv_uint64_t kind, orv_uint64_t n) { return kind << 56 | n; }

} // namespace

// Each row pairs a change to the fixture realm with the findings it must cause, and an empty list
// means the change is legal. Several rows come as near twins, one accepted and one refused, so
// that the pair pins down where a rule begins.
TEST_F(RmDbVerifyVolume, OneRuleMutationsGiveExactlyTheirFindings)
{
    // Tail shared by most of the expected findings. The "no valid entries" finding of the
    // snapshots goes without it and ends in a newline.
    const std::string &db = orv_rm_dbraw_damaged_text;
    const std::string b1 = orv_rm_dbraw_brick_name(1);
    // These come out as 0x0b00000000000001, 0x0b00000000000002 and 0x0d00000000000002, which is
    // how they appear in the expected texts.
    const orv_mgr_id_t mctrl_a = id(11, 1), mctrl_b = id(11, 2), hagent = id(13, 2);
    // Holds the volpath entry that two rows cut off the list, until the callback at the end links
    // it in again. Null means that nothing is cut off.
    orv_rm_dbraw_volpath_entry_t *unlinked = nullptr;
    // Keeps the snapshot's own map while one row lends it the array below. Only the count and the
    // pointer are saved, not the entries.
    orv_rmm_snap_db_map_entry_v2_arr_a own_map = {};
    // This array lives on the stack, so the snapshot must not point to it any longer once the test
    // body returns.
    orv_rmm_snap_db_map_entry_t three[3] = {};
    for (auto &m : three) {
        // All three entries name volume 1, so each of the pairs 0/1, 0/2 and 1/2 clashes. They
        // also share group 0x101, and the row using them expects no finding about an unknown
        // group.
        m.vol_id = 1;
        m.snapshot_obj_id.grp_id = 0x101;
    }

    // The lambdas capture the locals above by reference, so the table must not outlive this
    // function.
    const std::vector<row> rows = {
        /* vsms */
        {"an sm with volumes is not a filemanager",
         [](RmDbVerifyVolume &t) {
             // The count alone would not be wrong for a file manager. The new key has kind 2, and
             // for such a vsm a count other than 0 is a finding.
             t.vsm(3)->data.volume_count = 3;
             t.vsm(3)->key = id(2, 1);
         },
         {"t: dbraw_verify_vsm: vsm 0x0200000000000001(*) is not a filemanager, but it has volume_count 3" + db}},
        {"a file manager counts volumes of kinds 4 and 25 with its low bits",
         [](RmDbVerifyVolume &t) {
             // id(25, 1) is 0x1900000000000001, whose low bits are 1, just like those of vsm
             // 0x0400000000000001. Volume 2 therefore counts for vsm 1, and the counts 2 and 0 set
             // here are right. What remains is that the id itself is illegal and names no vsm.
             t.volume(2).fm_mgr_id = id(25, 1);
             t.vsm(1)->data.volume_count = 2;
             t.vsm(2)->data.volume_count = 0;
         },
         {"t: dbraw_verify_volume: volume 2 has illegal fm_mgr_id 0x1900000000000001(*)" + db,
          "t: dbraw_verify_volume: volume 2 has FM 0x1900000000000001(*), which is not found" + db}},
        {"a file manager's count", [](RmDbVerifyVolume &t) { t.vsm(2)->data.volume_count = 4; },
         {"t: dbraw_verify_vsm: vsm 0x0400000000000002(*) has volume_count 4, but counted 1 volumes with this "
          "fm_mgr_id" + db}},
        {"kind, controller type and state",
         [](RmDbVerifyVolume &t) {
             // id(32, 3) is 0x2000000000000003. Kind, mc_type and state are judged independently,
             // so one damaged entry yields three findings and the first does not hide the others.
             t.vsm(3)->key = id(32, 3);
             t.vsm(3)->data.mc_type = 13;
             t.vsm(3)->data.state = 6;
         },
         {"t: dbraw_verify_vsm: vsm 0x2000000000000003* has invalid mgr_id for vsmdb" + db,
          "vsm 0x2000000000000003* has invalid mc_type 13" + db, "vsm 0x2000000000000003* has invalid state 6" + db}},
        {"a boot epoch off a controller", [](RmDbVerifyVolume &t) { t.vsm(3)->data.mc_boot_epoch = {1, 0}; },
         {"t: dbraw_verify_vsm: vsm 0x0300000000000003(*) has non-zero mc_boot_epoch 1:*" + db}},
        {"a shelf id of two zero digits",
         [](RmDbVerifyVolume &t) { memcpy(t.vsm(3)->data.shelf_id, "00", 3); },
         {"t: dbraw_verify_vsm: vsm 0x0300000000000003(*) has shelf_id \"00\"" + db}},
        {"a shelf id without terminator", [](RmDbVerifyVolume &t) { memset(t.vsm(3)->data.shelf_id, 'x', 32); },
         {"vsm 0x0300000000000003(*) has invalid shelf_id (non-string)" + db}},
        {"an agent of an unknown shelf", [&](RmDbVerifyVolume &t) { t.vsm(3)->key = hagent; },
         {"t: dbraw_verify_vsm: vsm 0x0d00000000000002(*) has shelf_id \"0\" which is not found" + db}},
        {"an agent its shelf does not name",
         [&](RmDbVerifyVolume &t) {
             // Nine bytes are the eight digits and the terminator. This shelf exists, unlike the
             // "0" of the row above, so the check gets as far as comparing the shelf's hagent with
             // this entry.
             memcpy(t.vsm(3)->data.shelf_id, "5e1f0001", 9);
             t.vsm(3)->key = hagent;
         },
         {"vsm 0x0d00000000000002(*) has shelf_id \"5e1f0001\", but that shelf has hagent *" + db}},
        {"log locations { A 0 A }",
         [&](RmDbVerifyVolume &t) {
             // The zero in the middle makes this legal although the same controller stands on both
             // sides of it. The next row differs only in that middle slot.
             auto &l = t.vsm(3)->data.log_locations.loc;
             l[0] = mctrl_a, l[1] = 0, l[2] = mctrl_a;
         },
         {}},
        {"log locations { A B A }",
         [&](RmDbVerifyVolume &t) {
             auto &l = t.vsm(3)->data.log_locations.loc;
             // With all three slots filled, the repeated controller is refused.
             l[0] = mctrl_a, l[1] = mctrl_b, l[2] = mctrl_a;
         },
         {"t: dbraw_verify_vsm: vsm 0x0300000000000003(*) has invalid log_locations { 0x0b00000000000001* "
          "0x0b00000000000002* 0x0b00000000000001* }" + db}},
        {"log locations { A agent 0 }",
         [&](RmDbVerifyVolume &t) {
             auto &l = t.vsm(3)->data.log_locations.loc;
             // No id repeats here, so this is not the case of the row above: slot 1 holds an id of
             // kind 13 where the other rows use kind 11.
             l[0] = mctrl_a, l[1] = hagent, l[2] = 0;
         },
         {"has invalid log_locations { 0x0b00000000000001* 0x0d00000000000002* 0x0000000000000000* }" + db}},
        {"serial above vsmdb's", [](RmDbVerifyVolume &t) { t.vsm(3)->data.db_serial = {0, 14}; },
         {"t: dbraw_verify_vsm: vsm 0x0300000000000003(*) has db_serial 14, but vsmdb_serial is 13" + db}},
        {"an unnamed manager flag", [](RmDbVerifyVolume &t) { t.vsm(3)->data.mgr_flags = 0x10; },
         {"t: dbraw_verify_vsm: vsm 0x0300000000000003(*) has illegal mgr_flags 0x10" + db + " (line "}},
        {"corrupt and corrupt_fsonly, and a volume without lost logs",
         [](RmDbVerifyVolume &t) { t.vsm(1)->data.mgr_flags = 0x60; },
         {"t: dbraw_verify_vsm: vsm 0x0400000000000001(*) has illegal mgr_flags combination 0x60(*)" + db + " (line ",
          "vsm 0x0400000000000001(*) has flags 0x60(*), but volume 1 with fm_mgr_id 0x0400000000000001(*) has flags "
          "0x0(*), which is missing 0x40000(*)" + db}},
        {"a controller whose brick does not list it and whose unit is gone",
         [&](RmDbVerifyVolume &t) {
             // Giving vsm 3 a new key also removes 0x0300000000000003 from the database. The
             // entry's own mgr_units[0] still names that id, which is where the second finding
             // comes from.
             t.vsm(3)->key = id(11, 3);
             // Size plus one copies the terminator too. Brick 1 exists but lists no VSMs, so it
             // cannot confirm this controller.
             memcpy(t.vsm(3)->data.dataserial, b1.c_str(), b1.size() + 1);
         },
         {"t: dbraw_verify_vsm: vsm 0x0b00000000000003(*) has dataserial " + b1 +
              " which does not list this MC among its 0 VSMs" + db,
          "vsm 0x0b00000000000003(*) has mgr_units[0].mgr_id 0x0300000000000003(*) which is not found" + db}},
        {"a controller's unit with another parent, state and addresses",
         [&](RmDbVerifyVolume &t) {
             t.vsm(3)->key = id(11, 3);
             // "X" with its terminator. It replaces the brick name of the row above, and no
             // finding about the dataserial is expected for it.
             memcpy(t.vsm(3)->data.dataserial, "X", 2);
             t.vsm(3)->data.state = 3;
             // The unit is now vsm 1, which exists, so the check goes on from looking it up to
             // comparing what the two entries say about each other.
             t.vsm(3)->data.mgr_units.data[0] = {id(4, 1), 3};
             // The same 3 as in the unit list, so no state mismatch joins the findings about the
             // parent and the addresses.
             t.vsm(1)->data.state = 3;
         },
         {"t: dbraw_verify_vsm: vsm 0x0b00000000000003(*) has mgr_units[0].mgr_id 0x0400000000000001(*) which lists "
          "parent_active *" + db,
          "has mgr_units[0].mgr_id 0x0400000000000001(*) that has a mismatched addr list (*)" + db}},
        {"a controller's unit in another state",
         [&](RmDbVerifyVolume &t) {
             t.vsm(3)->key = id(11, 3);
             memcpy(t.vsm(3)->data.dataserial, "X", 2);
             // The unit list says state 1 while vsm 1 itself is still in state 0, and that is the
             // one disagreement wanted here.
             t.vsm(3)->data.mgr_units.data[0] = {id(4, 1), 1};
             // Naming the controller as parent keeps the parent finding of the previous row away.
             t.vsm(1)->data.parent_active = id(11, 3);
         },
         {"has mgr_units[0].mgr_id 0x0400000000000001(*) with state 1(uninitialized), but that vsmdb entry has state "
          "0(unknown) (mismatch)" + db}},
        /* volumes */
        {"state, flags and path name",
         [](RmDbVerifyVolume &t) {
             t.volume(2).state = 7;
             t.volume(2).flags = 0x20;
             // Clearing the first bytes leaves an empty string, which a volume may not have as its
             // pathname.
             memset(t.volume(2).pathname, 0, 8);
         },
         {"t: dbraw_verify_volume: volume 2 has illegal state 7" + db, "volume 2 has illegal flags 0x20" + db,
          "volume 2 has illegal pathname" + db}},
        {"unknown brickset", [](RmDbVerifyVolume &t) { t.volume(2).set_id = 9; },
         {"t: dbraw_verify_volume: volume 2 has brickset 9, which is not found" + db,
          "t: dbraw_verify_brickset: brickset 2 has brickset_volume_count 1, but counted 0" + db,
          "t: dbraw_verify_ogroup: ogroup 0x00000102 has reason 1(LIVE) brickset_id 2 volume 2, but that volume has "
          "brickset_id 9" + db}},
        {"actions and previous state and flags",
         [](RmDbVerifyVolume &t) {
             // The previous state and flags refuse the same values, 7 and 0x20, that an earlier
             // row shows to be illegal for the current ones.
             t.volume(2).volume_actions = 0x400;
             t.volume(2).fm_state_prev = 7;
             t.volume(2).fm_flags_prev = 0x20;
         },
         {"volume 2 has illegal volume_actions 0x400" + db, "volume 2 has illegal fm_state_prev 7" + db,
          "volume 2 has illegal fm_flags_prev 0x20" + db}},
        {"running recoveries without generations, and both generations",
         [](RmDbVerifyVolume &t) {
             // The two bits add up to 0x14000. Each one calls for a generation of its own, and
             // volume 2 has neither, so there are two findings.
             t.volume(2).flags = 0x4000 | 0x10000;
             // Volume 1 shows the opposite case: both generations are set to 3, and having the two
             // at once is a finding by itself.
             t.volume(1).fsrc_fm_mgr_generation = t.volume(1).recon_sm_mgr_generation = 3;
         },
         {"t: dbraw_verify_volume: volume 2 has flags 0x14000(*) which includes RECON_RUNNING, but "
          "recon_sm_mgr_generation is 0" + db,
          "volume 2 has flags 0x14000(*) which includes FSRC_RUNNING, but fsrc_fm_mgr_generation is 0" + db,
          "volume 1 has fsrc_fm_mgr_generation 3 and recon_sm_mgr_generation 3 (both non-NULL)" + db}},
        {"no object group", [](RmDbVerifyVolume &t) { t.volume(2).volume_ogroup_id = 0; },
         {"t: dbraw_verify_volume: volume 2 has volume_ogroup_id 0x00000000 root_obj_id *" + db + " (line ",
          "volume 2 has inconsistent volume_ogroup_id 0x00000000 root_obj_id *" + db + " (line ",
          "volume 2 has volume_ogroup_id 0x00000000 which does not exist" + db + " (line ",
          "t: dbraw_verify_ogroup: ogroup 0x00000102 has reason 1(LIVE) volume 2, but that volume has volume_ogroup_id "
          "0x00000000" + db}},
        {"a creating volume without root group",
         [](RmDbVerifyVolume &t) {
             // State 1 and flag 0x2000000 are what excuse the missing root group. The next row
             // clears the same grp_id on a volume in state 3 with no flags and gets a finding.
             t.volume(2).state = 1;
             t.volume(2).flags = 0x2000000;
             t.volume(2).root_obj_id.grp_id = 0;
         },
         {}},
        {"an online volume without root group", [](RmDbVerifyVolume &t) { t.volume(2).root_obj_id.grp_id = 0; },
         {"t: dbraw_verify_volume: volume 2 has state 3(*) flags 0x0(*) volume_ogroup_id 0x00000102 root_obj_id *" +
          db + " (line "}},
        {"creating and deleting",
         [](RmDbVerifyVolume &t) { t.volume(2).flags = 0x2000000 | 0x4000000; },
         {"volume 2 has state 3(*) flags 0x6000000(*) which includes both F_CREATING and F_DELETING" + db + " (line ",
          "brickset 2 has brickset_volume_count 1, but counted 0"}},
        {"an object group that is not live",
         [](RmDbVerifyVolume &t) {
             // Group 0x102 is the one volume 2 uses. Its creation_reason and reason are checked
             // separately, so the group gives two findings, one showing 2 and one showing 4.
             auto *g = dbraw_verify_lookup_ogroup(t.set, 0x102);
             g->data.creation_reason = 2;
             g->data.reason = 4;
         },
         {"t: dbraw_verify_volume: volume 2 has volume_ogroup_id 0x00000102 which has creation_reason 2(SNAPSHOT)" + db,
          "volume 2 has volume_ogroup_id 0x00000102 which has creation_reason 4(CREATING)" + db}},
        {"the default layout type", [](RmDbVerifyVolume &t) { t.volume(2).volume_layout_type = 0; },
         {"t: dbraw_verify_volume: volume 2 has illegal volume_layout_type 0(*)" + db + " (line "}},
        {"fsrc flags without fsrc_mandatory",
         [](RmDbVerifyVolume &t) { t.volume(2).flags = 0x40000 | 0x100 | 0x2000; },
         {"volume 2 has flags 0x42100(*), which includes F_FSRC_FM_LOGS_LOST but not F_FSRC_MANDATORY" + db,
          "volume 2 has flags 0x42100(*), which includes F_FSRC_FAILED but not F_FSRC_MANDATORY" + db,
          "volume 2 has flags 0x42100(*), which includes F_FSRC_VERIFY_PARITY but not F_FSRC_MANDATORY" + db}},
        {"fsrc flags with fsrc_mandatory", [](RmDbVerifyVolume &t) { t.volume(2).flags = 0x40 | 0x40000 | 0x100; },
         {}},
        {"a read-only realm root", [](RmDbVerifyVolume &t) { t.volume(1).flags = 0x800; },
         {"t: dbraw_verify_volume: realm root volume 1 has flags 0x800(*), which is not legal for the realm root" + db}},
        {"a read-only volume", [](RmDbVerifyVolume &t) { t.volume(2).flags = 0x800; }, {}},
        {"serial and recovery priorities",
         [](RmDbVerifyVolume &t) {
             // The limit is the serial 15 of the volume database, so 16 is one too high.
             t.volume(2).db_serial = {0, 16};
             t.volume(2).volume_recovery_priority = 101;
             // With the 101 above, this shows both ends of the range from outside: 0 is too low
             // and 101 too high. The finding for volume 1 is listed first although it is changed
             // last.
             t.volume(1).volume_recovery_priority = 0;
         },
         {"volume 1 has out-of-bounds recovery priority 0" + db,
          "volume 2 has db_serial 16, but the cur volumedb_serial is 15" + db,
          "volume 2 has out-of-bounds recovery priority 101" + db}},
        {"a deleting volume with zombies", [](RmDbVerifyVolume &t) { t.volume(1).flags = 0x4000000; },
         {"t: dbraw_verify_volume: volume 1 has flags 0x4000000(*) (which indicates deleting), but found zombie " + b1 +
              ":1" + db,
          "(which indicates deleting), but found zombie ", "brickset 1 has brickset_volume_count 1, but counted 0",
          "t: dbraw_verify_zombie: found zombie " + b1 + ":1 whose volume contains unexpected flags 0x4000000(*)" + db,
          "whose volume contains unexpected flags 0x4000000(*)" + db}},
        {"a DELETING volume without path and priority",
         [&](RmDbVerifyVolume &t) {
             // State 2 excuses both the missing path and the priority 0, each of which is a
             // finding in another row. It also leaves the brickset's count right, whereas flag
             // 0x4000000 in the rows above makes the volume drop out of that count.
             t.volume(2).state = 2;
             t.volume(2).volume_recovery_priority = 0;
             // The entry must be fetched before the next statement cuts the list after entry 1,
             // since from then on it can no longer be reached from there.
             unlinked = (orv_rm_dbraw_volpath_entry_t *)t.nth(ORV_RM_DB_ID_VOLPATH, 2);
             ((orv_rm_dbraw_volpath_entry_t *)t.nth(ORV_RM_DB_ID_VOLPATH, 1))->next = nullptr;
         },
         {}},
        {"a volume without path",
         [&](RmDbVerifyVolume &t) {
             // The same cut as in the row above, but volume 2 keeps its state, so the missing path
             // is now reported.
             unlinked = (orv_rm_dbraw_volpath_entry_t *)t.nth(ORV_RM_DB_ID_VOLPATH, 2);
             ((orv_rm_dbraw_volpath_entry_t *)t.nth(ORV_RM_DB_ID_VOLPATH, 1))->next = nullptr;
         },
         {"t: dbraw_verify_volume: volume 2 has no corresponding volpathdb entry" + db}},
        /* volpaths */
        {"a path without volume", [](RmDbVerifyVolume &t) { t.nth_volpath(2)->key = 3; },
         {"t: dbraw_verify_volume: volume 2 has no corresponding volpathdb entry" + db,
          "t: dbraw_verify_volpath: volpath for volume 3 has no corresponding volumedb entry" + db}},
        {"the realm root's path is empty, every other one is not",
         [](RmDbVerifyVolume &t) { std::swap(t.nth_volpath(1)->data.volume_path, t.nth_volpath(2)->data.volume_path); },
         {"t: dbraw_verify_volpath: volpath for volume 1 has unexpected size 1" + db,
          "t: dbraw_verify_volpath: volpath for volume 2 has unexpected size 0" + db}},
        /* snapshots */
        {"the snapshot id in the record", [](RmDbVerifyVolume &t) { t.snap()->data.snapshot_id.ts_nsec = 5; },
         {"t: dbraw_verify_snap: snapshot 1700000100:000000000 has snapshot_id in data 1700000100:000000005 "
          "(mismatch)" + db}},
        {"name, description and flags",
         [](RmDbVerifyVolume &t) {
             memset(t.snap()->data.name, 0, 8);
             t.snap()->data.description[0] = 5;
             // Together with the byte before it this fills 256 bytes without a zero among them, so
             // the description has no terminator there.
             memset(t.snap()->data.description + 1, 'x', 255);
             // Bit 0x1 is refused, while the 0x2 used further down is accepted.
             t.snap()->data.flags = 0x1;
         },
         {"snapshot 1700000100:000000000 has invalid name" + db,
          "snapshot 1700000100:000000000 has invalid description" + db,
          "snapshot 1700000100:000000000 has bad flags 0x1" + db}},
        {"a map entry of an unknown group",
         [](RmDbVerifyVolume &t) { t.snap()->data.snapshot_map.data[0].snapshot_obj_id.grp_id = 0x999; },
         {"t: dbraw_verify_snap: snapshot 1700000100:000000000 map[0] lists ogroup 0x00000999, which is not found" + db}},
        {"in progress, count 7, no valid entries",
         [](RmDbVerifyVolume &t) {
             // Flag 0x2 switches off the comparison of the valid count: 7 is stored and 0 entries
             // count, yet nothing is reported. The row after this one leaves the flag out and gets
             // two findings.
             t.snap()->data.flags = 0x2;
             // An entry with status 1 does not count as valid.
             t.snap()->data.snapshot_map.data[0].status = 1;
             t.snap()->data.snapshot_map_valid_cnt = 7;
         },
         {}},
        {"no valid entries", [](RmDbVerifyVolume &t) { t.snap()->data.snapshot_map.data[0].status = 1; },
         {"t: dbraw_verify_snap: snapshot 1700000100:000000000 has snapshot_map_valid_cnt 1, but counted 0" + db,
          "t: dbraw_verify_snap: snapshot 1700000100:000000000 has snapshot_map_valid_cnt 0 (no valid entries)\n"}},
        {"three map entries of one volume",
         [&](RmDbVerifyVolume &t) {
             // Save first: the next line overwrites the only pointer to the snapshot's own
             // entries.
             own_map = t.snap()->data.snapshot_map;
             t.snap()->data.snapshot_map = {3, three};
             // The entries have status 0 and count as valid, so 3 is the right number and only the
             // clashes between them are reported.
             t.snap()->data.snapshot_map_valid_cnt = 3;
         },
         {"t: dbraw_verify_snap: snapshot 1700000100:000000000 map[0] and map[1], both list vol 1" + db,
          "map[0] and map[2], both list vol 1" + db, "map[1] and map[2], both list vol 1" + db}},
    };
    // Both steps of the callback are guarded, so it does nothing when no row has cut the list or
    // lent the array.
    run(rows, [&] {
        /* Hand back what the rows took away or lent. */
        if (unlinked != nullptr) {
            ((orv_rm_dbraw_volpath_entry_t *)nth(ORV_RM_DB_ID_VOLPATH, 1))->next = unlinked;
            // Forgetting the entry keeps a later call from linking it in a second time.
            unlinked = nullptr;
        }
        // The pointer itself tells whether the lent array is in place, so the row needs no extra
        // flag.
        if (snap()->data.snapshot_map.data == three)
            snap()->data.snapshot_map = own_map;
    });
}
