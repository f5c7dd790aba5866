/* The ACL text form both ways (empty ACLs, marks, the owner's and group's
 * extra entries, versions, refusals by their checks, short buffers) and
 * access lists to ACE arrays. */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/orv_stor_attr_marshall_wire.h"
#include "fs/client/orv_fs_client_llapi_access.h"
#include "fs/common/orv_fs_acl.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace {

// Runs the ACL writer and reader against each other, then the reader alone on texts it must take
// or refuse, and last the conversion of an access list to an array. write() makes text from
// entries and read() fills a Parsed from text, so one's output can be fed to the other. The access
// module is started after the base fixture and stopped before it, so it runs throughout each test.
class Access : public FsClientTest {
protected:
    void SetUp() override
    {
        FsClientTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_access_init());
    }
    void TearDown() override
    {
        orv_fs_client_llapi_access_shutdown();
        FsClientTest::TearDown();
    }
    // Returns a value, so it can only use EXPECT: a bad text fails the test but the test goes on
    // with whatever the entry holds.
    static orv_fs_ace_attr_t entry(const char *text)
    {
        orv_fs_ace_attr_t a{};
        EXPECT_EQ(ORV_OK, orv_fs_string_to_ace(text, &a.ace)) << text;
        return a;
    }
    static orv_identity_t id_of(const char *text) { return entry(text).ace.identity; }
    // The array header borrows the vector's storage for the call, and no entries at all go in as a
    // null array. With st given, the status is the caller's to check and a refusal yields an empty
    // string.
    static std::string write(std::vector<orv_fs_ace_attr_t> aces, const orv_identity_t *owner,
                             const orv_identity_t *group, orv_uint32_t size = 1024, orv_status_t *st = nullptr)
    {
        orv_dynamic_array_t arr{};
        arr.items = aces.data();
        arr.n_used = (orv_uint32_t)aces.size();
        std::vector<char> buf(size);
        orv_uint32_t len = 0;
        orv_status_t rc = orv_fs_client_llapi_access_fs_ace_v1_to_string(2, aces.empty() ? nullptr : &arr, owner,
                                                                         group, buf.data(), size, &len);
        if (st != nullptr)
            *st = rc;
        else
            EXPECT_EQ(ORV_OK, rc);
        return rc == ORV_OK ? std::string(buf.data(), len) : std::string();
    }
    // The entries start uninitialised: after an ORV_OK read only those below count mean anything.
    struct Parsed {
        orv_status_t status;
        orv_uint16_t count = 0;
        orv_fs_ace_t aces[ORV_FS_CLIENT_ACCESS_MAX_ACES];
        orv_uint32_t version = 0;
        orv_identity_t owner{}, group{};
    };
    // Without want_marks both identity outputs are null, and then a starred entry is refused.
    static void read(const std::string &text, Parsed *p, bool want_marks = true)
    {
        p->status = orv_fs_client_llapi_access_string_to_orvfs_acl(text.data(), (orv_uint32_t)text.size(), &p->count,
                                                                   p->aces, &p->version,
                                                                   want_marks ? &p->owner : nullptr,
                                                                   want_marks ? &p->group : nullptr);
    }
};

TEST_F(Access, TextRoundTripsWithMarksAndExtraEntries)
{
    const orv_identity_t owner = id_of("uid:100,r"), group = id_of("gid:10,r");
    // An empty ACL gets no extra entries, even with an owner and a group given.
    EXPECT_EQ(write({}, &owner, &group), "empty");
    const std::string full = write({entry("uid:100,rw"), entry("gid:10,r"), entry("uid:7,r")}, &owner, &group);
    EXPECT_EQ(full.rfind("v2: ", 0), 0u) << full;
    // uid:100 and gid:10 match the owner and group and are starred; uid:7 is not.
    EXPECT_EQ(std::count(full.begin(), full.end(), '*'), 2) << full;
    EXPECT_NE(full.back(), ' ');
    Parsed p;
    read(full, &p);
    ASSERT_EQ(ORV_OK, p.status) << full;
    EXPECT_EQ(p.count, 3u);
    EXPECT_EQ(p.version, 2u);
    EXPECT_EQ(p.owner.u.uid, 100u);
    EXPECT_EQ(p.group.u.gid, 10u);

    /* An owner without an entry gets a marked one with no permissions. */
    const std::string extra = write({entry("gid:10,r")}, &owner, &group);
    read(extra, &p);
    ASSERT_EQ(ORV_OK, p.status) << extra;
    ASSERT_EQ(p.count, 2u);
    // The extra entry follows the caller's own, so it is at index 1.
    EXPECT_EQ(p.aces[1].identity.u.uid, 100u);
    EXPECT_EQ(p.aces[1].permissions, 0u);
    EXPECT_EQ(p.aces[1].info, (orv_fs_ace_info_t)ORV_FS_ACE_TYPE_ALLOW);

    /* One byte short of the last mark. */
    orv_status_t st = 0;
    const std::string two = write({entry("uid:100,rw"), entry("gid:10,r")}, &owner, &group);
    write({entry("uid:100,rw"), entry("gid:10,r")}, &owner, &group, (orv_uint32_t)two.size(), &st);
    EXPECT_EQ(st, ORV_E_BUF_TOO_SMALL);
    // The buffer needs one byte more than the text's length: size() is refused, size() + 1 gives
    // the same text.
    EXPECT_EQ(write({entry("uid:100,rw"), entry("gid:10,r")}, &owner, &group, (orv_uint32_t)two.size() + 1), two);
}

TEST_F(Access, ReadingVersionsEmptyAndRefusalsByTheirChecks)
{
    Parsed p;
    for (const char *empty : {"empty", "EMPTY"}) {
        read(empty, &p);
        EXPECT_EQ(ORV_OK, p.status);
        EXPECT_EQ(p.count, 0u);
        EXPECT_EQ(p.version, 2u);
    }
    // Text with no version prefix reads as version 1, while the word for an empty ACL reads as 2.
    read("uid:1,r* gid:2,r*", &p);
    EXPECT_EQ(ORV_OK, p.status);
    EXPECT_EQ(p.version, 1u);
    // Blanks around the whole text are accepted; a doubled blank between entries is refused below.
    read("  v3: uid:1,r* gid:2,r* ", &p);
    EXPECT_EQ(ORV_OK, p.status);
    EXPECT_EQ(p.version, 3u);

    std::string many;
    // uid:0 to uid:128, one entry more than the reader takes.
    for (int i = 0; i < 129; i++)
        many += "uid:" + std::to_string(i) + ",r ";
    // Every row returns the same status, so the number logged with the refusal is what tells the
    // checks apart.
    struct Row {
        std::string text;
        bool marks;
        int check;
    } rows[] = {
        {"v3", true, 482},
        {"v3 uid:1,r*", true, 503}, /* the colon found is the entry's */
        {"vx: uid:1,r*", true, 503},
        {many, false, 559},
        {"uid:1,r*  gid:2,r*", true, 568},
        {"uid:1,r* uid:2,r* gid:2,r*", true, 581},
        {"uid:1,r*", false, 581},
        {"uid:1,r* gid:2,r* gid:3,r*", true, 593},
        {"uid:1,r gid:2,r*", true, 608},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.check);
        // Otherwise an earlier row's message could satisfy this one, as 503 and 581 each occur
        // twice.
        orv_fs_client_test_printk_clear();
        read(r.text, &p, r.marks);
        EXPECT_EQ(ORV_E_INVAL, p.status);
        const std::string log = orv_fs_client_test_printk_log();
        // The blank after the number keeps it from matching the start of a longer one.
        EXPECT_NE(log.find("Parsing ACL string failed at line: " + std::to_string(r.check) + " "), std::string::npos)
            << log;
        // Searches again from one past the first hit, so a second message fails the row.
        EXPECT_EQ(log.find("Parsing ACL", log.find("Parsing ACL") + 1), std::string::npos) << "one line";
    }
}

TEST_F(Access, AccessListsBecomeAceArraysInListOrder)
{
    orv_fs_client_llapi_access_t *head = nullptr;
    for (const char *t : {"uid:1,r", "gid:2,w", "uid:3,x"}) {
        const orv_fs_ace_attr_t e = entry(t);
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_access_add_ace_to_acl(&e.ace, &head));
    }
    orv_fs_client_llapi_fsace_t out{};
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_access_convert_access_to_fsace(head, &out));
    ASSERT_EQ(out.count, 3u);
    // Added as 1, 2, 3, the list runs 3, 2, 1, and the array keeps that order.
    EXPECT_EQ(out.aces[0].identity.u.uid, 3u) << "pushed at the head";
    EXPECT_EQ(out.aces[2].identity.u.uid, 1u);
    // The array and the list are released separately; putback takes the head's address and leaves
    // it null.
    orv_fs_client_llapi_access_destroy_fsace(&out);
    orv_fs_client_llapi_access_putback(&head);
    EXPECT_EQ(head, nullptr);
}

} // namespace
