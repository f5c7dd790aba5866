/* Text keys: the parse table (lists, blanks, unknown keys, values outside
 * their type, items cut by the length, lists in responses), the two active
 * handlers, serialising, merging, key tests and the key hash. */
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ips/orv_ips_txt.h"
#include "tests/ips/orv_ips_test_util.h"
#include "tests/support/orv_test_log.h"

namespace orv_ips_txt_test {

using namespace orv_ips_test;

// Feeds texts made of NUL-ended key:value items to the parser and checks both the status and the
// holder of typed parameters that comes back. The fixture registers the key handlers before each
// test, since a key's registered type decides how its value is read and whether it is in range.
// Holders that parsed then go through handler invocation, merging, serialising and key tests, and
// each one has to be destroyed by the test that filled it. The last tests race handler removals
// and check the hash and name helpers, which use no fixture.
class IpsTxt : public ips {
protected:
    void SetUp() override
    {
        // The asserts here are fatal, so a failed registration skips the test body instead of
        // letting it fail on unknown keys. Num64 and Small supply signed 64-bit and 8-bit ranges
        // to test; both have a null callback.
        ips::SetUp();
        ASSERT_EQ(ORV_OK, orv_ips_txt_install_default_handlers());
        ASSERT_EQ(ORV_OK, orv_ips_txt_add_handler("Num64", ORV_IPS_TXT_TYPE_INT64, ORV_IPS_TXT_DIRECTION_IN, nullptr));
        ASSERT_EQ(ORV_OK, orv_ips_txt_add_handler("Small", ORV_IPS_TXT_TYPE_INT8, ORV_IPS_TXT_DIRECTION_IN, nullptr));
    }
    orv_status_t parse(const std::string &text, orv_ips_txt_param_holder_t *h, bool response = false)
    {
        // The length comes from size(), not from a terminator, because the text holds a NUL after
        // each item.
        return orv_ips_txt_parse((const orv_uint8_t *)text.data(), (orv_uint32_t)text.size(), response, h);
    }
};

std::string items(std::initializer_list<std::string> l)
{
    std::string s;
    for (const auto &i : l) {
        s += i;
        // The NUL belongs to the item: items({"a:1", "b:2"}) is 8 bytes long, and an empty string
        // adds a lone NUL.
        s.push_back('\0');
    }
    return s;
}

TEST_F(IpsTxt, ParseTable)
{
    const std::string P = ORV_IPS_VENDOR_KEY_PREFIX;
    // Rows sit on both sides of a type's limits: 4294967295 fits an unsigned 32-bit key and
    // 4294967296 gives 7503; -128 fits Small and 128 does not. An unregistered key gives
    // ORV_E_NOT_FOUND rather than 7503, even with known keys around it.
    const struct {
        std::string text;
        // The same digest list parses to two values as a request and fails with 7503 as a
        // response.
        bool response;
        orv_status_t want;
        orv_uint32_t values; /* of the first parameter */
    } table[] = {
        {items({"header_digest:(" + P + ".hmac-sha-1,none)"}), false, ORV_OK, 2},
        {items({"header_digest:(" + P + ".hmac-sha-1,none)"}), true, 7503, 0},
        {items({"  UseR2T \t: yes  "}), false, ORV_OK, 1},
        {items({"UseR2T:yes no"}), false, 7503, 0},
        {items({"MaxConnections:12a"}), false, 7503, 0},
        {items({"MaxConnections:-1"}), false, 7503, 0},
        {items({"MaxConnections:4294967296"}), false, 7503, 0}, /* never truncated to 0 */
        {items({"MaxConnections:4294967295"}), false, ORV_OK, 1},
        {items({"Small:-128"}), false, ORV_OK, 1},
        {items({"Small:128"}), false, 7503, 0},
        {items({"Num64:-9223372036854775808"}), false, ORV_OK, 1},
        {items({"Num64:99999999999999999999"}), false, 7503, 0},
        {items({"MaxOutstandingR2T:(1, 2 ,3)"}), false, ORV_OK, 3},
        {items({"MaxOutstandingR2T:(1,2"}), false, 7503, 0},
        {items({"UseR2T:(a,b"}), false, 7503, 0},
        {items({"UseR2T:"}), false, ORV_OK, 1}, /* an empty string value */
        {items({"DataNumber:x", "Bogus:1", "UseR2T:y"}), false, ORV_E_NOT_FOUND, 0},
        {items({"9key:1"}), false, 7503, 0},
        {std::string("UseR2T:yes"), false, 7503, 0}, /* the length cuts the item before its NUL */
        {items({"UseR2T:yes", ""}), false, ORV_OK, 1}, /* padding is no item */
        {std::string("UseR2T:y\xc3\xa9s\0", 11), false, 7503, 0},
    };
    for (const auto &row : table) {
        // The holder starts with a false count and a non-null pointer, so the zero and nullptr
        // expected after a failure can only have been written by the parser.
        orv_ips_txt_param_holder_t h = {99, (orv_ips_txt_param_t *)&h};
        orv_status_t st = parse(row.text, &h, row.response);
        EXPECT_EQ(row.want, st) << row.text;
        if (st != ORV_OK) {
            EXPECT_EQ(0u, h.num_param) << row.text; /* emptied, everything freed */
            EXPECT_EQ(nullptr, h.params);
            continue;
        }
        // Fatal, because the next line indexes params[0].
        ASSERT_GE(h.num_param, 1u) << row.text;
        EXPECT_EQ(row.values, h.params[0].num_values) << row.text;
        orv_ips_txt_param_holder_destroy(&h);
    }
}

TEST_F(IpsTxt, ValuesAreStoredInTheirTypes)
{
    orv_ips_txt_param_holder_t h;
    ASSERT_EQ(ORV_OK, parse(items({"MaxOutstandingR2T:(1, 2 ,3)", "Small:-5", " UseR2T : Yes "}), &h));
    ASSERT_EQ(3u, h.num_param);
    // The member read has to match the type the key was registered with: uint32 here, int8 for
    // Small, a string for UseR2T.
    EXPECT_EQ(3u, h.params[0].value[2].itv_uint32);
    EXPECT_EQ(-5, h.params[1].value[0].itv_int8);
    EXPECT_STREQ("Yes", h.params[2].value[0].itv_string);
    orv_uint32_t three = 3;
    // 3 is the last of the values 1, 2, 3, so the test has to look past the first one.
    EXPECT_EQ(ORV_OK, orv_ips_txt_test_key(&h, nullptr, "MaxOutstandingR2T", ORV_IPS_TXT_TYPE_UINT32, &three));
    EXPECT_EQ(ORV_OK, orv_ips_txt_test_string_key(&h, nullptr, "UseR2T", "Yes"));
    // 7539 is the answer for a key that is present with another value.
    EXPECT_EQ(7539, orv_ips_txt_test_string_key(&h, nullptr, "UseR2T", "No"));
    // A single parameter can stand in for the holder, and type NONE with a null value tests the
    // key alone. With neither holder nor parameter the call is invalid.
    EXPECT_EQ(ORV_OK, orv_ips_txt_test_key(nullptr, &h.params[1], "Small", ORV_IPS_TXT_TYPE_NONE, nullptr));
    EXPECT_EQ(ORV_E_INVAL, orv_ips_txt_test_key(nullptr, nullptr, "Small", ORV_IPS_TXT_TYPE_NONE, nullptr));
    orv_ips_txt_param_holder_destroy(&h);
}

TEST_F(IpsTxt, HandlersSetTheSessionLimits)
{
    const std::string P = ORV_IPS_VENDOR_KEY_PREFIX;
    const struct {
        std::string text;
        // The two limits are capped separately: 600000 is cut to 532480 for large and 81920 for
        // normal, while 65536 lies under both caps and is stored unchanged in each.
        orv_uint32_t large, normal;
        bool abort;
    } table[] = {
        {items({"ImmediateDataLength:600000"}), 532480, 81920, false},
        {items({"ImmediateDataLength:65536"}), 65536, 65536, false},
        {items({P + ".supportTaskAbort:YES"}), 0, 0, true},
        {items({P + ".supportTaskAbort:no"}), 0, 0, false},
    };
    for (const auto &row : table) {
        orv_ips_session_id_t sid = make_session();
        orv_ips_txt_param_holder_t h;
        ASSERT_EQ(ORV_OK, parse(row.text, &h, true));
        EXPECT_EQ(ORV_OK, orv_ips_txt_invoke(&h, ORV_IPS_TXT_DIRECTION_IN, sid));
        orv_ips_idref_t r = session_ref(sid);
        ASSERT_EQ(ORV_OK, orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &r));
        // The session's fields are read only between lock and unlock; the reference is then given
        // back before the session is dropped.
        orv_ips_session_active_ctx_t *a = ((orv_ips_session_ctx_t *)r.ptr)->active_ctx;
        EXPECT_EQ(row.large, a->imm_data_large) << row.text;
        EXPECT_EQ(row.normal, a->imm_data_normal) << row.text;
        EXPECT_EQ(row.abort, a->support_task_abort != 0) << row.text;
        orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &r);
        orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &r);
        orv_ips_txt_param_holder_destroy(&h);
        drop_session(sid);
    }
    /* A key unregistered after parsing stops invoke with 7504. */
    orv_ips_txt_param_holder_t h;
    ASSERT_EQ(ORV_OK, parse(items({"UseR2T:x"}), &h));
    ASSERT_EQ(ORV_OK, orv_ips_txt_rm_handler("UseR2T"));
    EXPECT_EQ(7504, orv_ips_txt_invoke(&h, ORV_IPS_TXT_DIRECTION_IN, 1));
    orv_ips_txt_param_holder_destroy(&h);
}

TEST_F(IpsTxt, SerialiseMergeAndStrcat)
{
    orv_ips_txt_param_holder_t t0, t1, out;
    ASSERT_EQ(ORV_OK, parse(items({"MaxConnections:1"}), &t0));
    ASSERT_EQ(ORV_OK, parse(items({"UseR2T:b", "MaxConnections:3", "MaxOutstandingR2T:(1,2)"}), &t1));
    // MaxConnections is in both inputs and keeps the 1 from t0; the keys found only in t1 follow
    // in their own order.
    ASSERT_EQ(ORV_OK, orv_ips_txt_merge(&t0, &t1, &out));
    char *text;
    orv_uint32_t len;
    ASSERT_EQ(ORV_OK, orv_ips_txt_param_holder_to_ascii(&out, &text, &len));
    const std::string want = items({"MaxConnections:1", "UseR2T:b", "MaxOutstandingR2T:(1,2)"});
    EXPECT_EQ(want, std::string(text, len)); /* the first value stands */
    orv_ips_txt_free(text, len);

    /* And back again. */
    orv_ips_txt_param_holder_t again;
    ASSERT_EQ(ORV_OK, parse(want, &again));
    EXPECT_EQ(3u, again.num_param);
    orv_ips_txt_param_holder_destroy(&again);

    orv_ips_txt_param_holder_t copy;
    ASSERT_EQ(ORV_OK, orv_ips_txt_login_default(&out, &copy));
    EXPECT_EQ(3u, copy.num_param);
    EXPECT_STREQ("b", copy.params[1].value[0].itv_string);
    EXPECT_NE(out.params[1].value[0].itv_string, copy.params[1].value[0].itv_string); /* deep */
    orv_ips_txt_param_holder_destroy(&copy);

    // The count of 3 includes the null argument, which is skipped and leaves no empty item.
    ASSERT_EQ(ORV_OK, orv_ips_txt_strcat(ORV_TRUE, 3, &text, &len, "a:1", (const char *)nullptr, "b:2"));
    EXPECT_EQ(std::string("a:1\0b:2\0", 8), std::string(text, len));
    orv_ips_txt_free(text, len);
    // The merged holder is destroyed separately from its two inputs, so it must not share storage
    // with them.
    for (auto *h : {&t0, &t1, &out})
        orv_ips_txt_param_holder_destroy(h);

    orv_test_log_capture cap;
    orv_ips_txt_ascii_cmd_print("a:1\0\0b:2", 9); /* an empty item and an unterminated last one */
    // The number is the item's position: the empty item uses up 1 but prints nothing.
    EXPECT_EQ("0:a:1\n2:b:2\n", cap.out());
}

/* Removals of one key from many threads at once: each record of the key
 * is unlinked exactly once and none is lost (the registry frees them at
 * its end). */
TEST_F(IpsTxt, StressConcurrentRemovalsOfOneKeyLoseNoRecord)
{
    constexpr int kRecords = 8, kThreads = 8;
    for (int round = 0; round < 50; round++) {
        for (int i = 0; i < kRecords; i++)
            ASSERT_EQ(ORV_OK,
                      orv_ips_txt_add_handler("Twice", ORV_IPS_TXT_TYPE_UINT32, ORV_IPS_TXT_DIRECTION_IN, nullptr));
        std::atomic<int> removed{0}, go{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++)
            threads.emplace_back([&] {
                go++;
                // Each thread spins until all eight have started, so that the removals overlap.
                while (go.load() < kThreads)
                    std::this_thread::yield();
                // Eight threads trying eight times make 64 attempts on 8 records, so exactly 8 may
                // succeed; more would mean a record unlinked twice, fewer a lost one.
                for (int i = 0; i < kRecords; i++)
                    if (orv_ips_txt_rm_handler("Twice") == ORV_OK)
                        removed++;
            });
        for (auto &t : threads)
            t.join();
        EXPECT_EQ(kRecords, removed.load()) << "round " << round;
        // Preset to true, so the false expected below must come from the call, which returns
        // ORV_OK for an unknown key too.
        orv_bool_t understood = ORV_TRUE;
        EXPECT_EQ(ORV_OK, orv_ips_txt_property_is_understood("Twice", &understood));
        EXPECT_FALSE(understood);
    }
}

TEST(IpsTxtNames, KeyHashAndTypeNames)
{
    const struct {
        const char *key;
        // Whole groups of four bytes are added as little-endian words and leftover bytes singly:
        // "abc" is 97 + 98 + 99 = 294, and "abcde" is the word for "abcd" plus 'e'.
        orv_uint32_t hash;
    } table[] = {{"abc", 294}, {"", 0}, {"abcd", 0x64636261u}, {"abcde", 0x64636261u + 'e'}};
    for (const auto &row : table) {
        orv_ips_txt_cmd_t r = {};
        r.property = (char *)row.key;
        EXPECT_EQ(row.hash, orv_ips_txt_property_hash(&r)) << row.key;
    }
    EXPECT_STREQ("uint", orv_ips_txt_cmd_type_to_string(ORV_IPS_TXT_TYPE_UINT));
    // An out-of-range type gives a null pointer, unlike an out-of-range direction, which gives a
    // placeholder string.
    EXPECT_EQ(nullptr, orv_ips_txt_cmd_type_to_string((orv_ips_txt_type_t)12));
    EXPECT_STREQ("<no-dir>", orv_ips_txt_direction_to_string((orv_ips_txt_direction_t)3));
}

} // namespace orv_ips_txt_test
