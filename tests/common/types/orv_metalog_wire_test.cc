/*
 * Metadata-log records on the wire: the seven record-data arms, padded
 * file names, records and batches as golden bytes (round trip, every
 * truncation 2306), their limits and refusals, and the one-block layout
 * of decoded, duplicated and allocated batches.
 */
#include <gtest/gtest.h>

#include "common/orv_metalog_marshall_wire.h"
#include "tests/common/types/orv_stor_wire_util.h"

namespace {

using namespace orv_stor_test;
using orv_test::alloc_counter;
using orv_test::golden;

/* The head every change record starts with. */
template <typename R>
bytes_t head(R *r, orv_uint32_t seed)
{
    // Each field takes its own offset from the seed, so a codec that swaps two fields gives
    // different bytes. The two zero bytes after half0 bring word1 back to a multiple of 4, and
    // with 20 bytes per object id the head is 64 bytes long.
    r->word0 = seed, r->obj0 = obj_id(seed + 1, seed + 2, seed + 3), r->half0 = (orv_uint16_t)(seed + 4);
    r->word1 = seed + 5, r->word2 = seed + 6, r->obj1 = obj_id(seed + 7, seed + 8, seed + 9);
    r->word3 = seed + 10, r->word4 = seed + 11;
    wire w;
    w.u32(seed);
    put(w, r->obj0).u16(seed + 4).zero(2).u32(seed + 5).u32(seed + 6);
    put(w, r->obj1).u32(seed + 10).u32(seed + 11);
    return w;
}

bytes_t attr(orv_metalog_rpc_attr_t *a)
{
    *a = {};
    // Three words end at offset 12, so four zero bytes follow to put wide0 at 16. The single
    // attr_id byte is filled up with three more zeros, which makes 36 bytes.
    a->word0 = 1, a->word1 = 2, a->word2 = 3, a->wide0 = 0x0400000000000004ull, a->word3 = 5, a->word4 = 6;
    a->attr_id = 7;
    return wire().u32(1).u32(2).u32(3).zero(4).u64(0x0400000000000004ull).u32(5).u32(6).u8(7).zero(3);
}

/* The record data of each type and its wire bytes. */
bytes_t rec_data(orv_metalog_rpc_rec_data_t *d, orv_uint32_t type)
{
    // Clears the whole union first, so bytes outside the chosen arm are zero and not left over
    // from an earlier use.
    memset(d, 0, sizeof(*d));
    d->type = type;
    wire w;
    w.u32(type);
    switch (type) {
    case 0:
        d->u.none = 0x1122334455667788ull;
        return w.u64(0x1122334455667788ull);
    case 1:
        w.raw(head(&d->u.create, 100)).u64(0x99);
        d->u.create.wide0 = 0x99;
        return w.raw(attr(&d->u.create.attr));
    case 2:
    case 3:
        // Types 2 and 3 share one arm and one layout. The seed tells them apart: word0 is 202 for
        // type 2 and 203 for type 3.
        return w.raw(head(&d->u.delete_, 200 + type));
    case 4:
        w.raw(head(&d->u.attr, 400));
        return w.raw(attr(&d->u.attr.attr));
    case 5:
        w.raw(head(&d->u.move, 500));
        d->u.move.obj2 = obj_id(1, 2, 3), d->u.move.obj3 = obj_id(4, 5, 6);
        d->u.move.word5 = 0x55, d->u.move.word6 = 0x66;
        put(w, d->u.move.obj2);
        put(w, d->u.move.obj3);
        return w.u32(0x55).u32(0x66);
    default:
        // Type 6 ends up here, as would any higher type. The callers pass only 0 to 6, so the
        // unknown types further down are set by hand.
        d->u.missed.word0 = 60, d->u.missed.word1 = 61;
        return w.u32(60).u32(61);
    }
}

// The outer modulo keeps a multiple of 4 from getting four extra zeros: 5 characters need (4 - 1)
// % 4 = 3, while 0 or 512 characters need none. The count in front is the unpadded length.
bytes_t name_bytes(const std::string &s) { return wire().u32((orv_uint32_t)s.size()).raw(bytes_t(s.begin(), s.end())).zero((4 - s.size() % 4) % 4); }

// Borrows the characters without copying them, so the string must outlive the returned value and
// must not be changed while it is in use.
orv_metalog_rpc_file_name_a name(const std::string &s) { return {(orv_rpc_arrdim_t)s.size(), (orv_uint8_t *)s.data()}; }

/* A record: id, data of the type, two names. */
struct record {
    // The strings own the characters that rec points at. A copied or moved record would still
    // point into the old one's strings, so use a record where it was built.
    std::string n0, n1;
    orv_metalog_rpc_rec_t rec = {};
    bytes_t bytes;
    record(orv_uint32_t type, std::string a, std::string b) : n0(std::move(a)), n1(std::move(b))
    {
        // The first id is scaled by the type, so records of different types in one batch differ:
        // type 1 gives 0x01 in each byte, type 6 gives 0x06.
        rec.rec_id = {0x0101010101010101ull * type, 0x0202020202020202ull};
        wire w;
        w.u64(rec.rec_id.id0).u64(rec.rec_id.id1).raw(rec_data(&rec.rec_data, type));
        w.raw(name_bytes(n0)).raw(name_bytes(n1));
        // Must point at the members, since the constructor's arguments have been moved from and
        // end with the call.
        rec.name0 = name(n0), rec.name1 = name(n1);
        bytes = w;
    }
};

TEST(Metalog, GoldenRecordsNamesAndBatchesRoundTrip)
{
    // Indexed by type, with the four type bytes included. Create is 4 + 64 head + 8 + 36
    // attributes = 112, and move is 4 + 64 + two ids of 20 + 8 = 116.
    const size_t lengths[] = {12, 112, 68, 68, 104, 116, 12};
    // Sized once and not grown afterwards, because the cases below keep pointers to its elements.
    std::vector<orv_metalog_rpc_rec_data_t> data(7);
    std::vector<bytes_t> data_bytes;
    for (orv_uint32_t t = 0; t < 7; t++) {
        data_bytes.push_back(rec_data(&data[t], t));
        EXPECT_EQ(data_bytes[t].size(), lengths[t]) << t;
    }
    std::string n5 = "abcde", n512(512, 'x');
    orv_metalog_rpc_file_name_a f5 = name(n5), f0 = {}, f512 = name(n512);
    EXPECT_EQ(orv_test::show(name_bytes(n5)), "05 00 00 00 61 62 63 64 65 00 00 00 ");

    record del(2, "", "");
    // 16 bytes of record id, 68 of delete data and two empty names of 4 bytes each.
    EXPECT_EQ(del.bytes.size(), 92u);
    record a(1, "abc", "defgh"), b(6, "", "ij");
    orv_metalog_rpc_rec_t recs[2] = {a.rec, b.rec};
    orv_metalog_record_batch_a batch = {2, recs}, none = {};
    // Records follow the count with nothing between them: 4 + 148 + 40 = 192 bytes.
    bytes_t batch_bytes = wire().u32(2).raw(a.bytes).raw(b.bytes);

    std::vector<golden> cases;
    const char *names[] = {"data none", "data create", "data delete (2)", "data delete (3)", "data attr",
                           "data move", "data missed"};
    for (int t = 0; t < 7; t++)
        cases.push_back({names[t], &orv_metalog_rpc_rec_data_t_codec_desc, &data[t], data_bytes[t], 0});
    // The last number of a case is the memory needed beside the value's own struct. Names count
    // there without padding, so this one is 12 bytes on the wire but 5 in memory.
    cases.push_back({"name of 5", &orv_metalog_rpc_file_name_a_codec_desc, &f5, name_bytes(n5), 5});
    cases.push_back({"empty name", &orv_metalog_rpc_file_name_a_codec_desc, &f0, bytes_t(4, 0), 0});
    cases.push_back({"name of 512", &orv_metalog_rpc_file_name_a_codec_desc, &f512, name_bytes(n512), 512});
    cases.push_back({"delete, no names", &orv_metalog_rpc_rec_t_codec_desc, &del.rec, del.bytes, 0});
    cases.push_back({"create, two names", &orv_metalog_rpc_rec_t_codec_desc, &a.rec, a.bytes, 8});
    cases.push_back({"batch of 0", &orv_metalog_record_batch_a_codec_desc, &none, bytes_t(4, 0), 0});
    cases.push_back({"batch of 2", &orv_metalog_record_batch_a_codec_desc, &batch, batch_bytes,
                     2 * sizeof(orv_metalog_rpc_rec_t) + 3 + 5 + 0 + 2});
    for (const golden &g : cases)
        expect_golden(g);
    EXPECT_EQ(name_bytes(n512).size(), 516u);
}

/* A batch's block holds the records, then each record's names in order. */
TEST(Metalog, DecodedBatchesHoldRecordsThenNamesInOneBlock)
{
    record a(1, "abc", "defgh"), b(6, "", "ij");
    bytes_t in = wire().u32(2).raw(a.bytes).raw(b.bytes);
    alloc_counter count;
    orv_metalog_record_batch_a back;
    void *block = nullptr;
    size_t block_size = 0;
    ASSERT_EQ(orv_codec_decode(&orv_metalog_record_batch_a_codec_desc, in.data(), in.data() + in.size(), &back, &block,
                               &block_size, nullptr),
              ORV_OK);
    orv_uint8_t *names = (orv_uint8_t *)block + 2 * sizeof(orv_metalog_rpc_rec_t);
    EXPECT_EQ((void *)back.data, block);
    // Names are packed without padding or terminators: "abc" at 0, "defgh" at 3, then "ij" at 8,
    // because the empty first name of the second record takes no room.
    EXPECT_EQ(back.data[0].name0.data, names);
    EXPECT_EQ(back.data[0].name1.data, names + 3);
    EXPECT_EQ(back.data[1].name1.data, names + 8);
    EXPECT_EQ(memcmp(names, "abcdefghij", 10), 0);
    EXPECT_EQ(back.data[1].rec_data.u.missed.word1, 61u);
    // Releases only the block, as the batch struct itself is on the stack.
    orv_metalog_record_batch_a_free(&back);
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);

    /* A record whose first name is empty has its block at the second name. */
    record c(3, "", "wxyz");
    orv_metalog_rpc_rec_t *dup = nullptr;
    size_t dup_size = 0;
    ASSERT_EQ(orv_metalog_rpc_rec_t_dup(&c.rec, &dup, &dup_size), ORV_OK);
    // The reported size covers the names alone and leaves out the record struct.
    EXPECT_EQ(dup_size, 4u);
    EXPECT_EQ(dup->name0.size, 0u);
    EXPECT_EQ(memcmp(dup->name1.data, "wxyz", 4), 0);
    EXPECT_EQ(dup->rec_data.u.delete_.word0, 203u);
    // The names go first, while the record that points at them still exists; the record's own
    // memory is released after that.
    orv_metalog_rpc_rec_t_free(dup);
    orv_free(dup, sizeof(*dup), ORV_MEM_POOL_ID__ORV_DEBUG);
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);
}

TEST(Metalog, LimitsAndUnknownTypesAreRefused)
{
    /* 513 bytes, 513 records: 2030 from every sizing function, before any
     * record is looked at. */
    orv_test_log_capture cap;
    std::string n513(513, 'y');
    orv_metalog_rpc_file_name_a f = name(n513);
    // With null data, a sizing function that touched a record before checking the count would
    // crash here.
    orv_metalog_record_batch_a batch = {513, nullptr};
    size_t size = 0;
    EXPECT_EQ(orv_metalog_rpc_file_name_a_get_size(&f, &size), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(orv_metalog_record_batch_a_get_size(&batch, &size), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(orv_metalog_record_batch_a_get_size_core(&batch, &size), ORV_E_CODEC_ARRAY_MAX);
    bytes_t in = wire().u32(513).zero(64);
    const orv_otw_t *p = in.data();
    EXPECT_EQ(orv_metalog_record_batch_a_get_size_otw_internal(&p, nullptr, &size, p + in.size()),
              ORV_E_CODEC_ARRAY_MAX);
    // Starts from p as the refused call left it. Had p moved past the count, the next four bytes
    // would read as a count of 0 and pass.
    EXPECT_EQ(orv_metalog_record_batch_a_get_size_otw_only_internal(&p, &size, nullptr), ORV_E_CODEC_ARRAY_MAX);
    std::vector<std::string> want = {
        "orv_rpc: orv_metalog_rpc_file_name_a_get_size: size 513 > max 512, {no_stack_traceback_support}\n"};
    for (const std::string &l : limit_lines("orv_metalog_record_batch_a", 513, 512))
        want.push_back(l);
    // Compares the whole log in order, so an extra, missing or repeated line fails too.
    EXPECT_EQ(logged(cap), want);

    /* Type 7: the encoder has written the type, the decoder keeps it. */
    orv_metalog_rpc_rec_data_t bad = {};
    bad.type = 7;
    // The 0xee filling shows how far the encoder got: four bytes are overwritten and the fifth is
    // untouched.
    bytes_t out(16, 0xee);
    orv_otw_t *cursor = out.data();
    EXPECT_EQ(orv_metalog_rpc_rec_data_t_marshall_internal(&bad, &cursor, out.size(), nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(orv_test::show(bytes_t(out.begin(), out.begin() + 5)), "07 00 00 00 ee ");
    EXPECT_EQ(orv_metalog_rpc_rec_data_t_get_size(&bad, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(orv_metalog_rpc_rec_data_t_get_size_core(&bad, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    record r(1, "a", "b");
    // Everything else in the record stays valid, so the refusal can only come from the type and
    // has to travel up through the record's functions.
    r.rec.rec_data.type = 0xffffffffu;
    EXPECT_EQ(orv_metalog_rpc_rec_t_get_size(&r.rec, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    orv_metalog_rpc_rec_t copy, *cp = &copy;
    EXPECT_EQ(orv_metalog_rpc_rec_t_dup_noalloc(&r.rec, &cp, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
    // Eight bytes follow the type, enough for the shortest arms, so the input is not refused for
    // being short.
    bytes_t bad_in = wire().u32(7).zero(8);
    p = bad_in.data();
    orv_metalog_rpc_rec_data_t back;
    EXPECT_EQ(orv_metalog_rpc_rec_data_t_get_size_otw_internal(&p, nullptr, &size, p + bad_in.size()),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(orv_metalog_rpc_rec_data_t_unmarshall_internal(&p, &back, nullptr, 0, nullptr, nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(back.type, 7u);
}

/* Allocation: a record's names share one block; a batch's template gives
 * each record its data type and name sizes. */
TEST(Metalog, AllocationLaysNamesOutAfterTheRecords)
{
    alloc_counter count;
    orv_metalog_rpc_rec_t *rec = nullptr;
    ASSERT_EQ(orv_metalog_rpc_rec_t_alloc(5, 3, 6, &rec), ORV_OK);
    EXPECT_EQ(rec->rec_data.type, 5u);
    EXPECT_EQ(rec->name0.size, 3u);
    // The second name starts right behind the three bytes of the first.
    EXPECT_EQ(rec->name1.data, rec->name0.data + 3);
    orv_metalog_rpc_rec_t_free(rec);
    orv_free(rec, sizeof(*rec), ORV_MEM_POOL_ID__ORV_DEBUG);

    orv_metalog_rpc_rec_t templ[2] = {};
    // The data pointers stay null, so only types and sizes are given. Sizes 2, 1, 0 and 4 put the
    // names at offsets 0, 2, 3 and 3.
    templ[0].rec_data.type = 1, templ[0].name0.size = 2, templ[0].name1.size = 1;
    templ[1].rec_data.type = 6, templ[1].name1.size = 4;
    orv_metalog_record_batch_a *batch = nullptr;
    ASSERT_EQ(orv_metalog_record_batch_a_alloc(2, templ, &batch), ORV_OK);
    orv_uint8_t *names = (orv_uint8_t *)(batch->data + 2);
    EXPECT_EQ(batch->data[0].name0.data, names);
    EXPECT_EQ(batch->data[0].name1.data, names + 2);
    EXPECT_EQ(batch->data[1].name1.data, names + 3);
    EXPECT_EQ(batch->data[1].rec_data.type, 6u);
    orv_metalog_record_batch_a_free(batch);
    orv_free(batch, sizeof(*batch), ORV_MEM_POOL_ID__ORV_DEBUG);
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);

    /* A template type above 6 is 2031, with nothing kept. */
    templ[1].rec_data.type = 7;
    // Clears the address of the batch just freed; otherwise the null check below would see the old
    // pointer.
    batch = nullptr;
    EXPECT_EQ(orv_metalog_record_batch_a_alloc(2, templ, &batch), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(batch, nullptr);
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);
}

// Unlike the batch allocation, which returns an error for a bad template, allocating by a type
// number directly ends the process.
TEST(MetalogDeathTest, AllocatingAnUnknownTypePanics)
{
    orv_metalog_rpc_rec_data_t *d = nullptr;
    EXPECT_PANIC(orv_metalog_rpc_rec_data_t_alloc(7, &d), "invalid type code for union orv_metalog_rpc_rec_data_u");
    orv_metalog_rpc_rec_t *r = nullptr;
    EXPECT_PANIC(orv_metalog_rpc_rec_t_alloc(9, 0, 0, &r), "invalid type code for union orv_metalog_rpc_rec_data_u");
}

}  // namespace
