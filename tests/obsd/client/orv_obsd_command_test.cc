/*
 * The commands' request functions and response translations through the
 * whole engine, over a transport of the tests' own: what each command
 * hands the transport (lists, lengths, immediate data, parameter bytes),
 * and what each translation makes of a device's answer written into the
 * command's data-in buffers.
 */
#include <vector>

#include "obsd/client/orv_obsd_closure.h"
#include "obsd/common/orv_obsd_be.h"
#include "obsd/common/orv_obsd_res.h"
#include "ips/orv_ips_mem.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "tests/obsd/client/orv_obsd_engine_fixture.h"
#include "tests/obsd/common/orv_obsd_test_util.h"

namespace {

using namespace orv_test_obsd_engine;
using orv_test_obsd::hex;
typedef std::vector<uint8_t> bytes;

/* What the command handed the transport, and what the device answers. */
struct fake_transport {
    int calls = 0;
    orv_uint32_t max_imm = 0;
    // Their meaning depends on the command. One that only receives has its data-in length in edtl
    // and 0 in bdtl; one that also sends has the data-out length in edtl and the data-in length in
    // bdtl.
    orv_uint32_t edtl = 0, bdtl = 0;
    bool imm_buf = false;
    std::vector<size_t> imm_sg, out_sg, in_sg; /* entry sizes */
    bytes data_out;                            /* every byte sent after the block */
    bytes cdb;
    uint8_t status = 0;
    bytes sense;
    bytes answer; /* the data-in stream */
    /* Bytes of the answer the device reports sent (residual for the rest;
     * the buffers keep all of it, as stale bytes of an earlier answer
     * would); -1: all of the transfer. */
    int64_t sent = -1;
    orv_uint64_t residual = 0; /* when set, reported instead */
} *fake;

// Clears the result first, so a null list gives an empty vector. The tests read that as "this list
// was not used".
void sizes(const orv_sg_entry_t *e, std::vector<size_t> *out)
{
    out->clear();
    for (; e != nullptr; e = e->next)
        out->push_back(e->chunk_size);
}

void append(bytes *out, const void *p, size_t n)
{
    const uint8_t *b = static_cast<const uint8_t *>(p);
    out->insert(out->end(), b, b + n);
}

// Plays transport and device in one synchronous call: it records the request, writes the answer
// into the data-in memory, then reports status, residual and sense. The completion callback is
// ignored, so it suits commands that are waited for, as run() issues them.
orv_status_t fake_scsi_ext(orv_ips_session_id_t, orv_ips_lun_t, const orv_ips_buffer_t *cdb, orv_uint32_t,
                           orv_uint32_t edtl, orv_uint32_t bdtl, const orv_ips_buffer_t *imm_buf,
                           const orv_sg_entry_t *imm_sg, const orv_ips_callback_t *, const orv_ips_buffer_t *dob,
                           const orv_ips_buffer_t *dib, const orv_sg_entry_t *sgin, const orv_sg_entry_t *sgout,
                           orv_ips_cmd_desc_t *cd, orv_ips_scsi_cmd_results_t *results, orv_ips_tag_t *,
                           orv_ips_tag_t *, const orv_timespec_t *)
{
    fake_transport &f = *fake;
    f.calls++;
    f.edtl = edtl;
    f.bdtl = bdtl;
    f.imm_buf = imm_buf != nullptr;
    sizes(imm_sg, &f.imm_sg);
    sizes(sgout, &f.out_sg);
    sizes(sgin, &f.in_sg);
    f.cdb.assign((const uint8_t *)cdb->ptr, (const uint8_t *)cdb->ptr + cdb->size);
    // Collects what is sent in the order immediate buffer, immediate list, data-out buffer,
    // data-out list. It is cleared first because one test sends several commands through the same
    // record.
    f.data_out.clear();
    if (imm_buf != nullptr)
        append(&f.data_out, imm_buf->ptr, imm_buf->size);
    for (const orv_sg_entry_t *e = imm_sg; e != nullptr; e = e->next)
        append(&f.data_out, e->buffer, e->chunk_size);
    if (dob != nullptr)
        append(&f.data_out, dob->ptr, dob->size);
    for (const orv_sg_entry_t *e = sgout; e != nullptr; e = e->next)
        append(&f.data_out, e->buffer, e->chunk_size);
    /* The answer fills the data-in list (or buffer) from its start. */
    size_t at = 0;
    if (sgin != nullptr) {
        // The answer is one stream laid over the entries without regard to their borders. When a
        // device returns less data than asked, what follows the data therefore lands in the
        // caller's own buffer. Memory past the end of the answer is left untouched.
        for (const orv_sg_entry_t *e = sgin; e != nullptr && at < f.answer.size(); e = e->next) {
            size_t n = std::min(e->chunk_size, f.answer.size() - at);
            memcpy(e->buffer, f.answer.data() + at, n);
            at += n;
        }
    } else if (dib != nullptr && !f.answer.empty()) {
        memcpy(dib->ptr, f.answer.data(), std::min<size_t>(dib->size, f.answer.size()));
    }
    results->status = f.status;
    if (f.sent >= 0 || f.residual != 0) {
        const bool bidi = bdtl != 0;
        const orv_uint64_t asked = bidi ? bdtl : edtl;
        // The residual is what was asked less what was sent: 56 asked and 32 sent leave 24. The
        // min keeps it at 0 when more is sent than asked. A sent of -1 reaches this line just when
        // residual is set, and is then not used.
        const orv_uint64_t resid = f.residual != 0 ? f.residual : asked - std::min<orv_uint64_t>(asked, f.sent);
        results->flags |= bidi ? ORV_IPS_SCSI_XFER_BIDI_UNDERFLOW : ORV_IPS_SCSI_XFER_UNDERFLOW;
        (bidi ? results->bidi_residual_count : results->brc) = (orv_uint32_t)resid;
    }
    // The sense goes over in a pool buffer; if none can be had, the results carry no sense.
    if (!f.sense.empty() && orv_ips_mem_generic_buf_get((orv_uint32_t)f.sense.size(), &results->sense_data) == ORV_OK)
        memcpy(results->sense_data.ptr, f.sense.data(), f.sense.size());
    // The transport's own result, separate from the SCSI status above: a command the device fails
    // was still delivered.
    cd->cmd_rc = ORV_OK;
    return ORV_OK;
}

orv_uint32_t fake_max_imm(orv_ips_session_id_t, orv_bool_t) { return fake->max_imm; }

/* The two object attributes a request asks for and a device returns. */
const char *const kTwoAttrs = "00000002 0003 0001 0008 0102030405060708 0004 0001 0008 1112131415161718";

class ObsdCommands : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        fake = &f;
        // The engine reaches the transport through these two global function pointers. They are
        // saved here and put back in TearDown, since the fakes use f, which is gone with the
        // fixture.
        saved_ext = orv_obsd_ips_cmd_scsi_ext;
        saved_imm = orv_obsd_ips_max_imm_data;
        orv_obsd_ips_cmd_scsi_ext = fake_scsi_ext;
        orv_obsd_ips_max_imm_data = fake_max_imm;
        orv_sm_attr_spec_init(&spec);
        spec.type = ORV_STOR_OBJ_TYPE_OBJ;
        spec.u.obj.common_max_vers = 1;
        // Two bits for two attributes, the pair that kTwoAttrs answers with.
        spec.u.obj.common = (1u << 11) | (1u << 15);
        orv_sm_attr_set_init(&got);
    }
    void TearDown() override
    {
        // Decoding an answer allocates the attribute record inside the set, so the set has to be
        // freed after the tests that fill it.
        orv_sm_attr_set_free(&got);
        orv_obsd_ips_cmd_scsi_ext = saved_ext;
        orv_obsd_ips_max_imm_data = saved_imm;
        fake = nullptr;
        EngineTest::TearDown();
    }
    /* A synchronous command of action with its result record. */
    orv_status_t run(orv_obsd_action_t action, void *res)
    {
        // The arguments in cmd.cdb.args are set by the test before this call and have to survive
        // prepare. Nothing here clears them afterwards, so a test that runs several commands
        // zeroes them itself in between.
        prepare(false);
        cmd.cdb.action_code = action;
        cmd.res = res;
        return _orv_obsd_command(&cmd);
    }

    fake_transport f;
    decltype(orv_obsd_ips_cmd_scsi_ext) saved_ext;
    decltype(orv_obsd_ips_max_imm_data) saved_imm;
    orv_sm_attr_spec_t spec;
    orv_sm_attr_set_t got;
};

TEST_F(ObsdCommands, CommandsWithNothingToDoSendNothingAndSucceed)
{
    orv_obsd_write_res_t wr{};
    // Set to nonzero values so that the test can tell a result that was written as 0 from one that
    // was left alone, even though no device answered.
    wr.word = wr.value = 77;
    EXPECT_EQ(ORV_OK, run(ORV_OBSD_WRITE, &wr));
    EXPECT_EQ(0u, wr.word);
    EXPECT_EQ(0u, wr.value);
    orv_obsd_setattr_multi_res_t sr{};
    EXPECT_EQ(ORV_OK, run(ORV_OBSD_SETATTR_MULTI, &sr));
    orv_obsd_clone_multi_res_t cr{};
    EXPECT_EQ(ORV_OK, run(ORV_OBSD_CLONE_MULTI, &cr));
    EXPECT_EQ(0, f.calls);
}

TEST_F(ObsdCommands, RefusalsComeBeforeAnythingIsSent)
{
    /* Attributes asked without a set to receive them. */
    cmd.cdb.args.getattr.get_attributes = &spec;
    orv_obsd_getattr_res_t gr{};
    EXPECT_EQ(ORV_OBSD_E_NO_RESULT_SET, run(ORV_OBSD_GETATTR, &gr));
    /* LIST asking attributes without sets for its entries. */
    memset(&cmd.cdb.args, 0, sizeof cmd.cdb.args);
    cmd.cdb.args.list.get_attributes = &spec;
    orv_obsd_list_res_t lr{};
    EXPECT_EQ(ORV_OBSD_E_LIST_ATTRS, run(ORV_OBSD_LIST, &lr));
    /* More than 2^32-1 bytes of data. */
    const orv_uint64_t huge = 0x100000000ull;
    orv_sg_entry_t e = {nullptr, 16, nullptr};
    orv_obsd_cmd_res_t res{};
    res.read.sg = &e;
    res.wrx.sg = &e;
    for (orv_obsd_action_t a : {ORV_OBSD_WRITE, ORV_OBSD_CREATE, ORV_OBSD_XOR_WRITE, ORV_OBSD_APPEND, ORV_OBSD_WRX,
                                ORV_OBSD_READ}) {
        // One filling serves all six actions. WRITE, XOR_WRITE and WRX get no length by name, so
        // the loop relies on their arguments sharing storage with the members set here.
        memset(&cmd.cdb.args, 0, sizeof cmd.cdb.args);
        cmd.cdb.args.create.length = huge;
        cmd.cdb.args.create.data_buffer = &e;
        cmd.cdb.args.append.length = huge;
        cmd.cdb.args.append.data_buffer = &e;
        cmd.cdb.args.read.length = huge;
        cmd.cdb.args.wrx.write_buffer = &e;
        EXPECT_EQ(ORV_E_INVAL, run(a, a == ORV_OBSD_READ ? (void *)&res.read : (void *)&res)) << a;
    }
    EXPECT_EQ(0, f.calls);
}

TEST_F(ObsdCommands, AListGetListOfItsCountWordAloneAsksNothing)
{
    orv_sm_attr_spec_t none;
    orv_sm_attr_spec_init(&none);
    none.type = ORV_STOR_OBJ_TYPE_OBJ; /* a kind, no attribute */
    cmd.cdb.args.list.get_attributes = &none;
    cmd.cdb.args.list.max_entries = 10;
    orv_stor_obj_id_t entries[10];
    orv_obsd_list_res_t lr{};
    lr.entries = entries;
    f.answer = hex("0000000000000001 00000000 00000001");
    EXPECT_EQ(ORV_OK, run(ORV_OBSD_LIST, &lr));
    EXPECT_EQ(0u, cmd.cdb.get_attr_list_length);
    // Ten ids of 8 bytes after 24 bytes of response overhead, 104 in all. As nothing is sent, the
    // length is in edtl and bdtl is 0.
    EXPECT_EQ(24u + 80u, f.edtl); /* no parameter data: the response size */
    EXPECT_EQ(0u, f.bdtl);
}

/* A filter too large for the record's buffers gets a buffer of its own
 * size: nothing may be written past it when no attribute is asked. */
TEST_F(ObsdCommands, AListFilterWithoutAGetListIsAllItsParameterData)
{
    orv_sm_ext_attr_set_t filter;
    orv_sm_ext_attr_set_init(&filter);
    filter.data_set.type = ORV_STOR_OBJ_TYPE_OBJ;
    orv_dynamic_array_t *da = nullptr;
    ASSERT_EQ(ORV_OK, orv_sm_attr_obj_sm_map_v1_get(&da));
    filter.data_set.u.obj.sm_map.v1 = da;
    filter.data_set.u.obj.sm_map_vers = 1;
    // 700 entries of 20 bytes and a count word make 14004 bytes. Indexes start at 2, which the
    // check of the first entry below relies on.
    for (orv_uint16_t i = 0; i < 700; i++) {
        orv_sm_map_comp_attr_t el = {};
        el.flags = ORV_SM_ATTR_ENTRY_SET;
        el.attr_index = (orv_uint16_t)(2 + i);
        ASSERT_EQ(ORV_OK, orv_dynamic_array_append_item(da, &el));
    }
    orv_uint32_t filter_len = 0;
    ASSERT_EQ(ORV_OK, orv_sm_ext_attr_set_t_get_size_to_ips(&filter, ORV_TRUE, &filter_len));
    ASSERT_EQ(4u + 700 * 20, filter_len);
    // No spec and a spec that names no attribute must give the same request: the filter alone,
    // with a get list of length 0.
    for (bool with_spec : {false, true}) {
        orv_sm_attr_spec_t none;
        orv_sm_attr_spec_init(&none);
        none.type = ORV_STOR_OBJ_TYPE_OBJ;
        memset(&cmd.cdb.args, 0, sizeof cmd.cdb.args);
        cmd.cdb.args.list.filter_spec = &filter;
        cmd.cdb.args.list.get_attributes = with_spec ? &none : nullptr;
        cmd.cdb.args.list.max_entries = 4;
        orv_stor_obj_id_t entries[4];
        orv_obsd_list_res_t lr{};
        lr.entries = entries;
        f.answer = hex("0000000000000001 00000000 00000001");
        EXPECT_EQ(ORV_OK, run(ORV_OBSD_LIST, &lr)) << with_spec;
        EXPECT_EQ(filter_len, cmd.cdb.args.list.filter_length) << with_spec;
        EXPECT_EQ(0u, cmd.cdb.get_attr_list_length) << with_spec;
        ASSERT_EQ(filter_len, f.data_out.size()) << with_spec;
        // 0x2bc is the count of 700. The first entry follows with its index 2 and its length 12: 8
        // bytes of head and 12 of value are the 20 counted above.
        EXPECT_EQ(hex("000002bc 0107 0002 0000 000c"), bytes(f.data_out.begin(), f.data_out.begin() + 12))
            << with_spec;
    }
    orv_sm_ext_attr_set_free(&filter);
}

TEST_F(ObsdCommands, AReadIsReceivedIntoACutCopyOfTheCallersList)
{
    std::vector<uint8_t> mem(3 * 4096);
    orv_sg_entry_t l[3] = {{&mem[0], 4096, &l[1]}, {&mem[4096], 4096, &l[2]}, {&mem[8192], 4096, nullptr}};
    // 6000 ends inside the second entry, 4096 + 1904; 8192 ends exactly on its border.
    for (orv_uint64_t len : {6000u, 8192u}) {
        memset(&cmd.cdb.args, 0, sizeof cmd.cdb.args);
        cmd.cdb.args.read.length = len;
        orv_obsd_read_res_t rr{};
        rr.sg = l;
        f.answer = bytes(4, 0);
        orv_obsd_put32(f.answer.data(), (uint32_t)len);
        f.answer.resize(4 + len);
        EXPECT_EQ(ORV_OK, run(ORV_OBSD_READ, &rr));
        /* Response head, the data, the response's rest. */
        std::vector<size_t> want = len == 6000 ? std::vector<size_t>{4, 4096, 1904, 8}
                                               : std::vector<size_t>{4, 4096, 4096, 0, 8};
        // At 6000 the second piece is cut to 1904. At 8192 an empty entry stands between the data
        // and the rest of the response, which a transport given such a list has to accept.
        EXPECT_EQ(want, f.in_sg) << len;
        EXPECT_EQ(4u, f.edtl); /* the empty get list */
        // The data, the 4 bytes of response head before it and the 8 bytes after it.
        EXPECT_EQ(len + 12, f.bdtl);
        EXPECT_EQ(len, rr.length);
        // The cut must be made in a copy: the caller's sizes and links are as before, though the
        // transfer ended in the middle of the list.
        for (const auto &e : l)
            EXPECT_EQ(4096u, e.chunk_size);
        EXPECT_EQ(&l[1], l[0].next);
        EXPECT_EQ(&l[2], l[1].next);
        EXPECT_EQ(nullptr, l[2].next);
    }
}

TEST_F(ObsdCommands, SmallWritesGoAsImmediateDataUpToTheSessionsLimit)
{
    f.max_imm = 1000;
    std::vector<uint8_t> data(1000, 0x5a);
    orv_sg_entry_t e = {data.data(), data.size(), nullptr};
    /* WRITE: block (8 + 52 + 80 + 20 = 160), an empty set list and a get
     * list of two attributes (4 + 12), and the data. */
    const orv_uint32_t write_room = 1000 - 160 - 16;
    for (orv_uint32_t extra : {0u, 1u}) {
        memset(&cmd.cdb.args, 0, sizeof cmd.cdb.args);
        cmd.cdb.args.write.data_buffer = &e;
        cmd.cdb.args.write.length = write_room + extra;
        cmd.cdb.args.write.get_attributes = &spec;
        orv_obsd_write_res_t wr{};
        wr.attributes = &got;
        f.answer = hex("00000000 0000000000000000 00000004 00000000");
        EXPECT_EQ(ORV_OK, run(ORV_OBSD_WRITE, &wr));
        // The data, then both attribute lists together: 4 bytes of empty set list and 12 of get
        // list. One byte too many moves the whole request to the data-out list; it is not split
        // between the two.
        std::vector<size_t> list = {write_room + extra, 16};
        EXPECT_EQ(extra == 0 ? list : std::vector<size_t>{}, f.imm_sg) << extra;
        EXPECT_EQ(extra == 0 ? std::vector<size_t>{} : list, f.out_sg) << extra;
        EXPECT_FALSE(f.imm_buf);
        EXPECT_EQ(write_room + extra + 16, f.edtl);
        // The empty set list's count, then the get list: a count of two and a pair of 16-bit
        // numbers for each attribute, without length or value.
        EXPECT_EQ(hex("00000000 00000002 0003 0001 0004 0001"),
                  bytes(f.data_out.end() - 16, f.data_out.end()));
    }
    /* APPEND: the lists (8 bytes) and the data alone count. */
    for (orv_uint32_t extra : {0u, 1u}) {
        memset(&cmd.cdb.args, 0, sizeof cmd.cdb.args);
        cmd.cdb.args.append.data_buffer = &e;
        // 992 bytes fit and 993 do not. The 8 are the count words of an empty set list and an
        // empty get list; the 160 bytes of block that WRITE subtracts are not taken off here.
        cmd.cdb.args.append.length = 1000 - 8 + extra;
        orv_obsd_append_res_t ar{};
        f.answer = hex("00000000 0000000000000000 00000004 00000000");
        EXPECT_EQ(ORV_OK, run(ORV_OBSD_APPEND, &ar));
        EXPECT_EQ(extra == 0, !f.imm_sg.empty()) << extra;
        EXPECT_EQ(extra == 1, !f.out_sg.empty()) << extra;
    }
}

TEST_F(ObsdCommands, GroupListsGoFirstWithTheirLengths)
{
    orv_obsd_object_group_id_t ids[3] = {0x11, 0x22, 0x33};
    cmd.cdb.args.create_multi.groups = {3, ids};
    orv_obsd_create_multi_res_t cr{};
    f.answer = hex("0000000000000777");
    EXPECT_EQ(ORV_OK, run(ORV_OBSD_CREATE_MULTI, &cr));
    // This length counts the ids alone, 3 * 4 = 12, though a count word goes out in front of them.
    // With that word and the 4 zero bytes at the end, 20 bytes are sent.
    EXPECT_EQ(12u, cmd.cdb.args.create_multi.group_list_length);
    EXPECT_EQ(12u, cmd.cdb.group_list_length);
    ASSERT_EQ(20u, f.data_out.size());
    EXPECT_EQ(hex("00000003 00000011 00000022 00000033 00000000"), f.data_out);
    EXPECT_EQ(0x777u, cr.value);

    memset(&cmd.cdb.args, 0, sizeof cmd.cdb.args);
    cmd.cdb.args.setattr_multi.grp_ids = {3, ids};
    cmd.cdb.args.setattr_multi.obj_id = 0x99;
    orv_obsd_setattr_multi_res_t sr{};
    f.answer = hex("00000000");
    EXPECT_EQ(ORV_OK, run(ORV_OBSD_SETATTR_MULTI, &sr));
    // Four more than CREATE_MULTI reports for the same three ids. The two lengths are counted
    // differently and must not be brought into line.
    EXPECT_EQ(16u, cmd.cdb.args.setattr_multi.group_list_length);
    EXPECT_EQ(16u, cmd.cdb.group_list_length);
    EXPECT_EQ(0x11u, cmd.obj_id.grp_id); /* the first group is the target */
    EXPECT_EQ(0x99u, cmd.obj_id.obj_id);
}

/* A READ of 4096 bytes of which the device returned 1000. */
class ObsdShortRead : public ObsdCommands {
protected:
    orv_status_t short_read(bool ask)
    {
        memset(&cmd.cdb.args, 0, sizeof cmd.cdb.args);
        // Filled with 0xaa, so that bytes nobody wrote can be told from data (0x11) and from
        // zeroed memory.
        mem.assign(4096, 0xaa);
        e = {mem.data(), mem.size(), nullptr};
        cmd.cdb.args.read.length = 4096;
        cmd.cdb.args.read.get_attributes = ask ? &spec : nullptr;
        rr = orv_obsd_read_res_t{};
        rr.sg = &e;
        rr.attributes = ask ? &got : nullptr;
        // The response head: 0x3e8 is the 1000 bytes returned. The attribute block follows them
        // directly and so lands in the caller's buffer from mem[1000] on.
        f.answer = hex("000003e8");
        f.answer.resize(4 + 1000, 0x11);
        // The block's length word is 0x20 for two attributes: a 4-byte count and twice 6 bytes of
        // head with 8 of value make 32. Without attributes it is 4, the count word alone.
        bytes block = ask ? hex(std::string("00000020 ") + kTwoAttrs) : hex("00000004 00000000");
        f.answer.insert(f.answer.end(), block.begin(), block.end());
        return run(ORV_OBSD_READ, &rr);
    }
    std::vector<uint8_t> mem;
    orv_sg_entry_t e;
    orv_obsd_read_res_t rr;
};

TEST_F(ObsdShortRead, AttributesComeFromTheCallersDataWhichIsZeroedAfterIt)
{
    ASSERT_EQ(ORV_OK, short_read(true));
    EXPECT_EQ(1000u, rr.length);
    EXPECT_EQ(bytes(1000, 0x11), bytes(mem.begin(), mem.begin() + 1000));
    // Covers both the attribute block that landed there and the 0xaa behind it. The attributes
    // must be decoded before this part is zeroed, as they exist nowhere else.
    EXPECT_EQ(bytes(3096, 0), bytes(mem.begin() + 1000, mem.end()));
    ASSERT_NE(nullptr, got.u.obj.common.v1);
    EXPECT_EQ(0x0102030405060708ull, got.u.obj.common.v1->conf_proximity_key);
    EXPECT_EQ(0x1112131415161718ull, got.u.obj.common.v1->sec_cap_ver);

    ASSERT_EQ(ORV_OK, short_read(false));
    EXPECT_EQ(bytes(3096, 0), bytes(mem.begin() + 1000, mem.end()));

    /* With the caller's response buffer nothing is touched past the data. */
    std::vector<uint8_t> rb(64);
    // Giving the command a response buffer changes who cleans up: the engine now leaves the
    // caller's memory as the transfer left it.
    cmd.res_buffer = rb.data();
    cmd.res_buffer_size = (orv_uint32_t)rb.size();
    ASSERT_EQ(ORV_OK, short_read(false));
    // The 8-byte block occupies mem[1000] to mem[1007]. Byte 1004 begins its zero count, and byte
    // 1008 is the first that the transfer did not reach.
    EXPECT_EQ(0x00, mem[1004]); /* the block's bytes as they came */
    EXPECT_EQ(0xaa, mem[1008]);
    cmd.res_buffer = nullptr;
    cmd.res_buffer_size = 0;
}

TEST_F(ObsdCommands, AttributeBlocksLargerThanTheResponseAreRefused)
{
    std::vector<uint8_t> mem(16);
    orv_sg_entry_t e = {mem.data(), mem.size(), nullptr};
    // The block's own length is false in three places: 0x10000 after a full read of 16 bytes,
    // 0x7fffffff inside the caller's data after a read of 8, and 0x10000 after a read reported as
    // 32 bytes, which has to be cut to the 16 asked before the block is looked for.
    struct {
        const char *what, *answer;
    } cases[] = {
        {"whole transfer", "00000010 00000000000000000000000000000000 00010000 00000000"},
        {"short transfer", "00000008 0000000000000000 7fffffff"},
        {"longer than asked, clamped", "00000020 00000000000000000000000000000000 00010000"},
    };
    for (const auto &c : cases) {
        memset(&cmd.cdb.args, 0, sizeof cmd.cdb.args);
        cmd.cdb.args.read.length = 16;
        cmd.cdb.args.read.get_attributes = &spec;
        orv_obsd_read_res_t rr{};
        rr.sg = &e;
        rr.attributes = &got;
        f.answer = hex(c.answer);
        EXPECT_EQ(ORV_E_BUF_TOO_SMALL, run(ORV_OBSD_READ, &rr)) << c.what;
        EXPECT_LE(rr.length, 16u) << c.what;
    }
}

/* Each answer is whole in the buffers, but the transfer's residual says
 * the device sent only its first bytes: what lies past them came from no
 * device and is refused, never decoded. */
TEST_F(ObsdCommands, OnlyTheBytesTheDeviceSentAreRead)
{
    std::vector<uint8_t> mem(16);
    orv_sg_entry_t e = {mem.data(), mem.size(), nullptr};
    std::vector<uint8_t> big(4096);
    orv_sg_entry_t be = {big.data(), big.size(), nullptr};
    orv_stor_obj_id_t entries[4];
    // 36 bytes: the length word and the 32 it counts. The first 22 hold that word, the count and
    // the first attribute whole, which is where the second GETATTR case stops.
    const std::string two = std::string("00000020 ") + kTwoAttrs;
    // The other cuts fall as follows. LIST's 32 bytes are a 16-byte head and two of three ids; the
    // whole READ has 10 of its block's 32 bytes; the short READ has 500 of the 1000 bytes it
    // claims. CREATE_GROUP's residual exceeds the transfer itself, so subtracting it must not wrap
    // to a large length.
    struct {
        const char *what;
        orv_obsd_action_t action;
        std::string answer;
        int64_t sent;
        orv_uint64_t residual;
        orv_status_t want;
    } cases[] = {
        {"getattr, every byte sent", ORV_OBSD_GETATTR, two, 36, 0, ORV_OK},
        {"getattr, second entry not sent", ORV_OBSD_GETATTR, two, 22, 0, ORV_OBSD_E_ATTR_BUF_SIZE},
        {"list, third entry not sent", ORV_OBSD_LIST,
         "0000000000000000 00000003 00000001 0000000000000041 0000000000000042 0000000000000043", 32, 0,
         ORV_E_BUF_TOO_SMALL},
        {"create group, residual past the transfer", ORV_OBSD_CREATE_GROUP, "00001234 0000000000000000", -1,
         0xFFFFFFFFull, ORV_E_BUF_TOO_SMALL},
        {"whole read, block cut", ORV_OBSD_READ,
         "00000010 " + std::string(32, '5') + " " + two, 4 + 16 + 4 + 10, 0, ORV_E_BUF_TOO_SMALL},
        {"short read, its data not all sent", ORV_OBSD_READ, "000003e8 " + std::string(2000, '6') + " 00000004 00000000",
         4 + 500, 0, ORV_E_BUF_TOO_SMALL},
        {"short read, every byte sent", ORV_OBSD_READ, "000003e8 " + std::string(2000, '6') + " " + two,
         4 + 1000 + 36, 0, ORV_OK},
    };
    for (const auto &c : cases) {
        memset(&cmd.cdb.args, 0, sizeof cmd.cdb.args);
        orv_obsd_cmd_res_t res;
        memset(&res, 0, sizeof res);
        switch (c.action) {
        case ORV_OBSD_GETATTR:
            cmd.cdb.args.getattr.get_attributes = &spec;
            res.getattr.attributes = &got;
            break;
        case ORV_OBSD_LIST:
            cmd.cdb.args.list.max_entries = 4;
            res.list.entries = entries;
            break;
        case ORV_OBSD_READ:
            cmd.cdb.args.read.get_attributes = &spec;
            // Tells the READ cases apart by size: the whole read sends 34 bytes and uses the
            // 16-byte buffer, the short ones send 504 and 1040 and use the 4096-byte one.
            cmd.cdb.args.read.length = c.sent < 100 ? mem.size() : big.size();
            res.read.sg = c.sent < 100 ? &e : &be;
            res.read.attributes = &got;
            break;
        default:
            break;
        }
        f.answer = hex(c.answer);
        f.sent = c.sent;
        f.residual = c.residual;
        EXPECT_EQ(c.want, run(c.action, &res)) << c.what;
    }
    f.sent = -1;
    f.residual = 0;
}

TEST_F(ObsdCommands, AShortWrxTakesItsValueAndAttributesFromTheDataReadBack)
{
    std::vector<uint8_t> out(16, 0x33), back(16, 0xaa);
    orv_sg_entry_t oe = {out.data(), out.size(), nullptr}, be = {back.data(), back.size(), nullptr};
    cmd.cdb.args.wrx.length = 16;
    cmd.cdb.args.wrx.write_buffer = &oe;
    cmd.cdb.args.wrx.get_attributes = &spec;
    orv_obsd_wrx_res_t wr{};
    wr.sg = &be;
    wr.attributes = &got;
    // A length of 8, the 8 data bytes, then the value. The value lands in back[8] to back[15] and
    // the attribute block falls behind the caller's buffer, so the result is gathered from both
    // sides of that border.
    f.answer = hex(std::string("00000008 4444444444444444 0102030405060708 00000020 ") + kTwoAttrs);
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_WRX, &wr));
    EXPECT_EQ(8u, wr.length);
    EXPECT_EQ(0x0102030405060708ull, wr.value);
    ASSERT_NE(nullptr, got.u.obj.common.v1);
    EXPECT_EQ(0x1112131415161718ull, got.u.obj.common.v1->sec_cap_ver);
    EXPECT_EQ(bytes(8, 0x44), bytes(back.begin(), back.begin() + 8));
    // The value has been taken from here and its bytes zeroed, so the caller sees nothing but data
    // and zeros.
    EXPECT_EQ(bytes(8, 0), bytes(back.begin() + 8, back.end()));
    EXPECT_EQ(16u + 16u, f.edtl); /* the data and the two lists */
}

TEST_F(ObsdCommands, ListEntriesAreGroupsOrObjectsOfTheCommandsGroup)
{
    orv_stor_obj_id_t entries[2];
    // The word after the count tells the kind: 0 for 4-byte group ids, 1 for 8-byte object ids.
    // The device number comes from the command. LIST also fills in its group 0x70 for objects,
    // whereas LIST_MARKED leaves that field 0 although its group is set too.
    struct {
        orv_obsd_action_t action;
        const char *answer;
        orv_stor_obj_id_t first, second;
    } cases[] = {
        {ORV_OBSD_LIST, "0000000000000000 00000002 00000000 00000031 00000032", {9, 0, 0x31}, {9, 0, 0x32}},
        {ORV_OBSD_LIST, "0000000000000000 00000002 00000001 0000000000000041 0000000000000042", {9, 0x41, 0x70},
         {9, 0x42, 0x70}},
        {ORV_OBSD_LIST_MARKED, "0000000000000000 00000002 00000001 0000000000000041 0000000000000042",
         {9, 0x41, 0}, {9, 0x42, 0}},
    };
    for (const auto &c : cases) {
        memset(&cmd.cdb.args, 0, sizeof cmd.cdb.args);
        orv_obsd_cmd_res_t res{};
        if (c.action == ORV_OBSD_LIST) {
            cmd.cdb.args.list.group = 0x70;
            cmd.cdb.args.list.max_entries = 2;
            res.list.entries = entries;
        } else {
            cmd.cdb.args.list_marked.group = 0x70;
            cmd.cdb.args.list_marked.max_entries = 2;
            res.list_marked.entries = entries;
        }
        memset(entries, 0, sizeof entries);
        f.answer = hex(c.answer);
        // The steps of run() written out, so that the device number can be set between prepare and
        // the command.
        prepare(false);
        cmd.obj_id.dev_id = 9;
        cmd.cdb.action_code = c.action;
        cmd.res = &res;
        ASSERT_EQ(ORV_OK, _orv_obsd_command(&cmd)) << c.answer;
        for (int i = 0; i < 2; i++) {
            const orv_stor_obj_id_t &want = i == 0 ? c.first : c.second;
            EXPECT_EQ(want.dev_id, entries[i].dev_id) << c.answer;
            EXPECT_EQ(want.obj_id, entries[i].obj_id) << c.answer;
            EXPECT_EQ(want.grp_id, entries[i].grp_id) << c.answer;
        }
    }
    /* More entries than the caller has room for. */
    orv_obsd_list_res_t lr{};
    lr.entries = entries;
    memset(&cmd.cdb.args, 0, sizeof cmd.cdb.args);
    cmd.cdb.args.list.max_entries = 2;
    f.answer = hex("0000000000000000 00000003 00000000 00000031 00000032 00000033");
    EXPECT_EQ(ORV_E_BUF_TOO_SMALL, run(ORV_OBSD_LIST, &lr));
}

TEST_F(ObsdCommands, MapEntriesAreBoundedByTheCallersMaximumAndTheResponse)
{
    orv_obsd_data_type_map_t maps[2];
    // Both answers give a length in bytes, and an entry has 16: 0x10 is one entry, 0x30 three. The
    // count is reported even when it exceeds the caller's two and the command is refused.
    struct {
        orv_obsd_action_t action;
        const char *answer;
        orv_status_t st;
        orv_uint32_t count;
    } cases[] = {
        {ORV_OBSD_READ_MAP, "0000000000000001 00000010 0000 00 00 0000000000000000 00000100", ORV_OK, 1},
        {ORV_OBSD_READ_MAP, "0000000000000001 00000030", ORV_E_BUF_TOO_SMALL, 3},
        {ORV_OBSD_DIFF_READ, "0000000000000001 0000000000000002 00000020", ORV_OK, 2},
        {ORV_OBSD_DIFF_READ, "0000000000000001 0000000000000002 00000030", ORV_E_BUF_TOO_SMALL, 3},
    };
    for (const auto &c : cases) {
        memset(&cmd.cdb.args, 0, sizeof cmd.cdb.args);
        orv_obsd_cmd_res_t res{};
        if (c.action == ORV_OBSD_READ_MAP) {
            cmd.cdb.args.read_map.max_entries = 2;
            res.read_map.map = {2, maps};
        } else {
            cmd.cdb.args.diff_read.max_entries = 2;
            res.diff_read.map = {2, maps};
        }
        f.answer = hex(c.answer);
        EXPECT_EQ(c.st, run(c.action, &res)) << c.answer;
        EXPECT_EQ(c.count, c.action == ORV_OBSD_READ_MAP ? res.read_map.count : res.diff_read.count) << c.answer;
        if (&c == &cases[0]) {
            EXPECT_EQ(0x100u, maps[0].data_length);
        }
    }
}

TEST_F(ObsdCommands, GetErrorsAllocatesItsEntriesOnlyWhenThereAreAny)
{
    orv_obsd_get_errors_res_t er{};
    // 0x24 is 36 bytes, three entries of 12: a 4-byte group and an 8-byte object id.
    f.answer = hex("00000024 00000001 0000000000000011 00000002 0000000000000012 00000003 0000000000000013");
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_GET_ERRORS, &er));
    ASSERT_EQ(3u, er.count);
    EXPECT_EQ(3u, er.capacity);
    ASSERT_NE(nullptr, er.entries);
    EXPECT_EQ(2u, er.entries[1].grp_id);
    EXPECT_EQ(0x12u, er.entries[1].obj_id);
    // The engine allocated the entries and the caller frees them, with the size taken from
    // capacity and not from count.
    orv_obsd_client_free(er.entries, er.capacity * sizeof *er.entries, 0, ORV_FILE_LINE);

    er = orv_obsd_get_errors_res_t{};
    f.answer = hex("00000000");
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_GET_ERRORS, &er));
    EXPECT_EQ(0u, er.count);
    EXPECT_EQ(nullptr, er.entries);

    /* A count the response cannot hold. */
    f.answer = hex("00fffff4");
    EXPECT_EQ(ORV_E_BUF_TOO_SMALL, run(ORV_OBSD_GET_ERRORS, &er));
    // A refused answer leaves nothing for the caller to free.
    EXPECT_EQ(nullptr, er.entries);
}

TEST_F(ObsdCommands, SetattrMultiCopiesWhatFitsItsCapacity)
{
    orv_obsd_object_group_id_t ids[2] = {1, 2};
    orv_uint64_t entries[2] = {7, 7};
    // With capacity 0 the two values are dropped and the command succeeds. With capacity 1 it
    // fails and copies nothing, not even the one that would fit: entries[0] is still 7.
    struct {
        orv_uint32_t capacity;
        const char *answer;
        orv_status_t st;
        orv_uint64_t first;
    } cases[] = {
        {0, "00000002 0000000000000005 0000000000000006", ORV_OK, 7},
        {2, "00000002 0000000000000005 0000000000000006", ORV_OK, 5},
        {1, "00000002 0000000000000005 0000000000000006", ORV_E_NOMEM, 7},
    };
    for (const auto &c : cases) {
        memset(&cmd.cdb.args, 0, sizeof cmd.cdb.args);
        cmd.cdb.args.setattr_multi.grp_ids = {2, ids};
        entries[0] = entries[1] = 7;
        orv_obsd_setattr_multi_res_t sr{};
        sr.capacity = c.capacity;
        sr.entries = entries;
        f.answer = hex(c.answer);
        EXPECT_EQ(c.st, run(ORV_OBSD_SETATTR_MULTI, &sr)) << c.capacity;
        EXPECT_EQ(c.first, entries[0]) << c.capacity;
        /* The response is sized for the capacity's entries. */
        EXPECT_EQ(8u + 8 * c.capacity, f.bdtl) << c.capacity;
    }
}

TEST_F(ObsdCommands, CreateAndCloneNameTheObjectInTheCommandsGroup)
{
    cmd.cdb.args.create.obj_id = {5, 0x70, 0};
    orv_obsd_create_res_t cr{};
    // The device returns just the new object number; device and group in the result come from the
    // request. After the number follow the 8-byte value, the word and an empty attribute block.
    f.answer = hex("0000000000000055 0000000000000001 00000002 00000004 00000000");
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_CREATE, &cr));
    EXPECT_EQ(5u, cr.obj_id.dev_id);
    EXPECT_EQ(0x70u, cr.obj_id.grp_id);
    EXPECT_EQ(0x55u, cr.obj_id.obj_id);
    EXPECT_EQ(1u, cr.value);
    EXPECT_EQ(2u, cr.word);

    memset(&cmd.cdb.args, 0, sizeof cmd.cdb.args);
    cmd.cdb.args.clone.obj_id = {5, 0x70, 0x55};
    cmd.cdb.args.clone.dest_group = 0x71;
    orv_obsd_clone_res_t kr{};
    f.answer = hex("0000000000000066 0000000000000003 00000004 00000000");
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_CLONE, &kr));
    EXPECT_EQ(5u, kr.obj_id.dev_id);
    // The clone is named in dest_group, not in the source's group 0x70, while its device is the
    // source's.
    EXPECT_EQ(0x71u, kr.obj_id.grp_id);
    EXPECT_EQ(0x66u, kr.obj_id.obj_id);
    EXPECT_EQ(3u, kr.value);
}

TEST_F(ObsdCommands, AFailedCommandReportsItsSenseInTheResult)
{
    orv_obsd_remove_res_t rr{};
    f.status = 1;
    f.sense = {2, 34};
    // The status is both returned and stored in the result record, and the sense itself stays
    // readable in cmd.sense.
    EXPECT_EQ(1522u, run(ORV_OBSD_REMOVE, &rr));
    EXPECT_EQ(1522u, rr.status);
    EXPECT_EQ(34, cmd.sense.ascq);
}

} // namespace
