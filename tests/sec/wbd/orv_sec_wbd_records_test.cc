/* The winbind records without a daemon: the answer reader over any split
 * of the bytes and every length word, the group lists of command 23,
 * bounded name copies and the SID forms. */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_getopt.h"
#include "common/orv_mem.h"
#include "sec/wbd/orv_sec_wbd_api.h"
#include "sim/winbind/orv_sim_winbind.h"
#include "tests/support/orv_test_env.h"

namespace {

// Builds a winbind answer by hand: an 800-byte record of zeros with the length word at offset 0
// and the result word at offset 4, followed by `extra` bytes. The length word is written exactly
// as passed, so it may disagree with the bytes that really follow; the refused lengths below
// depend on that.
std::vector<orv_uint8_t> answer_bytes(orv_uint32_t length, orv_uint32_t result, size_t extra)
{
    std::vector<orv_uint8_t> a(800 + extra, 0);
    memcpy(&a[0], &length, 4);
    memcpy(&a[4], &result, 4);
    // Multiplying by 7 modulo 256 repeats only after 256 steps, so 200 bytes of this are all
    // different and a lost, doubled or shifted piece shows up in a memcmp.
    for (size_t i = 0; i < extra; i++)
        a[800 + i] = (orv_uint8_t)(i * 7);
    return a;
}

/* A byte source that hands out at most `chunk` bytes a call and nothing
 * every other call, as a socket with little data does. */
struct source {
    const std::vector<orv_uint8_t> *bytes;
    size_t pos = 0;
    size_t chunk;
    bool dry = false;
    // Returning ORV_OK with *got at zero means "nothing now", not an error or an end. An exhausted
    // source goes on answering that way, so whoever calls in a loop needs a limit of its own.
    static orv_status_t read(void *rock, void *buf, orv_uint32_t len, orv_uint32_t *got)
    {
        source *s = (source *)rock;
        *got = 0;
        // `dry` starts false and is flipped first, so the first call yields nothing and the data
        // comes on the second, fourth and later even calls.
        if ((s->dry = !s->dry))
            return ORV_OK;
        // The last term keeps pos from passing the size, so the subtraction cannot wrap, and n
        // becomes zero at the end.
        size_t n = std::min({(size_t)len, s->chunk, s->bytes->size() - s->pos});
        memcpy(buf, s->bytes->data() + s->pos, n);
        s->pos += n;
        *got = (orv_uint32_t)n;
        return ORV_OK;
    }
};

// Owns one queue element outside any queue and releases the extra data that an answer left in it.
struct elt_holder {
    orv_sec_wbd_elt_t e;
    elt_holder()
    {
        memset((void *)&e, 0, sizeof(e));
        // The fixed 800-byte record comes first; whether extra data follows is known only once its
        // length word has been read.
        e.read_left = 800;
    }
    ~elt_holder()
    {
        // The free takes size and pool as well as the pointer, so extra_len must still be the
        // buffer's size here.
        if (e.extra != nullptr)
            orv_free(e.extra, e.extra_len, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    /* Feeds the source until complete, failed or exhausted. */
    orv_status_t feed(source &s, orv_bool_t *complete)
    {
        orv_status_t rc = ORV_OK;
        // The limit ends the loop when the source runs out early; the result is then ORV_OK with
        // *complete still false, so both have to be looked at. One-byte pieces of a 1000-byte
        // answer take 2000 source calls, far below the limit.
        for (int i = 0; i < 100000 && rc == ORV_OK && !*complete; i++)
            rc = orv_sec_wbd_answer_read(&e, source::read, &s, complete);
        return rc;
    }
};

TEST(orv_sec_wbd_records, AnswerReaderTakesExtraDataInAnyPieces)
{
    const std::vector<orv_uint8_t> bytes = answer_bytes(1000, 6, 200);
    // One byte a call splits even the length word, 7 does not divide 800, 800 is exactly the
    // record, and 801 and 4096 offer more than the record at once.
    for (size_t chunk : {1, 7, 800, 801, 4096}) {
        SCOPED_TRACE(chunk);
        elt_holder h;
        source s{&bytes, 0, chunk};
        orv_bool_t complete = ORV_FALSE;
        ASSERT_EQ(ORV_OK, h.feed(s, &complete));
        ASSERT_TRUE(complete);
        EXPECT_EQ(ORV_OK, h.e.status);
        ASSERT_EQ(200u, h.e.extra_len);
        EXPECT_EQ(0, memcmp(h.e.extra, bytes.data() + 800, 200));
        EXPECT_EQ(bytes.size(), s.pos) << "not a byte beyond the answer is taken";
    }
}

TEST(orv_sec_wbd_records, AnswerLengthsAndResults)
{
    const orv_uint32_t saved = orv_sec_wbd_max_answer_len;
    // A low cap lets the edge be tested with small buffers: 4000 is accepted, 4001 refused.
    orv_sec_wbd_max_answer_len = 4000;
    // A refused length fails the read itself, and `status` is then not compared. A bad result word
    // still lets the read succeed and shows only in the element's status. For length 799, an
    // unsigned 799 - 800 would wrap to 4294967295 bytes of extra data.
    struct kase {
        orv_uint32_t length, result;
        orv_status_t read_rc, status;
    } cases[] = {
        {800, 6, ORV_OK, ORV_OK},
        {4000, 6, ORV_OK, ORV_OK},
        {799, 6, ORV_SEC_E_WBD_BAD_RESULT, 0},  /* below the record: no extra size to underflow */
        {0, 6, ORV_SEC_E_WBD_BAD_RESULT, 0},
        {4001, 6, ORV_SEC_E_WBD_BAD_RESULT, 0}, /* beyond the configured cap */
        {0xFFFFFFFFu, 6, ORV_SEC_E_WBD_BAD_RESULT, 0},
        {800, 2, ORV_OK, ORV_SEC_E_WBD_NO_SUCH_ID},
        {800, 0, ORV_OK, ORV_SEC_E_WBD_BAD_RESULT},
        {800, 5, ORV_OK, ORV_SEC_E_WBD_BAD_RESULT},
        {800, 9, ORV_OK, ORV_E_INVAL},
    };
    for (const kase &c : cases) {
        SCOPED_TRACE(c.length);
        SCOPED_TRACE(c.result);
        // Only accepted lengths get extra bytes, 3200 of them for length 4000. The refused ones
        // come with the bare 800-byte record, so the refusal has to come from the length word
        // alone.
        const std::vector<orv_uint8_t> bytes =
            answer_bytes(c.length, c.result, c.length > 800 && c.length <= 4000 ? c.length - 800 : 0);
        elt_holder h;
        source s{&bytes, 0, 4096};
        orv_bool_t complete = ORV_FALSE;
        std::string log = orv_test_logged([&] { EXPECT_EQ(c.read_rc, h.feed(s, &complete)); });
        if (c.read_rc == ORV_OK) {
            EXPECT_EQ(c.status, h.e.status);
        } else {
            EXPECT_NE(std::string::npos, log.find("sec_wbd: answer length")) << log;
        }
        if (c.result == 9) {
            EXPECT_NE(std::string::npos, log.find("Unable to convert winbindd status 9")) << log;
        }
    }
    // The loop uses EXPECT checks only, so a failing case cannot return early and leave the cap at
    // 4000 for later tests.
    orv_sec_wbd_max_answer_len = saved;
}

// Lays the SIDs end to end, 68 bytes each, with no count or separator; the count travels apart
// from them.
std::vector<orv_uint8_t> sid_list(const std::vector<orv_sim_winbind::sid> &sids)
{
    std::vector<orv_uint8_t> out;
    for (const auto &s : sids) {
        std::vector<uint8_t> b = s.bytes();
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

TEST(orv_sec_wbd_records, UserGroupsSplitUnixAndWindowsGroups)
{
    using sim = orv_sim_winbind;
    // Five entries of each kind fit inside the result, and further ones go to a separate array.
    // The first row fills the Windows side exactly, and the second pushes two gids over.
    struct kase {
        const char *what;
        std::vector<sim::sid> sids;
        orv_uint32_t unix_count, win_count;
        std::vector<orv_uint32_t> gids;
    } cases[] = {
        {"two unix groups among seven",
         {sim::make_sid(5, {21, 1, 2, 3, 513}), sim::unix_group_sid(100), sim::make_sid(5, {21, 1, 2, 3, 514}),
          sim::make_sid(5, {32, 544}), sim::unix_group_sid(200), sim::make_sid(5, {21, 1, 2, 3, 515}),
          sim::make_sid(1, {0})},
         2,
         5,
         {100, 200}},
        {"seven unix groups",
         {sim::unix_group_sid(1), sim::unix_group_sid(2), sim::unix_group_sid(3), sim::unix_group_sid(4),
          sim::unix_group_sid(5), sim::unix_group_sid(6), sim::unix_group_sid(7)},
         7,
         0,
         {1, 2, 3, 4, 5, 6, 7}},
        {"S-1-22-1-g is a user, not a group", {sim::make_sid(22, {1, 100})}, 0, 1, {}},
    };
    for (const kase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<orv_uint8_t> extra = sid_list(c.sids);
        orv_sec_wbd_user_groups_t g;
        // Zeroed so that an overflow pointer the decoder leaves alone reads as null in the checks
        // and in the free below.
        memset(&g, 0, sizeof(g));
        orv_uint32_t flags = 0;
        ASSERT_EQ(ORV_OK, orv_sec_wbd_decode_user_groups((orv_uint32_t)c.sids.size(), extra.data(),
                                                         (orv_uint32_t)extra.size(), &g, &flags));
        EXPECT_EQ(c.unix_count, g.unix_count);
        EXPECT_EQ(c.win_count, g.win_count);
        EXPECT_EQ(ORV_SEC_WBD_GROUPS_LOADED, flags);
        // Gids keep the order of arrival across both arrays: for seven groups, index 5 is
        // more_gids[0] and holds gid 6.
        for (size_t i = 0; i < c.gids.size(); i++)
            EXPECT_EQ(c.gids[i], i < 5 ? g.gids[i] : g.more_gids[i - 5]) << i;
        EXPECT_EQ(c.unix_count > 5, g.more_gids != nullptr);
        EXPECT_EQ(c.win_count > 5, g.more_sids != nullptr);
        // The first Windows SID of that row ends in 513, so the unix SIDs between the others took
        // no slot here.
        if (c.win_count == 5) {
            EXPECT_EQ(513u, g.sids[0].sub_auths[4]);
        }
        orv_sec_wbd_user_groups_free(&g);
    }
}

TEST(orv_sec_wbd_records, UserGroupsRefuseCountsTheExtraDataCannotHold)
{
    using sim = orv_sim_winbind;
    std::vector<orv_uint8_t> extra = sid_list({sim::unix_group_sid(1), sim::unix_group_sid(2)});
    orv_sec_wbd_user_groups_t g;
    memset(&g, 0, sizeof(g));
    orv_uint32_t flags = 0;
    // Two SIDs make 136 bytes while three need 204. The next count, 0x04000000, times 68 is
    // 0x110000000, which no longer fits 32 bits.
    EXPECT_EQ(ORV_SEC_E_WBD_BAD_RESULT, orv_sec_wbd_decode_user_groups(3, extra.data(), 136, &g, &flags));
    EXPECT_EQ(ORV_SEC_E_WBD_BAD_RESULT, orv_sec_wbd_decode_user_groups(0x04000000, extra.data(), 136, &g, &flags));
    EXPECT_EQ(ORV_SEC_E_WBD_BAD_RESULT, orv_sec_wbd_decode_user_groups(1, nullptr, 0, &g, &flags));
    EXPECT_EQ(0u, flags);
    EXPECT_EQ(ORV_OK, orv_sec_wbd_decode_user_groups(0, nullptr, 0, &g, &flags));
    EXPECT_EQ(0u, flags) << "no group found, no groups loaded";

    /* A SID with more sub-authorities than the system form holds is
     * skipped, the rest kept. */
    extra[1] = 9;
    // Byte 1 of a SID record is its sub-authority count, so the first SID now claims nine. The
    // call still succeeds, and gid 2 moves up to slot 0 without leaving a gap.
    std::string log = orv_test_logged([&] { EXPECT_EQ(ORV_OK, orv_sec_wbd_decode_user_groups(2, extra.data(), 136, &g, &flags)); });
    EXPECT_NE(std::string::npos, log.find("ID module: invalid SID")) << log;
    EXPECT_EQ(1u, g.unix_count);
    EXPECT_EQ(2u, g.gids[0]);
}

TEST(orv_sec_wbd_records, NamesAreBoundedBothWays)
{
    /* A daemon's name field without a terminator. */
    orv_uint8_t field[256];
    memset(field, 'x', sizeof(field));
    char buf[50];
    orv_sec_wbd_copy_name(field, sizeof(field), buf, sizeof(buf));
    EXPECT_EQ(49u, strlen(buf));
    char big[400];
    // With no zero bytes in the buffer beforehand, strlen gives 256 only if the copy itself writes
    // the terminator at big[256].
    memset(big, 0x7F, sizeof(big));
    orv_sec_wbd_copy_name(field, sizeof(field), big, sizeof(big));
    EXPECT_EQ(256u, strlen(big)) << "never beyond the field";

    /* A 300-character name is cut to 255 in a request. */
    std::string name(300, 'a');
    orv_uint8_t req[256];
    // The 0xFF fill shows that the zero in the last byte is written by the call and was not there
    // before.
    memset(req, 0xFF, sizeof(req));
    orv_sec_wbd_put_name(req, sizeof(req), name.c_str());
    EXPECT_EQ(255u, strnlen((const char *)req, sizeof(req)));
    EXPECT_EQ(0, req[255]);
}

TEST(orv_sec_wbd_records, SidFormsCarryAtMostSevenSubAuthorities)
{
    orv_sim_winbind::sid s = orv_sim_winbind::make_sid(5, {21, 1, 2, 3, 1000, 6, 7});
    std::vector<uint8_t> b = s.bytes();
    orv_sid_t sid;
    ASSERT_EQ(ORV_OK, orv_sec_wbd_copy_sid_wbd_to_orv(b.data(), &sid));
    EXPECT_EQ(7u, sid.num_auths);
    EXPECT_EQ(1000u, sid.sub_auths[4]);
    // All 68 bytes are compared though seven sub-authorities use only 8 + 7 * 4 = 36, so the
    // conversion has to fill the unused tail too.
    orv_uint8_t back[68];
    ASSERT_EQ(ORV_OK, orv_sec_wbd_copy_sid_orv_to_wbd(&sid, back));
    EXPECT_EQ(0, memcmp(back, b.data(), 68));
    // Eight sub-authorities would still fit the 68-byte record; it is orv_sid_t that stops at
    // seven.
    b[1] = 8;
    EXPECT_EQ(ORV_E_SID_TOO_MANY_AUTHS, orv_sec_wbd_copy_sid_wbd_to_orv(b.data(), &sid));
}

TEST(orv_sec_wbd_options, OptionsAndEnvironmentSetTheEndpointTheCapAndTheOwner)
{
    const orv_uint16_t port = orv_sec_wbd_port;
    const orv_uint32_t cap = orv_sec_wbd_max_answer_len, owner = orv_sec_wbd_daemon_uid;
    char *saved_prog = orv_progname;
    // Set before the options are registered and parsed, so either step can find it.
    setenv("ORV_ID_WINBINDD_MAX_ANSWER", "9000", 1);
    // Covers both spellings, the value after an equals sign and the value as the next word.
    std::vector<std::string> words = {"prog", "--id-winbindd-owner-uid=33", "--id-winbindd-port", "9999"};
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    // The closing null is not counted in the argc passed below, which is words.size(). The other
    // pointers lead into `words`, so its strings must not change while argv is in use.
    argv.push_back(nullptr);
    orv_optset_t set{};
    orv_optset_init(&set, (int)words.size(), argv.data());
    orv_getopt_setup_sec_wbd_opts(&set);
    orv_parse_args(&set, nullptr, nullptr, (int)words.size(), argv.data());
    EXPECT_EQ(33u, orv_sec_wbd_daemon_uid);
    EXPECT_EQ(9999u, orv_sec_wbd_port);
    EXPECT_EQ(9000u, orv_sec_wbd_max_answer_len);
    orv_optset_destroy(&set);
    unsetenv("ORV_ID_WINBINDD_MAX_ANSWER");
    // A program name taken from argv[0] would point into `words`, which is destroyed when the test
    // returns.
    orv_progname = saved_prog;
    orv_sec_wbd_port = port;
    orv_sec_wbd_max_answer_len = cap;
    orv_sec_wbd_daemon_uid = owner;
}

} // namespace
