/*
 * Dumps of attribute sets, requests, map capabilities and capability
 * records: the exact lines, the modified-only selection, the file dump's
 * byte counter, and keys that never show their bytes.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "storage/sm/common/orv_sm_attr_groups.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_debug.h"
#include "tests/storage/sm/common/orv_sm_attr_test_util.h"

namespace orv_sm_debug_test {

using namespace orv_test_sm_attr;

// Pads a name to the 50 columns the dump uses; a 39-character name gets 11 spaces. The size test
// comes before the subtraction because size() is unsigned, and a name longer than 50 would
// otherwise ask for a huge string.
const std::string kPad50(const std::string &name)
{
    return name + std::string(name.size() < 50 ? 50 - name.size() : 0, ' ');
}

class SmDebug : public SmAttr {
protected:
    void TearDown() override
    {
        orv_sm_attr_set_free(&set_);
        SmAttr::TearDown();
    }
    // Both dumps use the same prefix and level, so any difference in the text comes from the
    // selection of attributes alone.
    std::string log_set(bool modified_only = false)
    {
        orv_test_log_capture cap;
        if (modified_only)
            orv_sm_attr_set_t_log_modified_attrs(ORV_LOG_INFO, 0, "p ", &set_);
        else
            orv_sm_attr_set_t_log(ORV_LOG_INFO, 0, "p ", &set_);
        return logged(cap);
    }
    /* An obj set: rsrc_length (3) valid and modified, rsrc_hole_cap (2)
     * valid, rsrc_capacity_used (4) modified only; ACEs 5 (flags 0) and 6
     * (flags 2). */
    void fill()
    {
        // The first mask holds the valid bits, the second the modified ones: 0xC is bits 2 and 3,
        // 0x18 is bits 3 and 4. Only bit 3 is in both.
        orv_sm_attr_obj_common_v1_t *c = add_obj_common(&set_, 0xC, 0x18);
        c->rsrc_length = 42;
        c->rsrc_hole_cap = 7;
        add_list(&set_, "fs_ace", {5, 6}, {0, 2});
    }
    orv_sm_attr_set_t set_ = {};
};

TEST_F(SmDebug, SetLinesWithTheirMarkers)
{
    fill();
    const std::string all = log_set();
    // The three spaces before a colon take the place of the (m) marker, which keeps the values
    // aligned. Attribute 4 is modified without being valid, and that combination prints as
    // deleted.
    const std::string want =
        "p (  2)" + kPad50("ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_HOLE_CAP") + "   : 0x7\n" +
        "p (  3)" + kPad50("ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH") + "(m): 0x2a\n" +
        "p (  4)" + kPad50("ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_CAPACITY_USED") + "(m): (deleted)\n";
    // Position 0 requires the common group to come before the access control entries.
    EXPECT_EQ(0u, all.find(want)) << all;
    // List entries show their number in square brackets, single attributes in round ones.
    EXPECT_NE(std::string::npos, all.find("p [  5]")) << all;
    EXPECT_NE(std::string::npos, all.find("p [  6]" + kPad50("ORV_STOR_ATTR_OBJ_FS_ACE_V1_ATTRS") + "   : (deleted)\n"))
        << all;

    /* Modified only: the two modified attributes and the entry to delete. */
    const std::string mod = log_set(true);
    EXPECT_EQ(std::string::npos, mod.find("(  2)")) << mod;
    EXPECT_EQ(std::string::npos, mod.find("[  5]")) << mod;
    EXPECT_NE(std::string::npos, mod.find("(  3)")) << mod;
    EXPECT_NE(std::string::npos, mod.find("(  4)")) << mod;
    EXPECT_NE(std::string::npos, mod.find("[  6]")) << mod;

    /* Nothing modified: nothing at all. */
    set_.u.obj.common.v1->mod_attrs = 0;
    *orv_sm_attr_entry_flags(orv_sm_attr_list_entry(set_.u.obj.fs_ace.v1, 1)) = 0;
    EXPECT_EQ("", log_set(true));

    /* A group at version 2 is not printed. */
    set_.u.obj.common_vers = 2;
    EXPECT_EQ(std::string::npos, log_set().find("(  3)"));
    // Put back so that TearDown frees the set with the version it was built with.
    set_.u.obj.common_vers = 1;
}

TEST_F(SmDebug, OneLineSets)
{
    orv_test_log_capture cap;
    orv_sm_attr_set_t_log(ORV_LOG_INFO, 0, "p ", nullptr);
    // The strings are compared whole, so the ending counts: this line has no newline, whereas the
    // one for a null request does.
    EXPECT_EQ("p (NULL attr_set)", logged(cap));
    cap.clear();
    orv_sm_attr_set_t odd = {};
    odd.type = 5;
    orv_sm_attr_set_t_log(ORV_LOG_INFO, 0, "p ", &odd);
    EXPECT_EQ("p (unsupported attr set type 5)\n", logged(cap));
    cap.clear();
    // The fixture's set has not been filled yet, so its type is still zero.
    orv_sm_attr_set_t_log(ORV_LOG_INFO, 0, "p ", &set_);
    EXPECT_EQ("p (attr set type == NONE)\n", logged(cap));
}

TEST_F(SmDebug, KeysPrintAsUnprintable)
{
    // Bit 25 of the valid mask is the attribute number shown in the line.
    auto *c = add<orv_sm_attr_dco_common_v1_t>(&set_, ORV_STOR_OBJ_TYPE_DCO, "common", 1u << 25);
    memcpy(c->sec_dev_master_key, "SECRETKEY", 9);
    const std::string log = log_set();
    // The comparison stops just after "with ", so the reason for the failed conversion is not tied
    // to one wording.
    EXPECT_EQ("p ( 25)" + kPad50("ORV_STOR_ATTR_DCO_COMMON_V1_SEC_DEV_MASTER_KEY") +
                  "   : (unprintable value; conversion to string failed with ",
              log.substr(0, log.find("with ") + 5))
        << log;
    EXPECT_EQ(std::string::npos, log.find("SECRET")) << log;
}

TEST_F(SmDebug, FileDumpCountsItsBytes)
{
    fill();
    // This must be a writable array because mkstemp replaces the X characters in place.
    char path[] = "/tmp/orv_sm_debug_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    orv_fileio_handle_t *h = nullptr;
    ASSERT_EQ(ORV_OK, orv_fileio_open(path, ORV_FILEIO_WRITE_ONLY | ORV_FILEIO_TRUNCATE, &h));
    // The dump must overwrite the 99, not add to it, for the count to match below.
    orv_uint32_t bytes = 99;
    EXPECT_EQ(ORV_OK, orv_sm_attr_set_t_file(h, &bytes, "p ", &set_));
    // The second dump goes through the same handle and follows the first, so the file holds two
    // equal texts and half its size is one dump.
    EXPECT_EQ(ORV_OK, orv_sm_attr_set_t_file(h, nullptr, "p ", &set_)); /* no counter: allowed */
    ASSERT_EQ(ORV_OK, orv_fileio_close(&h));
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    // The file is removed before the checks on its contents, so a mismatch does not leave it
    // behind.
    unlink(path);
    const std::string text = ss.str();
    ASSERT_EQ(0u, text.size() % 2);
    EXPECT_EQ(text.size() / 2, bytes);
    EXPECT_EQ(log_set(), text.substr(0, bytes));
}

TEST_F(SmDebug, RequestsMapCapabilitiesAndCapabilityRecords)
{
    orv_sm_attr_spec_t spec = {};
    spec.type = ORV_STOR_OBJ_TYPE_DCO;
    spec.u.dco.conf = 0x1f;
    orv_test_log_capture cap;
    orv_sm_attr_spec_t_log(ORV_LOG_INFO, 0, "p ", &spec);
    // These conf bits print nothing for a device-class request. The capture is still empty, so it
    // needs no clearing before the next one.
    EXPECT_EQ("", logged(cap));
    spec.type = ORV_STOR_OBJ_TYPE_OBJ;
    // The groups of the object kinds share a union, so the bits set above have to be wiped before
    // the obj members are used.
    memset(&spec.u, 0, sizeof(spec.u));
    spec.u.obj.common = 0x8;
    spec.u.obj.fs_dev = 0x2;
    orv_sm_attr_spec_t_log(ORV_LOG_INFO, 0, "p ", &spec);
    EXPECT_EQ("p " + kPad50("ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH") + "\np " +
                  kPad50("ORV_STOR_ATTR_OBJ_FS_DEV_V1_MINOR") + "\n",
              logged(cap));
    cap.clear();
    orv_sm_attr_spec_t_log(ORV_LOG_INFO, 0, "p ", nullptr);
    EXPECT_EQ("p (NULL attr_spec)\n", logged(cap));

    orv_sm_map_cap_t mc;
    memset(&mc, 0, sizeof mc);
    mc.handle = 0xab;
    mc.offset = 0x10;
    mc.length = 0x20;
    mc.action_mask = 3;
    mc.flags = 1;
    cap.clear();
    orv_sm_map_cap_t_log(ORV_LOG_INFO, 0, "p ", &mc);
    std::string log = logged(cap);
    // The expiry time's own text is not checked; the line is matched in two parts around it.
    EXPECT_NE(std::string::npos, log.find("p handle=0xab offset=0x10 length=0x20 exp_time=")) << log;
    EXPECT_NE(std::string::npos, log.find(" perms=0x00000003 flags=0x1\n")) << log;
    EXPECT_EQ(std::string::npos, log.find("component")) << log;
    orv_sm_sec_t sec;
    memset(&sec, 0, sizeof sec);
    sec.type = 2;
    // The capability only points to the local record, which therefore has to outlive the call
    // below.
    mc.secs = {1, &sec};
    cap.clear();
    orv_sm_map_cap_t_log(ORV_LOG_INFO, 0, "p ", &mc);
    log = logged(cap);
    // The component line carries the prefix, but the line for its security record does not.
    EXPECT_NE(std::string::npos, log.find("p component 0 cap:\nsm_sec_t_log not implemented, sec type=2\n")) << log;
    cap.clear();
    orv_sm_sec_t_log(ORV_LOG_INFO, 0, "p ", nullptr);
    EXPECT_EQ("(null sec)\n", cap.out());
}

} // namespace orv_sm_debug_test
