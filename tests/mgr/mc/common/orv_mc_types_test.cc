/*
 * The manager-controller records on the wire: sizes and offsets of the
 * requests, the replies' fixed parts, array maxima in both directions,
 * every reply cut short; the operation statistics and their log; the
 * common layer's start and stop.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "mgr/mc/common/orv_mc_common.h"
#include "tests/support/orv_codec_check.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_runtime.h"

namespace {

using orv_test::bytes_t;
using orv_test::encoded;
using orv_test::le_at;

// Fixture shared by the tests here: it holds no state of its own, so whatever a test leaves in
// globals is still there for the next one in the same process.
class McTypes : public ::testing::Test {
protected:
    // GoogleTest calls this before each test body, so the runtime has been started by the time a
    // codec, the log or the common layer is used.
    void SetUp() override { orv_test_runtime_start(); }
};

// The address is passed as a plain number and stored without byte swapping: 0x7f000001 stands for
// 127.0.0.1.
orv_net_addr_t ipv4(orv_uint32_t addr, orv_uint16_t port)
{
    orv_net_addr_t a;
    // Clears the whole record, including union bytes the IPv4 form may not cover, which would
    // otherwise be indeterminate in this local.
    memset(&a, 0, sizeof(a));
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = addr;
    a.u.ipv4.port = port;
    return a;
}

/* Wire size by the record's own size function. */
size_t get_size(const orv_codec_desc_t *desc, const void *rec)
{
    // A failed size call is recorded without stopping the test; starting from 0 keeps the returned
    // value defined if the call never stores one.
    size_t n = 0;
    EXPECT_EQ(ORV_OK, desc->get_size(rec, &n));
    return n;
}

TEST_F(McTypes, RequestsHaveTheirSizesAndOffsets)
{
    /* dataset_offline_rcv without data: 8 + 8 + 512 + 4, the count word,
     * the 4 zero bytes, 8 and 864. */
    orv_mc_dataset_offline_rcv_rpc_args_v1_t rcv = {};
    // Each field gets a distinct value, so a field written at a wrong offset shows up in the reads
    // below rather than matching by chance.
    rcv.mgr_id = 0x0200000000000005ull;
    rcv.offset = 0x01020304;
    rcv.value64 = 0x1122334455667788ull;
    rcv.mem_sizing.realm_mem_sizing = 0xabcd;
    bytes_t b = encoded(&orv_mc_dataset_offline_rcv_rpc_args_v1_t_codec_desc, &rcv);
    EXPECT_EQ(1412u, b.size());
    // The size function has to agree with the number of bytes the encoder really produced, so both
    // are held to the same figure.
    EXPECT_EQ(1412u, get_size(&orv_mc_dataset_offline_rcv_rpc_args_v1_t_codec_desc, &rcv));
    EXPECT_EQ(0x01020304u, le_at(b, 528, 4));
    EXPECT_EQ(0u, le_at(b, 532, 4)) << "the count";
    EXPECT_EQ(0u, le_at(b, 536, 4)) << "the zero word";
    // 540 is not a multiple of 8: the wire form is packed, and 64-bit fields are not moved up to
    // their natural alignment.
    EXPECT_EQ(0x1122334455667788ull, le_at(b, 540, 8));
    EXPECT_EQ(0xabcdu, le_at(b, 548, 4));
    /* Five data bytes: padded to 8, everything after moves by 8. */
    orv_uint8_t data[5] = {1, 2, 3, 4, 5};
    // Only the count and pointer are set; the bytes stay in the local array, which must outlive
    // the encoding. The earlier 1412 bytes grow by 8 and not 5, and value64 moves from 540 to 548.
    rcv.data = {5, data};
    b = encoded(&orv_mc_dataset_offline_rcv_rpc_args_v1_t_codec_desc, &rcv);
    EXPECT_EQ(1420u, b.size());
    EXPECT_EQ(0x1122334455667788ull, le_at(b, 548, 8));

    /* unit_start without backup addresses: 1336 and the count word. */
    orv_mc_unit_start_rpc_args_v1_t us = {};
    us.flags = 0x77;
    us.backup_mgr_id = 0x99;
    us.generation = 0x5555;
    us.configdb_serial = {0x0a, 0x0b};
    b = encoded(&orv_mc_unit_start_rpc_args_v1_t_codec_desc, &us);
    EXPECT_EQ(1340u, b.size());
    EXPECT_EQ(0x77u, le_at(b, 16, 4));
    EXPECT_EQ(0u, le_at(b, 20, 4));
    EXPECT_EQ(0x99u, le_at(b, 24, 8));
    // With no backup addresses, the count word takes bytes 32 to 35, so the generation follows
    // directly at 36. Any address in the array would push it and the serial further back.
    EXPECT_EQ(0x5555u, le_at(b, 36, 8));
    EXPECT_EQ(0x0au, le_at(b, 1332, 4));

    /* metalog_read: the record id right after the word. */
    orv_mc_metalog_read_rpc_args_v1_t ml = {};
    ml.read_arg = 3;
    ml.rec_id = {0x1111111111111111ull, 0x2222222222222222ull};
    b = encoded(&orv_mc_metalog_read_rpc_args_v1_t_codec_desc, &ml);
    // 16 bytes come before the word, then 4 for the word and 16 for the two halves of the record
    // id: 36, with no padding between them.
    EXPECT_EQ(36u, b.size());
    EXPECT_EQ(3u, le_at(b, 16, 4));
    EXPECT_EQ(0x1111111111111111ull, le_at(b, 20, 8));
    EXPECT_EQ(0x2222222222222222ull, le_at(b, 28, 8));

    /* debug: 520 bytes whatever its texts hold. */
    orv_mc_debug_rpc_args_v1_t dbg = {};
    strcpy(dbg.text1, "ab");
    b = encoded(&orv_mc_debug_rpc_args_v1_t_codec_desc, &dbg);
    EXPECT_EQ(520u, b.size());
    EXPECT_EQ('a', b[8]);
    // Byte 264 is 256 past the start of text1 at 8, and another 256 bytes complete the 520. It
    // stays zero because only text1 was filled.
    EXPECT_EQ(0, b[264]);

    /* backup_enable: mem_sizing at 436, the serial at 1300. */
    orv_mc_backup_enable_rpc_args_v1_t be = {};
    be.flags = 0x42;
    be.mem_sizing.realm_mem_sizing = 0x3131;
    be.configdb_serial = {0x5151, 0x6161};
    b = encoded(&orv_mc_backup_enable_rpc_args_v1_t_codec_desc, &be);
    EXPECT_EQ(1308u, b.size());
    EXPECT_EQ(0x42u, le_at(b, 24, 4));
    // The memory sizing takes 864 bytes, as in dataset_offline_rcv, so 436 + 864 gives the
    // serial's offset of 1300, and its two words end the record at 1308.
    EXPECT_EQ(0x3131u, le_at(b, 436, 4));
    EXPECT_EQ(0x5151u, le_at(b, 1300, 4));
    EXPECT_EQ(0x6161u, le_at(b, 1304, 4));

    /* The fixed requests' sizes. */
    const struct {
        const orv_codec_desc_t *desc;
        size_t size;
    } fixed[] = {
        {&orv_mc_unit_stop_rpc_args_v1_t_codec_desc, 24},
        {&orv_mc_backup_disable_rpc_args_v1_t_codec_desc, 24},
        {&orv_mc_config_reload_rpc_args_v1_t_codec_desc, 16},
        {&orv_mc_system_stop_rpc_args_v1_t_codec_desc, 8},
        {&orv_mc_query_rpc_args_v1_t_codec_desc, 8},
        {&orv_mc_debug_data_read_rpc_args_v1_t_codec_desc, 268},
        {&orv_mc_dataset_create_rpc_args_v1_t_codec_desc, 148},
        {&orv_mc_dataset_check_resize_rpc_args_v1_t_codec_desc, 1008},
        {&orv_mc_dataset_offline_send_rpc_args_v1_t_codec_desc, 888},
        {&orv_mc_dataset_delete_rpc_args_v1_t_codec_desc, 20},
    };
    // These sizes are read from the descriptor and nothing is encoded, so the loop checks the
    // declared wire size alone. The record name in the message tells which row failed.
    for (const auto &f : fixed)
        EXPECT_EQ(f.size, f.desc->otw_size) << f.desc->name;
}

/* Replies for the cut test: each with something in its arrays. */
struct replies {
    orv_mgr_id_t ids[2] = {0x0100000000000001ull, 0x0400000000000002ull};
    orv_uint8_t data[6] = {'a', 'b', 'c', 'd', 'e', 0};
    orv_net_addr_t addrs[2] = {ipv4(0x7f000001, 10001), ipv4(0x7f000002, 10002)};
    orv_mgr_state_t states[2] = {};
    orv_mc_dataset_enumerate_rpc_res_v1_t enumerate = {};
    orv_mc_debug_rpc_res_v1_t debug = {};
    orv_mc_debug_data_read_rpc_res_v1_t read = {};
    orv_mc_debug_data_list_rpc_res_v1_t list = {};
    orv_mc_unit_query_rpc_res_v1_t unit_query = {};
    orv_mc_query_rpc_res_v1_t query = {};
    orv_mc_metalog_read_rpc_res_v1_t metalog = {};
    orv_mc_unit_start_rpc_res_v1_t unit_start = {};
    orv_mc_unit_stop_rpc_res_v1_t status_only = {};
    replies()
    {
        // Both states share one address array, with two entries as network addresses and one as
        // backup addresses, which puts arrays inside the elements of another array when the query
        // reply is encoded.
        for (auto &s : states) {
            s.mgr_id = ids[0];
            s.net_addrs = {2, addrs};
            s.backup_addrs = {1, addrs};
            s.unit_state = 3;
        }
        enumerate = {7, {2, ids}};
        debug = {8, {1, ids}};
        // Six bytes here include the closing zero, while the list below takes five from the same
        // buffer and leaves it out. Neither length is a multiple of 4.
        read = {0, {6, data}};
        list = {0, {5, data}};
        unit_query.status = 0;
        // Copies the counts and pointers but not the addresses, so it must come after the loop
        // that fills the states.
        unit_query.state = states[0];
        query.active = {2, states};
        query.backup = {1, states};
        query.mc_start_time = {100, 200};
        query.configdb_serial = {1, 2};
        metalog.status = 9;
        metalog.read_res = 4;
        unit_start.addrs = {2, addrs};
        unit_start.state = states[1];
        status_only.status = 8616;
    }
};

TEST_F(McTypes, RepliesCutAtAnyByteAreShortAndArraysOverTheirMaximaRefused)
{
    replies r;
    const struct {
        const char *what;
        const orv_codec_desc_t *desc;
        const void *rec;
    } cases[] = {
        {"dataset_enumerate", &orv_mc_dataset_enumerate_rpc_res_v1_t_codec_desc, &r.enumerate},
        {"debug", &orv_mc_debug_rpc_res_v1_t_codec_desc, &r.debug},
        {"debug_data_read", &orv_mc_debug_data_read_rpc_res_v1_t_codec_desc, &r.read},
        {"debug_data_list", &orv_mc_debug_data_list_rpc_res_v1_t_codec_desc, &r.list},
        {"unit_query", &orv_mc_unit_query_rpc_res_v1_t_codec_desc, &r.unit_query},
        {"query", &orv_mc_query_rpc_res_v1_t_codec_desc, &r.query},
        {"metalog_read", &orv_mc_metalog_read_rpc_res_v1_t_codec_desc, &r.metalog},
        {"unit_start", &orv_mc_unit_start_rpc_res_v1_t_codec_desc, &r.unit_start},
        {"status only", &orv_mc_unit_stop_rpc_res_v1_t_codec_desc, &r.status_only},
    };
    for (const auto &c : cases) {
        bytes_t b = encoded(c.desc, c.rec);
        // Stops the test if encoding produced nothing, since an empty buffer would leave no bytes
        // to cut and the check after it would have nothing to prove.
        ASSERT_FALSE(b.empty()) << c.what;
        orv_test::expect_cuts_short(c.what, c.desc, b);
    }

    /* A query reply's fixed part is 20 bytes beside its two arrays. */
    orv_mc_query_rpc_res_v1_t empty = {};
    empty.mc_start_time = {5, 6};
    bytes_t b = encoded(&orv_mc_query_rpc_res_v1_t_codec_desc, &empty);
    // The two empty arrays still cost a count word each: 20 + 4 + 4 = 28. The counts sit at 4 and
    // 8, which puts the start time at 12.
    EXPECT_EQ(28u, b.size());
    EXPECT_EQ(5u, le_at(b, 12, 4));

    /* Over the maxima: 2049 states, 101 addresses, 1000001 data bytes. */
    std::vector<orv_mgr_state_t> many(2049);
    orv_mc_query_rpc_res_v1_t big_query = {};
    big_query.active = {2049, many.data()};
    // The last argument is the status the encoder is expected to return; here a refusal is the
    // passing result.
    encoded(&orv_mc_query_rpc_res_v1_t_codec_desc, &big_query, ORV_E_CODEC_ARRAY_MAX);
    std::vector<orv_net_addr_t> addrs(101, ipv4(1, 1));
    orv_mc_unit_start_rpc_args_v1_t big_start = {};
    big_start.backup_addrs = {101, addrs.data()};
    encoded(&orv_mc_unit_start_rpc_args_v1_t_codec_desc, &big_start, ORV_E_CODEC_ARRAY_MAX);
    std::vector<orv_uint8_t> bytes(1000001);
    orv_mc_dataset_offline_rcv_rpc_args_v1_t big_rcv = {};
    big_rcv.data = {1000001, bytes.data()};
    encoded(&orv_mc_dataset_offline_rcv_rpc_args_v1_t_codec_desc, &big_rcv, ORV_E_CODEC_ARRAY_MAX);

    /* The same counts arriving: refused before anything is allocated. */
    const struct {
        const char *what;
        const orv_codec_desc_t *desc;
        size_t count_at;
        orv_uint32_t count;
        size_t fixed;
    } in[] = {
        {"query", &orv_mc_query_rpc_res_v1_t_codec_desc, 4, 2049, 28},
        {"unit_start", &orv_mc_unit_start_rpc_args_v1_t_codec_desc, 32, 101, 1340},
        {"dataset_offline_rcv", &orv_mc_dataset_offline_rcv_rpc_args_v1_t_codec_desc, 532, 1000001, 1412},
    };
    for (const auto &c : in) {
        // The buffer holds the fixed part and 64 spare bytes, far too few for the announced
        // elements: 92 bytes for 2049 states. An ARRAY_MAX status therefore shows that the count
        // is judged before the missing data is noticed.
        bytes_t wire(c.fixed + 64, 0);
        // Copies the count in host byte order, which matches the little-endian wire only on a
        // little-endian machine.
        memcpy(wire.data() + c.count_at, &c.count, 4);
        orv_test::scratch out(c.desc->mem_size);
        void *block = nullptr;
        size_t block_size = 0;
        EXPECT_EQ(ORV_E_CODEC_ARRAY_MAX, orv_codec_decode(c.desc, wire.data(), wire.data() + wire.size(), out.get(),
                                                          &block, &block_size, nullptr))
            << c.what;
        // The block pointer started as null and must still be null, so a refused record leaves the
        // caller with no memory to release.
        EXPECT_EQ(nullptr, block) << c.what;
    }
}

// Copies the text of each captured syslog entry in capture order, so a line's index can be
// compared with its record's position.
std::vector<std::string> logged_lines(const orv_test_log_capture &cap)
{
    std::vector<std::string> lines;
    for (const auto &e : cap.syslog())
        lines.push_back(e.text);
    return lines;
}

TEST_F(McTypes, OperationStatisticsLogTwentyLinesInRecordOrder)
{
    // Twenty statistics of 56 bytes make 1120, with no room for padding. The walk from the first
    // member below and the byte offsets i * 56 both rest on this.
    static_assert(sizeof(orv_mc_op_stats_t) == 1120, "twenty opstats");
    EXPECT_EQ(1120u, orv_mc_op_stats_t_codec_desc.otw_size);
    orv_mc_op_stats_t st;
    // Needed for the restart entry, which the loop leaves alone and which is expected to read as
    // zero.
    memset(&st, 0, sizeof(st));
    orv_opstat_t *each = &st.backup_disable;
    for (int i = 0; i < 20; i++)
        if (&each[i] != &st.restart)
            each[i].started = 100 + i;
    bytes_t b = encoded(&orv_mc_op_stats_t_codec_desc, &st);
    ASSERT_EQ(1120u, b.size());
    EXPECT_EQ(100u, le_at(b, 0, 8));
    EXPECT_EQ(0u, le_at(b, 6 * 56, 8)) << "restart";
    EXPECT_EQ(119u, le_at(b, 19 * 56, 8)) << "metalog_read";

    // The capture has to exist before the statistics are logged, as the lines are read back from
    // it.
    orv_test_log_capture cap;
    orv_mc_op_stats_t_log(ORV_LOG_INFO, 0, "", &st);
    std::vector<std::string> lines = logged_lines(cap);
    // The order must follow the members of the statistics record, since entry i is compared with
    // logged line i. A new operation needs its name at the matching place.
    const char *names[] = {"backup_disable", "backup_enable", "config_reload", "dataset_create",
                           "dataset_delete", "query", "restart", "system_stop",
                           "unit_start", "unit_stop", "debug_data_read", "debug_data_write",
                           "debug_data_list", "unit_query", "dataset_offline_send", "dataset_offline_rcv",
                           "dataset_enumerate", "dataset_check_resize", "debug", "metalog_read"};
    // A fatal check, because the loop below indexes the lines up to 19.
    ASSERT_EQ(20u, lines.size());
    for (size_t i = 0; i < 20; i++) {
        // Pads the name to 21 columns: "query" gets 16 spaces and the 20-character
        // "dataset_check_resize" gets one. A name longer than 21 would make the unsigned
        // subtraction wrap round.
        std::string padded = names[i] + std::string(21 - strlen(names[i]), ' ');
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(0u, lines[i].rfind(padded, 0)) << lines[i];
        EXPECT_NE(' ', lines[i][22]) << lines[i];
    }
    EXPECT_EQ(0u, lines[5].rfind("query" + std::string(16, ' '), 0));
    EXPECT_EQ(0u, lines[17].rfind("dataset_check_resize ", 0));
}

// Global because the shutdown callback is a plain function and is registered with a null argument.
// The test resets it first, as the value would survive into a repeated run.
int list_runs = 0;
void count_run(void *) { list_runs++; }

TEST_F(McTypes, CommonLayerTwoStartsKeepTheListAndAStartAfterAFullStopMakesANewOne)
{
    list_runs = 0;
    ASSERT_EQ(ORV_OK, orv_mc_common_init());
    // Kept for comparing addresses later. Once the last shutdown has run, the pointer is no longer
    // passed to anything.
    orv_shutdown_list_t *first = orv_mc_common_shutdown_list;
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(1u, orv_mc_common_is_initted.load());
    ASSERT_EQ(ORV_OK, orv_shutdown_proc(first, nullptr, count_run, nullptr));
    // The second start raises the use count to 2, so the first shutdown only brings it back to 1:
    // the layer stays up, the list is the same and the callback has not run.
    ASSERT_EQ(ORV_OK, orv_mc_common_init());
    orv_mc_common_shutdown();
    EXPECT_TRUE(orv_mc_common_check_initted());
    EXPECT_EQ(first, orv_mc_common_shutdown_list);
    EXPECT_EQ(0, list_runs);
    // The count reaches 0 here, which runs the list's callback once and clears the global list
    // pointer.
    orv_mc_common_shutdown();
    EXPECT_FALSE(orv_mc_common_check_initted());
    EXPECT_EQ(0u, orv_mc_common_is_initted.load());
    EXPECT_EQ(nullptr, orv_mc_common_shutdown_list);
    EXPECT_EQ(1, list_runs);

    /* A new, empty list: the old entry does not run again. */
    orv_shutdown_list_t *host = nullptr;
    ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &host));
    ASSERT_EQ(ORV_OK, orv_mc_common_init_on_shutdown_list(host));
    // Checked against null and not against the first list, because a new allocation may reuse the
    // old address. That the list is new shows in the run count staying at 1.
    EXPECT_NE(nullptr, orv_mc_common_shutdown_list);
    // Nothing calls the layer's shutdown directly this time: running the host list has to do it,
    // through what the start registered there.
    orv_shutdown_list_run(host, 0);
    EXPECT_FALSE(orv_mc_common_check_initted());
    EXPECT_EQ(1, list_runs);
}

} // namespace
