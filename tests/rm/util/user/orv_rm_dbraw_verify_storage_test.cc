/* The verifier's brick, brickset, shelf and datacc checks: one-rule
 * mutations of the consistent fixture realm, each giving 9400 and exactly
 * its findings. */
#include "tests/db/orv_db_fixture.h"
#include "tests/rm/util/user/orv_rm_dbraw_verify_rows.h"
#include "tests/support/orv_test_log.h"

namespace realm = orv_rm_dbraw_realm;

namespace orv_rm_dbraw_verify_storage_test {

constexpr orv_status_t damaged = ORV_E_RM_UTIL_DB_DAMAGED;

using RmDbVerifyStorage = orv_rm_dbraw_verify_rows;
using row = orv_rm_dbraw_verify_rows::row;

std::string brick_name(orv_uint32_t n) { return orv_rm_dbraw_brick_name(n); }

// Meant for mutate functions, where run has just loaded the set that nth walks; n counts from 1.
orv_rm_dbraw_datacc_entry_t *datacc(RmDbVerifyStorage &t, orv_uint32_t n)
{
    return (orv_rm_dbraw_datacc_entry_t *)t.nth(ORV_RM_DB_ID_DATACC, n);
}

TEST_F(RmDbVerifyStorage, OneRuleMutationsGiveExactlyTheirFindings)
{
    // The expected messages are built before the first row runs, so the brick names are needed up
    // front. They depend on the number alone, not on a loaded set.
    const std::string b1 = brick_name(1), b2 = brick_name(2), b3 = brick_name(3), b5 = brick_name(5);
    const std::string &db = orv_rm_dbraw_damaged_text;
    // Entry 0 has an accepted interface type and entry 1 has type 0, so the finding must name
    // alias #1, counted from 0. Bricks get a pointer to this stack array, which is why the
    // callback at the end has to detach it.
    orv_net_addr_config_t aliases[2] = {};
    aliases[0].ifc = (orv_net_ifc_type_t)1;
    aliases[1].ifc = (orv_net_ifc_type_t)0;
    // The top byte of a manager id holds its kind and the low part its number. The id in mgrs is
    // in no vsmdb entry, while the one in vsm1 exists but belongs to another brick and has a
    // different controller type.
    orv_mgr_controller_type_and_id_t mgrs[1] = {{1, (3ull << 56) | 9}};
    orv_mgr_controller_type_and_id_t vsm1[1] = {{1, (4ull << 56) | 1}};

    // A row lists all consequences of its change, not just the rule it is named after. Taking a
    // brick out of brickset 1, for example, also makes that brickset count 2 storage bricks where
    // it states 3.
    const std::vector<row> rows = {
        {"three bricks share storage index 5",
         [](RmDbVerifyStorage &t) {
             // Bricks 2 and 3 are both compared with brick 1, the first user of the index. Three
             // equal bricks therefore give two findings, with no third one for brick 3 against
             // brick 2.
             for (orv_uint32_t n = 1; n <= 3; n++)
                 t.brick(n).brick_storage_index = 5;
         },
         {"t: dbraw_verify_brick: found brick " + b2 + " is using the same storage index (5) as brick " + b1 + " (5)" + db,
          "t: dbraw_verify_brick: found brick " + b3 + " is using the same storage index (5) as brick " + b1 + " (5)" + db}},
        {"storage index 0 is out of range and still a duplicate",
         [](RmDbVerifyStorage &t) { t.brick(1).brick_storage_index = t.brick(2).brick_storage_index = 0; },
         {"t: dbraw_verify_brick: found brick #1 (" + b1 + ") with bad storage index 0" + db,
          "t: dbraw_verify_brick: found brick #2 (" + b2 + ") with bad storage index 0" + db,
          "found brick " + b2 + " is using the same storage index (0) as brick " + b1 + " (0)"}},
        {"storage index above 0x3ffff",
         [](RmDbVerifyStorage &t) { t.brick(3).brick_storage_index = 0x40000; },
         {"found brick #3 (" + b3 + ") with bad storage index 262144"}},
        {"a key without terminator", [](RmDbVerifyStorage &t) { memset(t.brick_entry(3)->key, 'k', 32); },
         {"t: dbraw_verify_brick: found brick #3 with bad dataserial (non-string)" + db}},
        {"a key too short for a manager id",
         [](RmDbVerifyStorage &t) {
             // The entry is fetched before its key is overwritten, since brick_entry finds it by
             // that key.
             orv_uint8_t *key = t.brick_entry(3)->key;
             // Zeros after the seven characters make this a well terminated text, so it gets past
             // the non-string rule of the row above and the message can quote it.
             memset(key, 0, 32);
             memcpy(key, "BRICK-3", 7);
         },
         {"t: dbraw_verify_brick: found brick #3 with bad dataserial \"BRICK-3\": "}},
        {"unnamed brick flag", [](RmDbVerifyStorage &t) { t.brick(3).brick_flags |= 0x40; },
         {"t: dbraw_verify_brick: brick " + b3 + " has invalid brick_flags 0x4040" + db}},
        {"primary address type", [](RmDbVerifyStorage &t) { t.brick(3).primary_addr.type = 9; },
         {"t: dbraw_verify_brick: brick " + b3 + " has invalid primary address type 9" + db}},
        {"sw_version with bytes after its end", [](RmDbVerifyStorage &t) { t.brick(3).sw_version[20] = 'x'; },
         {"brick " + b3 + " has invalid sw_version" + db}},
        {"lease times",
         [](RmDbVerifyStorage &t) {
             // A nanosecond part may be at most 999999999, so this is the first value out of
             // range. The two times are checked separately and give one finding each.
             t.brick(3).lease_granted_time.ts_nsec = 1000000000u;
             t.brick(3).lease_length.ts_nsec = 1000000000u;
         },
         {"brick " + b3 + " has invalid lease_granted_time ", "brick " + b3 + " has invalid lease_length "}},
        {"activated osd brick with set_id 0",
         [](RmDbVerifyStorage &t) { t.brick(3).set_id = 0; },
         {"t: dbraw_verify_brick: brick " + b3 + " type 1(osd) in state 6(online) flags 0x4000(*) is activated with set_id 0, which is not consistent with the brick type" + db + " (line ",
          "t: dbraw_verify_brick: found brick " + b3 + " type 1(osd) flags 0x4000(*) with inconsistent brickset_id 0" + db,
          "t: dbraw_verify_brickset: brickset 1 has num_osds_total=3 but counted 2" + db}},
        {"not activated with a brickset", [](RmDbVerifyStorage &t) { t.brick(3).brick_flags = 0; },
         {"is not activated, but has set_id 1" + db + " (line ", ") with inconsistent brickset_id 1" + db}},
        {"dead activated brick without zombies",
         [](RmDbVerifyStorage &t) {
             // The brick keeps its activated flag 0x4000 and has no zombie, which is what the row
             // is about.
             t.brick(3).brick_state = 9;
             // A dead brick needs the generation in which it died. 50 lies below the realm's
             // stored generation of 100, so the generation checks stay quiet.
             t.brick(3).data_generation_died = 50;
         },
         {"t: dbraw_verify_brick: brick " + b3 + " is in state 9(dead) flags 0x4000 (*) that does not have any zombies with pending reconstruction" + db + " (line "}},
        {"dead, recon_pending and no zombies",
         [](RmDbVerifyStorage &t) {
             t.brick(3).brick_state = 9;
             t.brick(3).data_generation_died = 50;
             // Makes the flags 0x4080. The dead brick is still reported as in the row above, and
             // the flag adds a second finding because there is no zombie to justify it.
             t.brick(3).brick_flags |= 0x80;
         },
         {"that does not have any zombies with pending reconstruction" + db + " (line ",
          "t: dbraw_verify_brick: brick " + b3 + " has flags 0x4080(*), but does not have any zombies with pending reconstruction" + db}},
        {"data generations",
         [](RmDbVerifyStorage &t) {
             // Three bricks break one generation rule each: joined at 0, joined at 101 when hocdb
             // says 100, and a died generation on a brick that is online.
             t.brick(3).data_generation_joined = 0;
             t.brick(2).data_generation_joined = 101;
             t.brick(4).data_generation_died = 7;
         },
         {"brick " + b3 + " has invalid data_generation_joined 0" + db,
          "brick " + b2 + " has data_generation_joined 101 but hocdb data_generation is 100" + db,
          "type 1(osd) in state 6(online) has invalid data_generation_died 7" + db}},
        {"a brick that is not activated keeps zombies",
         [](RmDbVerifyStorage &t) {
             // Brick 1 is the one with a zombie. Clearing set_id together with the flags keeps the
             // brick itself consistent, so the findings come from its zombie and from brickset 1,
             // which now counts 2 instead of 3.
             t.brick(1).brick_flags = 0;
             t.brick(1).set_id = 0;
         },
         {"t: dbraw_verify_brick: brick " + b1 + " in state 6(online) flags 0x0(*) is not activated, but has zombie " +
              b1 + ":1 with actions 0x2(*)" + db,
          "t: dbraw_verify_brickset: brickset 1 has num_osds_total=3 but counted 2",
          "t: dbraw_verify_zombie: found zombie " + b1 + ":1 with actions 0x2(*) whose brick is not activated" + db,
          "t: dbraw_verify_zombie: found zombie " + b1 + ":1 with brickset_id 1 but brick " + b1 + " has brickset_id 0" +
              db}},
        {"address aliases",
         [&](RmDbVerifyStorage &t) { t.brick(3).addr_aliases = {2, aliases}; },
         {"t: dbraw_verify_brick: brick " + b3 + " has invalid addr_alias #1 (ifc type 0)" + db}},
        {"hwraid type, name and state",
         [](RmDbVerifyStorage &t) {
             t.brick(3).hwraid_type = 4;
             // The six bytes are the character 5, four more characters and the terminator. The
             // escape ends before the i, which is no hex digit.
             memcpy(t.brick(3).brick_name, "\x05it's", 6);
             t.brick(4).brick_state = 10;
         },
         {"brick " + b3 + " has invalid brick hwraid_type 4(mixed)" + db, "brick " + b3 + " has invalid brick_name" + db,
          "has invalid brick_state 10" + db}},
        {"hwserial of zeros", [](RmDbVerifyStorage &t) {
             // Clears the old serial first, so that nothing of it stays behind the five '0'
             // characters. The one bad field logs two messages, and the row has to list both.
             memset(t.brick(3).hwserial, 0, 32);
             memset(t.brick(3).hwserial, '0', 5);
         },
         {"t: dbraw_verify_brick: found brick " + b3 + " with bad hwserial" + db, "t: dbraw_verify: bad brick hwserial: \n"}},
        {"dead and impaired",
         [](RmDbVerifyStorage &t) {
             // Brick 1 does have a zombie, but its actions are 0x2, which does not count as
             // pending reconstruction. The dead brick is therefore reported for that as well as
             // for the flag, with flags 0x4000 | 0x1 = 0x4001.
             t.brick(1).brick_state = 9;
             t.brick(1).data_generation_died = 50;
             t.brick(1).brick_flags |= 0x1;
         },
         {"found brick " + b1 + " type 1(osd) with state 9(dead) with the IMPAIRED bit set (flags 0x4001(",
          "brick " + b1 + " is in state 9(dead) flags 0x4001 (*) that does not have any zombies with pending "
          "reconstruction"}},
        {"upgrade flag in an upgrading realm",
         [](RmDbVerifyStorage &t) {
             // The realm state decides whether the flag is a finding: the next row sets the same
             // flag, leaves the state alone and expects no message.
             t.set_hoc("realm-state", 13);
             t.brick(3).brick_flags |= 0x4;
         },
         {"found brick " + b3 + " with the UPGRADE bit set (flags 0x4004("}},
        {"upgrade flag in a running realm", [](RmDbVerifyStorage &t) { t.brick(3).brick_flags |= 0x4; }, {}},
        {"unknown shelf", [](RmDbVerifyStorage &t) {
             // Three characters are copied without a terminator, so the field is zeroed first to
             // end the text and drop the rest of the old id.
             memset(t.brick(3).shelf_id, 0, 32);
             memcpy(t.brick(3).shelf_id, "abc", 3);
         },
         {"t: dbraw_verify_brick: found brick " + b3 + " with unknown shelf_id \"abc\"" + db}},
        {"invalid shelf id, still looked up", [](RmDbVerifyStorage &t) {
             // Unlike "abc", which is merely unknown, this id breaks the format rule too. Two
             // findings are expected because the lookup is not skipped after the first.
             memset(t.brick(3).shelf_id, 0, 32);
             memcpy(t.brick(3).shelf_id, "0000", 4);
         },
         {"found brick " + b3 + " with invalid shelf_id" + db, "found brick " + b3 + " with unknown shelf_id \"0000\""}},
        {"shelf type mismatch", [](RmDbVerifyStorage &t) { t.brick(3).brick_type = 10; },
         {"t: dbraw_verify_brick: brick " + b3 + " type 10(qnode)/shelf type 2(classic) mismatch for shelf_id \"5e1f0001\"",
          "found brick " + b3 + " type 10(qnode) flags 0x4000(", "t: dbraw_verify_brick: brick " + b3 + " type 10(qnode) in state 6(online) flags",
          "t: dbraw_verify_brickset: brickset 1 has num_osds_total=3 but counted 2"}},
        {"two bricks in slot 3", [](RmDbVerifyStorage &t) { t.brick(2).brick_shelf_slot_no = 3; },
         {"t: dbraw_verify_brick: found brick " + b3 + " shelf 5e1f0001 slot 3, but brick " + b2 + " is also there" + db}},
        {"two bricks in slot 0 are not compared",
         [](RmDbVerifyStorage &t) { t.brick(2).brick_shelf_slot_no = t.brick(3).brick_shelf_slot_no = 0; }, {}},
        {"an sbox brick in slot 1 without shelf",
         [](RmDbVerifyStorage &t) {
             // Meets the rules for an sbox brick: not activated, no brickset, slot 1 and no shelf.
             // What remains is brickset 2, which states two storage bricks and has lost one of
             // them.
             orv_rmm_brick_db_entry_t &b = t.brick(5);
             b.brick_type = 3;
             b.brick_flags = 0;
             b.set_id = 0;
             b.brick_shelf_slot_no = 1;
             memset(b.shelf_id, 0, 32);
         },
         {"t: dbraw_verify_brickset: brickset 2 has num_osds_total=2 but counted 1" + db}},
        {"an sbox brick in slot 0 with a shelf",
         [](RmDbVerifyStorage &t) {
             // The same change of type, but with slot 0 and the old shelf id left in place. Both
             // are reported for the brick, on top of the count of brickset 2.
             orv_rmm_brick_db_entry_t &b = t.brick(5);
             b.brick_type = 3;
             b.brick_flags = 0;
             b.set_id = 0;
             b.brick_shelf_slot_no = 0;
         },
         {"t: dbraw_verify_brick: found brick " + b5 + " type 3(sbox) with brick_shelf_slot_no=0 (expected 1)" + db,
          "t: dbraw_verify_brick: found brick " + b5 + " type 3(sbox) with unexpectedly non-zero shelf_id" + db,
          "brickset 2 has num_osds_total=2 but counted 1"}},
        {"an unknown manager", [&](RmDbVerifyStorage &t) { t.brick(3).mgr_ids = {1, mgrs}; },
         {"t: dbraw_verify_brick: found brick " + b3 + " that lists unknown VSM "}},
        {"a manager of another brick and controller type", [&](RmDbVerifyStorage &t) { t.brick(3).mgr_ids = {1, vsm1}; },
         {"t: dbraw_verify_brick: found brick " + b3 + " that lists VSM 0x0400000000000001(*) at i=0 on a different brick" + db,
          " that lists VSM 0x0400000000000001(*) at i=0 with mc_type 1(orv_mgr), but vsmdb lists mc_type 0(none)" + db}},
        {"an unknown brickset", [](RmDbVerifyStorage &t) { t.brick(3).set_id = 7; },
         {"t: dbraw_verify_brick: found brick " + b3 + " in unknown brickset 7" + db,
          "brickset 1 has num_osds_total=3 but counted 2"}},
        {"a vosd owner on an osd brick", [](RmDbVerifyStorage &t) { t.brick(3).vosd_owner = (20ull << 56) | 1; },
         {"t: dbraw_verify_brick: found brick " + b3 + " type 1(osd) with illegal vosd_owner "}},
        {"recon zombie without recon_pending",
         [](RmDbVerifyStorage &t) {
             // The first zombie belongs to brick 1. Action 0x1 makes its reconstruction pending,
             // so the dead brick now has the zombie it needs and is missing just the matching
             // brick flag.
             auto *z = (orv_rm_dbraw_zombie_entry_t *)t.nth(ORV_RM_DB_ID_ZOMBIE, 1);
             z->data.zombie_actions = 0x1;
             // The zombie and the brick get the same generation of death, so the two entries agree
             // and add no finding of their own.
             z->data.data_generation_died = 50;
             t.brick(1).brick_state = 9;
             t.brick(1).data_generation_died = 50;
         },
         {"t: dbraw_verify_brick: brick " + b1 + " has flags 0x4000(*) which does not include ORV_BRICK_F_RECON_PENDING, zombie "}},
        {"jettisoned and drained but online",
         [](RmDbVerifyStorage &t) { t.brick(3).brick_flags |= 0x2 | 0x2000; },
         {"t: dbraw_verify_brick: brick " + b3 + " has state 6(online) flags 0x6002(*), but a jettisoned brick must be dead" + db, ") brickset_id is 1, which is not legal for a DRAINED brick" + db + " (line "}},
        {"draining but not activated",
         [](RmDbVerifyStorage &t) { t.brick(3).brick_flags = 0x200; },
         {"is not activated, but has set_id 1", "with inconsistent brickset_id 1",
          ") brickset_id 1, which is not legal for a DRAINING brick" + db}},
        /* Bricksets. */
        {"unnamed brickset flag, bad name, wrong counts, bad serials",
         [](RmDbVerifyStorage &t) {
             // Independent rules broken in one load. Brickset 1 takes the flag, the name and the
             // volume count of 2 where one volume is counted, and brickset 2 takes the serial, so
             // a finding for one does not keep the others from being reported.
             t.brickset(1).brickset_flags = 0x1;
             memset(t.brickset(1).name, 0, 32);
             t.brickset(1).brickset_volume_count = 2;
             // A serial is written as high and low half. Zero is invalid in itself; the next row
             // uses 17, one above the stored 16, to reach the upper bound.
             t.brickset(2).db_serial = {0, 0};
         },
         {"t: dbraw_verify_brickset: found bricksetdb entry 1 with illegal flags 0x1" + db,
          "t: dbraw_verify_brickset: brickset 1 has an illegal name" + db,
          "t: dbraw_verify_brickset: brickset 1 has brickset_volume_count 2, but counted 1" + db,
          "t: dbraw_verify_brickset: brickset 2 has invalid db_serial 0" + db}},
        {"brickset serial above the stored one", [](RmDbVerifyStorage &t) { t.brickset(2).db_serial = {0, 17}; },
         {"t: dbraw_verify_brickset: brickset 2 has db_serial 17, but the cur bricksetdb_serial is 16" + db}},
        {"a brick in another state hides width and spares",
         [](RmDbVerifyStorage &t) {
             // State 7 is a legal brick state but neither online nor dead. With such a brick in
             // the brickset, width and spares are not compared, so the two values of 9 must go
             // unreported; the row expects no message at all.
             t.brick(3).brick_state = 7;
             t.brickset(1).cur_spares = 9;
             t.brickset(1).max_width = 9;
         },
         {}},
        {"spares of a brickset with volumes",
         [](RmDbVerifyStorage &t) { t.brickset(1).cur_spares = 1; },
         {"t: dbraw_verify_brickset: brickset 1 has brickset_volume_count=1 num_osds_total=3 max_width=3 num_spares=0 "
          "num_osds_recon_pending=0 num_osds_dead=0 num_osds_other=0 yielding cur_spares=0, but cur_spares is listed "
          "as 1" + db}},
        /* Shelves and datacc. */
        {"shelf flags, model, name, agent, serial, slots",
         [](RmDbVerifyStorage &t) {
             // Six fields that are judged independently, so the shelf must give six findings:
             // unlike a bad shelf id, none of these ends the shelf's checks.
             orv_rmm_shelf_db_entry_t &s = t.shelf()->data;
             s.shelf_flags = 1;
             s.shelf_model[31] = 'x';
             memset(s.name, 0, 32);
             // 13 in the top byte is the hagent kind, shown as 0x0d, so the id passes the kind
             // rule and is reported because no such manager is found.
             s.hagent_mgr_id = (13ull << 56) | 5;
             // One above the stored shelf serial of 17.
             s.db_serial = {0, 18};
             s.num_slots = 8;
         },
         {"t: dbraw_verify_shelf: shelf 5e1f0001 has invalid flags 0x1" + db,
          "t: dbraw_verify_shelf: shelf 5e1f0001 has invalid shelf_model" + db,
          "t: dbraw_verify_shelf: shelf 5e1f0001 has invalid name" + db,
          "t: dbraw_verify_shelf: shelf 5e1f0001 has hagent_mgr_id 0x0d00000000000005(HAGENT) which is not found" + db,
          "t: dbraw_verify_shelf: shelf 5e1f0001 has db_serial 18, but the cur shelfdb_serial is 17" + db,
          "t: dbraw_verify_shelf: shelf 5e1f0001 has type 2(classic) but num_slots 8 (expected 11)" + db}},
        {"an agent that is no hagent and elsewhere",
         [](RmDbVerifyStorage &t) { t.shelf()->data.hagent_mgr_id = (4ull << 56) | 1; },
         {"t: dbraw_verify_shelf: shelf 5e1f0001 has non-hagent hagent_mgr_id ",
          "which does not point to this shelf" + db}},
        {"datacc brickset 0 is reported twice", [](RmDbVerifyStorage &t) { datacc(t, 1)->key.brickset_id = 0; },
         {"t: dbraw_verify_datacc: found a dataccdb entry with illegal brickset_id ORV_BRICKSET_ID_NONE 0:",
          "t: dbraw_verify_datacc: found a dataccdb entry referring to unknown brickset 0:"}},
        {"a datacc manager of kind 4 ends the check",
         [](RmDbVerifyStorage &t) {
             // The check stops at this first entry. The unknown brickset 9 in entry 2 would be
             // reported by itself, as the next row shows, but must not appear here.
             datacc(t, 1)->key.mgr_id = (4ull << 56) | 1;
             datacc(t, 2)->key.brickset_id = 9;
         },
         {"t: dbraw_verify_datacc: found a dataccdb entry with illegal mgr_id 1:"}},
        {"datacc unknown brickset", [](RmDbVerifyStorage &t) { datacc(t, 2)->key.brickset_id = 9; },
         {"t: dbraw_verify_datacc: found a dataccdb entry referring to unknown brickset 9:"}},
    };
    // Runs after each row that reaches its end, while the set is still loaded. The rows are not
    // told apart: entries are recognised by the pointers and types the table put in, and others
    // are left alone.
    run(rows, [&] {
        /* Arrays handed in by the test are not the set's to free. */
        for (auto *e = (orv_rm_dbraw_brick_entry_t *)set->db[ORV_RM_DB_ID_BRICK].entries; e != nullptr; e = e->next) {
            // Compares the address, not the contents, so just the row that lent out this array is
            // affected. Without the reset, freeing the set would free stack memory.
            if (e->data.addr_aliases.data == aliases)
                e->data.addr_aliases = {0, nullptr};
            if (e->data.mgr_ids.data == mgrs || e->data.mgr_ids.data == vsm1)
                e->data.mgr_ids = {0, nullptr};
            // Undoes the row that sets type 9.
            if (e->data.primary_addr.type > ORV_NET_ADDR_TYPE_IPV6) /* no size to free it by */
                e->data.primary_addr.type = ORV_NET_ADDR_TYPE_IPV4;
        }
    });
}

TEST_F(RmDbVerifyStorage, NoActivatedStorageBrickExpectsTheNextVosdOwnerToActivate)
{
    // This test does not go through run, so it has to load the set itself.
    load();
    /* Only brick 5, an activated sbox. */
    orv_rm_dbraw_brick_entry_t *b5 = brick_entry(5);
    // The old head and brick 5's successor are kept so that the full list can be put back at the
    // end. While brick 5 is alone in the list, the other entries are not reachable through it.
    auto *head = set->db[ORV_RM_DB_ID_BRICK].entries;
    orv_rm_dbraw_brick_entry_t *next = b5->next;
    // The index is not rebuilt. The brick check walks the list, so a list of one entry is enough
    // to make it see one brick.
    set->db[ORV_RM_DB_ID_BRICK].entries = b5;
    b5->next = nullptr;
    // Turns brick 5 into an sbox that passes the brick rules: no brickset, slot 1, no shelf. Its
    // flags are untouched, so it stays activated, and the stored value of the hocdb entry is the
    // one thing left to judge.
    b5->data.brick_type = 3;
    b5->data.set_id = 0;
    b5->data.brick_shelf_slot_no = 1;
    memset(b5->data.shelf_id, 0, 32);
    orv_test_log_capture log;
    EXPECT_EQ(ORV_OK, dbraw_verify_brick("t", ORV_LOG_ERR, 0, set));
    // The first call passed with the stored value. As long as an activated brick exists, 0 is
    // expected, so 1 is now a finding.
    set_hoc("activate-next-vosd-owner", 1);
    EXPECT_EQ(damaged, dbraw_verify_brick("t", ORV_LOG_ERR, 0, set));
    // One message after two calls also shows that the first call logged nothing.
    ASSERT_EQ(1u, log.syslog().size());
    EXPECT_TRUE(log.syslog_has("t: hocdb entry \"activate-next-vosd-owner\" has value 1 (0x1), expected 0 (0x0): "));
    /* Not activated: nothing is, so 1 is right. */
    b5->data.brick_flags = 0;
    // Drops the message of the second call, so that the empty log below speaks for the third call
    // alone.
    log.clear();
    EXPECT_EQ(ORV_OK, dbraw_verify_brick("t", ORV_LOG_ERR, 0, set));
    EXPECT_TRUE(log.syslog().empty());
    // Restores the list before the set is freed; otherwise the entries taken out would no longer
    // be reached from it.
    b5->next = next;
    set->db[ORV_RM_DB_ID_BRICK].entries = head;
}

TEST_F(RmDbVerifyStorage, ABadShelfIdEndsThatShelfsChecks)
{
    load();
    orv_rm_dbraw_shelf_entry_t *s = shelf();
    // Copies the terminator too, so the key reads as "xyz". The key changes in place without
    // indexing, as the shelf check goes through the list.
    memcpy(s->key, "xyz", 4);
    // This flag is reported for a shelf with a good id, as in the table above. A single message
    // therefore proves that the bad id ended the checks.
    s->data.shelf_flags = 1; /* not looked at */
    orv_test_log_capture log;
    EXPECT_EQ(damaged, dbraw_verify_shelf("t", ORV_LOG_ERR, 0, set));
    ASSERT_EQ(1u, log.syslog().size());
    EXPECT_TRUE(log.syslog_has("t: dbraw_verify_shelf: found shelfdb entry #1 with bad shelf_id: 0x24b8"));
}

TEST_F(RmDbVerifyStorage, TheChecksOfAnEnvironmentChangeNoFile)
{
    std::string before, after;
    // The database files of the directory are collected into one string, so a change in any of
    // them shows up in the final comparison.
    ASSERT_EQ(0, orv_db_test_db_files(dir, &before));
    // Run twice: the second pass would fail if the first had left something behind that changes
    // the outcome.
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_verify_dir("t", ORV_LOG_ERR, 0, dir.c_str()));
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_verify_dir("t", ORV_LOG_ERR, 0, dir.c_str()));
    ASSERT_EQ(0, orv_db_test_db_files(dir, &after));
    // Two empty strings would compare equal, so this makes sure that files were really read.
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(before, after);
}

TEST_F(RmDbVerifyStorage, ABricksetWithoutVolumesKeepsItsSparesOutOfTheWidth)
{
    /* VC 0, T 5, NS 2, ON 4 and one dead brick: 2 spares, width 2. The
     * brickset check alone, as a dead brick's zombie cannot agree with
     * both a brickset without volumes and its volume. */
    /* Every brick in brickset 2, which has no volume left; brick 1 dead. */
    auto one_brickset = [this](orv_uint32_t max_width) {
        // Brings the bricks already in brickset 2 and those of brickset 1 together, giving the
        // total of 5.
        for (orv_uint32_t n = 1; n <= realm::bricks; n++)
            brick(n).set_id = 2;
        // One dead brick leaves four online, and the two kinds together must add up to
        // num_osds_total.
        brick(1).brick_state = 9;
        brick(1).data_generation_died = 50;
        // Volume 2 moves to brickset 1, which leaves brickset 2 without volumes.
        dbraw_verify_lookup_volume(set, 2)->data.set_id = 1;
        // Brickset 1 is checked in the same call, so its counts have to follow: no bricks and both
        // volumes. Otherwise it would add findings of its own.
        brickset(1).num_osds_total = 0;
        brickset(1).brickset_volume_count = 2;
        orv_rmm_brickset_db_entry_t &b = brickset(2);
        b.brickset_volume_count = 0;
        b.num_osds_total = 5;
        // The spares are taken off the online bricks: 4 - 2 gives a width of 2. A max_width of 3
        // therefore disagrees with the computed value.
        b.num_spares = 2;
        b.max_width = max_width;
        b.cur_spares = 2;
    };
    // 2 is the right width and 3 is one too many.
    for (orv_uint32_t max_width : {2u, 3u}) {
        SCOPED_TRACE(max_width);
        // Loaded again for each width, so the second pass starts from the realm's own values and
        // not from the first pass's changes.
        load();
        one_brickset(max_width);
        orv_test_log_capture log;
        EXPECT_EQ(max_width == 2 ? ORV_OK : damaged, dbraw_verify_brickset("t", ORV_LOG_ERR, 0, set));
        EXPECT_EQ(max_width == 2 ? 0u : 1u, log.syslog().size());
        if (max_width == 3) {
            EXPECT_TRUE(log.syslog_has(
                "t: dbraw_verify_brickset: brickset 2 has brickset_volume_count=0 num_osds_online=4 max_width=3 "
                "num_osds_recon_pending=0 num_osds_dead=1 num_osds_other=0 num_spares=2, but computed max_width is 2" +
                orv_rm_dbraw_damaged_text));
        }
    }
}

TEST_F(RmDbVerifyStorage, ABricksZombiesAreReportedInListOrder)
{
    load();
    /* Both zombies on brick 1, the second of volume 2 listed first. */
    auto *z1 = (orv_rm_dbraw_zombie_entry_t *)nth(ORV_RM_DB_ID_ZOMBIE, 1);
    // Must be taken before the links are changed below, since it is reached through z1.
    auto *z2 = z1->next;
    // Makes the second zombie one of brick 1 as well. The volume id set next keeps the two keys
    // different, as indexing refuses duplicate keys.
    memcpy(z2->key.dataserial, z1->key.dataserial, 32);
    z2->key.vol_id = 2;
    // Reverses the pair. z1 has to end the list, or the two entries would point at each other and
    // a walk would not finish.
    z2->next = z1;
    z1->next = nullptr;
    set->db[ORV_RM_DB_ID_ZOMBIE].entries = z2;
    // Key and order have both changed, so the index must be rebuilt before the brick check looks
    // for the zombies of brick 1.
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_index_entry(set, nullptr, 0));
    // A brick that is not activated has each of its zombies reported, which makes their order
    // visible in the log. The brickset is cleared too, so that it is not reported for the brick
    // itself.
    brick(1).brick_flags = 0;
    brick(1).set_id = 0;
    orv_test_log_capture log;
    EXPECT_EQ(damaged, dbraw_verify_brick("t", ORV_LOG_ERR, 0, set));
    std::vector<std::string> zombies;
    // Other messages are skipped. From a match, the 22 characters after "zombie " are cut out,
    // which is the length of a brick name with a colon and a one-digit volume id.
    for (const auto &m : log.syslog())
        if (m.text.find("is not activated, but has zombie") != std::string::npos)
            zombies.push_back(m.text.substr(m.text.find("zombie ") + 7, 22));
    const std::string b1 = brick_name(1);
    // Volume 2 comes first because z2 is at the head of the list; sorting by volume id would give
    // the opposite order.
    EXPECT_EQ((std::vector<std::string>{b1 + ":2", b1 + ":1"}), zombies);
}

} // namespace orv_rm_dbraw_verify_storage_test
