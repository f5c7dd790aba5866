/* The kernel's network pieces beside the socket layer: the host's interface
 * addresses read through a temporary kernel socket in a kernel context, the
 * net layer's start and option slot, and the ping layer without ping. */
#include <string.h>

#include <string>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_getopt_auto.h"
#include "net/linux/orv_linux_kernel_net.h"
#include "net/orv_net.h"
#include "net/orv_net_mem.h"
#include "net/orv_net_sys.h"
#include "tests/common/linux/orv_linux_test_util.h"

namespace {

// Copies the four bytes in the order given, so the value is in network byte order on any host and
// compares directly with an address field. On a little-endian machine ipv4(127, 0, 0, 1) is the
// number 0x0100007f.
uint32_t ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    uint8_t bytes[4] = {a, b, c, d};
    uint32_t v;
    memcpy(&v, bytes, 4);
    return v;
}

// SetUp starts the net layer once and TearDown stops it once, so a test body begins with one start
// outstanding. A test that starts the layer again has to stop it again itself.
class KernelNet : public KernelLayer {
protected:
    void SetUp() override
    {
        ASSERT_EQ(orv_net_init(), ORV_OK);
        // Cleared after the start, so that a test searching the log does not meet lines from the
        // start itself.
        orv_sim_printk_clear();
    }
    void TearDown() override
    {
        // The simulated kernel's settings are global and outlast a test, and an ASSERT can leave a
        // body early, so they are undone here. A null pointer drops the test's list, whereas an
        // empty vector would mean a host with no interfaces.
        orv_sim_set_interfaces(nullptr);
        orv_sim_sock_create_fail({});
        orv_sim_sock_map_fd_fail({});
        orv_sim_sock_ioctl_fail({});
        orv_sim_sock_file_without_ioctl(false);
        orv_net_shutdown();
        KernelLayer::TearDown();
    }

    /* The addresses of a successful walk, and that the walk left nothing
     * behind: no socket file, no credentials, the address limit as it was. */
    std::vector<orv_net_addr_t> walk(orv_status_t want)
    {
        // Starts as a non-null junk pointer, its own address, so the null check on failure proves
        // that the call cleared it. Starting from nullptr, that check would pass even if the call
        // wrote nothing.
        orv_net_addr_list_t *list = (orv_net_addr_list_t *)&list;
        EXPECT_EQ(orv_sys_net_get_local_host_addrs(ORV_FALSE, &list), want);
        EXPECT_EQ(orv_sim_open_socket_files(), 0);
        EXPECT_EQ(orv_sim_live_creds(), 0);
        EXPECT_TRUE(segment_eq(get_fs(), USER_DS));
        std::vector<orv_net_addr_t> out;
        if (want != ORV_OK) {
            EXPECT_EQ(list, nullptr);
            return out;
        }
        // The addresses are copied out by value, so the result stays usable after the list is
        // freed.
        for (orv_net_addr_list_t *e = list; e != nullptr; e = e->next)
            out.push_back(e->addr);
        orv_net_addr_list_free(list);
        return out;
    }
};

TEST_F(KernelNet, LocalAddressesAreTheUpInterfacesInOrder)
{
    const std::vector<orv_sim_ifaddr> ifs = {
        {"lo", AF_INET, ipv4(127, 0, 0, 1), true},
        {"eth0", AF_INET, ipv4(10, 1, 2, 3), false},
        {"ib0", AF_INET6, 0, true}, /* listed, as the address layer handed it out */
        {"eth1", AF_INET, ipv4(192, 168, 7, 9), true},
        {"eth1:1", AF_INET, ipv4(192, 168, 7, 10), true},
    };
    orv_sim_set_interfaces(&ifs);
    auto addrs = walk(ORV_OK);
    // Of the five entries only eth0 is down, which leaves lo, ib0, eth1 and eth1:1. This must be
    // an ASSERT, as the erase and the indexing below rely on the count.
    ASSERT_EQ(addrs.size(), 4u);
    // Index 1 is ib0, the AF_INET6 entry. Without it the remaining three can all be checked as
    // IPv4 with port 0.
    addrs.erase(addrs.begin() + 1);
    const uint32_t want[] = {ipv4(127, 0, 0, 1), ipv4(192, 168, 7, 9), ipv4(192, 168, 7, 10)};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(addrs[i].type, ORV_NET_ADDR_TYPE_IPV4);
        EXPECT_EQ(addrs[i].u.ipv4.addr, want[i]);
        EXPECT_EQ(addrs[i].u.ipv4.port, 0);
    }
}

// Interfaces that are all down and no interfaces at all both count as success with an empty list,
// not as an error.
TEST_F(KernelNet, AllInterfacesDownGiveAnEmptyList)
{
    const std::vector<orv_sim_ifaddr> ifs = {{"lo", AF_INET, ipv4(127, 0, 0, 1), false},
                                             {"eth0", AF_INET, ipv4(10, 0, 0, 1), false}};
    orv_sim_set_interfaces(&ifs);
    EXPECT_TRUE(walk(ORV_OK).empty());
    const std::vector<orv_sim_ifaddr> none;
    orv_sim_set_interfaces(&none);
    EXPECT_TRUE(walk(ORV_OK).empty());
}

TEST_F(KernelNet, TheHostsLoopbackIsListedWhenUp)
{
    auto addrs = walk(ORV_OK);
    bool found = false;
    for (const auto &a : addrs)
        found |= a.type == ORV_NET_ADDR_TYPE_IPV4 && a.u.ipv4.addr == ipv4(127, 0, 0, 1);
    EXPECT_TRUE(found);
}

/* Every failure answers 3 with its log line, and hands over no list. */
TEST_F(KernelNet, FailuresGive3AndNoList)
{
    // Both interfaces are up and there are two of them, so that the walk gets as far as asking for
    // the flags of a second one.
    const std::vector<orv_sim_ifaddr> ifs = {{"lo", AF_INET, ipv4(127, 0, 0, 1), true},
                                             {"eth0", AF_INET, ipv4(10, 0, 0, 1), true}};
    orv_sim_set_interfaces(&ifs);
    struct Case {
        const char *what;
        void (*arm)(void);
        const char *line;
    };
    // The ioctl results are used up one per call, and 0 lets a call through. With {0, 0, 0,
    // -ENODEV} the length query, the list query and the flags of lo succeed, then the flags of
    // eth0 fail with -19.
    const Case cases[] = {
        {"socket", [] { orv_sim_sock_create_fail({-ENOMEM}); },
         "could not create temporary socket to query interfaces: -12"},
        {"descriptor", [] { orv_sim_sock_map_fd_fail({-EMFILE}); }, "could not get fd for socket"},
        {"length", [] { orv_sim_sock_ioctl_fail({-EIO}); }, "orv_linux_kernel_dev_ioctl_ifconf: failed with -5"},
        {"list", [] { orv_sim_sock_ioctl_fail({0, -EIO}); }, "failed with -5"},
        {"flags of the second", [] { orv_sim_sock_ioctl_fail({0, 0, 0, -ENODEV}); }, "failed with -19"},
        {"no ioctl", [] { orv_sim_sock_file_without_ioctl(true); }, "could not call the socket ioctl"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Needed in each round: the "list" case looks for "failed with -5", which the line left by
        // the "length" case also contains.
        orv_sim_printk_clear();
        c.arm();
        walk(ORV_E_SYSTEM);
        EXPECT_NE(orv_sim_printk_log().find(c.line), std::string::npos) << orv_sim_printk_log();
        // Undone so that the next case fails by its own cause alone.
        orv_sim_sock_file_without_ioctl(false);
        orv_sim_sock_ioctl_fail({});
    }
}

/* The context runs on fresh root credentials and the kernel's address
 * limit, and gives both back. */
TEST_F(KernelNet, AKernelContextIsRootWithTheKernelsAddressLimit)
{
    struct cred saved = current->cred;
    // A non-root value makes the switch visible: fsuid must read 0 inside the context and 500
    // again after the restore.
    current->cred.fsuid = 500;
    orv_linux_kernel_context_t ctx;
    orv_linux_kernel_context_save(&ctx);
    EXPECT_TRUE(segment_eq(get_fs(), KERNEL_DS));
    EXPECT_EQ(current_fsuid(), 0u);
    EXPECT_EQ(orv_sim_live_creds(), 2); /* the override's and the saved ones */
    orv_linux_kernel_context_restore(&ctx);
    EXPECT_TRUE(segment_eq(get_fs(), USER_DS));
    EXPECT_EQ(current_fsuid(), 500u);
    EXPECT_EQ(orv_sim_live_creds(), 0);
    // The current task is shared with later tests, so its original credentials go back.
    current->cred = saved;
}

TEST_F(KernelNet, NoNameServiceInTheKernel)
{
    orv_net_addr_list_t *list = nullptr;
    EXPECT_EQ(orv_net_gethostbyname("localhost", &list), ORV_E_NOT_SUPPORTED);
    EXPECT_EQ(list, nullptr);
}

/* A second start only counts; the last stop ends the layer. */
TEST_F(KernelNet, TheNetLayerStartsOnceAndStopsWithTheLast)
{
    EXPECT_TRUE(orv_net_check_initted());
    // The count goes from SetUp's 1 to 2, and the stop below brings it back to 1. TearDown's stop
    // is the last one.
    ASSERT_EQ(orv_net_init(), ORV_OK);
    orv_net_shutdown();
    EXPECT_TRUE(orv_net_check_initted());
    orv_net_addr_list_t *e = nullptr;
    // Taking a list element shows that the layer still works after the first stop, beyond its flag
    // being set.
    ASSERT_EQ(orv_net_addr_list_elem_get(&e), ORV_OK);
    orv_net_addr_list_elem_free(e);
}

/* Slot 6 hands the pool size of an applied block to the layer, at once when
 * a block was applied before; without one the size stays 1. */
TEST_F(KernelNet, OptionSlot6SetsThePoolSize)
{
    // These are globals of the whole process, so all three are saved here and put back at the end.
    const orv_net_auto_opts_t saved_opts = orv_net_auto_opts;
    const orv_bool_t saved_valid = orv_getopt_auto_cached_opts_valid;
    const orv_uint32_t saved_npool = orv_getopt_auto_cached_opts.net_auto_opts.npool;

    // Known starting point: pool size 1 and no valid cached block, so the first init must register
    // the handler and leave the size alone.
    orv_net_auto_opts = {1, ORV_FALSE};
    orv_getopt_auto_cached_opts_valid = ORV_FALSE;
    EXPECT_EQ(orv_kernel_net_init(), ORV_OK);
    EXPECT_EQ(orv_getopt_auto_handlers[6], orv_getopt_net_apply_auto);
    EXPECT_EQ(orv_net_auto_opts.npool, 1u);
    EXPECT_EQ(orv_kernel_net_shutdown(), ORV_OK);
    EXPECT_EQ(orv_getopt_auto_handlers[6], nullptr);

    // The second init finds a valid cached block and applies it without any call to the handler
    // from here, so the size goes from 1 to 12.
    orv_getopt_auto_cached_opts.net_auto_opts.npool = 12;
    orv_getopt_auto_cached_opts_valid = ORV_TRUE;
    EXPECT_EQ(orv_kernel_net_init(), ORV_OK);
    EXPECT_EQ(orv_net_auto_opts.npool, 12u);
    EXPECT_EQ(orv_kernel_net_shutdown(), ORV_OK);

    orv_getopt_auto_cached_opts.net_auto_opts.npool = saved_npool;
    orv_getopt_auto_cached_opts_valid = saved_valid;
    orv_net_auto_opts = saved_opts;
}

TEST_F(KernelNet, ThePingLayerOffersNoPing)
{
    ASSERT_EQ(orv_sock_ping_init(), ORV_OK);
    ASSERT_NE(orv_sock_ping_rcvbuf, nullptr);
    // The length is passed explicitly because the string consists of NUL bytes. It serves as the
    // all-zero image the fresh receive buffer must match.
    const std::string zeros(ORV_SOCK_PING_RCVBUF_SIZE, '\0');
    EXPECT_EQ(memcmp(orv_sock_ping_rcvbuf, zeros.data(), ORV_SOCK_PING_RCVBUF_SIZE), 0);
    EXPECT_EQ(orv_sock_ping_init(), ORV_OK); /* only counts */
    orv_net_addr_t addr;
    memset(&addr, 0, sizeof(addr));
    orv_sock_ping_desc_t *desc = nullptr;
    EXPECT_EQ(orv_sock_ping(&addr, nullptr), ORV_E_NOT_SUPPORTED);
    EXPECT_EQ(orv_sock_ping_bind_local(&addr), ORV_E_NOT_SUPPORTED);
    EXPECT_EQ(orv_sock_ping_getsockname(&addr), ORV_E_NOT_SUPPORTED);
    EXPECT_EQ(orv_sock_ping_desc_alloc(&desc), ORV_E_NOT_SUPPORTED);
    EXPECT_EQ(desc, nullptr);
    // Undoing is accepted although binding is not supported, and the cleanup below takes a null
    // descriptor, so a caller's teardown path needs no special case.
    EXPECT_EQ(orv_sock_ping_unbind_local(), ORV_OK);
    orv_sock_ping_desc_cleanup(nullptr);
    // Two starts need two stops: the count goes from 2 to 1 and the layer stays up, then to 0,
    // where the buffer pointer is also reset to null.
    orv_sock_ping_shutdown();
    EXPECT_TRUE(orv_sock_ping_check_initted());
    orv_sock_ping_shutdown();
    EXPECT_FALSE(orv_sock_ping_check_initted());
    EXPECT_EQ(orv_sock_ping_rcvbuf, nullptr);
}

} // namespace
