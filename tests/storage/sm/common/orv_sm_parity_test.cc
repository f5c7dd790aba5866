/*
 * Parity-evidence file names (built and read back, the component number
 * never read as octal) and the parity-log reader on files written with the
 * log's own line forms.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/orv_log.h"
#include "storage/sm/common/orv_sm_parity_filename.h"
#include "storage/sm/common/orv_sm_parity_log_file.h"
#include "tests/storage/sm/common/orv_sm_attr_test_util.h"

namespace orv_sm_parity_test {

using namespace orv_test_sm_attr;

/* The values a name holds. */
struct name_values {
    // The starting values differ from what the parser has to deliver, so a field it leaves
    // unwritten shows up. A log name, for example, must turn comp and dev from 99 into 0, and an
    // attrs name must turn n1 and n2 from 1 into 0. The exception is type, whose 0 is what a
    // refused name is expected to leave behind.
    orv_sm_parity_filename_type_t type = (orv_sm_parity_filename_type_t)0;
    orv_stor_obj_id_t id{};
    orv_int64_t n1 = 1;
    orv_uint64_t n2 = 1;
    orv_timespec_t t{};
    orv_uint32_t comp = 99;
    orv_stor_dev_id_t dev = 99;

    // Use a fresh object for each name: nothing is reset here, so values from an earlier parse
    // could pass for newly read ones.
    orv_status_t parse(const char *name)
    {
        return orv_sm_parity_filename_parse(name, &type, &id, &n1, &n2, &t, &comp, &dev);
    }
};

class SmParity : public SmAttr {
protected:
    void SetUp() override
    {
        SmAttr::SetUp();
        obj_.dev_id = 0x0600000000000002ull;
        obj_.grp_id = 0x10;
        obj_.obj_id = 0x20;
        // These members are both the input to the builders and the expected result after parsing,
        // so a test must not change them between the two.
        time_ = {1700000000, 5};
    }
    void TearDown() override
    {
        // The path is empty in tests that never call read(), and then there is no file to remove.
        if (!path_.empty())
            unlink(path_.c_str());
        SmAttr::TearDown();
    }

    /* One line in the library's format. */
    template <typename... A> static std::string fmt(const char *format, A... args)
    {
        // Arguments go through with the types the caller gave them, which is why callers cast
        // plain numbers to orv_uint64_t and pass ids and times by address. A formatting failure is
        // recorded by EXPECT but does not stop the test, and a line has to fit in 512 bytes.
        char buf[512];
        EXPECT_EQ(ORV_OK, _orv_sprintf(ORV_FILE_LINE, buf, sizeof buf, format, args...));
        return buf;
    }
    std::string header(const char *reporter = "osd7", bool transient = false) const
    {
        return fmt(transient ? orv_sm_parity_log_file_header_transient : orv_sm_parity_log_file_header, &obj_,
                   reporter, (orv_uint64_t)4096, (orv_uint64_t)65536);
    }
    std::string comp_line(orv_uint32_t i, bool changed = false) const
    {
        // One number determines the whole line: i = 7 gives index 7, manager id 0x0200000000000007
        // and checksum 107, so a test can tell which line filled a slot.
        const orv_mgr_id_t mgr = 0x0200000000000000ull + i;
        return fmt(changed ? orv_sm_parity_log_file_data_transient : orv_sm_parity_log_file_data, i, &mgr, &time_,
                   &time_, &time_, (orv_uint64_t)(100 + i));
    }
    /* Writes text as the log file and reads it into log_ (room for n). */
    orv_status_t read(const std::string &text, orv_uint32_t n, std::string *logged_out = nullptr)
    {
        // mkstemp replaces the X's in place, so this has to be a writable array, set up anew on
        // each call.
        char path[] = "/tmp/orv_parity_log_XXXXXX";
        int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ((ssize_t)text.size(), write(fd, text.data(), text.size()));
        close(fd);
        // The file of an earlier read() goes before its name is overwritten, since TearDown knows
        // only the last one.
        if (!path_.empty())
            unlink(path_.c_str());
        path_ = path;
        // This comes before log_.comps is set, because assign may move the storage and leave an
        // older pointer dangling.
        comps_.assign(n, orv_sm_parity_log_comp_t{});
        // Clearing removes the results of an earlier read. It has to precede the two assignments
        // below, or it would wipe the room given to the parser.
        memset(&log_, 0, sizeof log_);
        log_.comps = comps_.data();
        log_.comps_alloced = n;
        orv_test_log_capture cap;
        orv_status_t st = orv_sm_parity_log_file_parse(path, &log_);
        if (logged_out != nullptr)
            *logged_out = logged(cap);
        return st;
    }

    /* Ids compare by field: a parsed one's padding is not defined. */
    static bool same(const orv_stor_obj_id_t &a, const orv_stor_obj_id_t &b)
    {
        return a.dev_id == b.dev_id && a.grp_id == b.grp_id && a.obj_id == b.obj_id;
    }

    orv_stor_obj_id_t obj_{};
    orv_timespec_t time_{};
    std::string path_;
    // Backing store for log_.comps. The next read() replaces both, so check one log's components
    // before reading another.
    std::vector<orv_sm_parity_log_comp_t> comps_;
    orv_sm_parity_log_t log_{};
};

TEST_F(SmParity, NamesAreBuiltAndReadBack)
{
    const orv_stor_dev_id_t dev = 0x0600000000000001ull;
    struct {
        orv_sm_parity_filename_type_t type;
        orv_uint32_t comp;
        // The component is padded to three digits. "012" is the telling case: it must come back as
        // 12, where an octal reading would give 10.
        const char *ends;
    } const cases[] = {
        {ORV_SM_PARITY_FILENAME_TYPE_DATA, 7, "-007-0x0600000000000001.data"},
        {ORV_SM_PARITY_FILENAME_TYPE_PARITY, 12, "-012-0x0600000000000001.parity"},
        {ORV_SM_PARITY_FILENAME_TYPE_DATA, 123, "-123-0x0600000000000001.data"},
        {ORV_SM_PARITY_FILENAME_TYPE_PARITY, 0, "-000-0x0600000000000001.parity"},
        {ORV_SM_PARITY_FILENAME_TYPE_LOG, 0, ".log"},
        {ORV_SM_PARITY_FILENAME_TYPE_ATTRS, 0, ".attrs"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ends);
        char name[256];
        ASSERT_EQ(ORV_OK, orv_sm_parity_filename_create(name, sizeof name, c.type, nullptr, &obj_, -3, 9, &time_,
                                                        c.comp, &dev));
        const std::string n = name;
        // Without this check a name shorter than the ending would make the unsigned subtraction
        // below wrap, and substr would throw.
        ASSERT_GE(n.size(), strlen(c.ends));
        EXPECT_EQ(c.ends, n.substr(n.size() - strlen(c.ends))) << n;
        name_values v;
        ASSERT_EQ(ORV_OK, v.parse(name));
        EXPECT_EQ(c.type, v.type);
        EXPECT_TRUE(same(obj_, v.id));
        EXPECT_EQ(time_.ts_sec, v.t.ts_sec);
        EXPECT_EQ(time_.ts_nsec, v.t.ts_nsec);
        const bool attrs = c.type == ORV_SM_PARITY_FILENAME_TYPE_ATTRS;
        const bool component = c.type == ORV_SM_PARITY_FILENAME_TYPE_DATA || c.type == ORV_SM_PARITY_FILENAME_TYPE_PARITY;
        // Every case is built with -3 and 9, but an attrs name does not give them back: both are
        // read as 0.
        EXPECT_EQ(attrs ? 0 : -3, v.n1);
        EXPECT_EQ(attrs ? 0u : 9u, v.n2);
        EXPECT_EQ(c.comp, v.comp);
        EXPECT_EQ(component ? dev : 0, v.dev);
    }

    /* A directory: "dir/" then the name; one that leaves no room is 22. */
    char buf[16];
    // The directory has 15 characters and its slash makes 16, so nothing is left for the name. The
    // fill shows whether the refused call wrote to the start of the buffer.
    memset(buf, 'z', sizeof buf);
    EXPECT_EQ(ORV_E_BUF_TOO_SMALL, orv_sm_parity_filename_create(buf, 16, ORV_SM_PARITY_FILENAME_TYPE_LOG,
                                                                 "/tmp/abcdefghij", &obj_, 0, 0, &time_, 0, nullptr));
    EXPECT_EQ('z', buf[0]);
    char full[256];
    ASSERT_EQ(ORV_OK, orv_sm_parity_filename_create(full, sizeof full, ORV_SM_PARITY_FILENAME_TYPE_ATTRS, "/tmp/d",
                                                    &obj_, 0, 0, &time_, 0, nullptr));
    EXPECT_EQ(0, strncmp(full, "/tmp/d/", 7)) << full;
    // The buffer, id, time and device are all usable here, so the type value 5 alone causes the
    // refusal.
    EXPECT_EQ(ORV_E_INVAL, orv_sm_parity_filename_create(full, sizeof full, (orv_sm_parity_filename_type_t)5, nullptr,
                                                         &obj_, 0, 0, &time_, 0, &dev));
    name_values bad;
    EXPECT_NE(ORV_OK, bad.parse("notes.txt"));
    EXPECT_EQ(0, (int)bad.type);
}

TEST_F(SmParity, AWholeLogIsRead)
{
    // The three counts differ on purpose: room for 4, a count line saying 3, and 2 component
    // lines. total_num_comps must follow the count line and num_comps the lines read.
    const orv_mgr_id_t mgr7 = 0x0200000000000007ull;
    const std::string text = header("osd7", true) + "SIMPLE\n" + fmt(orv_sm_parity_log_file_comps, 3u) +
                             comp_line(7) + comp_line(8, true) + orv_sm_parity_log_file_components +
                             fmt(orv_sm_parity_log_file_component_n, 7u, &mgr7) +
                             "(  3)ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH   : 0x2a\n[  1]x: y\n";
    ASSERT_EQ(ORV_OK, read(text, 4));
    EXPECT_TRUE(same(obj_, log_.obj_id));
    EXPECT_STREQ("osd7", log_.reporter);
    EXPECT_EQ(4096u, log_.offset);
    EXPECT_EQ(65536u, log_.length);
    EXPECT_TRUE(log_.transient); /* as the header said, not as the count line */
    EXPECT_EQ(3u, log_.total_num_comps);
    // ASSERT, because the checks below index the components.
    ASSERT_EQ(2u, log_.num_comps);
    EXPECT_EQ(7u, comps_[0].index); /* "007:" */
    EXPECT_EQ(0x0200000000000007ull, comps_[0].mgr_id);
    EXPECT_EQ(107u, comps_[0].cksum);
    EXPECT_EQ(time_.ts_sec, comps_[0].attr_mod_time.ts_sec);
    EXPECT_FALSE(comps_[0].data_changed);
    EXPECT_EQ(8u, comps_[1].index);
    EXPECT_TRUE(comps_[1].data_changed);
    EXPECT_TRUE(log_.has_component_attrs);

    ASSERT_EQ(ORV_OK, read(header() + "SIMPLE\n" + fmt(orv_sm_parity_log_file_comps, 1u), 1));
    EXPECT_FALSE(log_.transient);
    // A header of the attrs form is enough alone, with no layout or count line after it.
    ASSERT_EQ(ORV_OK, read(fmt(orv_sm_parity_log_file_header_attrs, &obj_), 1));
    EXPECT_EQ(0u, log_.num_comps);
    EXPECT_TRUE(same(obj_, log_.obj_id));
    /* A last line without its newline is not read. */
    ASSERT_EQ(ORV_OK, read(header() + "no newline", 1));
}

TEST_F(SmParity, MalformedLinesAreRefused)
{
    // A valid beginning, so that a refusal comes from what each case appends.
    const std::string head = header() + "SIMPLE\n" + fmt(orv_sm_parity_log_file_comps, 2u);
    std::string log;
    /* 255 characters and a newline are a line; 256 are too many. */
    EXPECT_EQ(ORV_OK, read(head + "(" + std::string(254, 'x') + "\n", 1, &log));
    EXPECT_EQ(ORV_E_PARSE, read(head + "(" + std::string(255, 'x') + "\n", 1, &log));
    EXPECT_NE(std::string::npos, log.find("parity_log_file: max line size exceeded\n")) << log;

    EXPECT_EQ(ORV_OK, read(header(std::string(31, 'r').c_str()), 1));
    EXPECT_EQ(31u, strlen(log_.reporter));
    // A reporter of 32 characters is not cut to 31; the whole header line is refused.
    EXPECT_EQ(ORV_E_PARSE, read(header(std::string(32, 'r').c_str()), 1, &log));
    EXPECT_NE(std::string::npos, log.find("line is not a header")) << log;

    EXPECT_EQ(ORV_E_PARSE, read("hello\n", 1, &log));
    EXPECT_NE(std::string::npos, log.find("parity_log_file: rc ")) << log;
    EXPECT_EQ(ORV_E_PARSE, read(header() + "no layout\n", 1, &log));
    EXPECT_NE(std::string::npos, log.find("line is not a layout: \"no layout\"")) << log;
    EXPECT_EQ(ORV_E_PARSE, read(header() + "SIMPLE\ncomps=2\n", 1, &log));
    EXPECT_NE(std::string::npos, log.find("line is not total_num_comps")) << log;

    /* Component lines past the caller's room are not attribute lines. */
    EXPECT_EQ(ORV_E_PARSE, read(head + comp_line(0) + comp_line(1), 1, &log));
    EXPECT_NE(std::string::npos, log.find("parity_log_file: cannot parse line: \"001: ")) << log;
    EXPECT_NE(std::string::npos, log.find("comps seen 1, comps_alloced 1")) << log;
    // The component read before the failure stays in log_, and the refused one is not counted.
    EXPECT_EQ(1u, log_.num_comps);

    EXPECT_EQ(ORV_OK, read("", 0)); /* an empty file reads */
    orv_test_log_capture cap;
    // read() would create the file, so the parser is called directly and log_ is cleared by hand.
    // That also drops the pointer and room left by the previous read.
    memset(&log_, 0, sizeof log_);
    EXPECT_NE(ORV_OK, orv_sm_parity_log_file_parse("/nonexistent/parity.log", &log_));
    EXPECT_NE(std::string::npos, logged(cap).find("parity_log_file: error opening /nonexistent/parity.log, "));
}

} // namespace orv_sm_parity_test
