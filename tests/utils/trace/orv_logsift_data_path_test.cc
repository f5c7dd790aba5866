/* The data path's own trace points read back by logsift: a simple file's
 * write and read through the storage access manager, whose commands the
 * object-storage client sends to the loopback storage device, with the
 * "obsd_client" and "sam" modules on. */
#include <string.h>

#include "bench/common/orv_bench_osd_object.h"
#include "common/orv_trace.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_txt.h"
#include "obsd/client/orv_obsd_trace.h"
#include "rm/client/orv_rm_client.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"
#include "rpc/sec/orv_sec_init.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/orv_sam_trace.h"
#include "tests/support/orv_test_runtime.h"
#include "tests/utils/trace/orv_logsift_test_util.h"

using namespace orv_test_logsift;

namespace {

// Runs one 4096-byte write and one read against a simulated storage device, then checks the trace
// they left. The test builds the map, the capability and the security structure by hand from the
// object that orv_bench_osd_open_object sets up, so both calls find what they need in their
// arguments. Services stop in the reverse of their starting order, and logsift runs only after the
// trace is closed. kRealm, a tag byte, 'A' and zeros, names the realm in the configuration and in
// both calls.
const orv_uint8_t kRealm[16] = {ORV_REALM_NAME_TAG_ASCII, 'A'};

class LogsiftDataPath : public Logsift {};

TEST_F(LogsiftDataPath, ASimpleFilesWriteAndReadDecode)
{
    orv_test_runtime_start();
    ASSERT_EQ(orv_ips_init(), ORV_OK);
    ASSERT_EQ(orv_ips_txt_install_default_handlers(), ORV_OK);
    orv_bench_osd_object b;
    ASSERT_TRUE(b.dev.start(ORV_SIM_OSD_PROGRAM, {{ORV_SIM_OSD_SECRET_KEY, orv_bench_osd_secret()}}, 64));
    /* one realm without managers: no call here reaches one */
    static orv_rm_bindcache_config_t cfg;
    // A static object keeps its contents when the test is repeated in one process, so it is
    // cleared first.
    cfg = {};
    memcpy(cfg.default_realm, kRealm, sizeof kRealm);
    memcpy(cfg.realms[0].name, kRealm, sizeof kRealm);
    cfg.nrealms = 1;
    const orv_rm_bindcache_ops_t *ops = nullptr;
    ASSERT_EQ(orv_rm_bindcache_platform_start(nullptr, nullptr, &ops), ORV_OK);
    orv_rm_client_set_bindcache_platform(ops);
    ASSERT_EQ(orv_rm_client_bindcache_preinit(&cfg), ORV_OK);
    ASSERT_EQ(orv_sec_set_binary_type(ORV_SEC_BINARY_UNIX_CLIENT), ORV_OK);
    orv_obsd_set_static_ips_session(ORV_TRUE);
    ASSERT_EQ(orv_sam_init(), ORV_OK);
    orv_bench_osd_open_object(&b, 4096);

    orv_agg_comp_obj_t comp = {b.obj.dev_id, ORV_AGG_COMP_STATE_NORMAL, ORV_AGG_COMP_FLAG_ATTR_STORING, 0, 0};
    orv_sam_ccap_t ccap = {(orv_uint32_t)b.cap.cap.size(), b.cap.cap.data(), b.holder.data()};
    orv_sam_map_ccaps_t map{};
    map.full_map.map_hdr.avail_state = 1;
    map.full_map.map_hdr.obj_id = {0x0200000000000001ull, b.obj.obj_id, b.obj.grp_id};
    map.full_map.layout_hdr.type = ORV_AGG_TYPE_SIMPLE;
    map.full_map.components = {1, &comp};
    map.ccaps = {1, &ccap};
    orv_sam_obj_sec_t sec{};
    // sec points to map, map to comp and ccap, and ccap into b: these are locals that must stay
    // alive until both calls return. comp and ccap share index 0, one capability for one
    // component.
    sec.map_ccaps = &map;

    begin_trace("io.bin");
    orv_trace_module_filter_t f = {};
    ASSERT_EQ(orv_trace_string_to_filter(&f, "obsd_client:0xffff;sam:0xffff"), ORV_OK);
    ASSERT_EQ(orv_trace_set_filter(kTraceId, &f), ORV_OK);
    // The filter is applied to the session first; only then is its parsed form released.
    orv_trace_filter_free(&f);
    // One buffer serves both calls, first as the source and then as the target. The test checks
    // the trace, not the bytes read back.
    std::vector<orv_uint8_t> buf(4096, 0x33);
    orv_sg_entry_t e = {buf.data(), buf.size(), nullptr};
    orv_sam_write_args_t wa{};
    wa.obj_id = map.full_map.map_hdr.obj_id;
    orv_sam_write_res_t wr{};
    EXPECT_EQ(_orv_sam_write(0, kRealm, &wa, &sec, &e, nullptr, nullptr, nullptr, 0, &wr, nullptr, 0), ORV_OK);
    orv_sam_read_args_t ra{};
    ra.obj_id = map.full_map.map_hdr.obj_id;
    orv_sam_read_res_t rr{};
    EXPECT_EQ(_orv_sam_read(0, kRealm, &ra, &sec, &e, nullptr, nullptr, nullptr, 0, &rr, nullptr, 0), ORV_OK);
    // The filter turned on both modules; they are turned off again before the trace closes.
    orv_trace_module_disable_external(&orv_obsd_trace_ctrl);
    orv_trace_module_disable_external(&orv_sam_trace_ctrl);
    end_trace("io.bin");

    orv_sam_shutdown();
    orv_obsd_close_static_ips_session();
    orv_obsd_set_static_ips_session(ORV_FALSE);
    orv_rm_client_bindcache_shutdown();
    orv_rm_bindcache_platform_stop();
    b.dev.stop();
    orv_ips_shutdown();
    orv_test_runtime_stop();

    run_result r = run({"-e", "err.txt", "-o", "io.txt", "io.bin"});
    EXPECT_EQ(r.status, 0);
    std::string out = read_text("io.txt");
    /* the commands with their arguments, the bytes they carried */
    char names[80];
    // The closing blank makes the match end with the number, so object 0x1 is not found in 0x10.
    snprintf(names, sizeof names, " group=0x%x object=0x%lx ", (unsigned)b.obj.grp_id, (unsigned long)b.obj.obj_id);
    std::vector<std::string> writes = lines_with(out, "] obsd_client: WRITE ");
    // One component and one 4096-byte transfer give a single command. Asserting the count first
    // keeps writes[0] valid.
    ASSERT_EQ(writes.size(), 1u) << out;
    EXPECT_NE(writes[0].find(" starting_byte=0 data_length=4096"), std::string::npos) << writes[0];
    EXPECT_NE(writes[0].find(names), std::string::npos) << writes[0] << " wants" << names;
    std::vector<std::string> reads = lines_with(out, "] obsd_client: READ ");
    ASSERT_EQ(reads.size(), 1u) << out;
    EXPECT_NE(reads[0].find(" data_length=4096"), std::string::npos) << reads[0];
    EXPECT_NE(reads[0].find(names), std::string::npos) << reads[0] << " wants" << names;
    EXPECT_FALSE(lines_with(out, "] obsd_client: CDB DATA ").empty()) << out;
    /* the storage access manager's calls, start to stop */
    EXPECT_FALSE(lines_with(out, "] SAM: event ").empty()) << out;
    EXPECT_FALSE(lines_with(out, ": SAM__WRITE__START").empty()) << out;
    EXPECT_FALSE(lines_with(out, ": SAM__READ__STOP").empty()) << out;
    // An empty error file means logsift had no complaint about a record; the text is passed again
    // so that a failure shows it.
    EXPECT_EQ(read_text("err.txt"), "") << read_text("err.txt");
}

} // namespace
