/*
 * The device-information store in a temporary directory: file contents
 * byte for byte, size checks (also counts that would wrap a 32-bit size),
 * atomic replacement across a crash before the rename, owner-only storage
 * keys, the versioned link-level records and the interface table.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/boot/devinfolib/orv_devinfolib.h"
#include "common/orv_error.h"
#include "common/orv_getopt.h"
#include "common/orv_getopt_auto.h"
#include "common/orv_mem.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_tmpdir.h"

namespace {

typedef std::vector<orv_uint8_t> bytes_t;

// Points the store at a temporary directory of its own for each test. The helpers work on the raw
// files behind the library's back, so tests can compare exact bytes and plant damaged or leftover
// files.
class Devinfolib : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The directory is applied before init, which starts the store there. TearDown() passes
        // null to drop it again, so later tests see the default.
        orv_devinfolib_apply_basedir_option(dir.path().c_str());
        ASSERT_EQ(orv_devinfolib_init(), ORV_OK);
    }
    void TearDown() override
    {
        orv_devinfolib_shutdown();
        orv_devinfolib_apply_basedir_option(nullptr);
    }

    // A missing file reads as an empty vector, so tests that care about the difference use
    // exists().
    bytes_t read(const std::string &name) const
    {
        std::ifstream f(dir.file(name), std::ios::binary);
        return bytes_t(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // Writes the file in place, without the temporary file and rename the library uses.
    void write(const std::string &name, const bytes_t &b) const
    {
        std::ofstream f(dir.file(name), std::ios::binary | std::ios::trunc);
        f.write((const char *)b.data(), (std::streamsize)b.size());
    }
    bool exists(const std::string &name) const
    {
        struct stat sb;
        return stat(dir.file(name).c_str(), &sb) == 0;
    }
    // Returns 0 for a missing file, which no expected mode here matches.
    unsigned mode(const std::string &name) const
    {
        struct stat sb;
        return stat(dir.file(name).c_str(), &sb) == 0 ? sb.st_mode & 0777 : 0;
    }

    orv_test_tmpdir dir;
};

// Lowest byte first, as a little-endian host stores it: 0x08000001 becomes 01 00 00 08.
bytes_t le32(orv_uint32_t v) { return {(orv_uint8_t)v, (orv_uint8_t)(v >> 8), (orv_uint8_t)(v >> 16), (orv_uint8_t)(v >> 24)}; }

TEST(DevinfolibModule, DefaultDirectoryAndRefusalsWhileStopped)
{
    orv_uint32_t slot = 9;
    EXPECT_EQ(orv_devinfolib_get_slot_id(&slot), ORV_E_NOT_INITTED);
    EXPECT_EQ(orv_devinfolib_set_slot_id(1), ORV_E_NOT_INITTED);
    char buf[64];
    EXPECT_EQ(orv_devinfolib_get_basepath(buf, sizeof(buf)), ORV_E_NOT_INITTED);
    EXPECT_FALSE(orv_devinfolib_check_initted());

    ASSERT_EQ(orv_devinfolib_init(), ORV_OK);
    EXPECT_EQ(orv_devinfolib_get_basepath(buf, sizeof(buf)), ORV_OK);
    EXPECT_STREQ(buf, "/var/device.conf");
    // The default path has 16 characters and needs 17 bytes with its terminator, so this buffer is
    // one byte short. The result is an empty string, not a truncated path.
    EXPECT_EQ(orv_devinfolib_get_basepath(buf, 16), ORV_E_BUF_TOO_SMALL);
    EXPECT_STREQ(buf, "");
    ASSERT_EQ(orv_devinfolib_set_basepath("/elsewhere"), ORV_OK);
    // A null path is accepted and leaves the current directory as it was.
    ASSERT_EQ(orv_devinfolib_set_basepath(nullptr), ORV_OK);
    EXPECT_EQ(orv_devinfolib_get_basepath(buf, sizeof(buf)), ORV_OK);
    EXPECT_STREQ(buf, "/elsewhere");
    orv_devinfolib_shutdown();
}

TEST(DevinfolibModule, DirectoryOptionFromTheEnvironment)
{
    orv_test_tmpdir dir;
    // The pass without the variable comes first and must give the built-in default.
    for (bool with_env : {false, true}) {
        if (with_env)
            setenv("ORV_DEVINFOLIB_BASEDIR", dir.path().c_str(), 1);
        // The command line holds only the program name, so a directory can come only from the
        // environment.
        char prog[] = "prog", *argv[] = {prog, nullptr};
        orv_optset_t set{};
        orv_optset_init(&set, 1, argv);
        orv_getopt_parse_only(&set, nullptr, nullptr, 1, argv);
        orv_getopt_devinfolib_apply_auto(set.auto_opts);
        orv_optset_destroy(&set);
        // The variable can go before init, because parsing and applying the options has already
        // picked up its value.
        unsetenv("ORV_DEVINFOLIB_BASEDIR");

        ASSERT_EQ(orv_devinfolib_init(), ORV_OK);
        char buf[256];
        EXPECT_EQ(orv_devinfolib_get_basepath(buf, sizeof(buf)), ORV_OK);
        EXPECT_EQ(std::string(buf), with_env ? dir.path() : std::string("/var/device.conf"));
        if (with_env) {
            // Storing an item shows that the directory is really used for files and not merely
            // reported.
            ASSERT_EQ(orv_devinfolib_set_slot_id(2), ORV_OK);
            struct stat sb;
            EXPECT_EQ(stat(dir.file("slotid").c_str(), &sb), 0);
        }
        orv_devinfolib_shutdown();
    }
    // The option is not tied to one start of the store, so it is dropped before other tests run.
    orv_devinfolib_apply_basedir_option(nullptr);
}

TEST_F(Devinfolib, FixedItemsHoldTheirMemoryBytes)
{
    ASSERT_EQ(orv_devinfolib_set_slot_id(7), ORV_OK);
    // The item is the integer's memory image, so 7 takes four bytes with the lowest first on a
    // little-endian host.
    EXPECT_EQ(read("slotid"), (bytes_t{7, 0, 0, 0}));
    orv_uint32_t slot = 0;
    EXPECT_EQ(orv_devinfolib_get_slot_id(&slot), ORV_OK);
    EXPECT_EQ(slot, 7u);
    // The temporary file must have been renamed over the item, not left beside it.
    EXPECT_FALSE(exists("slotid_new"));

    ASSERT_EQ(orv_devinfolib_set_brick_type(0x42), ORV_OK);
    EXPECT_EQ(read("bricktype"), (bytes_t{0x42}));

    orv_devinfolib_version_t ver;
    // Fills the whole item and leaves no terminator, so the getter has to give up the last
    // character to end the text.
    memset(ver, 'v', sizeof(ver));
    ASSERT_EQ(orv_devinfolib_set_sw_version(&ver), ORV_OK);
    orv_devinfolib_version_t back;
    ASSERT_EQ(orv_devinfolib_get_sw_version(&back), ORV_OK);
    EXPECT_EQ(back[31], '\0'); /* the text always ends within the item */
    EXPECT_EQ(std::string(back), std::string(31, 'v'));

    /* A file of another size reads as 36 and leaves zeros. */
    write("slotid", {1, 2, 3});
    // Preset to a value that is neither the old one nor zero, so the 0 below must have been
    // written by the failing getter.
    slot = 5;
    EXPECT_EQ(orv_devinfolib_get_slot_id(&slot), ORV_E_PARSE);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(orv_devinfolib_get_boot_epoch(nullptr), ORV_E_INVAL);
    orv_timespec_t ts;
    // For this item a missing file is an error, unlike the realm id and the properties, which then
    // read as zero.
    EXPECT_EQ(orv_devinfolib_get_boot_epoch(&ts), ORV_E_FILEIO_NO_FILE);

    orv_devinfolib_netif_info_t info = {};
    info.ifaddr.type = ORV_NET_ADDR_TYPE_IPV4;
    info.subnet_prefix = 24;
    ASSERT_EQ(orv_devinfolib_set_primary_netif_info(&info), ORV_OK);
    // The file is the record's memory image: 72 bytes with subnet_prefix at offset 64. Changing
    // the structure's layout would make existing files unreadable.
    EXPECT_EQ(read("netif").size(), 72u);
    EXPECT_EQ(read("netif")[64], 24);
}

TEST_F(Devinfolib, RealmIdIsUuidText)
{
    orv_uuid_t id = {{0x0123456789abcdefull, 0xfedcba9876543210ull}};
    ASSERT_EQ(orv_devinfolib_set_realm_id(&id), ORV_OK);
    bytes_t text = read("realm_id");
    // 36 characters of UUID text and a newline. The newline is required: without it the file has
    // 36 bytes, and the getter refuses it and clears the id.
    ASSERT_EQ(text.size(), 37u);
    EXPECT_EQ(text[36], '\n');
    orv_uuid_t back = {};
    ASSERT_EQ(orv_devinfolib_get_realm_id(&back), ORV_OK);
    EXPECT_EQ(memcmp(&back, &id, sizeof(id)), 0);

    text.pop_back();
    write("realm_id", text);
    EXPECT_EQ(orv_devinfolib_get_realm_id(&back), ORV_E_PARSE);
    EXPECT_EQ(back.b[0] | back.b[1], 0u);

    // A missing realm id is not an error. back is set to a real id first, to show that the getter
    // clears it.
    remove(dir.file("realm_id").c_str());
    back = id;
    EXPECT_EQ(orv_devinfolib_get_realm_id(&back), ORV_OK);
    EXPECT_EQ(back.b[0] | back.b[1], 0u);
}

TEST_F(Devinfolib, RealmManagerAddressesAreCountedAndSizeChecked)
{
    orv_net_addr_t addrs[2] = {};
    addrs[0].type = addrs[1].type = ORV_NET_ADDR_TYPE_IPV4;
    addrs[1].u.ipv4.port = 0x1234;
    EXPECT_EQ(orv_devinfolib_set_realm_mgr_addr(0, addrs), ORV_E_INVAL);
    ASSERT_EQ(orv_devinfolib_set_realm_mgr_addr(2, addrs), ORV_OK);
    bytes_t file = read("realmmgraddr");
    // A 4-byte count followed by 32 bytes for each address: 4 + 2 * 32 = 68.
    ASSERT_EQ(file.size(), 68u);
    EXPECT_EQ(bytes_t(file.begin(), file.begin() + 4), le32(2));

    orv_uint32_t n = 0;
    orv_net_addr_t *got = nullptr;
    ASSERT_EQ(orv_devinfolib_get_realm_mgr_addr(&n, &got), ORV_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(got[1].u.ipv4.port, 0x1234);
    // The getter allocates the array and the caller frees it, with the size worked out from the
    // returned count.
    orv_free(got, n * sizeof(orv_net_addr_t), ORV_MEM_POOL_ID__ORV_MAIN);

    // In the third row 32 * 0x08000001 is 0x100000020, which 32 bits cut to 32, and adding 4 gives
    // exactly the file's 36 bytes. The size check must therefore not be done in 32-bit arithmetic,
    // or it would accept a huge count.
    struct {
        orv_uint32_t count;
        size_t size;
    } bad[] = {
        {3, 68},          /* the count does not fit the size */
        {1, 68},
        {0x08000001, 36}, /* 4 + 32 * count wraps to 36 in 32 bits */
        {0, 2},           /* no room for the count */
    };
    for (const auto &c : bad) {
        bytes_t b = le32(c.count);
        // Pads with zeros up to the wanted size, or cuts the count itself down to two bytes in the
        // last row.
        b.resize(c.size, 0);
        write("realmmgraddr", b);
        // Any non-null pointer will do: it shows that a failing getter sets the result to null, so
        // a caller cannot free a stale one.
        got = (orv_net_addr_t *)&n;
        EXPECT_EQ(orv_devinfolib_get_realm_mgr_addr(&n, &got), ORV_E_PARSE) << c.count << "/" << c.size;
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(n, 0u);
    }
}

TEST_F(Devinfolib, StringItemsWithAndWithoutTerminator)
{
    // Stored without a terminator. The realm name getter adds one and counts it, giving 6 bytes,
    // while the brick name getter below returns the same five bytes as they are.
    write("realmname", {'r', 'e', 'a', 'l', 'm'});
    orv_string_t s = {};
    ASSERT_EQ(orv_devinfolib_get_realm_name(&s), ORV_OK);
    ASSERT_EQ(s.size, 6u);
    EXPECT_EQ(s.data[5], 0);
    EXPECT_EQ(memcmp(s.data, "realm", 5), 0);
    orv_free(s.data, s.size, ORV_MEM_POOL_ID__ORV_MAIN);

    write("brickname", {'r', 'e', 'a', 'l', 'm'});
    ASSERT_EQ(orv_devinfolib_get_brick_name(&s), ORV_OK);
    EXPECT_EQ(s.size, 5u);
    orv_free(s.data, s.size, ORV_MEM_POOL_ID__ORV_MAIN);

    char id[] = "sm-7";
    // The given size leaves out the terminator, so the file holds just the four characters.
    ASSERT_EQ(orv_devinfolib_set_storage_mgr_id({4, (orv_uint8_t *)id}), ORV_OK);
    EXPECT_EQ(read("smmgrid"), (bytes_t{'s', 'm', '-', '7'}));

    // An empty file counts as no name at all, not as an empty string.
    write("realmname", {});
    EXPECT_EQ(orv_devinfolib_get_realm_name(&s), ORV_E_NOT_FOUND);
    EXPECT_EQ(orv_devinfolib_get_brick_name(nullptr), ORV_E_INVAL);
}

TEST_F(Devinfolib, PropertyBitsAreMasked)
{
    orv_brick_property_t p = 1;
    EXPECT_EQ(orv_devinfolib_get_properties(&p), ORV_OK); /* missing: 0, logged */
    EXPECT_EQ(p, 0u);
    write("property", {0xF0, 0, 0, 0, 0, 0, 0, 0});
    // The first argument is the mask and the second the new bits: (0xF0 & ~0x30) | 0x10 = 0xD0.
    // Bits outside the mask keep their value.
    ASSERT_EQ(orv_devinfolib_set_property_bits(0x30, 0x10), ORV_OK);
    EXPECT_EQ(read("property"), (bytes_t{0xD0, 0, 0, 0, 0, 0, 0, 0}));
    orv_uint8_t boot = 0;
    // The boot state is read from the same item and equals its lowest byte here.
    ASSERT_EQ(orv_devinfolib_get_boot_state(&boot), ORV_OK);
    EXPECT_EQ(boot, 0xD0);
    ASSERT_EQ(orv_devinfolib_reset_properties(), ORV_OK);
    ASSERT_EQ(orv_devinfolib_get_properties(&p), ORV_OK);
    EXPECT_EQ(p, 0u);
}

TEST_F(Devinfolib, ReplacementSurvivesACrashBeforeTheRename)
{
    ASSERT_EQ(orv_devinfolib_set_slot_id(1), ORV_OK);
    /* A writer that died after writing its temporary file and before the
     * rename leaves the old value in place. */
    write("slotid_new", {2, 0, 0, 0});
    // Getters must look only at the final name; picking up the leftover file would give 2.
    orv_uint32_t slot = 0;
    ASSERT_EQ(orv_devinfolib_get_slot_id(&slot), ORV_OK);
    EXPECT_EQ(slot, 1u);
    /* The next replacement reuses the stale file and completes. */
    ASSERT_EQ(orv_devinfolib_set_slot_id(3), ORV_OK);
    ASSERT_EQ(orv_devinfolib_get_slot_id(&slot), ORV_OK);
    EXPECT_EQ(slot, 3u);
    EXPECT_FALSE(exists("slotid_new"));

    /* A store whose directory is gone refuses without touching anything. */
    ASSERT_EQ(orv_devinfolib_set_basepath(dir.file("missing").c_str()), ORV_OK);
    EXPECT_EQ(orv_devinfolib_set_slot_id(4), ORV_E_FILEIO_NO_FILE);
    // The directory can be switched while the store runs. Going back shows that the failed write
    // left the old value alone.
    ASSERT_EQ(orv_devinfolib_set_basepath(dir.path().c_str()), ORV_OK);
    ASSERT_EQ(orv_devinfolib_get_slot_id(&slot), ORV_OK);
    EXPECT_EQ(slot, 3u);
}

TEST_F(Devinfolib, StorageKeysAreReadableByTheirOwnerOnly)
{
    orv_devinfolib_key_t key;
    for (size_t i = 0; i < sizeof(key); i++)
        key[i] = (orv_uint8_t)i;
    /* A temporary file left readable by others is not reused as it is. */
    write("devicekey_new", bytes_t(3, 0));
    // Sets the bits explicitly, so the planted file is readable by others whatever the umask is.
    chmod(dir.file("devicekey_new").c_str(), 0644);
    ASSERT_EQ(orv_devinfolib_set_working_key(&key), ORV_OK);
    ASSERT_EQ(orv_devinfolib_set_device_key(&key), ORV_OK);
    // The working key is written with no leftover file in the way and the device key over the
    // planted one, so both paths must end with owner-only bits.
    EXPECT_EQ(mode("workingkey"), 0600u);
    EXPECT_EQ(mode("devicekey"), 0600u);
    orv_devinfolib_key_t back;
    ASSERT_EQ(orv_devinfolib_get_device_key(&back), ORV_OK);
    EXPECT_EQ(memcmp(back, key, sizeof(key)), 0);
    /* Other items keep the usual bits. */
    ASSERT_EQ(orv_devinfolib_set_slot_id(1), ORV_OK);
    EXPECT_EQ(mode("slotid") & 0077, 0644u & 0077 & ~(unsigned)umask(umask(0)));
}

// Builds a link-level record. The name field holds up to four characters and gets no terminator
// when all four are used; the remaining bytes stay zero.
orv_devinfolib_brick_netif_lladdr_t lladdr(orv_uint32_t version, const char *name, orv_uint8_t last)
{
    orv_devinfolib_brick_netif_lladdr_t l = {};
    l.version = version;
    memcpy(l.u.v1.if_name, name, strnlen(name, 4));
    l.u.v1.perm_lladdr[5] = last;
    return l;
}

TEST_F(Devinfolib, VersionedLinkLevelRecords)
{
    orv_devinfolib_brick_netif_lladdr_t l = lladdr(1, "eth0", 0x77);
    ASSERT_EQ(orv_devinfolib_set_brick_netif_lladdr(&l), ORV_OK);
    bytes_t file = read("bricklladdr.eth0");
    ASSERT_EQ(file.size(), 16u);
    EXPECT_EQ(bytes_t(file.begin(), file.begin() + 8), (bytes_t{1, 0, 0, 0, 'e', 't', 'h', '0'}));
    // The address starts after the 4-byte version and the 4-byte name, so its last byte, index 5,
    // is at 8 + 5 = 13.
    EXPECT_EQ(file[13], 0x77);

    orv_devinfolib_brick_netif_lladdr_t back;
    // The name is cut to four characters, so "eth0.100" finds the record of "eth0".
    ASSERT_EQ(orv_devinfolib_get_brick_netif_lladdr("eth0.100", &back), ORV_OK); /* first 4 characters */
    EXPECT_EQ(back.u.v1.perm_lladdr[5], 0x77);

    orv_devinfolib_brick_netif_lladdr_t v2 = lladdr(2, "eth1", 1);
    // An unknown version is refused before any file is created. The same version found in a file
    // is reported as a parse error instead.
    EXPECT_EQ(orv_devinfolib_set_brick_netif_lladdr(&v2), ORV_E_NOT_SUPPORTED);
    EXPECT_FALSE(exists("bricklladdr.eth1"));
    write("bricklladdr.eth1", bytes_t{2, 0, 0, 0, 'e', 't', 'h', '1', 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(orv_devinfolib_get_brick_netif_lladdr("eth1", &back), ORV_E_PARSE);
    // The name inside the record must match the one asked for, not just the file name.
    write("bricklladdr.eth2", bytes_t{1, 0, 0, 0, 'e', 't', 'h', '0', 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(orv_devinfolib_get_brick_netif_lladdr("eth2", &back), ORV_E_PARSE); /* another interface's */
    // One byte more than the 16-byte record, so the size check refuses it.
    write("bricklladdr.eth3", bytes_t(17, 0));
    EXPECT_EQ(orv_devinfolib_get_brick_netif_lladdr("eth3", &back), ORV_E_PARSE);

    /* A name part that would leave the directory is refused. */
    orv_devinfolib_brick_netif_lladdr_t up = lladdr(1, "a/..", 1);
    EXPECT_EQ(orv_devinfolib_set_brick_netif_lladdr(&up), ORV_E_INVAL);
    EXPECT_EQ(orv_devinfolib_get_brick_netif_lladdr("../x", &back), ORV_E_INVAL);
}

// Copies exactly four bytes, so name must have at least four characters. When the result is used
// for a lookup, only if_name matters and the rest is filled in.
orv_devinfolib_brick_netif_info_t iface(const char *name, orv_uint8_t prefix)
{
    orv_devinfolib_brick_netif_info_t r = {};
    memcpy(r.if_name, name, 4);
    r.ifaddr.type = ORV_NET_ADDR_TYPE_IPV4;
    r.subnet_prefix = prefix;
    return r;
}

TEST_F(Devinfolib, InterfaceTableReplacesAndAppends)
{
    orv_devinfolib_brick_netif_info_t q = iface("eth0", 0);
    // With no table file yet the answer is the same as for an unknown interface, not a file error.
    EXPECT_EQ(orv_devinfolib_get_brick_netif_info(&q), ORV_E_NOT_FOUND);
    auto a = iface("eth0", 16), b = iface("eth1", 24), a2 = iface("eth0", 8);
    ASSERT_EQ(orv_devinfolib_add_brick_netif_info(&a), ORV_OK);
    ASSERT_EQ(orv_devinfolib_add_brick_netif_info(&b), ORV_OK);
    ASSERT_EQ(orv_devinfolib_add_brick_netif_info(&a2), ORV_OK);
    bytes_t file = read("bricknetinfo");
    // Three additions leave two records of 80 bytes, because the second eth0 replaces the first.
    // subnet_prefix is at offset 72 of each record.
    ASSERT_EQ(file.size(), 160u);
    EXPECT_EQ(file[72], 8);       /* eth0 replaced in place */
    EXPECT_EQ(file[80 + 72], 24); /* eth1 after it */

    q = iface("eth1", 0);
    ASSERT_EQ(orv_devinfolib_get_brick_netif_info(&q), ORV_OK);
    EXPECT_EQ(q.subnet_prefix, 24);
    q = iface("eth9", 0);
    EXPECT_EQ(orv_devinfolib_get_brick_netif_info(&q), ORV_E_NOT_FOUND);
    // A null record gets ORV_E_NOT_INITTED from this getter, although the store is running.
    EXPECT_EQ(orv_devinfolib_get_brick_netif_info(nullptr), ORV_E_NOT_INITTED);

    /* A record torn by a crash is overwritten, keeping the table aligned. */
    file.resize(200);
    write("bricknetinfo", file);
    auto c = iface("eth2", 30);
    ASSERT_EQ(orv_devinfolib_add_brick_netif_info(&c), ORV_OK);
    q = iface("eth2", 0);
    ASSERT_EQ(orv_devinfolib_get_brick_netif_info(&q), ORV_OK);
    EXPECT_EQ(q.subnet_prefix, 30);
}

} // namespace
