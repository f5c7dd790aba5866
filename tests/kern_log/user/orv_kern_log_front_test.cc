/* The front end: before the first start every function answers 13050;
 * each passes its arguments unchanged to its slot of the active table and
 * returns the slot's result; through the mock-up, the argument checks. */
#include "tests/kern_log/user/orv_kern_log_fixture.h"
#include "tests/support/orv_test_log.h"

namespace orv_kern_log_front_test {

/* The table is null until the layer's first start; another test may
 * have started it already, so this one clears it for its checks. */
TEST(KernLogFront, BeforeTheFirstStartEveryFunctionAnswers13050)
{
    // The checks below are EXPECTs, which carry on after a failure, so the saved table is still
    // put back and later tests find it as it was.
    const orv_kern_log_ops_t *saved = orv_kern_log_active_ops;
    orv_kern_log_active_ops = nullptr;
    orv_kern_log_stream_id_t id = orv_klt_id(1);
    orv_uint32_t w = 0, st = 9, md = 9;
    orv_uint64_t r = 0;
    // Null handles, buffers and iovs go in here and the answer is still 13050: the table is looked
    // at before the arguments.
    EXPECT_EQ(13050u, orv_kern_log_open(nullptr, 8, 1, nullptr, &id, nullptr, nullptr, nullptr));
    EXPECT_EQ(13050u, orv_kern_log_close(&id, nullptr, nullptr, nullptr));
    EXPECT_EQ(13050u, orv_kern_log_append_record(&id, 0, nullptr, 1, nullptr, nullptr, nullptr, &r));
    EXPECT_EQ(13050u, orv_kern_log_delete_record(&id, 1, 1, nullptr, nullptr, nullptr));
    EXPECT_EQ(13050u, orv_kern_log_read_next_record(&id, 0, &r, nullptr));
    EXPECT_EQ(13050u, orv_kern_log_recovery_word(&id, 1, 2, &w, nullptr, nullptr, nullptr));
    EXPECT_EQ(13050u, orv_kern_log_replace_record(&id, 0, nullptr, nullptr, nullptr, nullptr, &r));
    EXPECT_EQ(13050u, orv_kern_log_state_get(&id, &st, &md));
    orv_kern_log_active_ops = saved;
}

/* A table that records what each slot received. */
struct seen_t {
    // Grows by one name per call, so the end of the test can check the order and that no slot ran
    // twice.
    std::vector<std::string> calls;
    // Overwritten by each call from index 0 up, so a test has to check it before the next call;
    // entries a slot doesn't set keep their previous values. Pointers go here, numbers in v.
    const void *p[8];
    orv_uint64_t v[4];
} seen;

// The t_ functions do no work: they note their arguments and return a status of their own, 1002
// for open up to 1009 for state, so the result alone tells which slot ran.
orv_status_t t_open(orv_fileio_handle_t *f, orv_uint32_t rs, orv_uint32_t rc, const orv_kern_log_open_params_t *o,
                    orv_kern_log_stream_id_t *id, orv_kern_log_done_fn_t d, void *a, void *c)
{
    seen.calls.push_back("open");
    seen.p[0] = f, seen.p[1] = o, seen.p[2] = id, seen.p[3] = (void *)d, seen.p[4] = a, seen.p[5] = c;
    seen.v[0] = rs, seen.v[1] = rc;
    return 1002;
}
orv_status_t t_close(const orv_kern_log_stream_id_t *id, orv_kern_log_done_fn_t d, void *a, void *c)
{
    seen.calls.push_back("close");
    seen.p[0] = id, seen.p[1] = (void *)d, seen.p[2] = a, seen.p[3] = c;
    return 1003;
}
// The record id is an output here, so its address is noted in p[5]; the iov count and the mode go
// in v.
orv_status_t t_append(const orv_kern_log_stream_id_t *id, orv_uint32_t n, const orv_kern_log_iov_t *iov,
                      orv_uint32_t mode, orv_kern_log_done_fn_t d, void *a, void *c, orv_kern_log_record_id_t *r)
{
    seen.calls.push_back("append");
    seen.p[0] = id, seen.p[1] = iov, seen.p[2] = (void *)d, seen.p[3] = a, seen.p[4] = c, seen.p[5] = r;
    seen.v[0] = n, seen.v[1] = mode;
    return 1004;
}
// The record id comes by value here, so it is kept in v[0] and not in p.
orv_status_t t_delete(const orv_kern_log_stream_id_t *id, orv_kern_log_record_id_t r, orv_uint32_t mode,
                      orv_kern_log_done_fn_t d, void *a, void *c)
{
    seen.calls.push_back("delete");
    seen.p[0] = id, seen.p[1] = (void *)d, seen.p[2] = a, seen.p[3] = c;
    seen.v[0] = r, seen.v[1] = mode;
    return 1005;
}
// next and buf are noted but never written, so the test checks their addresses and not their
// contents.
orv_status_t t_read(const orv_kern_log_stream_id_t *id, orv_kern_log_record_id_t after, orv_kern_log_record_id_t *next,
                    void *buf)
{
    seen.calls.push_back("read");
    seen.p[0] = id, seen.p[1] = next, seen.p[2] = buf;
    seen.v[0] = after;
    return 1006;
}
orv_status_t t_word(const orv_kern_log_stream_id_t *id, orv_uint16_t spec, orv_uint16_t op, orv_uint32_t *w,
                    orv_kern_log_done_fn_t d, void *a, void *c)
{
    seen.calls.push_back("word");
    seen.p[0] = id, seen.p[1] = w, seen.p[2] = (void *)d, seen.p[3] = a, seen.p[4] = c;
    seen.v[0] = spec, seen.v[1] = op;
    return 1007;
}
// A replace takes the id of an existing record, by const pointer; there is no mode, so only v[0]
// is set.
orv_status_t t_replace(const orv_kern_log_stream_id_t *id, orv_uint32_t n, const orv_kern_log_iov_t *iov,
                       orv_kern_log_done_fn_t d, void *a, void *c, const orv_kern_log_record_id_t *r)
{
    seen.calls.push_back("replace");
    seen.p[0] = id, seen.p[1] = iov, seen.p[2] = (void *)d, seen.p[3] = a, seen.p[4] = c, seen.p[5] = r;
    seen.v[0] = n;
    return 1008;
}
orv_status_t t_state(const orv_kern_log_stream_id_t *id, orv_uint32_t *s, orv_uint32_t *m)
{
    seen.calls.push_back("state");
    seen.p[0] = id, seen.p[1] = s, seen.p[2] = m;
    return 1009;
}
// Filled by position, so the entries have to follow the member order of orv_kern_log_ops_t. The
// first two stay null, as the eight functions under test don't use them.
const orv_kern_log_ops_t test_table = {nullptr, nullptr, t_open,   t_close,   t_append,
                                       t_delete, t_read,  t_word, t_replace, t_state};

// Only its address matters: the t_ functions note it and never call it.
void done_fn(orv_status_t, void *, void *) {}

TEST(KernLogFront, EachFunctionPassesItsArgumentsToItsSlot)
{
    const orv_kern_log_ops_t *saved = orv_kern_log_active_ops;
    orv_kern_log_active_ops = &test_table;
    orv_kern_log_stream_id_t id = orv_klt_id(1);
    orv_kern_log_open_params_t opts{};
    orv_kern_log_iov_t iov[2]{};
    orv_uint64_t rid = 0;
    orv_uint32_t word = 0, st = 0, md = 0;
    char buf[8];
    // Two different addresses, so a front end that swapped a and c would fail the checks.
    void *a = &word, *c = &st;
    // An address is enough for a handle here, since t_open stores it without reading through it.
    auto *f = (orv_fileio_handle_t *)&md;

    EXPECT_EQ(1002u, orv_kern_log_open(f, 20, 30, &opts, &id, done_fn, a, c));
    EXPECT_TRUE(seen.p[0] == f && seen.p[1] == &opts && seen.p[2] == &id && seen.p[3] == (void *)done_fn &&
                seen.p[4] == a && seen.p[5] == c && seen.v[0] == 20 && seen.v[1] == 30);
    EXPECT_EQ(1003u, orv_kern_log_close(&id, done_fn, a, c));
    EXPECT_TRUE(seen.p[0] == &id && seen.p[1] == (void *)done_fn && seen.p[2] == a && seen.p[3] == c);
    EXPECT_EQ(1004u, orv_kern_log_append_record(&id, 2, iov, 2, done_fn, a, c, &rid));
    EXPECT_TRUE(seen.p[0] == &id && seen.p[1] == iov && seen.p[2] == (void *)done_fn && seen.p[3] == a &&
                seen.p[4] == c && seen.p[5] == &rid && seen.v[0] == 2 && seen.v[1] == 2);
    EXPECT_EQ(1005u, orv_kern_log_delete_record(&id, 77, 1, done_fn, a, c));
    EXPECT_TRUE(seen.p[0] == &id && seen.p[1] == (void *)done_fn && seen.p[2] == a && seen.p[3] == c &&
                seen.v[0] == 77 && seen.v[1] == 1);
    EXPECT_EQ(1006u, orv_kern_log_read_next_record(&id, 5, &rid, buf));
    EXPECT_TRUE(seen.p[0] == &id && seen.p[1] == &rid && seen.p[2] == buf && seen.v[0] == 5);
    EXPECT_EQ(1007u, orv_kern_log_recovery_word(&id, 1, 32, &word, done_fn, a, c));
    EXPECT_TRUE(seen.p[0] == &id && seen.p[1] == &word && seen.p[2] == (void *)done_fn && seen.p[3] == a &&
                seen.p[4] == c && seen.v[0] == 1 && seen.v[1] == 32);
    EXPECT_EQ(1008u, orv_kern_log_replace_record(&id, 2, iov, done_fn, a, c, &rid));
    EXPECT_TRUE(seen.p[0] == &id && seen.p[1] == iov && seen.p[2] == (void *)done_fn && seen.p[3] == a &&
                seen.p[4] == c && seen.p[5] == &rid && seen.v[0] == 2);
    EXPECT_EQ(1009u, orv_kern_log_state_get(&id, &st, &md));
    EXPECT_TRUE(seen.p[0] == &id && seen.p[1] == &st && seen.p[2] == &md);
    // Eight calls, eight names: each function reached one slot, once and in turn.
    EXPECT_EQ((std::vector<std::string>{"open", "close", "append", "delete", "read", "word", "replace", "state"}),
              seen.calls);
    orv_kern_log_active_ops = saved;
}

TEST(KernLogFront, TheStartInstallsTheMockupAndSaysSo)
{
    ASSERT_EQ(ORV_OK, orv_sim_kern_log_bindcache_start());
    // The capture has to begin before the start, or the line looked for below would be written too
    // early to be caught.
    orv_test_log_capture log;
    ASSERT_EQ(ORV_OK, orv_kern_log_init());
    EXPECT_EQ(&orv_kern_log_mockup_ops, orv_kern_log_active_ops);
    EXPECT_EQ(1u, orv_kern_log_using_mockup);
    EXPECT_NE(std::string::npos, log.out().find("orv_kern_log: using mockup\n"));
    EXPECT_TRUE(orv_kern_log_mockup_check_initted());
    orv_kern_log_shutdown();
    EXPECT_FALSE(orv_kern_log_mockup_check_initted());
    /* The table stays installed; the stopped mock-up refuses. */
    orv_kern_log_stream_id_t id = orv_klt_id(1);
    orv_uint32_t st, md;
    EXPECT_EQ(&orv_kern_log_mockup_ops, orv_kern_log_active_ops);
    // The same 13050 as with a null table, but now it comes from the mock-up.
    EXPECT_EQ(13050u, orv_kern_log_state_get(&id, &st, &md));
    orv_sim_kern_log_bindcache_stop();
}

TEST_F(KernLogTest, ThroughTheMockupTheArgumentChecksHold)
{
    orv_kern_log_stream_id_t id = orv_klt_id(3);
    orv_uint32_t w = 0, st = 9, md = 9;
    orv_uint64_t next = 9;
    // The stream isn't open yet, so both answers come from the arguments: op 3 gives 13007 with
    // spec 1, and spec 0 gives 13008 with op 2.
    EXPECT_EQ(13007u, orv_kern_log_recovery_word(&id, 1, 3, &w, nullptr, nullptr, nullptr));
    EXPECT_EQ(13008u, orv_kern_log_recovery_word(&id, 0, 2, &w, nullptr, nullptr, nullptr));
    // Asking about a stream that was never opened is no error: the call succeeds and turns both 9s
    // into 0.
    EXPECT_EQ(ORV_OK, orv_kern_log_state_get(&id, &st, &md));
    EXPECT_EQ(0u, st);
    EXPECT_EQ(0u, md);
    ASSERT_EQ(ORV_OK, open(id, "s"));
    // The stream has no records, so the read ends at once with 13004 and sets next from 9 to 0; no
    // data is copied, so a null buffer will do.
    EXPECT_EQ(13004u, orv_kern_log_read_next_record(&id, 0, &next, nullptr));
    EXPECT_EQ(0u, next);
    EXPECT_EQ(ORV_OK, orv_kern_log_state_get(&id, &st, &md));
    EXPECT_EQ(1u, st);
    EXPECT_EQ(0u, md);
}

} // namespace orv_kern_log_front_test
