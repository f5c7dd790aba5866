/* Loopback storage devices side by side in this process, beside its
 * initiator: each device keeps its own blocks, faults and object store,
 * and what one is told (lost, stopped) touches no other device's
 * sessions nor the initiator's. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <vector>

#include "common/orv_thread.h"
#include "ips/orv_ips_cdb.h"
#include "ips/orv_ips_cmd_scsi.h"
#include "ips/orv_ips_login.h"
#include "ips/orv_ips_txt.h"
#include "net/orv_net_addr.h"
#include "sim/realm/osd/orv_sim_osd.h"
#include "sim/realm/osd/orv_sim_osd_obj.h"
#include "tests/ips/orv_ips_test_conn.h"
#include "tests/ips/orv_ips_test_peer.h"

namespace {

using namespace orv_ips_test;

class IpsOsdDevices : public ips {
protected:
    void TearDown() override
    {
        for (orv_ips_session_id_t sid : sids)
            (void)orv_ips_cmd_logout(sid, nullptr, nullptr, nullptr);
        for (orv_sim_osd_t *d : devs)
            if (d != nullptr)
                orv_sim_osd_stop(d);
        EXPECT_TRUE(eventually([] { return orv_ips_cmd_get_pending() == 0; }));
        ips::TearDown();
    }
    orv_sim_osd_t *start(orv_uint16_t *port)
    {
        orv_sim_osd_config cfg;
        cfg.luns = 1;
        cfg.lun_bytes = 1 << 20;
        cfg.workers = 2;
        orv_sim_osd_t *d = nullptr;
        EXPECT_EQ(ORV_OK, orv_sim_osd_start(cfg, &d, port));
        devs.push_back(d);
        return d;
    }
    /* A login without keys or digests. */
    orv_status_t login(orv_uint16_t port, orv_ips_session_id_t *sid)
    {
        orv_net_addr_t a;
        memset(&a, 0, sizeof(a));
        a.type = ORV_NET_ADDR_TYPE_IPV4;
        a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
        orv_net_addr_set_port_host_order(&a, port);
        orv_ips_txt_param_holder_t mine = {0, nullptr}, theirs = {0, nullptr};
        orv_status_t login_status = 1;
        orv_status_t st = orv_ips_cmd_login_netaddr(&a, nullptr, &mine, nullptr, nullptr, nullptr, sid,
                                                    &login_status, &theirs);
        orv_ips_txt_param_holder_destroy(&theirs);
        if (st == ORV_OK && login_status == ORV_OK)
            sids.push_back(*sid);
        return st != ORV_OK ? st : login_status;
    }
    /* WRITE_10 or READ_10 of 8 blocks at LBA 0, waited for. */
    orv_status_t rw(orv_ips_session_id_t sid, bool write, std::vector<orv_uint8_t> *buf)
    {
        orv_ips_cmd_desc_t cd;
        orv_ips_scsi_cmd_results_t res;
        memset(&res, 0, sizeof(res));
        EXPECT_EQ(ORV_OK, orv_ips_cmd_desc_init(&cd));
        orv_ips_buffer_t cdb = {nullptr, 0};
        EXPECT_EQ(ORV_OK, write ? orv_ips_cdb_out_write_10(0, 0, 8, 0, &cdb) : orv_ips_cdb_out_read_10(0, 0, 8, 0, &cdb));
        orv_ips_buffer_t data = {buf->data(), (orv_uint32_t)buf->size()};
        calls done;
        orv_ips_callback_t cb = done.cb();
        orv_status_t st = orv_ips_cmd_scsi(sid, 0, &cdb, write ? ORV_IPS_SCSI_CMD_FLAG_WRITE : ORV_IPS_SCSI_CMD_FLAG_READ,
                                           data.size, 0, nullptr, &cb, write ? &data : nullptr,
                                           write ? nullptr : &data, &cd, &res, nullptr);
        if (st == ORV_IPS_E_CMD_PENDING) {
            EXPECT_TRUE(done.wait(1));
            st = done.rc;
        }
        orv_ips_mem_scsi_rsp_put(&res.rsp_data, &res.sense_data);
        orv_ips_cdb_free(write ? ORV_IPS_CDB_WRITE_10 : ORV_IPS_CDB_READ_10, &cdb);
        orv_ips_cmd_desc_destroy(&cd);
        return st;
    }
    std::vector<orv_sim_osd_t *> devs;
    std::vector<orv_ips_session_id_t> sids;
};

TEST_F(IpsOsdDevices, TwoDevicesBesideTheInitiatorKeepTheirBlocksFaultsAndObjectsApart)
{
    orv_uint16_t port_a = 0, port_b = 0;
    orv_sim_osd_t *a = start(&port_a), *b = start(&port_b);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    ASSERT_NE(port_a, port_b);
    orv_ips_session_id_t sa = 0, sb = 0;
    ASSERT_EQ(ORV_OK, login(port_a, &sa));
    ASSERT_EQ(ORV_OK, login(port_b, &sb));

    /* Blocks: one LBA, two contents. */
    std::vector<orv_uint8_t> pa = pattern(4096, 1), pb = pattern(4096, 2), in(4096);
    ASSERT_EQ(ORV_OK, rw(sa, true, &pa));
    ASSERT_EQ(ORV_OK, rw(sb, true, &pb));
    ASSERT_EQ(ORV_OK, rw(sa, false, &in));
    EXPECT_TRUE(in == pa);
    ASSERT_EQ(ORV_OK, rw(sb, false, &in));
    EXPECT_TRUE(in == pb);

    /* Objects: each store its own, and neither is the process's. */
    const std::vector<uint8_t> bytes = {1, 2, 3};
    orv_sim_osd_obj_put_data(orv_sim_osd_store_of(a), 0x10, 5, bytes);
    std::vector<uint8_t> got;
    EXPECT_TRUE(orv_sim_osd_obj_get_data(orv_sim_osd_store_of(a), 0x10, 5, &got));
    EXPECT_EQ(bytes, got);
    EXPECT_FALSE(orv_sim_osd_obj_get_data(orv_sim_osd_store_of(b), 0x10, 5, &got));
    EXPECT_FALSE(orv_sim_osd_obj_get_data(0x10, 5, &got));
    ASSERT_TRUE(orv_sim_osd_script(a, "objhas 16 5 3"));
    EXPECT_FALSE(orv_sim_osd_script(b, "objhas 16 5 3"));

    /* A lost device drops its own sessions: B's and the initiator's stay. */
    ASSERT_TRUE(orv_sim_osd_script(a, "lose"));
    orv_ips_session_id_t again = 0;
    EXPECT_NE(ORV_OK, login(port_a, &again));
    EXPECT_TRUE(eventually([&] { return rw(sa, false, &in) != ORV_OK; }));
    ASSERT_EQ(ORV_OK, rw(sb, false, &in));
    EXPECT_TRUE(in == pb);
    ASSERT_TRUE(orv_sim_osd_script(a, "restore"));
    ASSERT_EQ(ORV_OK, login(port_a, &sa));
    ASSERT_EQ(ORV_OK, rw(sa, false, &in));
    EXPECT_TRUE(in == pa) << "a lost device keeps its blocks";

    /* A stopped device takes only its own sessions with it. */
    orv_sim_osd_stop(a);
    devs[0] = nullptr;
    ASSERT_EQ(ORV_OK, rw(sb, false, &in));
    EXPECT_TRUE(in == pb);
}

/* An object's data comes a line at a time (the fixture's directories,
 * written again whole after each entry), or from a device in this process
 * by call: offset 0 replaces, the object's length appends, any other
 * offset (or none for an absent object) is refused and changes nothing. */
TEST_F(IpsOsdDevices, ObjectDataByLineOrCallReplacesAtZeroAndAppendsAtItsLength)
{
    orv_uint16_t port = 0;
    orv_sim_osd_t *d = start(&port);
    ASSERT_NE(nullptr, d);
    orv_sim_osd_store *store = orv_sim_osd_store_of(d);
    const uint8_t two[] = {0xab, 0x01}, one[] = {0x7f};
    struct step {
        const char *line;            /* a script line, or null for the call */
        uint64_t obj, off;           /* the call's object and offset */
        const uint8_t *bytes;
        size_t n;
        bool ok;
        std::vector<uint8_t> after; /* object 7's data after the step */
    };
    const step steps[] = {
        {"objdata 16 7 0 ab01", 0, 0, nullptr, 0, true, {0xab, 0x01}},
        {"objdata 16 7 2 7f", 0, 0, nullptr, 0, true, {0xab, 0x01, 0x7f}},
        {"objdata 16 7 2 7f", 0, 0, nullptr, 0, false, {0xab, 0x01, 0x7f}},
        {"objdata 16 7 4 7f", 0, 0, nullptr, 0, false, {0xab, 0x01, 0x7f}},
        {"objdata 16 8 1 7f", 0, 0, nullptr, 0, false, {0xab, 0x01, 0x7f}},
        {nullptr, 7, 3, two, 2, true, {0xab, 0x01, 0x7f, 0xab, 0x01}},
        {nullptr, 7, 4, one, 1, false, {0xab, 0x01, 0x7f, 0xab, 0x01}},
        {nullptr, 9, 1, one, 1, false, {0xab, 0x01, 0x7f, 0xab, 0x01}},
        {nullptr, 7, 0, one, 1, true, {0x7f}},
        {"objdata 16 7 0 -", 0, 0, nullptr, 0, true, {}},
        {nullptr, 7, 0, two, 2, true, {0xab, 0x01}},
        {nullptr, 7, 0, nullptr, 0, true, {}},
    };
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
        const step &t = steps[i];
        const bool ok = t.line != nullptr ? orv_sim_osd_script(d, t.line)
                                          : orv_sim_osd_put_data(d, 0x10, t.obj, t.off, t.bytes, t.n);
        EXPECT_EQ(t.ok, ok) << "step " << i;
        std::vector<uint8_t> got;
        ASSERT_TRUE(orv_sim_osd_obj_get_data(store, 0x10, 7, &got)) << "step " << i;
        EXPECT_EQ(t.after, got) << "step " << i;
    }
    std::vector<uint8_t> got;
    EXPECT_FALSE(orv_sim_osd_obj_get_data(store, 0x10, 8, &got)) << "a refused line creates nothing";
    EXPECT_FALSE(orv_sim_osd_obj_get_data(store, 0x10, 9, &got)) << "a refused call creates nothing";
}

/* A device in a client's process is scripted from the library's threads
 * (a file manager's rebuild copies a component with objsave and
 * objload), whose stacks are 64 KiB: the script must not keep a large
 * buffer on its stack there. */
struct script_job {
    orv_sim_osd_t *dev;
    std::string save, load;
    std::atomic<int> done{0};
    bool ok = false;
};

void run_script_job(void *arg)
{
    script_job *j = (script_job *)arg;
    j->ok = orv_sim_osd_script(j->dev, j->save.c_str()) && orv_sim_osd_script(j->dev, j->load.c_str());
    j->done = 1;
}

TEST_F(IpsOsdDevices, ACopyOfAComponentByScriptRunsOnALibraryThread)
{
    orv_uint16_t port = 0;
    orv_sim_osd_t *d = start(&port);
    ASSERT_NE(nullptr, d);
    std::vector<uint8_t> bytes(200000);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (uint8_t)(i * 13 + i / 7);
    orv_sim_osd_obj_put_data(orv_sim_osd_store_of(d), 0x10, 5, bytes);
    const char *tmp = getenv("TMPDIR");
    const std::string file = std::string(tmp != nullptr ? tmp : "/tmp") + "/orv_ips_osd_copy_" + std::to_string(getpid());
    script_job j;
    j.dev = d;
    j.save = "objsave 16 5 " + file;
    j.load = "objload 16 6 " + file;
    ASSERT_EQ(ORV_OK, orv_thread_create("script", run_script_job, &j, nullptr));
    ASSERT_TRUE(eventually([&] { return j.done.load() != 0; }));
    unlink(file.c_str());
    EXPECT_TRUE(j.ok);
    std::vector<uint8_t> got;
    ASSERT_TRUE(orv_sim_osd_obj_get_data(orv_sim_osd_store_of(d), 0x10, 6, &got));
    EXPECT_TRUE(got == bytes);
}

} // namespace

namespace {

/* A file's bytes, whole (empty when it cannot be read). */
std::vector<uint8_t> file_bytes(const std::string &path)
{
    std::vector<uint8_t> out;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return out;
    uint8_t buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof(buf), f)) > 0;)
        out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

void put_file(const std::string &path, const std::vector<uint8_t> &bytes, off_t hole_first = 0)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, hole_first));
    ASSERT_EQ((ssize_t)bytes.size(), pwrite(fd, bytes.data(), bytes.size(), hole_first));
    close(fd);
}

/* A component far longer than its data (a file written or cut far out):
 * the copies a manager makes of it by script carry what it holds, its
 * holes as holes, so one of some terabytes is copied, cut and stored in
 * the little it holds (a whole copy was an allocation of its length);
 * a stripe's bytes are copied and stored back by range, a range stored
 * over others clearing them where the file has a hole. */
TEST_F(IpsOsdDevices, ACopyOfAComponentFarLongerThanItsDataIsWhatItHolds)
{
    orv_uint16_t port = 0;
    orv_sim_osd_t *d = start(&port);
    ASSERT_NE(nullptr, d);
    orv_sim_osd_store *store = orv_sim_osd_store_of(d);
    const char *tmp = getenv("TMPDIR");
    const std::string base = std::string(tmp != nullptr ? tmp : "/tmp") + "/orv_ips_osd_far_" + std::to_string(getpid());
    const std::string head = base + ".head", tail = base + ".tail", whole = base + ".whole", part = base + ".part";
    const uint64_t far = 4ull << 40; /* past any one allocation */
    const std::vector<uint8_t> a(100, 0xa1), b(300, 0xb2);
    put_file(head, a);
    put_file(tail, b);
    const auto line = [&](const std::string &l) { return orv_sim_osd_script(d, l.c_str()); };
    ASSERT_TRUE(line("objload 16 7 " + head));
    ASSERT_TRUE(line("objload 16 7 " + tail + " " + std::to_string(far)));
    size_t size = 0;
    ASSERT_TRUE(orv_sim_osd_obj_data_size(store, 0x10, 7, &size));
    EXPECT_EQ(far + b.size(), size);

    /* Whole: a sparse file of the object's length, read back the same. */
    ASSERT_TRUE(line("objsave 16 7 " + whole));
    struct stat st;
    ASSERT_EQ(0, stat(whole.c_str(), &st));
    EXPECT_EQ((off_t)(far + b.size()), st.st_size);
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the holes stay holes";
    ASSERT_TRUE(line("objload 16 8 " + whole));
    ASSERT_TRUE(orv_sim_osd_obj_data_size(store, 0x10, 8, &size));
    EXPECT_EQ(far + b.size(), size);
    const struct {
        uint64_t off, len;
        std::vector<uint8_t> want;
    } ranges[] = {
        {0, 100, a},
        {far, 1000, b}, /* a range past the end: what is there */
        {far - 50, 60, [&] {
             std::vector<uint8_t> v(60, 0);
             std::fill(v.begin() + 50, v.end(), 0xb2);
             return v;
         }()},
        {far + 1000, 10, {}},
    };
    for (const auto &r : ranges) {
        ASSERT_TRUE(line("objsave 16 8 " + part + " " + std::to_string(r.off) + " " + std::to_string(r.len)));
        EXPECT_EQ(r.want, file_bytes(part)) << r.off;
    }

    /* Cut: the far bytes gone, the first kept. */
    ASSERT_TRUE(line("objcut 16 8 64"));
    ASSERT_TRUE(orv_sim_osd_obj_data_size(store, 0x10, 8, &size));
    EXPECT_EQ(64u, size);
    ASSERT_TRUE(line("objsave 16 8 " + part));
    EXPECT_EQ(std::vector<uint8_t>(64, 0xa1), file_bytes(part));
    EXPECT_FALSE(line("objcut 16 99 64")) << "no such object";

    /* Stored over by range: where the file has a hole (whole chunks of
     * the object's), the bytes it covers are cleared; the length stays. */
    put_file(part, std::vector<uint8_t>(4, 0xc3), 200000);
    ASSERT_TRUE(line("objload 16 7 " + part + " 0"));
    ASSERT_TRUE(line("objsave 16 7 " + whole + " 0 200016"));
    std::vector<uint8_t> want(200000, 0);
    want.insert(want.end(), 4, 0xc3);
    want.resize(200016, 0);
    EXPECT_EQ(want, file_bytes(whole));
    ASSERT_TRUE(orv_sim_osd_obj_data_size(store, 0x10, 7, &size));
    EXPECT_EQ(far + b.size(), size);
    EXPECT_FALSE(line("objsave 16 8 " + part + " 5")) << "a range needs both its offset and its length";
    for (const std::string &f : {head, tail, whole, part})
        unlink(f.c_str());
}

} // namespace
