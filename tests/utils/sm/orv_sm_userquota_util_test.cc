/* orv_sm_userquota_util as a process against the loopback storage
 * manager: what the set, the refresh (admin kind 20) and the read carry,
 * how an entry prints, and how the tool fails. */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/utils/sm/orv_sm_tools_realm.h"

namespace orv_sm_userquota_util_test {

using namespace orv_sm_tools_realm;

// The fill in SetUp branches on these three numbers and the tests compare whole sequences of them.
// A run sends the set only when a value option was given, then the admin request with the refresh,
// then the read whose answer is printed.
enum : orv_uint16_t { FN_SET = 66, FN_GET = 67, FN_ADMIN = 76 };

const std::string GCO = "I-xD0200000000000021-xG00000042-xU0000000000000000";

// One fill answers the set, the refresh and the read, and copies what each carried into the fields
// below. A test shapes the answers through header, entries and set_answer before it calls quota(),
// then reads the fields once the tool has ended.
class SmUserquotaUtil : public fixture {
protected:
    // Held by the fill for its whole length and by sent() while it copies fns. The other fields
    // are read without it, after run() has returned.
    std::mutex mu;
    /* What the manager decoded. */
    std::vector<orv_uint16_t> fns;
    // Written only when a request carries exactly one update, so after any other count it keeps
    // its earlier value; set_count tells the two apart.
    orv_sm_userquota_set_one_t set{};
    orv_uint32_t set_count = 0, admin_kind = 0, admin_group = 0, get_group = 0, get_keys = 0;
    orv_uint8_t admin_flags[4] = {};
    orv_uint16_t get_options = 0;
    // Goes into the status field of the set's result, so the call itself succeeds and only its
    // content reports a failure.
    orv_status_t set_answer = 0;
    /* The read's entries and header. */
    std::vector<orv_sm_userquota_info_t> entries;
    orv_sm_userquota_get_rpc_res_v1_t header{};

    void SetUp() override
    {
        fixture::SetUp();
        // The serial's two halves print as one number: 1 * 2^32 + 2 = 4294967298, the figure in
        // HEADER.
        header.synced_db_serial = {1, 2};
        header.enforcement_state = 3;
        header.refresh_group = 0x42;
        header.refresh_position = 0xabc;
        orv_sim_sm_answer_t a;
        a.fill = [this](const orv_rpc_gen_op_t *op, void *const *ins, void *const *outs) {
            std::lock_guard<std::mutex> g(mu);
            // Recorded before the branches, so a call with any other number would also show up in
            // sent() and break the expected sequence.
            fns.push_back(op->fn);
            if (op->fn == FN_SET) {
                const auto *in = static_cast<const orv_sm_userquota_set_rpc_args_v1_t *>(ins[0]);
                set_count = in->updates.size;
                if (in->updates.size == 1)
                    set = in->updates.data[0];
                static_cast<orv_sm_userquota_set_rpc_res_v1_t *>(outs[0])->status = set_answer;
            } else if (op->fn == FN_ADMIN) {
                const auto *in = static_cast<const orv_sm_admin_rpc_args_v1_t *>(ins[0]);
                admin_kind = in->cmd.type;
                const auto &ra = in->cmd.u.userquota_refresh.args;
                // The refresh has unnamed generic arguments: the group travels in the 32-bit value
                // and the switches in the four 8-bit ones, kept here in their order.
                admin_group = ra.value32;
                admin_flags[0] = ra.value8_1, admin_flags[1] = ra.value8_2;
                admin_flags[2] = ra.value8_3, admin_flags[3] = ra.value8_4;
            } else if (op->fn == FN_GET) {
                const auto *in = static_cast<const orv_sm_userquota_get_rpc_args_v1_t *>(ins[0]);
                get_keys = in->keys.size;
                // Stays 0 unless exactly one key came, so a request with more keys can't pass for
                // one about group 0x42.
                get_group = in->keys.size == 1 ? in->keys.data[0].grp_id : 0;
                get_options = in->options;
                auto *r = static_cast<orv_sm_userquota_get_rpc_res_v1_t *>(outs[0]);
                *r = header;
                // Has to follow the copy of header, which would otherwise overwrite infos. The
                // array points straight into entries, so a test must not change that vector while
                // the tool runs.
                r->infos = {(orv_rpc_arrdim_t)entries.size(), entries.empty() ? nullptr : entries.data()};
            }
        };
        sm.set_default(a);
    }
    // Runs the tool with the group and user in front, so tests pass options only. The result has
    // the exit status and the printed text.
    orv_sm_tools_result quota(const std::vector<std::string> &args)
    {
        std::vector<std::string> a = {GCO, "uid:1000"};
        a.insert(a.end(), args.begin(), args.end());
        return run("/opt/orv/bin/orv_sm_userquota_util", a);
    }
    // Returns a copy taken under the lock. The list isn't cleared between runs, so a second
    // quota() in one test adds to it.
    std::vector<orv_uint16_t> sent()
    {
        std::lock_guard<std::mutex> g(mu);
        return fns;
    }
};

// Spells out the header values given in SetUp, with enforcement state 3 shown as "enforce".
// Changing either side means changing the other.
const char *const HEADER = "Synced to DB serial: 4294967298\n"
                           "Enforcement state: enforce\n\n"
                           "Refresh group: 0x42\n"
                           "Refresh position: 0xabc\n";

TEST_F(SmUserquotaUtil, WithoutValuesOnlyTheRefreshAndTheReadAreSent)
{
    const auto r = quota({});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ((std::vector<orv_uint16_t>{FN_ADMIN, FN_GET}), sent());
    EXPECT_EQ(20u, admin_kind);
    EXPECT_EQ(0x42u, admin_group);
    for (orv_uint8_t f : admin_flags)
        EXPECT_EQ(0, f);
    EXPECT_EQ(1u, get_keys);
    EXPECT_EQ(0x42u, get_group);
    EXPECT_EQ(0, get_options);
    // Each request must name the storage manager itself as its target.
    for (const auto &q : sm.requests())
        EXPECT_EQ(SM, q.target_mgr);
    /* No entries: the header alone. */
    EXPECT_EQ(HEADER, r.out);
}

TEST_F(SmUserquotaUtil, FlushWithRefreshIsRefusedButWithLimitsRefreshTravelsInOneRequest)
{
    const auto bad = quota({"-f", "-r"});
    EXPECT_EQ(1, bad.status);
    EXPECT_EQ("/opt/orv/bin/orv_sm_userquota_util: Only one of flush or refresh may be set\n", bad.out);
    // The conflict is found while nothing has been sent, so the refusal leaves the manager
    // untouched.
    EXPECT_TRUE(sent().empty());

    const auto ok = quota({"-f", "-l"});
    EXPECT_EQ(0, ok.status) << ok.out;
    // Only two calls in the list, although this is the second run: the refused one added none.
    EXPECT_EQ((std::vector<orv_uint16_t>{FN_ADMIN, FN_GET}), sent());
    EXPECT_EQ(0, admin_flags[0]);
    // Between them -f and -l raise the second and third switch; the first and fourth stay 0.
    EXPECT_EQ(1, admin_flags[1]);
    EXPECT_EQ(1, admin_flags[2]);
    EXPECT_EQ(0, admin_flags[3]);
}

TEST_F(SmUserquotaUtil, EachValueOptionSetsItsBitAndField)
{
    // A zero is a value like any other: it must cause a set with the byte count's bit raised, not
    // be taken for an option left out.
    const auto zero = quota({"--num-bytes", "0"});
    EXPECT_EQ(0, zero.status) << zero.out;
    EXPECT_EQ((std::vector<orv_uint16_t>{FN_SET, FN_ADMIN, FN_GET}), sent());
    EXPECT_EQ(1u, set_count);
    EXPECT_EQ(0x20000000u, set.set_one.update);
    EXPECT_EQ(0u, set.cap_used);
    EXPECT_EQ(0x42u, set.set_one.key.grp_id);

    // Six different numbers, so that two swapped fields would show.
    const auto all = quota({"--soft-bytes", "1", "--hard-bytes", "2", "--soft-files", "3", "--hard-files", "4",
                            "--num-files", "5", "--num-bytes", "6"});
    EXPECT_EQ(0, all.status) << all.out;
    // The low four bits, 0xf, go with the four limits. 0x20000000 is the byte count, as seen
    // above, which leaves 0x10000000 for the file count.
    EXPECT_EQ(0x3000000fu, set.set_one.update);
    EXPECT_EQ(1u, set.set_one.limits.soft_quota_bytes);
    EXPECT_EQ(2u, set.set_one.limits.hard_quota_bytes);
    EXPECT_EQ(3u, set.set_one.limits.soft_quota_files);
    EXPECT_EQ(4u, set.set_one.limits.hard_quota_files);
    EXPECT_EQ(5u, set.num_files);
    EXPECT_EQ(6u, set.cap_used);
}

TEST_F(SmUserquotaUtil, TheViolationOptionsChooseTheReadsFilter)
{
    const struct {
        const char *opt;
        orv_uint16_t bit;
    } cases[] = {{"-a", 0x100}, {"-b", 0x200}, {"-c", 0x400}, {"-d", 0x800}};
    for (const auto &c : cases) {
        const auto r = quota({c.opt});
        EXPECT_EQ(0, r.status) << r.out;
        EXPECT_EQ(c.bit, get_options) << c.opt;
    }
    // The filters add up: 0x100 | 0x800 = 0x900.
    const auto both = quota({"-a", "-d"});
    EXPECT_EQ(0, both.status);
    EXPECT_EQ(0x900, get_options);
}

TEST_F(SmUserquotaUtil, AnEntryPrintsItsLimitsCountsAndMarks)
{
    orv_sm_userquota_info_t e{};
    e.key.grp_id = 0x42;
    e.key.ident.type = ORV_IDENTITY_TYPE_UID;
    e.key.ident.u.uid = 1000;
    // In order: soft bytes, hard bytes, soft files, hard files. The largest signed 64-bit value is
    // what prints as "(unlimited)"; 3 << 30 is 3221225472 bytes, exactly 3 GiB.
    e.limits = {0x7fffffffffffffffull, 3ull << 30, 10, 0x7fffffffffffffffull};
    // 5 << 20 = 5242880 bytes prints as 5120 KiB, 5 MiB and 0 GiB, because the larger units are
    // cut off, not rounded.
    e.cap_used = 5ull << 20;
    e.cap_escrow = 2048;
    e.files_escrow = 7;
    e.num_files = 9;
    e.mod_db_serial = {0, 77};
    e.equiv_idx = 4;
    // These two bits put "(inherit)" on the soft byte and soft file lines and leave the hard ones
    // bare. The sum prints as 0x5000.
    e.flags = 0x1000 | 0x4000;
    // The same entry twice, so the index in the output can come only from its place in the list.
    entries = {e, e};
    const auto r = quota({});
    EXPECT_EQ(0, r.status) << r.out;
    // The blanks at line ends matter. Each limit has a place for "(unlimited)" and one for
    // "(inherit)", and an empty place keeps its blank, so the hard byte line ends in two.
    const std::string entry =
        "Group: 0x42\n"
        "User: uid:1000\n"
        " Soft byte limit: 9223372036854775807 (0x7fffffffffffffff, 9007199254740991 KiB, 8796093022207 MiB, "
        "8589934591 GiB) (unlimited) (inherit)\n"
        " Hard byte limit: 3221225472 (0xc0000000, 3145728 KiB, 3072 MiB, 3 GiB)  \n"
        " Soft file limit: 10 (0xa)  (inherit)\n"
        " Hard file limit: 9223372036854775807 (0x7fffffffffffffff) (unlimited) \n"
        " Files consumed: 9 (0x9)\n"
        " Bytes consumed: 5242880 (0x500000, 5120 KiB, 5 MiB, 0 GiB)\n"
        " File escrow: 7 (0x7)\n"
        " Byte escrow: 2048 (0x800, 2 KiB, 0 MiB, 0 GiB)\n"
        " Flags: 0x5000\n"
        " DB Serial: 77\n";
    EXPECT_EQ(std::string(HEADER) + entry + " Index: 0\n Equiv index: 4\n\n" + entry + " Index: 1\n Equiv index: 4\n\n",
              r.out);
}

TEST_F(SmUserquotaUtil, AFailedSetStillRefreshesAndReadsButFailsTheRun)
{
    // The set's own status fails while the calls around it succeed; the tool must still print the
    // header and keep the failure for its exit status.
    set_answer = 4210;
    const auto r = quota({"--hard-files", "8"});
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_EQ((std::vector<orv_uint16_t>{FN_SET, FN_ADMIN, FN_GET}), sent());
    EXPECT_TRUE(has(r.out, "/opt/orv/bin/orv_sm_userquota_util: userquota_set returned unsuccessfully with ")) << r.out;
    EXPECT_TRUE(has(r.out, HEADER)) << r.out;
}

TEST_F(SmUserquotaUtil, AFailedRefreshOrReadEndsTheRun)
{
    // Without value options the first request is the refresh, so the one scripted status falls on
    // it.
    sm.script({4210});
    const auto admin = quota({});
    EXPECT_EQ(1, admin.status);
    EXPECT_TRUE(has(admin.out, "orv_sm_userquota_util: orv_sm_debug failed: ")) << admin.out;
    EXPECT_FALSE(has(admin.out, "Synced"));

    orv_sim_sm_answer_t fine; /* the refresh */
    orv_sim_sm_answer_t failing;
    failing.res_status = 4210;
    // Answers are used in the order of the requests: the first for the refresh, the second for the
    // read. "Synced" opens the header, so its absence shows that a failed read prints none.
    sm.script_answers({fine, failing});
    const auto get = quota({});
    EXPECT_EQ(1, get.status);
    EXPECT_TRUE(has(get.out, "orv_sm_userquota_util: userquota_get returned unsuccessfully with ")) << get.out;
    EXPECT_FALSE(has(get.out, "Synced"));
}

} // namespace orv_sm_userquota_util_test
