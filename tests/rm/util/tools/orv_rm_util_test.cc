/* The tools' realm-manager access layer against the loopback realm
 * managers: its start and stop, the look-ups and the number parser. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/orv_brick.h"
#include "common/orv_unicode.h"
#include "common/orv_volume_marshall.h"
#include "ips/orv_ips.h"
#include "obsd/client/orv_obsd_client.h"
#include "rm/util/tools/orv_rm_util.h"
#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"

namespace orv_rm_util_test {

constexpr orv_status_t RM_NOT_FOUND = 11005; /* the loopback realm's "no such entry" */

// Tests fill the loopback realm by writing entries straight into realm.mgmt->state, then look them
// up through the layer under test. The helpers build entries in the form the realm manager would
// report, with tagged names and serials derived from manager ids.
class RmUtil : public orv_rm_loopback::fixture {
protected:
    // Switches on the management state that the helpers below fill.
    void shape() override { realm.mgmt->state.on = true; }

    void add_volume(orv_volume_id_t id, const char *path, orv_brickset_id_t set)
    {
        orv_volume_info_t v{};
        v.vol_id = id;
        // Names are kept in a tagged form, not as plain C strings, so the path is converted,
        // bounded by the field's size. A path that doesn't fit fails the test here.
        ASSERT_EQ(ORV_OK, orv_unicode_ascii_to_fit(path, v.pathname, sizeof(v.pathname)));
        v.set_id = set;
        // Keyed by id: adding the same id again replaces the volume.
        realm.mgmt->state.volumes[id] = v;
    }
    void add_brickset(orv_brickset_id_t id, const char *name)
    {
        orv_brickset_info_t b{};
        b.set_id = id;
        ASSERT_EQ(ORV_OK, orv_unicode_ascii_to_fit(name, b.name, sizeof(b.name)));
        realm.mgmt->state.bricksets[id] = b;
    }
    /* A storage node whose serial is that of the OSD id, with n aliases. */
    orv_sim_rm_brick &add_brick(orv_mgr_id_t osd, orv_uint32_t brickset, size_t n_aliases)
    {
        orv_sim_rm_brick b{};
        // EXPECT, because a function that returns a reference can't use gtest's ASSERT.
        EXPECT_EQ(ORV_OK, orv_brick_mgr_id_to_serial(osd, &b.info.dataserial));
        b.info.brickset_id = brickset;
        for (size_t i = 0; i < n_aliases; i++) {
            orv_net_addr_config_t a{};
            // Ports count up from 4000, so each alias can be told apart and its order checked.
            a.addr = orv_sim_loopback((orv_uint16_t)(4000 + i));
            b.aliases.push_back(a);
        }
        // The key is the full 32 bytes of the serial, including the zeros behind its text; a key
        // built from the text alone would not match. The assignment yields the element in the map,
        // so the returned reference outlives the local b.
        return realm.mgmt->state.bricks[std::string((const char *)b.info.dataserial, 32)] = b;
    }
};

/* ---- the layer ----------------------------------------------------------------------- */

TEST_F(RmUtil, TwoStartsAndOneStopKeepTheClientLayersTheSecondStopEndsThem)
{
    ASSERT_FALSE(orv_rm_util_check_initted());
    /* The fixture's realm-manager client holds the storage transport already. */
    const orv_bool_t ips_before = orv_ips_check_initted();
    // Must be down beforehand, or its state after the last stop would prove nothing.
    ASSERT_FALSE(orv_obsd_check_initted());
    ASSERT_EQ(ORV_OK, orv_rm_util_init());
    ASSERT_EQ(ORV_OK, orv_rm_util_init());
    // Starts are counted: two starts and one stop leave one user, so the layers beneath must still
    // be up.
    orv_rm_util_shutdown();
    EXPECT_TRUE(orv_rm_util_check_initted());
    EXPECT_TRUE(orv_ips_check_initted());
    EXPECT_TRUE(orv_obsd_check_initted());
    EXPECT_TRUE(orv_rm_client_check_initted());
    orv_rm_util_shutdown();
    EXPECT_FALSE(orv_rm_util_check_initted());
    // Compared with the earlier state instead of false, since another user may hold the transport
    // and the layer gives up only its own use.
    EXPECT_EQ(ips_before, orv_ips_check_initted());
    EXPECT_FALSE(orv_obsd_check_initted());
    /* The fixture's own use of the realm-manager client is untouched. */
    EXPECT_TRUE(orv_rm_client_check_initted());
}

TEST_F(RmUtil, StartsAndStopsOnACallersShutdownList)
{
    orv_shutdown_list_t *sl = nullptr;
    ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl));
    // Registers the stop on the list, so the caller makes no shutdown call of its own.
    ASSERT_EQ(ORV_OK, orv_rm_util_init_on_shutdown_list(sl));
    EXPECT_TRUE(orv_obsd_check_initted());
    // Running the list must stop the layer together with the storage client it brought up.
    orv_shutdown_list_run(sl, 0);
    EXPECT_FALSE(orv_rm_util_check_initted());
    EXPECT_FALSE(orv_obsd_check_initted());
}

/* ---- volumes ------------------------------------------------------------------------- */

TEST_F(RmUtil, AVolumePathFindsItsVolumeOnceDotsAndSlashesAreResolved)
{
    // Each set id is the volume id plus 2, which the loop relies on to check that the whole entry
    // belongs to the volume found. "/vol1" is also a prefix of "/vol10", so a prefix match would
    // show.
    add_volume(1, "/home", 3);
    add_volume(2, "/vol1", 4);
    add_volume(3, "/vol10", 5);
    const struct {
        const char *name;
        orv_status_t status;
        orv_volume_id_t id;
    } cases[] = {
        {"/vol1", ORV_OK, 2},       {"/vol1/", ORV_OK, 2},    {"/./vol1", ORV_OK, 2},
        {"/home/../vol1", ORV_OK, 2}, {"/vol10", ORV_OK, 3},  {"/vol", ORV_RM_UTIL_E_BAD_VOLUME_NAME, 0},
        {"/vol2", ORV_RM_UTIL_E_BAD_VOLUME_NAME, 0},
        {"/..", 1700, 0}, /* above the root: the canonical form's own refusal */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        orv_volume_info_t v{};
        // A marker: after a failed look-up it must still be 99, so the output is written only on
        // success.
        v.vol_id = 99;
        EXPECT_EQ(c.status, orv_rm_util_volume_get_by_name(c.name, 0, &v));
        EXPECT_EQ(c.status == ORV_OK ? c.id : 99u, v.vol_id);
        if (c.status == ORV_OK) {
            EXPECT_EQ(c.id + 2, v.set_id);
            // A found volume is the caller's own copy and has to be freed; after a failure there
            // is nothing to free.
            orv_volume_info_t_free(&v);
        }
    }
}

TEST_F(RmUtil, AnEmptyVolumeListFindsNoVolume)
{
    orv_volume_info_t v{};
    // An empty list is not an error of its own: the answer is the same as for an unknown name.
    EXPECT_EQ(ORV_RM_UTIL_E_BAD_VOLUME_NAME, orv_rm_util_volume_get_by_name("/vol1", 0, &v));
}

TEST_F(RmUtil, AVolumeByIdIsCopiedAndAnUnknownIdGivesTheRealmManagersStatus)
{
    add_volume(7, "/vol7", 9);
    orv_volume_info_t v{};
    ASSERT_EQ(ORV_OK, orv_rm_util_volume_get_by_id(7, 0, &v));
    EXPECT_EQ(7u, v.vol_id);
    EXPECT_EQ(9u, v.set_id);
    orv_volume_info_t_free(&v);
    // A non-zero value, so that the zero expected below shows the clearing. This differs from the
    // look-up by name, which leaves its output alone on failure.
    v.vol_id = 5;
    EXPECT_EQ(RM_NOT_FOUND, orv_rm_util_volume_get_by_id(8, 0, &v));
    EXPECT_EQ(0u, v.vol_id); /* cleared before the fetch */
}

TEST_F(RmUtil, AFailedCallIsPassedThrough)
{
    add_volume(7, "/vol7", 9);
    // The volume exists, so the status can only come from the injected answer. The look-up by name
    // must not turn it into ORV_RM_UTIL_E_BAD_VOLUME_NAME.
    realm.inject_status(0, {RM_NOT_FOUND}); /* the realm manager's answer to the next call */
    orv_volume_info_t v{};
    EXPECT_EQ(RM_NOT_FOUND, orv_rm_util_volume_get_by_name("/vol7", 0, &v));
}

/* ---- bricksets ----------------------------------------------------------------------- */

TEST_F(RmUtil, ABricksetIsFoundByItsNameOnly)
{
    add_brickset(1, "fast");
    add_brickset(2, "slow");
    orv_brickset_info_t b{};
    ASSERT_EQ(ORV_OK, orv_rm_util_brickset_get_by_name("slow", &b));
    EXPECT_EQ(2u, b.set_id);
    b.set_id = 77;
    // "slo" is a prefix of "slow" and must not match; the 77 set before it shows that a miss
    // leaves the output untouched.
    EXPECT_EQ(ORV_RM_UTIL_E_NO_BRICKSET, orv_rm_util_brickset_get_by_name("slo", &b));
    EXPECT_EQ(77u, b.set_id);
    /* 31 characters and the tag fill the name; one more does not fit. */
    EXPECT_EQ(ORV_RM_UTIL_E_NO_BRICKSET, orv_rm_util_brickset_get_by_name(std::string(30, 'a').c_str(), &b));
    EXPECT_EQ(ORV_E_BUF_TOO_SMALL, orv_rm_util_brickset_get_by_name(std::string(40, 'a').c_str(), &b));
}

/* ---- storage nodes ------------------------------------------------------------------- */

TEST_F(RmUtil, AStorageNodeComesWithItsOwnCopyOfItsAliases)
{
    const orv_mgr_id_t osd = 0x06000000000000abull;
    // A second node with another brickset comes first, so a look-up that simply took the first
    // entry would return brickset 1.
    add_brick(0x0600000000000001ull, 1, 1);
    add_brick(osd, 3, 2);
    orv_rm_brick_info_t b{};
    ASSERT_EQ(ORV_OK, orv_rm_util_brick_get_by_mgr_id(&osd, &b));
    EXPECT_EQ(3u, b.brickset_id);
    // The serial is the id's low 56 bits as 14 hex digits; the leading 06 byte is dropped.
    EXPECT_STREQ("000000000000ab", (const char *)b.dataserial);
    /* The list was freed before the call returned: the aliases are read
     * from the copy (a use after free otherwise). */
    ASSERT_EQ(2u, b.addr_aliases.size);
    EXPECT_EQ(orv_sim_loopback(4000).u.ipv4.port, b.addr_aliases.data[0].addr.u.ipv4.port);
    EXPECT_EQ(orv_sim_loopback(4001).u.ipv4.port, b.addr_aliases.data[1].addr.u.ipv4.port);
    orv_rm_brick_info_t_free(&b);

    const orv_mgr_id_t other = 0x06000000000000acull;
    // The serial of this id matches no node, and the layer reports that with its own status, not
    // with the realm manager's 11005.
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_rm_util_brick_get_by_mgr_id(&other, &b));
}

// The look-up takes two steps: the manager id leads to its service entry, and the serial in that
// entry leads to the storage node.
TEST_F(RmUtil, AManagerThatIsNoStorageNodeIsFoundThroughItsServiceEntry)
{
    const orv_mgr_id_t sm = 0x0200000000000021ull, unknown = 0x0200000000000022ull;
    add_brick(0x06000000000000cdull, 5, 0);
    orv_rm_vsm_info_t v{};
    v.mgr_id = sm;
    // This serial is the only link between the manager 0x21 and the node 0xcd; the two ids have
    // nothing else in common.
    ASSERT_EQ(ORV_OK, orv_brick_mgr_id_to_serial(0x06000000000000cdull, &v.dataserial));
    realm.mgmt->state.vsms[sm] = v;
    orv_rm_brick_info_t b{};
    ASSERT_EQ(ORV_OK, orv_rm_util_brick_get_by_mgr_id(&sm, &b));
    EXPECT_EQ(5u, b.brickset_id);
    orv_rm_brick_info_t_free(&b);
    // Without a service entry the first step already fails, so the realm manager's own status
    // comes back.
    EXPECT_EQ(RM_NOT_FOUND, orv_rm_util_brick_get_by_mgr_id(&unknown, &b));
}

/* ---- numbers ------------------------------------------------------------------------- */

TEST(RmUtilParse, HexAfterTheirPrefixSignedDecimalOtherwise)
{
    const struct {
        const char *text;
        // Passed beside the text because the parser must stop there: "0x10" with length 2 is read
        // as "0x" although more digits follow.
        orv_uint32_t len;
        orv_status_t status;
        orv_uint64_t value;
    } cases[] = {
        {"0x10", 4, ORV_OK, 16},
        {"0xffffffffffffffff", 18, ORV_OK, ~0ull},
        {"10", 2, ORV_OK, 10},
        {"-1", 2, ORV_OK, ~0ull},
        {"0x10", 2, 36, 0}, /* "0x": the decimal form, which does not take the x */
        {"12abc", 5, 36, 0}, /* the whole text or nothing */
        {"0x1g", 4, 36, 0},
        {"", 0, 36, 0},
        {"abc", 3, 36, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text, c.len));
        orv_uint64_t v = 0;
        EXPECT_EQ(c.status, orv_rm_util_parse_u64(c.text, c.len, &v));
        // The value is compared only on success; what a refused text leaves in v is not fixed
        // here.
        if (c.status == ORV_OK) {
            EXPECT_EQ(c.value, v);
        }
    }
}

} // namespace orv_rm_util_test
