/* Storage-manager, object-group and key messages of the realm-management
 * set: the fixed requests' bytes and gaps, the listing replies' positions,
 * the key replies with status last and their block layout, the maxima,
 * the key blocks cleared before they are given back, and the address
 * codes a VSM record may hold before it is set. */
#include <memory>

#include "tests/rm/common/orv_rm_mgr_test_kit.h"

namespace orv_rm_mgr_vsm_wire_test {

using namespace orv_rm_test;

// Builds storage-manager, object-group and key messages by hand, passes them through their codec
// descriptors and compares bytes, offsets, sizes and error codes. Decoding fills a caller's struct
// and hangs its arrays on one pool block. The matching _free gives that block back, and a struct
// that itself came from the pool then needs its own orv_free. pool_count shows whether a refused
// message allocated anything, while wipe_watch sits in the global free hook to see whether key
// blocks were cleared. The two reply structs, dev_key_reply and vsm_reply, own the arrays their
// message points into, so they must outlive each use of it.
TEST(RmMgrVsmWire, FixedRecordsPlaceTheirMembersAndZeroTheirGaps)
{
    orv_rm_vsm_create_rpc_args_v1_t create;
    memset(&create, 0, sizeof(create));
    create.target_mgr = 1, create.mc_type = 0x0203, create.mgr_id = 0x1112131415161718ull, create.flags = 0x21222324;
    // The literal is exactly 32 characters, so it fills the field and no terminator is copied. The
    // serial is compared as raw bytes, not as a string.
    memcpy(create.dataserial, "SERIAL-0123456789abcdefghijklmno", 32);
    bytes_t cb = marshal_over(&orv_rm_vsm_create_rpc_args_v1_t_codec_desc, &create);
    // 8 for target_mgr, 2 for mc_type, a 6-byte gap, 8 for mgr_id, 32 for the serial and 4 for
    // flags make 60; nothing is added after flags.
    ASSERT_EQ(cb.size(), 60u);
    EXPECT_EQ(at(cb, 8, 2), 0x0203u);
    EXPECT_TRUE(zeros(cb, 10, 15));
    EXPECT_EQ(at(cb, 16, 8), create.mgr_id);
    EXPECT_EQ(memcmp(cb.data() + 24, create.dataserial, 32), 0);
    EXPECT_EQ(at(cb, 56, 4), 0x21222324u);

    orv_rm_vsm_create_rpc_res_v1_t res = {3, 0x0102030405060708ull};
    bytes_t rb = marshal_over(&orv_rm_vsm_create_rpc_res_v1_t_codec_desc, &res);
    ASSERT_EQ(rb.size(), 16u);
    EXPECT_EQ(at(rb, 0, 4), 3u);
    // The 4-byte status is followed by a gap, so that mgr_id starts at 8.
    EXPECT_TRUE(zeros(rb, 4, 7));
    EXPECT_EQ(at(rb, 8, 8), res.mgr_id);

    /* The group record follows status directly on the wire. */
    orv_rm_ogroup_info_get_rpc_res_v1_t og;
    memset(&og, 0, sizeof(og));
    og.status = 9, og.ogroup_info.ogroup_id = 0x77, og.ogroup_info.sm_mgr_id = 0x88;
    bytes_t ob = encode(&orv_rm_ogroup_info_get_rpc_res_v1_t_codec_desc, &og);
    // 4 bytes of status and a 56-byte group record. Since the record starts at 4, its sm_mgr_id at
    // record offset 8 lands on wire offset 12, which is not a multiple of 8.
    ASSERT_EQ(ob.size(), 60u);
    EXPECT_EQ(at(ob, 4, 4), 0x77u);
    EXPECT_EQ(at(ob, 12, 8), 0x88u);

    orv_rm_vsmdb_get_ids_for_brick_rpc_args_v1_t ids;
    memset(&ids, 0, sizeof(ids));
    ids.target_mgr = 0x0101010101010101ull;
    // One byte is enough, because the memset above has already zeroed the rest of the 32-byte
    // serial.
    memcpy(ids.brick_serial, "B", 1);
    bytes_t ib = encode(&orv_rm_vsmdb_get_ids_for_brick_rpc_args_v1_t_codec_desc, &ids);
    ASSERT_EQ(ib.size(), 40u);
    EXPECT_EQ(ib[8], 'B');

    expect_wire_sizes({
        {&orv_rm_vsm_delete_rpc_args_v1_t_codec_desc, 20},
        {&orv_rm_vsm_restart_rpc_args_v1_t_codec_desc, 24},
        {&orv_rm_vsmdb_get_rpc_args_v1_t_codec_desc, 16},
        {&orv_rm_vsm_list_per_chunk_fast_rpc_args_v1_t_codec_desc, 24},
        {&orv_rm_ogroup_info_get_rpc_args_v1_t_codec_desc, 12},
        {&orv_rm_ogroup_info_list_per_chunk_fast_rpc_args_v1_t_codec_desc, 24},
        {&orv_rm_vsm_delete_rpc_res_v1_t_codec_desc, 4},
        {&orv_rm_vsm_restart_rpc_res_v1_t_codec_desc, 4},
    });

    // The first two members take 16 bytes together, which puts restart_param at 16 and ends the
    // message at 24.
    orv_rm_vsm_restart_rpc_args_v1_t rs = {1, 2, 0x0A0B0C0D0E0F0001ull};
    EXPECT_EQ(at(encode(&orv_rm_vsm_restart_rpc_args_v1_t_codec_desc, &rs), 16, 8), rs.restart_param);
    // The serial's two halves come last, at 16 and 20; checking the second half at 20 also pins
    // the end of the 24-byte request.
    orv_rm_ogroup_info_list_per_chunk_fast_rpc_args_v1_t ol = {1, 0x51, 0x52, {0x53, 0x54}};
    bytes_t lb = encode(&orv_rm_ogroup_info_list_per_chunk_fast_rpc_args_v1_t_codec_desc, &ol);
    EXPECT_EQ(at(lb, 8, 4), 0x51u);
    EXPECT_EQ(at(lb, 12, 4), 0x52u);
    EXPECT_EQ(at(lb, 20, 4), 0x54u);
}

TEST(RmMgrVsmWire, ListingRepliesPlaceTheirPositionsAfterTheRecords)
{
    orv_rm_vsm_list_per_chunk_fast_rpc_res_v1_t vl;
    memset(&vl, 0, sizeof(vl));
    vl.count_returned = 5, vl.end_of_list = 1, vl.next_mgr_id = 0x0102030405060708ull, vl.db_serial = {0x31, 0x32};
    bytes_t b = encode(&orv_rm_vsm_list_per_chunk_fast_rpc_res_v1_t_codec_desc, &vl);
    // With no records the array is just its zero count at 4, so the offsets below are those of the
    // tail: 4 for status, 4 for the count and 28 for the positions.
    ASSERT_EQ(b.size(), 36u);
    EXPECT_EQ(at(b, 4, 4), 0u);
    EXPECT_EQ(at(b, 8, 4), 5u);
    EXPECT_EQ(at(b, 12, 4), 1u);
    // The gap after end_of_list is sent even though it leaves next_mgr_id at 20. The tail's
    // offsets therefore cannot be worked out by aligning each member on the wire.
    EXPECT_TRUE(zeros(b, 16, 19));
    EXPECT_EQ(at(b, 20, 8), vl.next_mgr_id);
    EXPECT_EQ(at(b, 28, 4), 0x31u);
    EXPECT_EQ(at(b, 32, 4), 0x32u);

    orv_rm_ogroup_info_t groups[2];
    memset(groups, 0, sizeof(groups));
    groups[1].ogroup_id = 0x66;
    orv_rm_ogroup_info_list_per_chunk_fast_rpc_res_v1_t gl;
    memset(&gl, 0, sizeof(gl));
    gl.ogroup_infos = {2, groups};
    gl.count_returned = 2, gl.end_of_list = 1, gl.next_ogroup_id = 0x67, gl.db_serial = {0x41, 0x42};
    b = encode(&orv_rm_ogroup_info_list_per_chunk_fast_rpc_res_v1_t_codec_desc, &gl);
    // 4 for status, 4 for the count, 2 * 56 for the records and 20 for the tail. The second record
    // starts at 8 + 56 = 64 and the tail at 120.
    ASSERT_EQ(b.size(), 140u);
    EXPECT_EQ(at(b, 4, 4), 2u);
    EXPECT_EQ(at(b, 64, 4), 0x66u);
    // This tail has no gap, unlike that of the vsm listing: next_ogroup_id is 4 bytes and follows
    // end_of_list at once.
    const size_t offs[] = {120, 124, 128, 132, 136};
    const orv_uint32_t vals[] = {2, 1, 0x67, 0x41, 0x42};
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(at(b, offs[i], 4), vals[i]) << offs[i];
}

/* A key reply of n keys whose bytes are all k, and n statuses. */
struct dev_key_reply {
    // r points into these two vectors. Do not resize them or copy the struct, because a copy's r
    // would still point at the first object's arrays.
    std::vector<orv_stor_key_t> keys;
    std::vector<orv_status_t> statuses;
    orv_rm_get_dev_keys_rpc_res_v1_t r;
    // Statuses count up from 100 so that neighbours differ and none is zero; the wiping test
    // relies on a block that is not already blank.
    dev_key_reply(size_t n, orv_uint8_t k = 0x5A) : keys(n), statuses(n)
    {
        for (size_t i = 0; i < n; i++)
            memset(keys[i], k, sizeof(keys[i])), statuses[i] = (orv_status_t)(100 + i);
        r.dev_keys = {(orv_rpc_arrdim_t)n, keys.data()};
        r.key_status = {(orv_rpc_arrdim_t)n, statuses.data()};
        r.status = 0x0C0B0A09;
    }
};

TEST(RmMgrVsmWire, KeyRepliesBeginWithTheirArraysAndEndWithStatus)
{
    orv_stor_dev_id_t devs[3] = {0x11, 0x22, 0x33};
    orv_rm_get_dev_keys_rpc_args_v1_t req = {1, {3, devs}, 0x0D};
    bytes_t b = encode(&orv_rm_get_dev_keys_rpc_args_v1_t_codec_desc, &req);
    // 8 for the target, 4 for the count, 3 * 8 for the ids, then one byte and 3 bytes of padding.
    // The ids follow the count directly, from offset 12.
    ASSERT_EQ(b.size(), 40u);
    EXPECT_EQ(at(b, 8, 4), 3u);
    EXPECT_EQ(at(b, 12, 8), 0x11u);
    EXPECT_EQ(at(b, 20, 8), 0x22u);
    EXPECT_EQ(at(b, 28, 8), 0x33u);
    EXPECT_EQ(b[36], 0x0D);
    EXPECT_TRUE(zeros(b, 37, 39));

    dev_key_reply two(2);
    b = encode(&orv_rm_get_dev_keys_rpc_res_v1_t_codec_desc, &two.r);
    // 4 + 2 * 256 for the keys, 4 + 2 * 4 for the statuses and 4 for the final status. The second
    // count is therefore at 516, and status at 528.
    ASSERT_EQ(b.size(), 532u);
    EXPECT_EQ(at(b, 0, 4), 2u);
    EXPECT_EQ(b[4], 0x5A);
    EXPECT_EQ(at(b, 516, 4), 2u);
    EXPECT_EQ(at(b, 520, 4), 100u);
    EXPECT_EQ(at(b, 528, 4), 0x0C0B0A09u);
    orv_rm_get_dev_keys_rpc_res_v1_t dk;
    void *block = nullptr;
    size_t block_size = 0, read = 0;
    ASSERT_EQ(decode(&orv_rm_get_dev_keys_rpc_res_v1_t_codec_desc, b, &dk, &block, &block_size, &read),
              ORV_OK);
    // The block holds just the elements, 512 bytes of keys and 8 of statuses. The two counts and
    // the final status live in dk, which makes the block 12 bytes smaller than the message.
    EXPECT_EQ(block_size, 520u);
    EXPECT_EQ(read, 532u);
    EXPECT_EQ(dk.status, 0x0C0B0A09u);
    EXPECT_EQ((orv_uint8_t *)dk.key_status.data, (orv_uint8_t *)block + 512);
    EXPECT_EQ(memcmp(dk.dev_keys.data[1], two.keys[1], 256), 0);
    // dk is a local, so _free is all it needs; replies made by _dup or _alloc also need orv_free
    // for the struct.
    orv_rm_get_dev_keys_rpc_res_v1_t_free(&dk);

    /* Working keys are 257 bytes in the block; the statuses follow at the
     * next multiple of 4. */
    orv_rm_working_key_t wk;
    memset(&wk, 0, sizeof(wk));
    wk.key_type = 3;
    memset(wk.key, 0xC3, sizeof(wk.key));
    orv_status_t one = 0x44;
    orv_rm_get_ogrp_working_keys_rpc_res_v1_t w = {{1, &wk}, {1, &one}, 0x55};
    b = encode(&orv_rm_get_ogrp_working_keys_rpc_res_v1_t_codec_desc, &w);
    // 4 for the count, 257 for the key record, 3 of padding, 4 + 4 for the statuses and 4 for the
    // final status. The last key byte is at 4 + 256 = 260.
    ASSERT_EQ(b.size(), 276u);
    EXPECT_EQ(b[4], 3);
    EXPECT_EQ(b[5], 0xC3);
    EXPECT_EQ(b[260], 0xC3);
    EXPECT_TRUE(zeros(b, 261, 263));
    EXPECT_EQ(at(b, 264, 4), 1u);
    EXPECT_EQ(at(b, 268, 4), 0x44u);
    EXPECT_EQ(at(b, 272, 4), 0x55u);
    orv_rm_get_ogrp_working_keys_rpc_res_v1_t wd;
    ASSERT_EQ(decode(&orv_rm_get_ogrp_working_keys_rpc_res_v1_t_codec_desc, b, &wd, &block, &block_size),
              ORV_OK);
    // One 257-byte record is rounded up to 260 so that the status array is aligned, and one 4-byte
    // status follows.
    EXPECT_EQ(block_size, 264u);
    EXPECT_EQ((orv_uint8_t *)wd.key_status.data, (orv_uint8_t *)block + 260);
    EXPECT_EQ(wd.key_status.data[0], 0x44u);
    EXPECT_EQ(wd.working_keys.data[0].key[255], 0xC3);
    orv_rm_get_ogrp_working_keys_rpc_res_v1_t_free(&wd);

    orv_rm_change_ogrp_working_keys_rpc_res_v1_t ch = {{1, &one}, 0x66};
    b = encode(&orv_rm_change_ogrp_working_keys_rpc_res_v1_t_codec_desc, &ch);
    ASSERT_EQ(b.size(), 12u);
    EXPECT_EQ(at(b, 0, 4), 1u);
    EXPECT_EQ(at(b, 4, 4), 0x44u);
    EXPECT_EQ(at(b, 8, 4), 0x66u);

    orv_rm_key_spec_t spec = {0x0102030405060708ull, 0x21, 4};
    orv_rm_change_ogrp_working_keys_rpc_args_v1_t chr = {1, {1, &spec}, 6};
    b = encode(&orv_rm_change_ogrp_working_keys_rpc_args_v1_t_codec_desc, &chr);
    // 8 for the target, 4 for the count, 16 for the spec and 4 for the last byte with its padding.
    // The spec is 8 + 4 + 1 bytes and 3 of padding, and starts at 12.
    ASSERT_EQ(b.size(), 32u);
    EXPECT_EQ(at(b, 12, 8), spec.dev_id);
    EXPECT_EQ(at(b, 20, 4), 0x21u);
    EXPECT_EQ(b[24], 4);
    EXPECT_TRUE(zeros(b, 25, 27));
    EXPECT_EQ(b[28], 6);
    EXPECT_TRUE(zeros(b, 29, 31));

    /* No specs: 12 bytes, and a decoded request has no block. */
    pool_count count;
    orv_rm_get_ogrp_working_keys_rpc_args_v1_t none = {7, {0, nullptr}};
    b = encode(&orv_rm_get_ogrp_working_keys_rpc_args_v1_t_codec_desc, &none);
    ASSERT_EQ(b.size(), 12u);
    orv_rm_get_ogrp_working_keys_rpc_args_v1_t nd;
    // A non-null start value proves that the decoder itself sets the pointer to null when there is
    // nothing to allocate.
    block = (void *)1;
    ASSERT_EQ(decode(&orv_rm_get_ogrp_working_keys_rpc_args_v1_t_codec_desc, b, &nd, &block, &block_size),
              ORV_OK);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(nd.target_mgr, 7u);
    orv_rm_get_ogrp_working_keys_rpc_args_v1_t_free(&nd);
}

TEST(RmMgrVsmWire, ArraysAboveTheirMaximaAreRefusedBeforeAnythingIsAllocated)
{
    orv_test_log_capture quiet;
    /* A reply announcing one element too many, with room for all of them. */
    struct {
        const orv_codec_desc_t *desc;
        // count_at is the wire offset of the array's count, elem the wire size of one element, and
        // extra the bytes that follow the array, such as the 20-byte tail of the group listing.
        size_t count_at, count, elem, extra;
    } over[] = {
        {&orv_rm_vsmdb_get_ids_for_brick_rpc_res_v1_t_codec_desc, 4, 2049, 8, 0},
        {&orv_rm_ogroup_info_list_per_chunk_fast_rpc_res_v1_t_codec_desc, 4, 513, 56, 20},
        {&orv_rm_get_dev_keys_rpc_res_v1_t_codec_desc, 0, 10001, 256, 8},
    };
    for (const auto &o : over) {
        SCOPED_TRACE(o.desc->name);
        // The buffer has room for the whole array and 4 bytes to spare, so the refusal can come
        // from the count and not from short data. For the brick ids this is 4 + 4 + 2049 * 8 + 0 +
        // 4 = 16404 bytes.
        bytes_t b(o.count_at + 4 + o.count * o.elem + o.extra + 4, 0);
        // Copies the first 4 bytes of a size_t, which are its low half on a little-endian host.
        memcpy(b.data() + o.count_at, &o.count, 4);
        pool_count count;
        // Elements of 8 bytes give the output struct its alignment, and the + 1 covers a mem_size
        // that is not a multiple of 8.
        std::vector<orv_uint64_t> out(o.desc->mem_size / 8 + 1);
        EXPECT_EQ(decode(o.desc, b, out.data()), ORV_E_CODEC_ARRAY_MAX);
        // The maximum has to be checked before the block is requested; otherwise a forged count
        // would decide how much memory is taken.
        EXPECT_EQ(pool_count::mallocs, 0u);
    }

    /* 10001 entries are within the key-spec, working-key, status and
     * device-id limits (10240). */
    const orv_rpc_arrdim_t n = 10001;
    std::vector<orv_rm_working_key_t> wk(n);
    std::vector<orv_status_t> st(n);
    std::vector<orv_rm_key_spec_t> specs(n);
    std::vector<orv_stor_dev_id_t> devs(n);
    orv_rm_get_ogrp_working_keys_rpc_res_v1_t w = {{n, wk.data()}, {n, st.data()}, 0};
    orv_rm_get_ogrp_working_keys_rpc_args_v1_t g = {0, {n, specs.data()}};
    orv_rm_get_dev_keys_rpc_args_v1_t d = {0, {n, devs.data()}, 0};
    size_t size = 0;
    EXPECT_EQ(orv_rm_get_ogrp_working_keys_rpc_res_v1_t_get_size(&w, &size), ORV_OK);
    // Each working key takes 260 bytes on the wire, padding included, although keys are packed at
    // 257 in a memory block. Wire size and block size must be computed separately.
    EXPECT_EQ(size, 4 + 260 * n + 4 + 4 * n + 4);
    EXPECT_EQ(orv_rm_get_ogrp_working_keys_rpc_args_v1_t_get_size(&g, &size), ORV_OK);
    EXPECT_EQ(size, 12 + 16 * n);
    EXPECT_EQ(orv_rm_get_dev_keys_rpc_args_v1_t_get_size(&d, &size), ORV_OK);
    EXPECT_EQ(size, 16 + 8 * n);
    orv_rm_get_dev_keys_rpc_res_v1_t *a = nullptr;
    // The status count of 1 is within its limit, so it is the key count, one above 10000, that is
    // refused.
    EXPECT_EQ(orv_rm_get_dev_keys_rpc_res_v1_t_alloc(10001, 1, &a), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(a, nullptr);
}

TEST(RmMgrVsmWire, AKeyReplyCutInsideItsStatusIsShortData)
{
    dev_key_reply two(2);
    orv_status_t one = 1;
    orv_rm_change_ogrp_working_keys_rpc_res_v1_t ch = {{1, &one}, 2};
    const struct {
        const orv_codec_desc_t *desc;
        const void *value;
    } replies[] = {
        {&orv_rm_get_dev_keys_rpc_res_v1_t_codec_desc, &two.r},
        {&orv_rm_change_ogrp_working_keys_rpc_res_v1_t_codec_desc, &ch},
    };
    for (const auto &r : replies) {
        bytes_t b = encode(r.desc, r.value);
        pool_count count;
        // Cuts of 1 to 4 bytes reach from part of the final status to all of it, while the arrays
        // stay complete: the 532-byte key reply is offered as 531 down to 528 bytes.
        for (size_t cut = 1; cut <= 4; cut++) {
            std::vector<orv_uint64_t> out(r.desc->mem_size / 8 + 1);
            EXPECT_EQ(decode(r.desc, b, out.data(), nullptr, nullptr, nullptr, b.size() - cut), ORV_E_CODEC_SHORT_DATA)
                << r.desc->name << " cut " << cut;
        }
        // The bytes after the arrays must be counted before the block is allocated, so a cut reply
        // leaves nothing to give back.
        EXPECT_EQ(pool_count::mallocs, 0u);
    }
}

/* Records, for every block of `size` bytes given back, whether it was
 * cleared first. */
struct wipe_watch {
    // The hook is a plain function pointer with no context argument, hence the static state. A
    // second watch made while one is alive would overwrite its size, its counts and the saved
    // hook.
    static inline size_t size = 0, seen = 0, cleared = 0;
    static inline orv_free_proc_t next = nullptr;
    explicit wipe_watch(size_t n)
    {
        size = n, seen = cleared = 0;
        // The old hook has to be saved before it is replaced. In the other order next would be
        // on_free itself, and the first free would recurse without end.
        next = _orv_free_proc;
        _orv_free_proc = on_free;
    }
    // Puts the saved hook back when the scope ends, also when a failed ASSERT returns early.
    ~wipe_watch() { _orv_free_proc = next; }
    static void on_free(void *addr, size_t n, orv_bool_t really, orv_mem_pool_id_t pool, const char *file, int line)
    {
        // Blocks are recognised by size alone, so the watched size must differ from that of the
        // structs freed in the same scope.
        if (n == size) {
            seen++;
            // The bytes are looked at before the call to next, since after it the memory no longer
            // belongs to the caller.
            bytes_t b((orv_uint8_t *)addr, (orv_uint8_t *)addr + n);
            cleared += zeros(b, 0, n - 1);
        }
        next(addr, n, really, pool, file, line);
    }
};

TEST(RmMgrVsmWire, BlocksHoldingKeysAreClearedBeforeTheyAreGivenBack)
{
    dev_key_reply two(2);
    {
        // 2 * 256 bytes of keys and 2 * 4 of statuses. Two such blocks are expected, one from the
        // decode and one from the dup.
        wipe_watch w(520);
        bytes_t b = encode(&orv_rm_get_dev_keys_rpc_res_v1_t_codec_desc, &two.r);
        orv_rm_get_dev_keys_rpc_res_v1_t dk;
        void *block = nullptr;
        size_t block_size = 0;
        ASSERT_EQ(decode(&orv_rm_get_dev_keys_rpc_res_v1_t_codec_desc, b, &dk, &block, &block_size),
                  ORV_OK);
        orv_rm_get_dev_keys_rpc_res_v1_t_free(&dk);
        orv_rm_get_dev_keys_rpc_res_v1_t *copy = nullptr;
        ASSERT_EQ(orv_rm_get_dev_keys_rpc_res_v1_t_dup(&two.r, &copy, nullptr), ORV_OK);
        orv_rm_get_dev_keys_rpc_res_v1_t_free(copy);
        // The struct is an allocation apart from its block and holds pointers and counts rather
        // than keys; its size is not 520, so it does not raise seen.
        orv_free(copy, sizeof(*copy), ORV_MEM_POOL_ID__ORV_MAIN);
        EXPECT_EQ(wipe_watch::seen, 2u);
        EXPECT_EQ(wipe_watch::cleared, 2u);
    }
    {
        /* The callers' copies of the key arrays themselves. */
        wipe_watch w(512);
        orv_stor_key_a *keys = nullptr;
        ASSERT_EQ(orv_stor_key_a_dup(&two.r.dev_keys, &keys, nullptr), ORV_OK);
        orv_stor_key_a_free(keys);
        orv_free(keys, sizeof(*keys), ORV_MEM_POOL_ID__ORV_MAIN);
        EXPECT_EQ(wipe_watch::seen, 1u);
        EXPECT_EQ(wipe_watch::cleared, 1u);
    }
    orv_rm_working_key_t wk[2];
    memset(wk, 0xE7, sizeof(wk));
    orv_status_t st[2] = {1, 2};
    orv_rm_get_ogrp_working_keys_rpc_res_v1_t r = {{2, wk}, {2, st}, 0};
    {
        // The two packed records take 514 bytes, 2 bytes round that up to 516 and the statuses add
        // 8, which gives 524.
        wipe_watch w(2 * 257 + 2 + 8);
        orv_rm_get_ogrp_working_keys_rpc_res_v1_t *copy = nullptr;
        ASSERT_EQ(orv_rm_get_ogrp_working_keys_rpc_res_v1_t_dup(&r, &copy, nullptr), ORV_OK);
        orv_rm_get_ogrp_working_keys_rpc_res_v1_t_free(copy);
        orv_free(copy, sizeof(*copy), ORV_MEM_POOL_ID__ORV_MAIN);
        EXPECT_EQ(wipe_watch::cleared, 1u);
    }
    {
        // Without statuses behind them the records need no rounding, so this block is 514 bytes.
        wipe_watch w(2 * 257);
        orv_rm_working_key_a *keys = nullptr;
        ASSERT_EQ(orv_rm_working_key_a_dup(&r.working_keys, &keys, nullptr), ORV_OK);
        orv_rm_working_key_a_free(keys);
        orv_free(keys, sizeof(*keys), ORV_MEM_POOL_ID__ORV_MAIN);
        EXPECT_EQ(wipe_watch::cleared, 1u);
    }
}

/* A VSM database reply with two addresses and one unit (not owned). */
struct vsm_reply {
    // r points at the arrays of this same object, so an instance has to stay where it was built.
    orv_net_addr_t addrs[2] = {addr(ORV_NET_ADDR_TYPE_IPV4, 7000), addr(ORV_NET_ADDR_TYPE_IPV6, 7001)};
    orv_rm_vsm_unit_t units[1] = {{0x99, 2}};
    orv_rm_vsmdb_get_rpc_res_v1_t r;
    vsm_reply()
    {
        memset(&r, 0, sizeof(r));
        r.vsm_info.mgr_id = 0x42;
        r.vsm_info.addrs = {2, addrs};
        r.vsm_info.mgr_units = {1, units};
    }
    // The size of the block a copy needs: both addresses, then the unit, with no gap between them.
    static size_t block() { return 2 * sizeof(orv_net_addr_t) + sizeof(orv_rm_vsm_unit_t); }
};

TEST(RmMgrVsmWire, VsmRecordsCopyAnUnsetAddressAndRefuseACodeOfNoArm)
{
    vsm_reply f;
    // Changes the array behind f.r, so the reply now holds one address without a chosen form.
    f.addrs[1].type = 0xFFFFFFFF;
    pool_count count;
    /* A copy in place keeps the unset code; its free gives the block back
     * whole, though the record cannot be sent. */
    auto *block = (orv_uint8_t *)orv_malloc(vsm_reply::block(), ORV_MEM_POOL_ID__ORV_MAIN);
    ASSERT_NE(block, nullptr);
    // _dup_noalloc takes the address of a pointer to the destination, and here that pointer leads
    // to a local struct. The arrays go into the pool block passed as the last argument.
    orv_rm_vsmdb_get_rpc_res_v1_t copy, *dest = &copy;
    ASSERT_EQ(orv_rm_vsmdb_get_rpc_res_v1_t_dup_noalloc(&f.r, &dest, block), ORV_OK);
    EXPECT_EQ((orv_uint8_t *)copy.vsm_info.addrs.data, block);
    EXPECT_EQ((orv_uint8_t *)copy.vsm_info.mgr_units.data, block + 2 * sizeof(orv_net_addr_t));
    EXPECT_EQ(copy.vsm_info.addrs.data[1].type, 0xFFFFFFFFu);
    EXPECT_EQ(copy.vsm_info.mgr_units.data[0].mgr_id, 0x99u);
    size_t size = 0;
    orv_test_log_capture quiet;
    // The wire form of an address depends on its type code, so a record with the unset code has no
    // size and sizing fails, although copying it worked.
    EXPECT_EQ(orv_rm_vsmdb_get_rpc_res_v1_t_get_size(&copy, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    orv_rm_vsmdb_get_rpc_res_v1_t_free(&copy);
    EXPECT_TRUE(pool_count::balanced()) << pool_count::taken << " taken, " << pool_count::back << " back";

    /* The allocators shape from the templates' codes: the unset code and
     * a code of no arm are refused with nothing kept. */
    orv_rm_vsmdb_get_rpc_res_v1_t *a = nullptr;
    EXPECT_EQ(orv_rm_vsmdb_get_rpc_res_v1_t_alloc(2, f.addrs, 1, &a), ORV_E_CODEC_BAD_DISCRIMINATOR);
    f.addrs[1].type = ORV_NET_ADDR_TYPE_IPV6;
    ASSERT_EQ(orv_rm_vsmdb_get_rpc_res_v1_t_alloc(2, f.addrs, 1, &a), ORV_OK);
    EXPECT_EQ(a->vsm_info.addrs.data[1].type, 2u);
    EXPECT_EQ(a->vsm_info.mgr_units.size, 1u);
    orv_rm_vsmdb_get_rpc_res_v1_t_free(a);
    orv_free(a, sizeof(*a), ORV_MEM_POOL_ID__ORV_MAIN);
    // Cleared because the pointer still holds the freed struct; the null check after the next
    // refusal would mean nothing otherwise.
    a = nullptr;
    f.addrs[0].type = 3;
    EXPECT_EQ(orv_rm_vsmdb_get_rpc_res_v1_t_alloc(2, f.addrs, 1, &a), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(a, nullptr);
    EXPECT_TRUE(pool_count::balanced());

    orv_rm_vsmdb_get_rpc_res_v1_t bad, *bdest = &bad;
    std::vector<orv_uint64_t> scratch(vsm_reply::block() / 8 + 1, 0);
    // Type 3 is still in addrs[0]. Copying lets the unset code through, but not a code that names
    // no arm.
    EXPECT_EQ(orv_rm_vsmdb_get_rpc_res_v1_t_dup_noalloc(&f.r, &bdest, scratch.data()), ORV_E_CODEC_BAD_DISCRIMINATOR);
    orv_rm_vsm_info_t infos[2] = {f.r.vsm_info, f.r.vsm_info};
    // The first record now has no addresses, so the bad code is reached through the second one.
    // The check must go on past a record with an empty list.
    infos[0].addrs.size = 0;
    orv_rm_vsm_list_per_chunk_fast_rpc_res_v1_t list;
    memset(&list, 0, sizeof(list));
    list.vsm_infos = {2, infos};
    orv_rm_vsm_list_per_chunk_fast_rpc_res_v1_t lcopy, *ldest = &lcopy;
    std::vector<orv_uint64_t> lblock((2 * sizeof(orv_rm_vsm_info_t) + vsm_reply::block()) / 8 + 1, 0);
    EXPECT_EQ(orv_rm_vsm_list_per_chunk_fast_rpc_res_v1_t_dup_noalloc(&list, &ldest, lblock.data()),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    orv_rm_vsm_list_per_chunk_fast_rpc_res_v1_t *l = nullptr;
    // The listing allocator takes its shape from whole records and has to look at the addresses
    // inside each of them.
    EXPECT_EQ(orv_rm_vsm_list_per_chunk_fast_rpc_res_v1_t_alloc(2, infos, &l), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(l, nullptr);

    /* A good listing chunk: records first, then each one's addresses and units. */
    f.addrs[0].type = ORV_NET_ADDR_TYPE_IPV4;
    orv_rm_vsm_list_per_chunk_fast_rpc_res_v1_t *lc = nullptr;
    size_t lsize = 0;
    ASSERT_EQ(orv_rm_vsm_list_per_chunk_fast_rpc_res_v1_t_dup(&list, &lc, &lsize), ORV_OK);
    // block() covers the second record's two addresses and unit; the extra unit belongs to the
    // first record, which has no addresses.
    EXPECT_EQ(lsize, 2 * sizeof(orv_rm_vsm_info_t) + vsm_reply::block() + sizeof(orv_rm_vsm_unit_t));
    auto *lb = (orv_uint8_t *)lc->vsm_infos.data;
    // With no addresses ahead of it, the first record's unit comes straight after the records, and
    // the second record's addresses come after that unit.
    EXPECT_EQ((orv_uint8_t *)lc->vsm_infos.data[0].mgr_units.data, lb + 2 * sizeof(orv_rm_vsm_info_t));
    EXPECT_EQ((orv_uint8_t *)lc->vsm_infos.data[1].addrs.data,
              lb + 2 * sizeof(orv_rm_vsm_info_t) + sizeof(orv_rm_vsm_unit_t));
    // Pointers differ between copy and source, so the two are compared by their encoded bytes.
    EXPECT_EQ(encode(&orv_rm_vsm_list_per_chunk_fast_rpc_res_v1_t_codec_desc, lc),
              encode(&orv_rm_vsm_list_per_chunk_fast_rpc_res_v1_t_codec_desc, &list));
    orv_rm_vsm_list_per_chunk_fast_rpc_res_v1_t_free(lc);
    orv_free(lc, sizeof(*lc), ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_TRUE(pool_count::balanced());
}

} // namespace orv_rm_mgr_vsm_wire_test
