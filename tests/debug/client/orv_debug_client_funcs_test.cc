/*
 * The debug client's functions over loopback: what they refuse before
 * sending, the conversions of trace filters, collected bytes and hook
 * output, the node's statuses passed back, and the realm-manager-to-file-
 * manager address lookup's early answer, and the retry of a read after
 * a dropped connection.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>

#include "debug/orv_debug_hook.h"
#include "sim/realm/orv_sim_dropping_relay.h"
#include "tests/debug/client/orv_debug_client_fixture.h"
#include "tests/support/orv_test_log.h"

namespace {

constexpr orv_uint32_t TRACE = 5, WRAP = 0x2;

// Leaves both outputs untouched, so the client test can check what happens to the caller's
// variables when a hook answers non-zero.
orv_status_t answer_3(const void *, orv_uint32_t, void **, orv_uint32_t *) { return 3; }
// Answers with a copy of its input in a new block from the main pool, which passes to whoever
// called the hook. When the allocation fails, the length is not set.
orv_status_t answer_echo(const void *in, orv_uint32_t len, void **out, orv_uint32_t *out_len)
{
    *out = orv_malloc(len, ORV_MEM_POOL_ID__ORV_MAIN);
    if (*out == nullptr)
        return ORV_E_NOMEM;
    memcpy(*out, in, len);
    *out_len = len;
    return ORV_OK;
}

/* A caller's filter of the given module names. */
struct filter_of {
    explicit filter_of(std::initializer_list<const char *> names)
    {
        for (const char *n : names) {
            orv_trace_module_sets_t m = {};
            // The entry starts zeroed and at most 31 bytes are copied, so the name keeps its
            // closing NUL.
            strncpy(m.ptms_name, n, sizeof(m.ptms_name) - 1);
            // The number is taken before the push, so the entries get 1, 2, 3 in order. The round
            // trip below uses it to tell that a module came back with its own sets.
            m.ptms_sets.words[0] = mods.size() + 1;
            mods.push_back(m);
        }
        f.ptmf_n_available = f.ptmf_n_used = (orv_uint32_t)mods.size();
        // The pointer is taken once the vector has its final size, since growth could move the
        // entries. A copy of this struct would still point into the original's vector.
        f.ptmf_modules = mods.data();
    }
    std::vector<orv_trace_module_sets_t> mods;
    orv_trace_module_filter_t f = {};
};

TEST_F(DebugClient, FilterAllIsRefusedBeforeBinding)
{
    orv_test_log_capture log;
    orv_debug_target_t nowhere = {};
    nowhere.type = 9; /* binding would give 7 */
    // The target's type is invalid, so this status can only come back if the filter check runs
    // before the target is looked at.
    EXPECT_EQ(ORV_E_NOT_IMPLEMENTED,
              orv_debug_trace_start(nullptr, &nowhere, TRACE, 64, 0, 65536, nullptr, nullptr, nullptr));
    EXPECT_NE(std::string::npos,
              orv_test_debug_logged(log).find("debug: --filter-all turned off pending bug 10618 being fixed\n"));
}

TEST_F(DebugClient, FiltersGoOutAsTheyAreAndComeBackCut)
{
    /* A name that fills its 32 bytes without a NUL is refused. */
    filter_of unterminated({"a"});
    memset(unterminated.mods[0].ptms_name, 'x', sizeof(unterminated.mods[0].ptms_name));
    orv_debug_trace_filter_a rpc;
    EXPECT_EQ(ORV_E_INVAL, orv_debug_trace_filter_to_rpc(&unterminated.f, &rpc));
    orv_trace_module_filter_t no_entries = {2, 2, nullptr};
    EXPECT_EQ(ORV_E_INVAL, orv_debug_trace_filter_to_rpc(&no_entries, &rpc));
    // The same bad filter is refused through the full call too. The start further down reuses this
    // trace number and succeeds, so nothing was left behind.
    EXPECT_EQ(ORV_E_INVAL, orv_debug_trace_start(nullptr, &node_, TRACE, WRAP, 0, 65536, nullptr, &unterminated.f,
                                                 nullptr));
    std::string longest(31, 'm');
    filter_of three({"rpc", "sock", longest.c_str()});
    ASSERT_EQ(ORV_OK, orv_debug_trace_filter_to_rpc(&three.f, &rpc));
    ASSERT_EQ(3u, rpc.size);
    // The size counts the NUL: 31 letters plus one fill the 32 bytes exactly.
    EXPECT_EQ(32u, rpc.data[2].pdms_name.size);
    // The converted filter points at the caller's names instead of copying them, so the caller's
    // filter must outlive it. Freeing the converted form leaves those names intact, and the start
    // below still uses them.
    EXPECT_EQ((const void *)three.mods[2].ptms_name, (const void *)rpc.data[2].pdms_name.data);
    orv_debug_trace_filter_rpc_free(&rpc);

    ASSERT_EQ(ORV_OK, orv_debug_trace_start(nullptr, &node_, TRACE, WRAP, 0, 65536, nullptr, &three.f, nullptr));
    orv_uint32_t size = 0, flags = 0;
    orv_trace_module_filter_t got = {};
    ASSERT_EQ(ORV_OK, orv_debug_trace_info(nullptr, &node_, TRACE, &size, &flags, &got));
    EXPECT_EQ(65536u, size);
    // Only the requested bit is compared, which leaves room for the node to report others.
    EXPECT_EQ(WRAP, flags & WRAP);
    /* The node keeps its own order. */
    auto find = [&](const char *name) -> const orv_trace_module_sets_t * {
        // The lambda captures got by reference, so after the second info call it searches the new
        // list.
        for (orv_uint32_t i = 0; i < got.ptmf_n_used; i++)
            if (strcmp(got.ptmf_modules[i].ptms_name, name) == 0)
                return &got.ptmf_modules[i];
        return nullptr;
    };
    ASSERT_EQ(3u, got.ptmf_n_used);
    ASSERT_NE(nullptr, got.ptmf_modules);
    for (orv_uint32_t i = 0; i < 3; i++) {
        const orv_trace_module_sets_t *m = find(three.mods[i].ptms_name);
        ASSERT_NE(nullptr, m) << three.mods[i].ptms_name;
        EXPECT_EQ(0, m->ptms_name[31]);
        EXPECT_EQ(i + 1, m->ptms_sets.words[0]);
    }
    // The entries belong to the caller and are released before got is filled again; otherwise the
    // first list would be lost.
    orv_debug_trace_filter_entries_free(&got);
    /* A modification adds a module to the filter. */
    filter_of one({"fs"});
    EXPECT_EQ(ORV_OK, orv_debug_trace_modify(nullptr, &node_, TRACE, 0, &one.f));
    ASSERT_EQ(ORV_OK, orv_debug_trace_info(nullptr, &node_, TRACE, &size, &flags, &got));
    EXPECT_EQ(4u, got.ptmf_n_used);
    EXPECT_NE(nullptr, find("fs"));
    orv_debug_trace_filter_entries_free(&got);
    EXPECT_EQ(ORV_OK, orv_debug_trace_stop(nullptr, &node_, TRACE));
    EXPECT_EQ(ORV_OK, orv_debug_trace_destroy(nullptr, &node_, TRACE));
}

TEST_F(DebugClient, CollectedBytesAreHandedOverOrFreed)
{
    ASSERT_EQ(ORV_OK, orv_debug_trace_start(nullptr, &node_, TRACE, WRAP, 0, 1 << 20, nullptr, nullptr, nullptr));
    std::string text(4000, 't');
    orv_debug_rpc_string_a s = orv_test_text(text);
    // 40 strings of 4000 bytes make 160000, more than the 65536 a single collect is expected to
    // return, so there is still data for the second collect.
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(ORV_OK, orv_debug_trace_insert_string(nullptr, &node_, &s, TRACE));
    orv_debug_rpc_string_a bytes = {};
    orv_uint32_t seq = 0;
    ASSERT_EQ(ORV_OK, orv_debug_trace_collect(nullptr, &node_, TRACE, 0, 0, &bytes, &seq));
    EXPECT_GT(bytes.size, 0u);
    EXPECT_LE(bytes.size, 65536u);
    orv_debug_rpc_string_a_free(&bytes);
    /* No place for the bytes: they are freed, the node's status stays. */
    EXPECT_EQ(ORV_OK, orv_debug_trace_collect(nullptr, &node_, TRACE, 0, 0, nullptr, nullptr));
    EXPECT_EQ(ORV_E_INVAL, orv_debug_trace_collect(nullptr, &node_, TRACE, 0x40, 0, nullptr, nullptr));
    EXPECT_EQ(ORV_OK, orv_debug_trace_destroy(nullptr, &node_, TRACE));
}

TEST_F(DebugClient, TheNodesStatusesComeBack)
{
    orv_debug_data_a data = {};
    EXPECT_EQ(ORV_E_INVAL, orv_debug_data_remote_read(nullptr, &node_, 4, "orvfs: bindcache", &data));
    std::string too_long(256, 'n');
    EXPECT_EQ(ORV_E_INVAL, orv_debug_data_remote_read(nullptr, &node_, 0, too_long.c_str(), &data));
    ASSERT_EQ(ORV_OK, orv_debug_data_remote_list(nullptr, &node_, &data));
    EXPECT_GT(data.size, 0u);
    orv_debug_data_a_free(&data);
    orv_uint64_t count = 0;
    EXPECT_EQ(ORV_E_NOT_SUPPORTED, orv_debug_context_switch_count_get(nullptr, &node_, &count));
    EXPECT_EQ(ORV_OK, orv_debug_obsd_attribute_stats(nullptr, &node_));
    EXPECT_EQ(ORV_E_INVAL, orv_debug_prof_control(nullptr, &node_, 1 | 2));
    // Starts at a value other than 0, so the zero checked below must have been written by the
    // query.
    orv_uint32_t running = 9;
    EXPECT_EQ(ORV_OK, orv_debug_trace_query(nullptr, &node_, &running));
    EXPECT_EQ(0u, running);
}

TEST_F(DebugClient, HooksAnswerWithTheirCodeAndOnlyZeroHandsOverData)
{
    ASSERT_EQ(ORV_OK, orv_debug_hook_init());
    orv_debug_hook_t *h3 = nullptr, *echo = nullptr;
    ASSERT_EQ(ORV_OK, orv_debug_hook_register("client_test_3", answer_3, nullptr, &h3));
    ASSERT_EQ(ORV_OK, orv_debug_hook_register("client_test_echo", answer_echo, nullptr, &echo));
    // The length of 5 counts the NUL after the four letters.
    orv_debug_rpc_hook_ident_a missing = {5, (orv_uint8_t *)"nope"};
    orv_debug_hook_t *none = nullptr;
    // The status for an unknown hook is taken from a local lookup, so the remote call is compared
    // with the real answer and not with a fixed number.
    orv_status_t lookup = orv_debug_hook_lookup(&missing, &none);
    ASSERT_NE(ORV_OK, lookup);

    orv_int32_t rc = 99;
    void *out = (void *)1;
    orv_uint32_t len = 77;
    // The hook never ran, so its own code is set to 0 and the failure shows only in the returned
    // status.
    EXPECT_EQ(lookup, orv_debug_hook(nullptr, &node_, "nope", "in", 2, &rc, &out, &len));
    EXPECT_EQ(0, rc);
    // A non-zero answer comes back both as the status and in rc, while out and len keep the marker
    // values set above.
    EXPECT_EQ((orv_status_t)3, orv_debug_hook(nullptr, &node_, "client_test_3", "in", 2, &rc, &out, &len));
    EXPECT_EQ(3, rc);
    EXPECT_EQ((void *)1, out);
    EXPECT_EQ(77u, len);
    EXPECT_EQ(ORV_OK, orv_debug_hook(nullptr, &node_, "client_test_echo", "12345678", 8, &rc, &out, &len));
    ASSERT_EQ(8u, len);
    EXPECT_EQ(0, memcmp(out, "12345678", 8));
    orv_debug_hook_output_free(out, len);
    // Passing no place for the output is allowed even though this hook produces some.
    EXPECT_EQ(ORV_OK, orv_debug_hook(nullptr, &node_, "client_test_echo", "abc", 3, &rc, nullptr, nullptr));
    orv_debug_hook_unregister(echo);
    orv_debug_hook_unregister(h3);
    orv_debug_hook_shutdown();
}

TEST_F(DebugClient, AnAddressOffTheRealmManagersPortHasNoFileManager)
{
    orv_debug_target_t t = {};
    t.type = ORV_DEBUG_TARGET_NET_ADDR;
    t.u.addr = orv_test_loopback(3096);
    orv_net_addr_t out;
    // Filling the address with 0xa5 first proves that the call itself writes the zeros. An
    // all-zero address with ORV_OK is how it says there is no file manager.
    memset(&out, 0xa5, sizeof(out));
    EXPECT_EQ(ORV_OK, orv_debug_rm_addr_to_fm_addr(nullptr, &t, &out));
    orv_net_addr_t zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(0, memcmp(&zero, &out, sizeof(out)));
}

} // namespace

namespace {

using dropping_relay = orv_sim_dropping_relay;

TEST_F(DebugClient, ADroppedConnectionDeprecatesTheBindingAndTheReadTriesAgain)
{
    orv_debug_data_a direct = {};
    orv_status_t want = orv_debug_data_remote_read(nullptr, &node_, 0, "orv_debug_client_test.none", &direct);
    orv_debug_data_a_free(&direct);
    // The status expected through the relay must be the node's own answer. If it were a transport
    // failure, a dropped connection could not be told apart from success.
    ASSERT_FALSE(orv_debug_is_transport_failure(want)) << want;
    dropping_relay relay(orv_net_addr_get_port_host_order(&node_.u.addr));
    ASSERT_NE(0, relay.port());
    orv_debug_target_t via = node_;
    via.u.addr = orv_test_loopback(relay.port());
    orv_rm_bindcache_stats_t before, after;
    orv_rm_client_bindcache_get_stats(&before);
    orv_debug_data_a data = {};
    EXPECT_EQ(want, orv_debug_data_remote_read(nullptr, &via, 0, "orv_debug_client_test.none", &data));
    orv_debug_data_a_free(&data);
    orv_rm_client_bindcache_get_stats(&after);
    // The relay accepts twice: the connection it drops and the retry that gets through. The
    // counters are running totals, so the single deprecation is checked as a difference.
    EXPECT_EQ(2, relay.accepted());
    EXPECT_EQ(before.deprecations + 1, after.deprecations);
}

TEST_F(DebugClient, AReadGivesUpAfterTenAttempts)
{
    orv_timespec_t saved = orv_debug_read_pause;
    // One million nanoseconds is 1 ms, which keeps the pauses between attempts short. The old
    // pause is restored before the checks.
    orv_debug_read_pause = {0, 1000000};
    // 1000 drops is far beyond the number of attempts, so no attempt gets through and the read has
    // to stop by its own limit.
    dropping_relay relay(orv_net_addr_get_port_host_order(&node_.u.addr), 1000);
    ASSERT_NE(0, relay.port());
    orv_debug_target_t via = node_;
    via.u.addr = orv_test_loopback(relay.port());
    orv_debug_data_a data = {};
    orv_status_t rc = orv_debug_data_remote_read(nullptr, &via, 0, "orv_debug_client_test.none", &data);
    orv_debug_read_pause = saved;
    EXPECT_TRUE(orv_debug_is_transport_failure(rc)) << rc;
    // Each attempt makes a new connection, so the relay's count equals the number of attempts.
    EXPECT_EQ((int)ORV_DEBUG_READ_ATTEMPTS, relay.accepted());
}

} // namespace
