/* The manager permission table: the check, the rights and flag
 * accessors, and the two chown keys of the configuration database. */
#include "mgr/common/orv_mgr_sec_perm.h"

#include <gtest/gtest.h>

#include <string.h>

#include "common/orv_shutdown.h"
#include "rm/common/orv_rm_mem_all.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_runtime.h"

namespace {

// The kind goes into the top 8 bits: kind 1 gives 0x0100000000000005. The cast comes before the
// shift because a 32-bit value cannot be shifted by 56.
orv_identity_t mgr_identity(orv_uint32_t kind)
{
    orv_identity_t id = {};
    id.type = ORV_IDENTITY_TYPE_MGR_ID;
    id.u.mgr_id = ((orv_mgr_id_t)kind << 56) | 5;
    return id;
}

/* Configuration entries built on the stack. */
struct entries {
    // Room for two entries, so add may be called at most twice on one object. The links point into
    // the object itself, so it must neither be copied once linked nor die before the list has been
    // read.
    orv_rm_configdb_list_t e[2] = {};
    int n = 0;
    // Returns the object so that calls can be chained on a temporary, which lives until the end of
    // the full expression and thus through the parse call it is passed to.
    entries &add(const char *key, orv_uint8_t first)
    {
        strcpy(reinterpret_cast<char *>(e[n].entry.key), key);
        e[n].entry.data.value[0] = first;
        if (n > 0)
            e[n - 1].next = &e[n];
        n++;
        return *this;
    }
    // An empty object gives a null list, not a list with one blank entry.
    const orv_rm_configdb_list_t *head() const { return n ? &e[0] : nullptr; }
};

class MgrSecPerm : public ::testing::Test {
protected:
    orv_shutdown_list_t *sl = nullptr;
    void SetUp() override
    {
        orv_test_runtime_start();
        ASSERT_EQ(orv_shutdown_list_create(0, &sl), ORV_OK);
        ASSERT_EQ(orv_mgr_sec_perm_init(sl), ORV_OK);
    }
    // The table's shutdown runs from the list while the runtime is still up, in the reverse order
    // of SetUp.
    void TearDown() override
    {
        orv_shutdown_list_run(sl, 0);
        orv_test_runtime_stop();
    }
    // A denial arrives through the flag while the call itself still returns ORV_OK, so both are
    // checked separately.
    static bool allowed(orv_uint32_t op, const orv_identity_t *id, orv_uint32_t rights)
    {
        orv_bool_t a = ORV_FALSE;
        EXPECT_EQ(orv_mgr_sec_perm_check(op, nullptr, id, rights, &a), ORV_OK);
        return a;
    }
};

TEST_F(MgrSecPerm, ChecksByRightsAndManagerKind)
{
    const orv_identity_t rm = mgr_identity(1), fm = mgr_identity(4), kind0 = mgr_identity(0),
                         any = mgr_identity(19);
    orv_identity_t user = {};
    user.type = 1;
    // Rights pass when they share a bit with the rule: for rule 9 with rights 5, caller rights 1
    // give 5 & 1 = 1 and pass, 2 gives 0 and fails. A matching manager kind passes without any
    // rights. Where the rule's rights are 0, even 0xffffffff shares nothing.
    const struct {
        orv_uint32_t op;
        const orv_identity_t *id;
        orv_uint32_t rights;
        bool allowed;
    } cases[] = {
        {9, &rm, 0, true},      /* RM identity, whatever its rights */
        {9, &fm, 0, false},     {9, nullptr, 1, true}, /* rights shared with the rule's 5 */
        {9, nullptr, 2, false}, {7, nullptr, 0, false}, {7, &kind0, 0, true},
        {0, &kind0, 0, true},   {0, &rm, 0xffffffff, false}, /* rule rights 0: kinds only */
        {1, nullptr, 2, true},  {28, nullptr, 0, true},      /* open to every caller */
        {34, &user, 0, true},   {86, &any, 0xffffffff, false}, {86, &rm, 0, false},
        {215, &any, 0xffffffff, false}, {221, nullptr, 8, false},
        {7, &user, 0, false}, /* not a manager id */
    };
    for (const auto &c : cases)
        EXPECT_EQ(allowed(c.op, c.id, c.rights), c.allowed) << "op " << c.op << " rights " << c.rights;
    // Rights of 0 do not mean closed: rule 28 is open to every caller, while rule 0, also with
    // none, admits by kind.
    EXPECT_EQ(orv_mgr_sec_perm_rights_get(28), 0u);
    EXPECT_EQ(orv_mgr_sec_perm_rights_get(7), 5u);
    EXPECT_EQ(orv_mgr_sec_perm_rights_get(1), 7u);
}

TEST_F(MgrSecPerm, SecondFlagsAccessors)
{
    // The value 99 is neither possible answer, so it shows whether the accessor wrote. For type 3
    // it returns false and leaves the variable alone.
    orv_uint32_t v = 99;
    EXPECT_TRUE(orv_mgr_sec_perm_flags2_bit1_get(1, &v));
    EXPECT_EQ(v, 1u);
    v = 99;
    EXPECT_TRUE(orv_mgr_sec_perm_flags2_bit1_get(2, &v));
    EXPECT_EQ(v, 0u);
    v = 99;
    EXPECT_FALSE(orv_mgr_sec_perm_flags2_bit1_get(3, &v));
    EXPECT_EQ(v, 99u);
    for (orv_uint32_t t : {1u, 2u, 3u, 4u, 5u, 6u, 19u, 29u, 30u})
        EXPECT_EQ(orv_mgr_sec_perm_flags2_bit0_get(t), 1u) << t;
    for (orv_uint32_t t : {0u, 7u, 28u, 221u})
        EXPECT_EQ(orv_mgr_sec_perm_flags2_bit0_get(t), 0u) << t;
}

TEST_F(MgrSecPerm, ChownKeysBySerial)
{
    orv_test_log_capture log;
    /* chown_away_admin_only 0 opens rules 7 and 9 to every caller. */
    orv_mgr_sec_perm_config_parse(entries().add("perm.chown_away_admin_only", 0).head(), 0, 1);
    // Rule 7 refused a caller without identity or rights in the table test above; switching the
    // key off is what lets it through.
    EXPECT_TRUE(allowed(7, nullptr, 0));
    EXPECT_TRUE(allowed(9, nullptr, 0));
    EXPECT_TRUE(log.syslog_has("mgr_sec_perm: chown_away_admin_only -> off"));
    EXPECT_FALSE(log.syslog_has("chown_admin_resets_setid")); /* rule 8 stays "off" */
    /* The same serial again changes nothing, even with other values. */
    orv_mgr_sec_perm_config_parse(entries().add("perm.chown_admin_resets_setid", 1).head(), 0, 1);
    EXPECT_TRUE(allowed(7, nullptr, 0));
    // Rights 5 are the "off" state of rule 8, so the key in the repeated call was not applied.
    EXPECT_EQ(orv_mgr_sec_perm_rights_get(8), 5u);
    /* A newer serial: resets_setid on, and the missing key back to "on". */
    log.clear();
    // The serial goes from (0, 1) to (1, 0) and is taken as new although its second number fell,
    // so the first number counts as well.
    orv_mgr_sec_perm_config_parse(entries().add("perm.chown_admin_resets_setid", 1).head(), 1, 0);
    // Switching the key on takes bit 0 out of the rule's rights: 5 becomes 4.
    EXPECT_EQ(orv_mgr_sec_perm_rights_get(8), 4u);
    EXPECT_FALSE(allowed(7, nullptr, 0));
    EXPECT_EQ(orv_mgr_sec_perm_rights_get(9), 5u);
    EXPECT_TRUE(log.syslog_has("mgr_sec_perm: chown_admin_resets_setid -> on"));
    EXPECT_TRUE(log.syslog_has("mgr_sec_perm: chown_away_admin_only -> on"));
    /* No change, no log. */
    log.clear();
    // The serial is new, so the entries are read, but 7 means "on" just as 1 did, and the other
    // key is still missing and still "on".
    orv_mgr_sec_perm_config_parse(entries().add("perm.chown_admin_resets_setid", 7).head(), 1, 1);
    EXPECT_FALSE(log.syslog_has("mgr_sec_perm"));
}

TEST(MgrSecPermState, BeforeTheStartAndAfterTheShutdown)
{
    orv_test_runtime_start();
    orv_bool_t a = ORV_TRUE;
    // Rule 28 lets every caller in, so this error can only come from the missing start and not
    // from a denial.
    EXPECT_EQ(orv_mgr_sec_perm_check(28, nullptr, nullptr, 8, &a), ORV_E_NOT_INITTED);
    orv_shutdown_list_t *sl = nullptr;
    ASSERT_EQ(orv_shutdown_list_create(0, &sl), ORV_OK);
    ASSERT_EQ(orv_mgr_sec_perm_init(sl), ORV_OK);
    orv_shutdown_list_run(sl, 0);
    EXPECT_EQ(orv_mgr_sec_perm_check(28, nullptr, nullptr, 8, &a), ORV_E_NOT_INITTED);
    orv_uint32_t v = 3;
    // Type 1 answers true with 1 while the table is running; after the shutdown both accessors
    // behave as if they did not know it.
    EXPECT_FALSE(orv_mgr_sec_perm_flags2_bit1_get(1, &v));
    EXPECT_EQ(orv_mgr_sec_perm_flags2_bit0_get(1), 0u);
    orv_test_runtime_stop();
}

} // namespace
