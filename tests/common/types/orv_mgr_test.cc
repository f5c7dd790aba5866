/*
 * Manager ids and kinds as text, and the manager records on the wire and
 * in memory: hand-written bytes, limits, allocation from templates and
 * the one-block layout of duplicated states.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <string>

#include "common/orv_log.h"
#include "common/orv_mgr_types.h"
#include "common/orv_types_printers.h"
#include "tests/common/types/orv_types_golden.h"
#include "tests/support/orv_test_env.h"

namespace orv_mgr_test {

using orv_test::alloc_counter;
using orv_test::bytes_t;
using orv_test::hex;
using orv_test::wire;

// The leading byte carries the kind: 0x01 prints as RM and 0x04 as FM. The low digits number the
// manager within its kind.
constexpr orv_mgr_id_t RM5 = 0x0100000000000005ull;
constexpr orv_mgr_id_t FM3 = 0x0400000000000003ull;

std::string mgr_text(orv_mgr_id_t id, int size, orv_status_t *st)
{
    char buf[128];
    // Without this filling, a missing terminator could go unnoticed in a buffer that happened to
    // hold zeros; now it shows up as trailing x characters.
    memset(buf, 'x', sizeof(buf));
    *st = orv_mgr_id_to_string(id, buf, size);
    // For a size of zero or less nothing can have been written, so the buffer holds no terminator
    // and must not be read as a string.
    return size > 0 ? std::string(buf) : std::string();
}

TEST(MgrIdText, PrintsDigitsAndKindWhenItFits)
{
    // "0x" and 16 digits make 18 characters, so 19 bytes are the least that succeed. "(RM)" adds
    // 4, which needs 23 bytes, and "(ID_NULL)" adds 9, which needs 28. Sizes between the two
    // limits drop the whole kind and still return ORV_OK.
    struct {
        orv_mgr_id_t id;
        int size;
        orv_status_t status;
        const char *text;
    } cases[] = {
        {RM5, 64, ORV_OK, "0x0100000000000005(RM)"},
        {FM3, 64, ORV_OK, "0x0400000000000003(FM)"},
        {0x1800000000000001ull, 64, ORV_OK, "0x1800000000000001(unknown manager type)"},
        {0x0e000000000000ffull, 64, ORV_OK, "0x0e000000000000ff(orvDHCP)"},
        {0, 64, ORV_OK, "0x0000000000000000(ID_NULL)"},
        {RM5, 18, ORV_E_BUF_TOO_SMALL, "0x010000000000000"}, /* cut digits */
        {RM5, 19, ORV_OK, "0x0100000000000005"},             /* digits, no room for the kind */
        {RM5, 22, ORV_OK, "0x0100000000000005"},
        {RM5, 23, ORV_OK, "0x0100000000000005(RM)"},
        {0, 10, ORV_E_BUF_TOO_SMALL, "0x0000000"}, /* a cut null id is not a success */
        {0, 19, ORV_OK, "0x0000000000000000"},     /* the null id's kind behaves like any other */
        {0, 27, ORV_OK, "0x0000000000000000"},
        {0, 28, ORV_OK, "0x0000000000000000(ID_NULL)"},
        {RM5, 0, ORV_E_BUF_TOO_SMALL, ""},
        {RM5, -1, ORV_E_BUF_TOO_SMALL, ""},
    };
    for (const auto &c : cases) {
        orv_status_t st;
        // The text is compared for refused sizes as well: a cut result has to be a terminated
        // prefix of the digits.
        EXPECT_EQ(mgr_text(c.id, c.size, &st), c.text) << c.size;
        EXPECT_EQ(st, c.status) << c.text;
    }
}

TEST(MgrIdText, ParsesWhatItPrints)
{
    // A max_chars of -1 means no limit, while -2 is an error of its own kind. The consumed count
    // includes a kind in brackets: 18 + 4 = 22 for "(RM)". An opened bracket must be closed within
    // max_chars, so "0x10(RM)" cut at 6 is refused although its digits are good.
    struct {
        const char *text;
        int max_chars;
        orv_status_t status;
        orv_mgr_id_t id;
        orv_uint32_t consumed;
    } cases[] = {
        {"0x0100000000000005(RM)", -1, ORV_OK, RM5, 22},
        {"0x0100000000000005(ABCDEFGH)", -1, ORV_OK, RM5, 28}, /* the kind is not checked */
        {"0x10 and more", -1, ORV_OK, 0x10, 4},
        {"0xABcd", -1, ORV_OK, 0xabcd, 6},
        {"0x10(RM)", 4, ORV_OK, 0x10, 4}, /* max_chars ends the digits */
        {"0xffffffffffffffff", -1, ORV_OK, ~0ull, 18},
        {"0x0", -1, ORV_E_BAD_MGR_ID, 0, 0},
        {"0x", -1, ORV_E_BAD_MGR_ID, 0, 0},
        {"0x(RM)", -1, ORV_E_BAD_MGR_ID, 0, 0},
        {"0x10000000000000000", -1, ORV_E_BAD_MGR_ID, 0, 0}, /* 17 digits */
        {"0x10(RM", -1, ORV_E_BAD_MGR_ID, 0, 0},
        {"0x10((RM)", -1, ORV_E_BAD_MGR_ID, 0, 0},
        {"0x10(RM)", 6, ORV_E_BAD_MGR_ID, 0, 0},
        {"0X10", -1, ORV_E_BAD_MGR_ID, 0, 0},
        {"0x10", 1, ORV_E_BAD_MGR_ID, 0, 0},
        {"0x10", 2, ORV_E_BAD_MGR_ID, 0, 0},
        {"0x10", -2, ORV_E_PARSE, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " max " + std::to_string(c.max_chars));
        // Starts at 99 so the check can tell that a failed parse writes 0 to the id and does not
        // leave it alone.
        orv_mgr_id_t id = 99;
        orv_uint32_t consumed = 99;
        EXPECT_EQ(orv_mgr_id_string_parse(c.text, c.max_chars, &id, &consumed), c.status);
        EXPECT_EQ(id, c.id);
        // The consumed count is checked on success only; the zeros in the table's refused rows are
        // not compared.
        if (c.status == ORV_OK) {
            EXPECT_EQ(consumed, c.consumed);
        }
    }
    // The null id is left out because its text is refused by the parser. The last id has a leading
    // byte of 0 without being null, and the one before it has the highest kind used here, 31.
    for (orv_mgr_id_t id : std::initializer_list<orv_mgr_id_t>{RM5, FM3, 0x1f00000000000001ull, 0x00ffffffffffffffull}) {
        char buf[ORV_MGR_ID_STRING_MAX];
        ASSERT_EQ(orv_mgr_id_to_string(id, buf, sizeof(buf)), ORV_OK);
        orv_mgr_id_t back = 0;
        orv_uint32_t consumed = 0;
        ASSERT_EQ(orv_mgr_id_string_parse(buf, -1, &back, &consumed), ORV_OK) << buf;
        EXPECT_EQ(back, id);
        // The parser must take the kind as well as the digits, up to the terminator.
        EXPECT_EQ(consumed, strlen(buf));
    }
}

TEST(MgrIdText, KindsStatesAndControllers)
{
    // Several names may lead to one kind, as "GATEWAY" and "gtwy" do for 8, and the letter case
    // may differ from the printed form: "ORVDHCP" parses to 14, which prints as "orvDHCP".
    struct {
        const char *name;
        orv_status_t status;
        orv_mgr_type_t type;
    } parses[] = {
        {"GATEWAY", ORV_OK, 8},     {"gtwy", ORV_OK, 8},      {"ORVDHCP", ORV_OK, 14}, {"dhcp", ORV_OK, 14},
        {"mc", ORV_OK, 11},         {"maclient", ORV_OK, 24}, {"none", ORV_OK, 0},     {"NFSv4", ORV_OK, 31},
        {"MAP_HINT_18", ORV_E_BAD_MGR_TYPE, 0}, {"fsrc", ORV_E_BAD_MGR_TYPE, 0}, {"rmx", ORV_E_BAD_MGR_TYPE, 0},
        {"", ORV_E_BAD_MGR_TYPE, 0},
    };
    for (const auto &p : parses) {
        // A refused name sets the kind to 0, which is also what "none" gives, so callers have to
        // look at the status to tell them apart.
        orv_mgr_type_t t = 99;
        EXPECT_EQ(orv_mgr_type_string_parse(p.name, &t), p.status) << p.name;
        EXPECT_EQ(t, p.type) << p.name;
    }
    // Printing is not the reverse of parsing. Kind 9 prints as "MAP_HINT_18", which the parser
    // refuses, and "maclient" parses to 24, which prints as unknown.
    struct {
        orv_mgr_type_t type;
        const char *name;
    } names[] = {{1, "RM"}, {9, "MAP_HINT_18"}, {22, "orvDNS"}, {31, "NFSv4"}, {0, "unknown manager type"},
                 {24, "unknown manager type"}, {29, "unknown manager type"}, {255, "unknown manager type"}};
    for (const auto &n : names) {
        const char *name = nullptr;
        orv_mgr_type_to_string(n.type, &name);
        EXPECT_STREQ(name, n.name);
    }
    EXPECT_STREQ(orv_mgr_unit_state_to_string(5), "CREATE_FAIL");
    // States and controller types out of range get a fixed text and no error, and the two texts
    // differ.
    EXPECT_STREQ(orv_mgr_unit_state_to_string(8), "?");
    EXPECT_STREQ(orv_mgr_controller_type_to_string(9), "mcproxy_osd");
    EXPECT_STREQ(orv_mgr_controller_type_to_string(13), "(invalid)");
    orv_mgr_controller_type_t ct = 99;
    EXPECT_EQ(orv_mgr_controller_type_string_to_type("TEST_BOGUS", &ct), ORV_OK);
    EXPECT_EQ(ct, 12);
    EXPECT_EQ(orv_mgr_controller_type_string_to_type("bogus", &ct), ORV_E_NOT_FOUND);
    // The failed lookup overwrites the 12 from the call before with 0.
    EXPECT_EQ(ct, 0);
    // The result pointer may be null when only the existence of the name matters.
    EXPECT_EQ(orv_mgr_controller_type_string_to_type("rm", nullptr), ORV_OK);
}

TEST(MgrIdText, IdListsAndTheFormatter)
{
    orv_mgr_id_t ids[] = {RM5, FM3};
    char buf[64];
    // Two entries of 22 characters, the separator and the terminator take 46 of the 64 bytes.
    ASSERT_EQ(orv_mgr_id_arr_to_string(ids, 2, ',', buf, sizeof(buf)), ORV_OK);
    EXPECT_STREQ(buf, "0x0100000000000005(RM),0x0400000000000003(FM)");
    // An empty list succeeds and still writes a terminator, which replaces the text of the
    // previous call.
    ASSERT_EQ(orv_mgr_id_arr_to_string(ids, 0, ',', buf, sizeof(buf)), ORV_OK);
    EXPECT_STREQ(buf, "");
    /* room for the first id and the separator, not for the second id */
    EXPECT_EQ(orv_mgr_id_arr_to_string(ids, 2, ' ', buf, 30), ORV_E_BUF_TOO_SMALL);
    EXPECT_STREQ(buf, "0x0100000000000005(RM)");
    // 23 bytes hold the first id and its terminator exactly, so here even the separator has no
    // room.
    EXPECT_EQ(orv_mgr_id_arr_to_string(ids, 2, ' ', buf, 23), ORV_E_BUF_TOO_SMALL);
    EXPECT_STREQ(buf, "0x0100000000000005(RM)");

    // The ~M conversion is known to the formatter only after this registration. It takes the
    // address of an id, not its value.
    orv_types_register_printers();
    orv_mgr_id_t rm = RM5, none = 0;
    ASSERT_EQ(orv_sprintf(buf, sizeof(buf), "[~M] [~M]", &rm, &none), ORV_OK);
    EXPECT_STREQ(buf, "[0x0100000000000005(RM)] [0x0000000000000000(ID_NULL)]");
}

orv_net_addr_t ipv4(const char *bytes4, orv_uint16_t port_net_order)
{
    orv_net_addr_t a = {};
    a.type = 1;
    // Copies exactly four bytes as they stand, so the address may contain zeros and the literal's
    // terminator is left behind.
    memcpy(&a.u.ipv4.addr, bytes4, 4);
    // The port is stored as given, so the caller passes it already swapped: 0x170c lies in
    // little-endian memory as 0c 17, which is port 3095.
    a.u.ipv4.port = port_net_order;
    return a;
}

// Type, address and port take 10 bytes, and two zeros fill the entry up to 12.
const bytes_t ipv4_wire = hex("01000000 0a010203 0c17 0000"); /* 10.1.2.3, port 3095 */

// The returned state borrows both address arrays, which must outlive it. Its numbers differ from
// field to field, so a swap in the codec is visible.
orv_mgr_state_t state_with(orv_net_addr_a net, orv_net_addr_a backup)
{
    orv_mgr_state_t s = {};
    s.mgr_id = RM5;
    s.net_addrs = net;
    s.backup_mgr_id = FM3;
    s.backup_addrs = backup;
    s.unit_state = ORV_MGR_UNIT_STATE_RUN;
    s.start_time = {0x11, 0x22};
    s.mc_id = 0x0b00000000000001ull;
    s.mc_start_time = {0x33, 0x44};
    s.generation = 0x0102030405060708ull;
    s.internal_flags = 0x55;
    s.rm_log_state = 0x66;
    s.local_log_state = 0x77;
    s.datastate = 0x88;
    return s;
}

bytes_t state_tail()
{
    // These bytes repeat the values set in state_with from unit_state on, so change both together.
    // The four zeros after the start time align the 64-bit id that follows. The tail is 56 bytes,
    // and a state without addresses is 8 + 4 + 8 + 4 + 56 = 80.
    return wire().u32(2).u32(0x11).u32(0x22).zero(4).u64(0x0b00000000000001ull).u32(0x33).u32(0x44)
        .u64(0x0102030405060708ull).u32(0x55).u32(0x66).u32(0x77).u32(0x88);
}

TEST(MgrTypesWire, GoldenForms)
{
    orv_net_addr_t one[] = {ipv4("\x0a\x01\x02\x03", 0x170c)};
    orv_mgr_state_t state = state_with({1, one}, {0, nullptr});
    orv_test::check_golden("state with one IPv4 address: 92 bytes", &orv_mgr_state_t_codec_desc, &state,
                           wire().u64(RM5).u32(1).raw(ipv4_wire).u64(FM3).u32(0).raw(state_tail()),
                           sizeof(orv_net_addr_t));
    orv_mgr_state_t bare = state_with({0, nullptr}, {0, nullptr});
    orv_test::check_golden("state without addresses: 80 bytes", &orv_mgr_state_t_codec_desc, &bare,
                           wire().u64(RM5).u32(0).u64(FM3).u32(0).raw(state_tail()), 0);

    // The kind is followed by zeros up to offset 8, where the 64-bit id begins.
    orv_mgr_controller_type_and_id_t ctl = {ORV_MGR_CONTROLLER_TYPE_MCONSOLE, RM5};
    orv_test::check_golden("controller kind and id", &orv_mgr_controller_type_and_id_t_codec_desc, &ctl,
                           hex("0200 000000000000 0500000000000001"), 0);

    orv_mgr_id_and_addr_t ia = {FM3, {1, one}};
    orv_test::check_golden("id and addresses", &orv_mgr_id_and_addr_t_codec_desc, &ia,
                           wire().u64(FM3).u32(1).raw(ipv4_wire), sizeof(orv_net_addr_t));

    /* The old address form: weight and type big-endian, 76 bytes. */
    orv_net_addr_v1_t old[1] = {};
    old[0].weight = 7;
    old[0].addr.type = 1;
    memcpy(&old[0].addr.real_addr.ipv4.ipaddr, "\x0a\x01\x02\x03", 4);
    old[0].addr.real_addr.ipv4.ipport = 0x170c;
    orv_mgr_id_and_addr_v1_t ia1 = {FM3, {1, old}};
    // Only the address entry is big-endian; the id and the count in front of it stay
    // little-endian. The entry uses 14 bytes and the 62 zeros fill it to its fixed 76, however
    // short the address is.
    orv_test::check_golden("id and old-form addresses", &orv_mgr_id_and_addr_v1_t_codec_desc, &ia1,
                           wire().u64(FM3).u32(1).raw(hex("00000007 00000001 0a010203 0c17")).zero(62),
                           sizeof(orv_net_addr_v1_t));

    orv_byte_t bytes5[] = {1, 2, 3, 4, 5};
    // The padding exists only on the wire: 4 + 5 + 3 bytes there, but 5 bytes in memory.
    orv_mc_dataset_data_a ds = {5, bytes5};
    orv_test::check_golden("dataset of 5 bytes: 12", &orv_mc_dataset_data_a_codec_desc, &ds,
                           hex("05000000 0102030405 000000"), 5);
    orv_mgr_id_t ids[] = {RM5, FM3};
    orv_mgr_id_arr_a id_arr = {2, ids};
    orv_test::check_golden("two ids", &orv_mgr_id_arr_a_codec_desc, &id_arr,
                           wire().u32(2).u64(RM5).u64(FM3), 16);
}

TEST(MgrTypesWire, CountsOnePastEachMaximum)
{
    struct {
        const orv_codec_desc_t *desc;
        orv_rpc_arrdim_t max;
        size_t elem_size; /* of the zeroed elements handed to the sizing */
    } cases[] = {
        {&orv_mgr_id_arr_a_codec_desc, 2048, sizeof(orv_mgr_id_t)},
        {&orv_mgr_controller_type_and_id_arr_a_codec_desc, 2048, sizeof(orv_mgr_controller_type_and_id_t)},
        {&orv_mgr_state_arr_a_codec_desc, 2048, sizeof(orv_mgr_state_t)},
        {&orv_mgr_id_and_addr_arr_a_codec_desc, 500, sizeof(orv_mgr_id_and_addr_t)},
        {&orv_mgr_id_and_addr_arr_v1_a_codec_desc, 500, sizeof(orv_mgr_id_and_addr_v1_t)},
        {&orv_mc_dataset_data_a_codec_desc, 1000000, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc->name);
        // One element more than the maximum is provided, all zero, so both sizing calls have real
        // memory behind their count. A zeroed state or id entry has no addresses of its own.
        std::vector<orv_uint8_t> elems((size_t)(c.max + 1) * c.elem_size, 0);
        // Stands in for each typed array, which starts with the same count and pointer, so one
        // loop can serve every descriptor.
        struct {
            orv_rpc_arrdim_t size;
            void *data;
        } arr = {c.max, elems.data()};
        size_t size = 0;
        // The maximum itself is accepted; only the next count is refused.
        EXPECT_EQ(c.desc->get_size(&arr, &size), ORV_OK);
        arr.size = c.max + 1;
        std::string log = orv_test_logged([&] { EXPECT_EQ(c.desc->get_size(&arr, &size), ORV_E_CODEC_ARRAY_MAX); });
        EXPECT_NE(log.find(std::string("orv_rpc: ") + c.desc->name + "_get_size: size " +
                           std::to_string(c.max + 1) + " > max " + std::to_string(c.max)),
                  std::string::npos)
            << log;
        // The 64 bytes are far too few for the count, so this error shows that the limit is
        // checked before the length of the input.
        bytes_t in = wire().u32(c.max + 1).zero(64);
        orv_test::scratch out(c.desc->mem_size);
        void *block = nullptr;
        size_t block_size = 0;
        orv_test_logged([&] {
            EXPECT_EQ(orv_codec_decode(c.desc, in.data(), in.data() + in.size(), out.get(), &block, &block_size,
                                       nullptr),
                      ORV_E_CODEC_ARRAY_MAX);
        });
    }
}

TEST(MgrTypesWire, ControllerListsCompareByElement)
{
    // The lists differ only in the second id, and RM5 is the smaller number, hence -1 and a path
    // to that element's field.
    orv_mgr_controller_type_and_id_t a[] = {{1, RM5}, {2, RM5}}, b[] = {{1, RM5}, {2, FM3}};
    orv_mgr_controller_type_and_id_arr_a x = {2, a}, y = {2, b}, shorter = {1, a};
    int cmp = 0;
    char diff[64];
    orv_mgr_controller_type_and_id_arr_a_cmp_full(&x, &y, &cmp, diff, sizeof(diff));
    EXPECT_EQ(cmp, -1);
    EXPECT_STREQ(diff, "data[1].mgr_id");
    // The common element is equal, so the length decides and the shorter list sorts first.
    orv_mgr_controller_type_and_id_arr_a_cmp_full(&shorter, &x, &cmp, diff, sizeof(diff));
    EXPECT_EQ(cmp, -1);
    EXPECT_STREQ(diff, "size");
}

TEST(MgrTypesMemory, AllocateFromTemplatesAndDuplicateInOneBlock)
{
    alloc_counter count;
    orv_net_addr_t tmpl[3] = {};
    tmpl[0].type = 1;
    tmpl[1].type = 2;
    tmpl[2].type = 0;
    orv_mgr_state_t *s = nullptr;
    // The backup templates start at the second entry, so they have types 2 and 0. The caller keeps
    // the templates.
    ASSERT_EQ(orv_mgr_state_t_alloc(1, tmpl, 2, tmpl + 1, &s), ORV_OK);
    ASSERT_EQ(s->net_addrs.size, 1u);
    ASSERT_EQ(s->backup_addrs.size, 2u);
    EXPECT_EQ(s->net_addrs.data[0].type, 1u);
    EXPECT_EQ(s->backup_addrs.data[0].type, 2u);
    EXPECT_EQ(s->backup_addrs.data + 0, s->net_addrs.data + 1) << "backup addresses follow in the same block";
    // Fields that no template describes come back as zero.
    EXPECT_EQ(s->mgr_id, 0u);
    size_t wire_size = 0;
    EXPECT_EQ(orv_mgr_state_t_get_size(s, &wire_size), ORV_OK);
    // 72 bytes of fixed fields, then a count of 4 with one address of type 1 (12), and a count of
    // 4 with addresses of type 2 (28) and type 0 (12), 132 in all.
    EXPECT_EQ(wire_size, 72u + 4 + 12 + 4 + 28 + 12);
    // Frees what the state points at and leaves the struct, which has to be released separately
    // and afterwards.
    orv_mgr_state_t_free(s);
    orv_free(s, sizeof(*s), ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);

    /* two states with 1 + 2 and 0 + 1 addresses: the state records, then
     * the four addresses, the first state's right after the records */
    orv_net_addr_t addrs[4] = {ipv4("\x01\x01\x01\x01", 1), ipv4("\x02\x02\x02\x02", 2),
                               ipv4("\x03\x03\x03\x03", 3), ipv4("\x04\x04\x04\x04", 4)};
    orv_mgr_state_t states[2] = {state_with({1, addrs}, {2, addrs + 1}), state_with({0, nullptr}, {1, addrs + 3})};
    orv_mgr_state_arr_a arr = {2, states};
    // Restarts the counts, so the next check sees only the allocations of the duplicate.
    count.reset();
    orv_mgr_state_arr_a *copy = nullptr;
    size_t block = 0;
    ASSERT_EQ(orv_mgr_state_arr_a_dup(&arr, &copy, &block), ORV_OK);
    // One allocation is for the array struct and one for the block with everything behind it. The
    // reported size covers the block alone.
    EXPECT_EQ(alloc_counter::mallocs, 2);
    EXPECT_EQ(block, 2 * sizeof(orv_mgr_state_t) + 4 * sizeof(orv_net_addr_t));
    orv_uint8_t *base = (orv_uint8_t *)copy->data;
    EXPECT_EQ((orv_uint8_t *)copy->data[0].net_addrs.data, base + 2 * sizeof(orv_mgr_state_t));
    EXPECT_EQ(copy->data[0].backup_addrs.data, copy->data[0].net_addrs.data + 1);
    // Three addresses of the first state come before it, and the second state's empty list takes
    // no room, so this one has index 3.
    EXPECT_EQ(copy->data[1].backup_addrs.data, copy->data[0].net_addrs.data + 3);
    EXPECT_EQ(copy->data[1].backup_addrs.data[0].u.ipv4.port, 4);

    /* the same shape from templates */
    orv_mgr_state_arr_a *made = nullptr;
    ASSERT_EQ(orv_mgr_state_arr_a_alloc(2, states, &made), ORV_OK);
    size_t made_core = 0;
    ASSERT_EQ(orv_mgr_state_arr_a_get_size_core(made, &made_core), ORV_OK);
    // Both ways of building the array must agree on the size, as freeing and copying rely on one
    // layout.
    EXPECT_EQ(made_core, block);
    EXPECT_EQ(made->data[1].backup_addrs.data[0].type, 1u);
    EXPECT_EQ(made->data[1].backup_addrs.data[0].u.ipv4.port, 0) << "only the discriminant is taken";
    // The two arrays share nothing with each other or with the local states, so each is freed on
    // its own.
    for (orv_mgr_state_arr_a *a : {copy, made}) {
        orv_mgr_state_arr_a_free(a);
        orv_free(a, sizeof(*a), ORV_MEM_POOL_ID__ORV_MAIN);
    }

    orv_mgr_id_and_addr_arr_a *ia = nullptr;
    orv_mgr_id_and_addr_t ia_tmpl[2] = {{0, {2, addrs}}, {0, {0, nullptr}}};
    ASSERT_EQ(orv_mgr_id_and_addr_arr_a_alloc(2, ia_tmpl, &ia), ORV_OK);
    EXPECT_EQ(ia->data[0].addrs.size, 2u);
    orv_mgr_id_and_addr_arr_a_free(ia);
    orv_free(ia, sizeof(*ia), ORV_MEM_POOL_ID__ORV_MAIN);
    orv_mgr_id_and_addr_v1_t *v1 = nullptr;
    // The old address form needs only a count, with no templates to choose a type from.
    ASSERT_EQ(orv_mgr_id_and_addr_v1_t_alloc(3, &v1), ORV_OK);
    EXPECT_EQ(v1->addrs.size, 3u);
    orv_mgr_id_and_addr_v1_t_free(v1);
    orv_free(v1, sizeof(*v1), ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);
}

TEST(MgrTypesMemory, RefusalsAndFailedAllocationsLeaveNothing)
{
    alloc_counter count;
    orv_net_addr_t t[1] = {};
    t[0].type = 1;
    // A null result pointer is refused with good templates and, in the next call, with missing
    // ones.
    EXPECT_EQ(orv_mgr_state_t_alloc(1, t, 0, nullptr, nullptr), ORV_E_INVAL);
    EXPECT_EQ(orv_mgr_state_t_alloc(1, nullptr, 0, nullptr, nullptr), ORV_E_INVAL);
    orv_mgr_id_and_addr_t *ia = nullptr;
    std::vector<orv_net_addr_t> t101(101);
    // The address list has a limit of its own, which 101 exceeds; the result is a status and not a
    // panic.
    orv_test_logged([&] { EXPECT_EQ(orv_mgr_id_and_addr_t_alloc(101, t101.data(), &ia), ORV_E_CODEC_ARRAY_MAX); });
    std::vector<orv_mgr_id_and_addr_t> many(501);
    orv_mgr_id_and_addr_arr_a *arr = nullptr;
    orv_test_logged([&] { EXPECT_EQ(orv_mgr_id_and_addr_arr_a_alloc(501, many.data(), &arr), ORV_E_CODEC_ARRAY_MAX); });
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);

    /* The working record comes first: without memory even a NULL the_struct gives 5. */
    count.reset();
    alloc_counter::fail_at = 1;
    EXPECT_EQ(orv_mgr_state_t_alloc(1, t, 0, nullptr, nullptr), ORV_E_NOMEM);
    // Fails the first, second and third allocation in turn, so each step has to undo the ones
    // before it and leave the result pointer null.
    for (int fail = 1; fail <= 3; fail++) {
        count.reset();
        alloc_counter::fail_at = fail;
        orv_mgr_state_t *s = nullptr;
        EXPECT_EQ(orv_mgr_state_t_alloc(1, t, 1, t, &s), ORV_E_NOMEM) << fail;
        EXPECT_EQ(s, nullptr);
        // The failed request is counted as an allocation but has nothing to free, hence the
        // difference of one.
        EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs - 1) << fail;
    }
    // The setting is static and would otherwise carry over into later tests.
    alloc_counter::fail_at = 0;
}

TEST(MgrTypesMemoryDeathTest, ATemplateAddressOfNoKnownTypePanics)
{
    orv_net_addr_t t[1] = {};
    // Types 0, 1 and 2 are accepted as templates above; 3 is the first one beyond them.
    t[0].type = 3;
    orv_mgr_id_and_addr_t *ia = nullptr;
    // The death test matches only what the child writes to standard error, so standard output is
    // redirected there before the call.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            orv_mgr_id_and_addr_t_alloc(1, t, &ia);
        },
        "invalid type code for union orv_net_addr_v2_u");
}

} // namespace orv_mgr_test
