/* Manager ids and addresses, the realm-offline test, the model part of a
 * serial, the 8.3 name printer and the automatic-option handler slots. */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "common/orv_brick.h"
#include "common/orv_error.h"
#include "common/orv_fs_types.h"
#include "common/orv_getopt_auto.h"
#include "common/orv_mgr_types_c.h"
#include "rm/client/orv_rm_client_bindcache_int.h"
#include "tests/support/orv_test_log.h"

namespace {

/* 10.1.2.3 in network order, as a network address holds it. */
orv_net_addr_bytes_ipv4_t ip(orv_uint8_t a, orv_uint8_t b, orv_uint8_t c, orv_uint8_t d)
{
    const orv_uint8_t bytes[4] = {a, b, c, d};
    orv_net_addr_bytes_ipv4_t v;
    memcpy(&v, bytes, 4);
    return v;
}

bool logged_line(const orv_test_log_capture &cap, const std::string &start)
{
    for (const auto &e : cap.syslog())
        if (e.text.rfind(start, 0) == 0)
            return true;
    return false;
}

TEST(MgrIdAddresses, AClientIdCarriesItsIpv4Address)
{
    orv_mgr_id_t id = 0;
    orv_mgr_id_from_ipv4(ORV_MGR_TYPE_CLIENT, ip(10, 1, 2, 3), &id);
    EXPECT_EQ(id, 0x070000000A010203ull);
    orv_net_addr_bytes_ipv4_t back = 0;
    EXPECT_EQ(orv_mgr_id_to_ipv4(&id, &back), ORV_OK);
    EXPECT_EQ(back, ip(10, 1, 2, 3));

    orv_net_addr_t na;
    EXPECT_EQ(orv_mgr_id_to_net_addr(&id, 3095, &na), ORV_OK);
    EXPECT_EQ(na.type, (orv_uint32_t)ORV_NET_ADDR_TYPE_IPV4);
    EXPECT_EQ(na.u.ipv4.addr, ip(10, 1, 2, 3));
    const auto *port = (const orv_uint8_t *)&na.u.ipv4.port;
    EXPECT_EQ(port[0], 0x0C);
    EXPECT_EQ(port[1], 0x17);
    orv_mgr_id_t again = 0;
    EXPECT_EQ(orv_mgr_id_from_net_addr(ORV_MGR_TYPE_GW_IP, &na, &again), ORV_OK);
    EXPECT_EQ(again, 0x1E0000000A010203ull);
}

TEST(MgrIdAddresses, IdsThatHoldNoAddressAreRefusedAndLogged)
{
    const struct {
        orv_mgr_id_t id;
        orv_status_t want;
        const char *line;
    } rows[] = {
        {orv_mgr_id_make(ORV_MGR_TYPE_FM, 0x0A010203), ORV_E_MGR_INVALID_TYPE, "mgr: orv_mgr_id_to_ipv4: bad mgr_id type "},
        {orv_mgr_id_make(ORV_MGR_TYPE_CLIENT, 0x10A010203ull), ORV_E_MGR_INVALID_UNIQ,
         "mgr: orv_mgr_id_to_ipv4: bad mgr_id uniq "},
    };
    for (const auto &r : rows) {
        orv_test_log_capture cap;
        orv_net_addr_bytes_ipv4_t a = 99;
        EXPECT_EQ(orv_mgr_id_to_ipv4(&r.id, &a), r.want);
        EXPECT_EQ(a, 0u);
        EXPECT_TRUE(logged_line(cap, r.line)) << r.line;
        /* The network form stays IPv4 0, port 0. */
        orv_net_addr_t na;
        memset(&na, 0xFF, sizeof(na));
        EXPECT_EQ(orv_mgr_id_to_net_addr(&r.id, 3095, &na), r.want);
        EXPECT_EQ(na.type, (orv_uint32_t)ORV_NET_ADDR_TYPE_IPV4);
        EXPECT_EQ(na.u.ipv4.addr, 0u);
        EXPECT_EQ(na.u.ipv4.port, 0u);
    }
    orv_net_addr_t v6;
    memset(&v6, 0, sizeof(v6));
    v6.type = ORV_NET_ADDR_TYPE_IPV6;
    orv_mgr_id_t id = 5;
    orv_test_log_capture cap;
    EXPECT_EQ(orv_mgr_id_from_net_addr(ORV_MGR_TYPE_CLIENT, &v6, &id), ORV_E_SOCK_UNKNOWN_ADDRESSING);
    EXPECT_EQ(id, 0u);
    EXPECT_TRUE(logged_line(cap, "mgr: orv_mgr_id_from_net_addr: IPv6 not yet implemented 2 "));
    v6.type = 9;
    EXPECT_EQ(orv_mgr_id_from_net_addr(ORV_MGR_TYPE_CLIENT, &v6, &id), ORV_E_SOCK_UNKNOWN_ADDRESSING);
    EXPECT_TRUE(logged_line(cap, "mgr: orv_mgr_id_from_net_addr: bad addr type 9 "));
}

TEST(MgrTypes, WhichRunWithTheRealmOffline)
{
    for (orv_mgr_type_t t : {2, 3, 4, 5, 16, 17, 25, 26, 30, 31})
        EXPECT_FALSE(orv_mgr_type_runs_with_realm_offline(t)) << t;
    for (orv_mgr_type_t t : {0, 1, 6, 7, 15, 18, 24, 27, 29, 32, 200})
        EXPECT_TRUE(orv_mgr_type_runs_with_realm_offline(t)) << t;
}

TEST(MgrTypes, TheModelOfASerialKeepsBits0To3And12To35)
{
    orv_brick_serial_t serial = {};
    strcpy((char *)serial, "SN12345678ABCDEF");
    orv_mgr_id_t model = 1;
    EXPECT_EQ(orv_brick_serial_to_model(&serial, &model), ORV_OK);
    EXPECT_EQ(model, 0x345678ABCDEFull & 0xFFFFFF00Full);
    strcpy((char *)serial, "1234");
    EXPECT_EQ(orv_brick_serial_to_model(&serial, &model), ORV_E_BRICK_SERIAL);
    EXPECT_EQ(model, 0u);
}

TEST(FileName83, PrintsBaseDotExtension)
{
    const struct {
        const char *base, *ext, *want;
    } rows[] = {
        {"README", "TXT", "x: README.TXT\n"},
        {"README", "", "x: README\n"},
        {"ABCDEFGH", "IJK", "x: ABCDEFGH.IJK\n"}, /* no terminator in either part */
    };
    for (const auto &r : rows) {
        orv_file_name_83_t n;
        memset(&n, 0, sizeof(n));
        memcpy(n.base, r.base, strlen(r.base));
        memcpy(n.ext, r.ext, strlen(r.ext));
        orv_test_log_capture cap;
        orv_file_name_83_t_log(6, 0, "x: ", &n);
        ASSERT_EQ(cap.syslog().size(), 1u);
        EXPECT_EQ(cap.syslog()[0].text, r.want);
    }
}

/* ---- automatic-option handler slots ---- */

int seen_calls;
orv_uint64_t seen_seed;
void probe_handler(orv_getopt_auto_t *a)
{
    seen_calls++;
    seen_seed = a->random_seed;
}

TEST(AutoOptionSlots, ALateHandlerRunsOnTheLastAppliedBlock)
{
    const orv_bool_t was_valid = orv_getopt_auto_cached_opts_valid;
    const orv_uint64_t was_seed = orv_getopt_auto_cached_opts.random_seed;
    seen_calls = 0;
    orv_getopt_auto_cached_opts_valid = ORV_FALSE;
    orv_getopt_auto_set_opt_handler(13, probe_handler);
    EXPECT_EQ(seen_calls, 0); /* nothing applied yet */
    orv_getopt_auto_set_opt_handler(13, nullptr);

    orv_getopt_auto_cached_opts_valid = ORV_TRUE;
    orv_getopt_auto_cached_opts.random_seed = 4711;
    orv_getopt_auto_set_opt_handler(13, probe_handler);
    EXPECT_EQ(seen_calls, 1);
    EXPECT_EQ(seen_seed, 4711u);
    orv_getopt_auto_set_opt_handler(13, nullptr);
    EXPECT_EQ(orv_getopt_auto_handlers[13], nullptr);

    orv_test_log_capture cap;
    orv_getopt_auto_set_opt_handler(14, probe_handler);
    EXPECT_EQ(seen_calls, 1);
    EXPECT_TRUE(logged_line(cap, "orv_common: attempt to set auto opt handler 14 out of [0..14) range\n"));
    orv_getopt_auto_cached_opts.random_seed = was_seed;
    orv_getopt_auto_cached_opts_valid = was_valid;
}

/* A layer whose handler is installed gets its group once per applied
 * block: from its handler, not also from the apply itself (the bind
 * cache's group shows it by its configuration directory, which the apply's
 * own call would have set before the handlers run). */
int group_calls[ORV_GETOPT_AUTO_HANDLER_SLOTS];
bool bindcache_applied_first;
template <orv_uint32_t Slot> void counting_handler(orv_getopt_auto_t *a)
{
    group_calls[Slot]++;
    if (Slot == ORV_GETOPT_AUTO_SLOT_BINDCACHE) {
        bindcache_applied_first = strcmp(orv_rm_bindcache_config_dir, "/opt/once") == 0;
        orv_getopt_bindcache_apply_auto(a);
    }
}

TEST(AutoOptionSlots, AnInstalledLayersGroupIsAppliedOncePerBlock)
{
    static orv_getopt_auto_t saved;
    memcpy(&saved, &orv_getopt_auto_cached_opts, sizeof(saved));
    const orv_bool_t was_valid = orv_getopt_auto_cached_opts_valid;
    static orv_getopt_auto_t block;
    memcpy(&block, &saved, sizeof(block));
    strcpy(block.rm_bindcache_auto_opts.config_dir, "/opt/once");
    orv_getopt_auto_cached_opts_valid = ORV_FALSE;
    orv_getopt_auto_set_opt_handler(ORV_GETOPT_AUTO_SLOT_BINDCACHE, counting_handler<ORV_GETOPT_AUTO_SLOT_BINDCACHE>);
    orv_getopt_auto_set_opt_handler(ORV_GETOPT_AUTO_SLOT_TRACE, counting_handler<ORV_GETOPT_AUTO_SLOT_TRACE>);
    orv_getopt_auto_set_opt_handler(ORV_GETOPT_AUTO_SLOT_NET, counting_handler<ORV_GETOPT_AUTO_SLOT_NET>);
    orv_getopt_auto_set_opt_handler(ORV_GETOPT_AUTO_SLOT_FM_CLIENT, counting_handler<ORV_GETOPT_AUTO_SLOT_FM_CLIENT>);
    orv_rm_bindcache_config_dir[0] = '\0';
    orv_getopt_apply_auto(&block);
    for (orv_uint32_t slot : {ORV_GETOPT_AUTO_SLOT_BINDCACHE, ORV_GETOPT_AUTO_SLOT_TRACE, ORV_GETOPT_AUTO_SLOT_NET,
                              ORV_GETOPT_AUTO_SLOT_FM_CLIENT})
        EXPECT_EQ(group_calls[slot], 1) << slot;
    EXPECT_FALSE(bindcache_applied_first);
    EXPECT_STREQ(orv_rm_bindcache_config_dir, "/opt/once");
    for (orv_uint32_t slot : {ORV_GETOPT_AUTO_SLOT_BINDCACHE, ORV_GETOPT_AUTO_SLOT_TRACE, ORV_GETOPT_AUTO_SLOT_NET,
                              ORV_GETOPT_AUTO_SLOT_FM_CLIENT})
        orv_getopt_auto_set_opt_handler(slot, nullptr);
    memcpy(&orv_getopt_auto_cached_opts, &saved, sizeof(saved));
    orv_getopt_auto_cached_opts_valid = was_valid;
}

} // namespace
