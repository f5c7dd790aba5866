/* The operation frame: get and put, serials, extra states, and the
 * in-flight dump's records, chunks, limits and refusals. */
#include <cstring>
#include <vector>

#include "debug/orv_debug_data.h"
#include "fs/client/orv_fs_client_internal.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "mem_sizing/orv_mem_sizing_marshall_wire.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace orv_fs_client_packed_args_test {

// Takes operation frames, alters them and checks what the in-flight dump, the trace record and the
// layer's counters say about them. The fixture's get remembers each frame it hands out, so a test
// can compare the dump with that list and TearDown can give the frames back. dump maps user
// memory, lets the dump copy into it and returns the bytes, from which u32 reads single words at
// fixed offsets of a record. The last test stops and restarts the layer itself and has to leave it
// running for the teardown.
constexpr orv_uint32_t kRec = ORV_FS_CLIENT_PACKED_ARGS_TRACE_SIZE;

class PackedArgs : public FsClientTest {
protected:
    // Frames handed out by get, oldest first. TearDown puts each one back, and the tests index
    // this list to know which serial a dumped record should show.
    std::vector<orv_fs_client_packed_args_t *> frames;
    void TearDown() override
    {
        // The frames go back before the base fixture is torn down, while the layer they came from
        // is still up.
        for (auto *pa : frames)
            orv_fs_client_packed_args_put(pa);
        FsClientTest::TearDown();
    }
    orv_fs_client_packed_args_t *get(orv_uint32_t op, orv_uint32_t extra_op = 0)
    {
        orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(op, extra_op);
        // A failed get is not recorded, so TearDown has no null frame to put.
        if (pa != nullptr)
            frames.push_back(pa);
        return pa;
    }
    void put(orv_fs_client_packed_args_t *pa)
    {
        frames.erase(std::find(frames.begin(), frames.end(), pa));
        orv_fs_client_packed_args_put(pa);
    }
    /* A dump into mapped user memory of `mapped` bytes that claims
     * `length`; the records copied come back. */
    orv_status_t dump(orv_uint32_t mapped, orv_uint32_t length, orv_uint32_t *bytes_out,
                      std::vector<orv_uint8_t> *out)
    {
        // The mapping and the claimed length are separate on purpose of the tests: a length above
        // mapped makes the copy run off the mapping and fault, one below it makes the dump stop by
        // its own size check.
        void *user = orv_fs_client_test_user_map(mapped);
        *bytes_out = 0;
        orv_status_t rc = orv_fs_client_packed_arg_dump_inflight_list((orv_uint64_t)(uintptr_t)user, length,
                                                                      ORV_FS_CLIENT_DUMP_COPYOUT, bytes_out);
        // The whole mapping is copied out, not just *bytes_out bytes, so a test can also see what
        // was written beyond the count. It has to happen before the unmap, after which user is no
        // longer valid.
        out->assign(static_cast<orv_uint8_t *>(user), static_cast<orv_uint8_t *>(user) + mapped);
        orv_fs_client_test_user_unmap(user);
        return rc;
    }
    static orv_uint32_t u32(const std::vector<orv_uint8_t> &d, size_t off)
    {
        // memcpy reads the word without assuming that the byte offset is aligned or that the bytes
        // hold an orv_uint32_t object.
        orv_uint32_t v;
        memcpy(&v, d.data() + off, sizeof(v));
        return v;
    }
};

TEST_F(PackedArgs, TwentyFramesDumpInChunksOfNineNineAndTwo)
{
    for (int i = 0; i < 20; i++)
        ASSERT_NE(get(ORV_FS_CLIENT_OP__ACCESS), nullptr);
    orv_uint32_t bytes = 0;
    std::vector<orv_uint8_t> out;
    ASSERT_EQ(dump(20 * kRec, 20 * kRec, &bytes, &out), ORV_OK);
    // 20 records of 6760 bytes each.
    EXPECT_EQ(bytes, 135200u);
    /* Newest first, every one once. */
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(u32(out, i * kRec + 0), 0x646B6170u);
        // get appends, so frames[19] is the newest and belongs to record 0, while frames[0]
        // belongs to record 19. The serial sits 480 bytes into a record.
        EXPECT_EQ(u32(out, i * kRec + 480), frames[19 - i]->serial) << i;
    }
    /* The chunks show where a fault stops the copy: with room for only 9
     * or 18 records mapped, the first or first two chunks arrive whole. */
    for (orv_uint32_t mapped : {9u, 18u}) {
        // The dump is told there is room for 20 records while fewer are mapped. With 9 mapped, the
        // first chunk fills the mapping and the second one faults, so 9 * 6760 = 60840 bytes are
        // reported; with 18 mapped the third chunk faults after 121680 bytes. The count stays
        // valid although the call fails.
        orv_status_t rc = dump(mapped * kRec, 20 * kRec, &bytes, &out);
        EXPECT_EQ(rc, 6714u) << mapped; /* EFAULT */
        EXPECT_EQ(bytes, mapped * kRec);
    }
}

TEST_F(PackedArgs, AnEmptyListCopiesOneHeaderOnlyRecordIntoABufferThatHoldsIt)
{
    orv_uint32_t bytes = 0;
    std::vector<orv_uint8_t> out;
    ASSERT_EQ(dump(kRec, kRec, &bytes, &out), ORV_OK);
    // The record is written but not counted: bytes_out covers frames in flight, and there are
    // none. A reader must not take zero bytes to mean an untouched buffer.
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(u32(out, 0), 0x646B6170u);
    // The second word gives the record's size, the same 6760 as kRec.
    EXPECT_EQ(u32(out, 4), 6760u);
    for (size_t i = 8; i < kRec; i++)
        ASSERT_EQ(out[i], 0) << i;
    /* One byte short: nothing at all. */
    ASSERT_EQ(dump(kRec, kRec - 1, &bytes, &out), ORV_OK);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(u32(out, 0), 0u);
}

TEST_F(PackedArgs, ABufferShorterThanARecordGetsNothing)
{
    ASSERT_NE(get(ORV_FS_CLIENT_OP__READ), nullptr);
    orv_uint32_t bytes = 0;
    std::vector<orv_uint8_t> out;
    // The mapping holds a full record, so it is the claimed length, one byte short, that stops the
    // copy and not a fault. The call still succeeds, and no partial record is written.
    ASSERT_EQ(dump(kRec, kRec - 1, &bytes, &out), ORV_OK);
    EXPECT_EQ(bytes, 0u);
    for (orv_uint8_t b : out)
        ASSERT_EQ(b, 0);
}

TEST_F(PackedArgs, RecordsShowEmptySlotsRetryCountsAndTheEngineState)
{
    orv_fs_client_packed_args_t *read = get(ORV_FS_CLIENT_OP__READ);
    orv_fs_client_packed_args_t *access = get(ORV_FS_CLIENT_OP__ACCESS);
    ASSERT_NE(read, nullptr);
    ASSERT_NE(access, nullptr);
    // Both frames get a retry count, but the loop below expects it back for READ alone: 7 stays 7,
    // while the 9 set on the ACCESS frame shows as 0.
    read->retry_count = 7;
    access->retry_count = 9;
    read->state->state = 805;
    orv_fs_client_packed_args_trace_t rec;
    for (auto [pa, retry] : {std::pair{read, 7u}, std::pair{access, 0u}}) {
        orv_fs_client_packed_args_trace_fill(pa, &rec);
        std::vector<orv_uint8_t> b((orv_uint8_t *)&rec, (orv_uint8_t *)&rec + sizeof(rec));
        EXPECT_EQ(u32(b, 476), retry);
        EXPECT_EQ(u32(b, 456), 0xFFFFFFFFu);
        // Bytes 48 to 143 are 96 bytes, four ids of 24 bytes each, for a frame that has no nodes
        // set.
        for (size_t i = 48; i < 144; i++)
            ASSERT_EQ(b[i], 0) << i; /* the zero id, four times */
        orv_uint64_t back;
        memcpy(&back, b.data() + 496, sizeof(back));
        // The copy of the frame's state starts at offset 496 and begins with the pointer back to
        // its frame, so the address found there must be that of pa.
        EXPECT_EQ(back, (orv_uint64_t)(uintptr_t)pa); /* the state's first word */
    }
    // The loop left the ACCESS frame's record in rec, so the READ frame is filled in again before
    // its state is read.
    orv_fs_client_packed_args_trace_fill(read, &rec);
    orv_uint32_t state;
    // The engine state lies 64 bytes into the copied state, at byte 560 of the record.
    memcpy(&state, reinterpret_cast<orv_uint8_t *>(&rec) + 496 + 64, sizeof(state));
    EXPECT_EQ(state, 805u);
    EXPECT_EQ(rec.op, ORV_FS_CLIENT_OP__READ);
}

TEST_F(PackedArgs, SerialsCountOnePerGetAndWrap)
{
    // The serial counter is shared by the whole layer and is changed under the tracking lock.
    orv_spinlock_lock(&orv_fs_client_packed_arg_tracking_lock);
    // Two below the wrap of a 32-bit counter. A get hands out the current value and then advances
    // it, so three gets yield 4294967294, 4294967295 and 0.
    orv_fs_client_packed_arg_tracking_serial = 4294967294u;
    orv_spinlock_unlock(&orv_fs_client_packed_arg_tracking_lock);
    std::vector<orv_uint32_t> serials;
    for (int i = 0; i < 3; i++)
        serials.push_back(get(ORV_FS_CLIENT_OP__ACCESS)->serial);
    EXPECT_EQ(serials, (std::vector<orv_uint32_t>{4294967294u, 4294967295u, 0u}));
    /* A dump across the wrap still takes every frame once, newest first. */
    orv_uint32_t bytes = 0;
    std::vector<orv_uint8_t> out;
    ASSERT_EQ(dump(3 * kRec, 3 * kRec, &bytes, &out), ORV_OK);
    // The newest frame has the numerically smallest serial here and still comes first, so the
    // order can't come from comparing serials.
    EXPECT_EQ(u32(out, 480), 0u);
    EXPECT_EQ(u32(out, kRec + 480), 4294967295u);
}

TEST_F(PackedArgs, ExtraStatesAreTakenSwappedAndGivenBack)
{
    orv_fs_client_packed_args_t *pa = get(ORV_FS_CLIENT_OP__ATTRIB__SET, ORV_FS_CLIENT_OP__ATTRIB__GET);
    ASSERT_NE(pa, nullptr);
    ASSERT_NE(pa->extra_state, nullptr);
    EXPECT_EQ(pa->extra_state->packed_args, pa);
    EXPECT_EQ(pa->extra_state->state, 0u);
    EXPECT_EQ(orv_fs_client_opstats.packed_args__extra__packed_args_get, 1u);
    orv_fs_client_packed_args_trace_t rec;
    orv_fs_client_packed_args_trace_fill(pa, &rec);
    EXPECT_EQ(rec.has_extra_state, 1u);
    EXPECT_EQ(rec.extra_op, ORV_FS_CLIENT_OP__ATTRIB__GET);

    // A swap exchanges the two state pointers of the frame. The second swap restores them, so that
    // the put below releases the extra state and not the one the frame started with.
    orv_fs_client_llapi_state_t *outer = pa->state;
    orv_fs_client_packed_args_swap_states(pa);
    EXPECT_NE(pa->state, outer);
    EXPECT_EQ(pa->extra_state, outer);
    orv_fs_client_packed_args_swap_states(pa);
    orv_fs_client_packed_args_deferred_extra_put(pa);
    // Giving back the extra state clears its pointer and sets extra_op to 1, not to the 0 that a
    // plain get passes. The test that follows depends on this.
    EXPECT_EQ(pa->extra_op, 1u);
    EXPECT_EQ(pa->extra_state, nullptr);
    orv_fs_client_packed_args_trace_fill(pa, &rec);
    EXPECT_EQ(rec.has_extra_state, 0u);
    orv_fs_client_packed_args_deferred_extra_put(pa); /* none held: nothing */
    EXPECT_EQ(pa->extra_op, 1u);
}

TEST_F(PackedArgs, AFailedExtraGetLeavesTheInFlightListAsItWas)
{
    orv_fs_client_packed_args_t *holder = get(ORV_FS_CLIENT_OP__DIR__SEARCH);
    ASSERT_NE(holder, nullptr);
    orv_uint32_t bytes = 0;
    std::vector<orv_uint8_t> before, after;
    ASSERT_EQ(dump(2 * kRec, 2 * kRec, &bytes, &before), ORV_OK);
    /* With nothing more to allocate, take extra states until none is left
     * (the holder keeps each one aside), then ask for a frame with one. */
    orv_fs_client_test_fail_allocations(true);
    std::vector<orv_fs_client_llapi_state_t *> taken;
    // The holder has one slot for an extra state, so each state taken is moved to the vector and
    // the slot cleared before the next request. The bound of 4096 ends the loop should requests
    // keep succeeding, and the check on taken.size() below then fails.
    while (taken.size() < 4096 &&
           orv_fs_client_packed_args_deferred_extra_get(ORV_FS_CLIENT_OP__FM__DIRCHECK, holder) == ORV_OK) {
        taken.push_back(holder->extra_state);
        holder->extra_state = nullptr;
    }
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__ATTRIB__SET,
                                                                     ORV_FS_CLIENT_OP__ATTRIB__GET);
    orv_fs_client_test_fail_allocations(false);
    EXPECT_LT(taken.size(), 4096u);
    EXPECT_EQ(pa, nullptr);
    // The put releases whatever the frame holds, so the states go back one at a time through the
    // holder's slot.
    for (orv_fs_client_llapi_state_t *st : taken) {
        holder->extra_state = st;
        orv_fs_client_packed_args_deferred_extra_put(holder);
    }
    // The puts left extra_op at 1, and it is part of the dumped record. Without this reset the two
    // dumps would differ for a reason that has nothing to do with the failed get.
    holder->extra_op = 0;
    ASSERT_EQ(dump(2 * kRec, 2 * kRec, &bytes, &after), ORV_OK);
    // The buffer has room for two records, so a frame left behind on the list by the failed get
    // would show up as a second one.
    EXPECT_EQ(bytes, kRec);
    EXPECT_EQ(before, after);
}

TEST_F(PackedArgs, CopiesGoOnlyToTheAdministratorAndDisplaysPrintEveryRecord)
{
    ASSERT_NE(get(ORV_FS_CLIENT_OP__WRITE), nullptr);
    ASSERT_NE(get(ORV_FS_CLIENT_OP__READ), nullptr);
    orv_fs_client_test_set_admin(false);
    orv_uint32_t bytes = 0;
    std::vector<orv_uint8_t> out;
    EXPECT_EQ(dump(2 * kRec, 2 * kRec, &bytes, &out), 6701u);
    EXPECT_EQ(bytes, 0u);
    /* The display needs no privilege and counts 6760 per record printed. */
    orv_fs_client_test_printk_clear();
    // No buffer is passed: in this mode the records go to the kernel log, and the count still
    // rises to 2 * 6760 = 13520.
    EXPECT_EQ(orv_fs_client_packed_arg_dump_inflight_list(0, 0, ORV_FS_CLIENT_DUMP_PROC, &bytes), ORV_OK);
    EXPECT_EQ(bytes, 2 * kRec);
    std::string log = orv_fs_client_test_printk_log();
    EXPECT_NE(log.find("OP: WRITE/NONE"), std::string::npos) << log;
    EXPECT_NE(log.find("OP: READ/NONE"), std::string::npos) << log;
}

TEST_F(PackedArgs, TheMemorySizingDatasetCarriesTheRecordSize)
{
    void *otw = nullptr;
    orv_rpc_arrdim_t size = 0;
    ASSERT_EQ(orv_debug_data_read(0, "mem_sizing.kernel", &otw, &size), ORV_OK);
    ASSERT_EQ(size, 212u);
    orv_uint32_t v;
    memcpy(&v, static_cast<orv_uint8_t *>(otw) + offsetof(orv_mem_sizing_measured_kernel_t,
                                                           sizeof_orv_fs_client_packed_args_trace_t),
           sizeof(v));
    EXPECT_EQ(v, 6760u);
    memcpy(&v, static_cast<orv_uint8_t *>(otw) + offsetof(orv_mem_sizing_measured_kernel_t,
                                                           sizeof_orv_fs_client_timeout_t),
           sizeof(v));
    EXPECT_EQ(v, sizeof(orv_fs_client_timeout_t)); /* the delayed re-entry's record */
    // The read hands its buffer to the caller, who frees it with the size reported and to the main
    // pool.
    orv_free(otw, size, ORV_MEM_POOL_ID__ORV_MAIN);
    /* The frames' freelists are datasets too. */
    for (const char *name : {"packed_args_freelist", "packed_args_llapi_state_freelist"}) {
        ASSERT_EQ(orv_debug_data_read(0, name, &otw, &size), ORV_OK) << name;
        orv_free(otw, size, ORV_MEM_POOL_ID__ORV_MAIN);
    }
}

TEST_F(PackedArgs, TheLayerCountsItsUsesAndAFailedStartUndoesItself)
{
    // The fixture already holds one use, so this is the second. The first shutdown drops back to
    // one and the layer stays up; the next one stops it.
    ASSERT_EQ(orv_fs_client_packed_arg_init(), ORV_OK);
    EXPECT_TRUE(orv_fs_client_packed_arg_check_initted());
    orv_fs_client_packed_arg_shutdown();
    EXPECT_TRUE(orv_fs_client_packed_arg_check_initted());
    /* Stopped, it cannot start without memory, and starts cleanly after. */
    orv_fs_client_packed_arg_shutdown();
    EXPECT_FALSE(orv_fs_client_packed_arg_check_initted());
    orv_fs_client_test_fail_allocations(true);
    orv_status_t rc = orv_fs_client_packed_arg_init();
    orv_fs_client_test_fail_allocations(false);
    EXPECT_EQ(rc, 5u);
    EXPECT_FALSE(orv_fs_client_packed_arg_check_initted());
    // Starting again also replaces the fixture's use dropped above, so the get below and the
    // teardown find the layer running.
    ASSERT_EQ(orv_fs_client_packed_arg_init(), ORV_OK);
    EXPECT_NE(get(ORV_FS_CLIENT_OP__ACCESS), nullptr);
}

} // namespace orv_fs_client_packed_args_test
