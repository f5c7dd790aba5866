/*
 * The transport's frame: counted start and stop, a start that fails at any
 * allocation unwinds completely, the configuration defaults and prints,
 * the standard options, the target address list, and the log levels.
 */
#include <unistd.h>

#include <string>
#include <vector>

#include "common/orv_assert.h"
#include "common/orv_getopt.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_stat.h"
#include "net/generic/orv_sock_generic.h"
#include "net/orv_net_addr.h"
#include "net/orv_net_getopt.h"
#include "tests/ips/orv_ips_test_util.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_log.h"

namespace {

// Substring search within single captured entries: text split across two entries is not found, and
// an empty capture gives false.
bool syslog_has(const orv_test_log_capture &cap, const std::string &text)
{
    for (const auto &e : cap.syslog())
        if (e.text.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(IpsModule, StartsOnceForTwoUsersAndStopsWithTheLast)
{
    ASSERT_EQ(ORV_OK, orv_ips_init());
    // This pointer stands in for the started state: the second start must leave it unchanged,
    // which shows the freelists were not built again, and the last stop must null it.
    orv_freelist_t *fl = orv_ips_mem_idref_freelist;
    ASSERT_NE(fl, nullptr);
    ASSERT_EQ(ORV_OK, orv_ips_init());
    EXPECT_EQ(orv_ips_mem_idref_freelist, fl);
    EXPECT_EQ(ORV_OK, orv_ips_shutdown());
    EXPECT_TRUE(orv_ips_check_initted());
    EXPECT_EQ(ORV_OK, orv_ips_shutdown());
    EXPECT_FALSE(orv_ips_check_initted());
    EXPECT_EQ(orv_ips_mem_idref_freelist, nullptr);

    /* A stop without a start is an assertion failure that changes nothing. */
    const orv_bool_t saved = orv_assert_core_enabled;
    // With cores off, the failed assertion is reported to syslog and execution carries on, so the
    // checks below can run.
    orv_assert_core_enabled = ORV_FALSE;
    {
        orv_test_log_capture cap;
        orv_ips_shutdown();
        EXPECT_TRUE(syslog_has(cap, "orv_ips_module_refcount > 0"));
    }
    orv_assert_core_enabled = saved;
    EXPECT_FALSE(orv_ips_check_initted());
}

/* Every allocation of the start failing in turn: each failed start leaves
 * nothing allocated and the module stopped (some allocations, such as
 * statistics registrations, are allowed to fail without failing it). */
TEST(IpsModule, AStartFailingAtAnyAllocationUnwindsCompletely)
{
    // Baseline for the whole test: after every round, started or not, the allocated amount must
    // return to exactly this value.
    const orv_int64_t before = orv_test_mem_stats().mem_allocated;
    unsigned total = 0;
    {
        // An argument of 0 fails nothing, so this start succeeds and only counts its allocations.
        // The count bounds the loop below. The scope closes before the stop, which keeps the
        // stop's own calls out of the total.
        orv_test_mem_fail_at count(0);
        ASSERT_EQ(ORV_OK, orv_ips_init());
        total = count.calls();
    }
    orv_ips_shutdown();
    unsigned failed = 0;
    for (unsigned n = 1; n <= total; n++) {
        orv_status_t st;
        {
            // The injection ends with this scope, so the stop and the checks after it run with
            // allocation working normally.
            orv_test_mem_fail_at fail(n);
            orv_test_logged([&] { st = orv_ips_init(); });
        }
        // The n-th allocation was one the start can do without, so the module is running and needs
        // its matching stop before memory is compared.
        if (st == ORV_OK) {
            orv_ips_shutdown();
        } else {
            failed++;
            EXPECT_FALSE(orv_ips_check_initted()) << "allocation " << n;
        }
        ASSERT_EQ(orv_test_mem_stats().mem_allocated, before) << "allocation " << n;
    }
    // Guards against an empty pass: if injection had no effect, every start would succeed and the
    // loop would prove nothing. At least 11 starts must really fail.
    EXPECT_GT(failed, 10u) << "of " << total;
}

using IpsCfg = orv_ips_test::ips;

TEST_F(IpsCfg, DefaultsAndPrints)
{
    const orv_ips_cfg_repository_t *r = &orv_ips_cfg_repository;
    EXPECT_EQ(r->cmd_timeout_secs, 75);
    EXPECT_EQ(r->nexus_tcp_rendezvous_port, 3260);
    EXPECT_EQ(r->nexus_cmd_table_size, 4096);
    EXPECT_EQ(r->mem_logout_args_initial_fl, 2);
    EXPECT_EQ(r->log_level, 5);
    orv_test_log_capture cap;
    orv_ips_cfg_print(r, "at start");
    const std::string out = cap.out();
    // rfind with position 0 can match only at the start, making this a prefix test. The text stops
    // before the printed address, which varies between runs; the next check resumes after it.
    EXPECT_EQ(out.rfind("Configuration repository values (@", 0), 0u);
    EXPECT_NE(out.find("):\n  at start\n  fail_on_error = 0\n  aevh_table_size = 32\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  sec_digest_unit_size_default = 8092\n  txt_cmd_hash_table_size = 64\n"), std::string::npos);
    EXPECT_NE(out.find("  nexus_tcp_rendezvous_port = 3260\n  nexus_session_command_table_size = 512\n"),
              std::string::npos);
    EXPECT_EQ(out.find("cmd_table_size = 0"), std::string::npos);
    // The logout freelist setting holds 2, as checked above, yet the print leaves it out.
    EXPECT_EQ(out.find("logout"), std::string::npos);
    // The next comparison is against the whole output, so the first print has to go.
    cap.clear();
    orv_ips_cfg_static_print("build");
    EXPECT_EQ(cap.out(), "OrvIPS static configuration: build\n  STAT_ENABLED = 1\n  VERSION_MAJOR = 0\n"
                         "  VERSION_MINOR = 1\n  SKEL_OPCODES = 5\n  IDREF_DEBUG = 0\n");
}

TEST_F(IpsCfg, TargetAddressesStartWithTheLoopbacksOnTheRendezvousPort)
{
    const orv_net_addr_list_t *l = orv_ips_cfg_repository.target_addr_list;
    ASSERT_NE(l, nullptr);
    // Both entries must exist before the family checks dereference them; the loop then covers any
    // further entries too.
    ASSERT_NE(l->next, nullptr);
    EXPECT_EQ(l->addr.type, ORV_NET_ADDR_TYPE_IPV4);
    EXPECT_EQ(l->next->addr.type, ORV_NET_ADDR_TYPE_IPV6);
    for (; l != nullptr; l = l->next)
        EXPECT_EQ(orv_net_addr_get_port_host_order(&l->addr), 3260);
}

/* The options through a program's own option set, applied after the start. */
TEST_F(IpsCfg, StandardOptionsReachTheRepositoryAndTheSocketLayer)
{
    // Debug flags combine into one mask: rw with lock gives 9, cb with cd gives 6. The 6 follows a
    // row that left 9, so a row's mask replaces the previous one. Port 0 keeps 3260.
    struct {
        std::vector<std::string> args;
        orv_uint16_t port;
        orv_uint32_t sock_debug;
        orv_int32_t fail_on_error;
    } const cases[] = {
        {{}, 3260, 0, 0},
        {{"--ips-port=0"}, 3260, 0, 0},
        {{"--ips-port=4000", "--ips-socket-debug-rw", "--ips-socket-debug-lock"}, 4000, 9, 0},
        {{"--ips-socket-debug-cb", "--ips-socket-debug-cd", "--ips-fail-on-error"}, 4000, 6, 1},
    };
    // These globals lie outside the repository and would carry over into later tests, so they are
    // put back after the loop.
    const orv_uint32_t saved_debug = orv_sock_generic_debug;
    const orv_net_auto_opts_t saved_net = orv_net_auto_opts;
    char *saved_prog = orv_progname;
    for (const auto &c : cases) {
        std::vector<std::string> words = {"prog"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        // The pointers refer into the strings of words, so they are taken only once words is
        // complete; growing it afterwards could leave them dangling.
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        // The terminating null is not counted: the calls below pass words.size() as the argument
        // count.
        argv.push_back(nullptr);
        orv_optset_t set{};
        orv_optset_init(&set, (int)words.size(), argv.data());
        orv_ips_std_args_t args;
        // The order matters: setup ties the options to args, parsing fills args, and processing
        // applies them to the repository and the socket layer.
        orv_ips_std_args_setup(&set, &args, ORV_TRUE);
        orv_getopt_parse_only(&set, nullptr, nullptr, (int)words.size(), argv.data());
        orv_ips_std_args_process(&args);
        EXPECT_EQ(orv_ips_cfg_repository.nexus_tcp_rendezvous_port, c.port);
        // The second list entry is checked because a new port must also reach addresses built at
        // the start.
        EXPECT_EQ(orv_net_addr_get_port_host_order(&orv_ips_cfg_repository.target_addr_list->next->addr), c.port);
        EXPECT_EQ(orv_sock_generic_debug, c.sock_debug);
        EXPECT_EQ(orv_ips_cfg_repository.fail_on_error, c.fail_on_error);
        orv_optset_destroy(&set);
    }
    orv_ips_cfg_repository.fail_on_error = 0;
    orv_sock_generic_debug = saved_debug;
    orv_net_auto_opts = saved_net;
    orv_progname = saved_prog;
}

TEST_F(IpsCfg, MessagesAboveTheLogLevelAreCountedButNotWritten)
{
    orv_ips_stat_repository_t *r = &orv_ips_stat_repository;
    // Counters may already be above zero, so the checks compare differences.
    const orv_uint32_t msgs = r->log_messages.val, errs = r->errors.val;
    orv_test_log_capture cap;
    // The level in force is 5: a message at 10 is dropped, while one at exactly 5 is written.
    orv_ips_log_info_internal(10, "quiet %d\n", 1);
    orv_ips_log_info_internal(5, "spoken %d\n", 2);
    // The ~E conversion takes a status and prints its code and text, here 0x5 (Out of memory); the
    // cast gives the variadic argument the matching type.
    orv_ips_log_error_internal(5, "%s, ~E, %s:%d\n", "a step", (orv_status_t)5, "f.cc", 3);
    EXPECT_EQ(r->log_messages.val, msgs + 3);
    EXPECT_EQ(r->errors.val, errs + 1);
    const auto lines = cap.syslog();
    // Fatal on mismatch, since the lines are indexed next.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "orv_ips: informational -- spoken 2\n");
    EXPECT_EQ(lines[0].prio, ORV_LOG_INFO);
    EXPECT_EQ(lines[1].text, "orv_ips: error -- a step, 0x5 (Out of memory), f.cc:3\n");
    EXPECT_EQ(lines[1].prio, ORV_LOG_ERR);
}

TEST(IpsOpstatsDeathTest, MemoryFamilyRefusesUnknownAddressTags)
{
    orv_ips_opstats_t *o = nullptr;
    ASSERT_EQ(ORV_OK, orv_ips_opstats_t_alloc(1, 2, &o));
    EXPECT_EQ(o->last_login_destination.type, 1u);
    EXPECT_EQ(o->last_logout_destination.type, 2u);
    // The copy goes into this caller-owned storage, so only o needs freeing.
    orv_ips_opstats_t copy, *cp = &copy;
    // 7 names no member of the address union. The copy reports this as a status, whereas
    // allocating with an unknown tag, 5 below, ends the process.
    o->last_logout_destination.type = 7;
    EXPECT_EQ(ORV_E_CODEC_BAD_DISCRIMINATOR, orv_ips_opstats_t_dup_noalloc(o, &cp, nullptr));
    orv_free(o, sizeof(*o), ORV_MEM_POOL_ID__ORV_MAIN);
    // EXPECT_DEATH matches the child's stderr only, so dup2(2, 1) first points stdout there and
    // the message is seen whichever stream carries it.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            orv_ips_opstats_t *p = nullptr;
            (void)orv_ips_opstats_t_alloc(5, 1, &p);
        },
        "invalid type code for union orv_net_addr_v2_u");
}

}  // namespace
