/* Debug output of graphs: node lines and the stripe dump's files, which
 * stay below the configured directory. */
#include "storage/sam/raid/orv_sam_raid_dag_log.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "storage/sam/orv_sam.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"
#include "tests/support/orv_test_log.h"

using namespace orv_test_raid;

namespace {

// The graph initialisation has to come after the base setup and before a test asks for its first
// graph.
class DagLog : public RaidTest {
protected:
    void SetUp() override
    {
        RaidTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init(sl));
    }
};

TEST_F(DagLog, NodesAndGraphsAreLogged)
{
    orv_sam_raid_dag_t *dag;
    ASSERT_EQ(ORV_OK, orv_sam_raid_get_dag(&dag, &op));
    dag->dag_type = ORV_SAM_RAID_DAG_SETATTR;
    orv_sam_raid_dag_node_t *b, *s;
    ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init_node(&op, &b, ORV_SAM_RAID_BLOCK_NODE, nullptr, 1, 0, nullptr, dag));
    ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init_node(&op, &s, ORV_SAM_RAID_SETATTR_NODE, nullptr, 0, 1, nullptr, dag));
    b->succ[0] = s;
    // No machine runs here. The status is written by hand so that this node's line can be told
    // apart from the block node's status 0.
    s->node_status = 1501;
    dag->head_node = b;
    orv_test_log_capture cap;
    orv_sam_raid_dag_log_dag(&op, dag, 1);
    // A null node must produce a log line of its own instead of being dereferenced.
    orv_sam_raid_dag_log_node(&op, nullptr, 1);
    EXPECT_TRUE(cap.syslog_has("dag_type: SETATTR")) << cap.out();
    EXPECT_TRUE(cap.syslog_has("node_type: BLOCK_NODE status: 0")) << cap.out();
    EXPECT_TRUE(cap.syslog_has("status: 1501 rwh_num_extra_nodes: 0")) << cap.out();
    EXPECT_TRUE(cap.syslog_has(": node_p NULL")) << cap.out();
}

TEST_F(DagLog, TheStripeDumpWritesOnlyBelowTheConfiguredDirectory)
{
    // No directory at all is accepted, and two dots inside a name are harmless. Only a whole path
    // component made of two dots is refused.
    EXPECT_TRUE(orv_sam_raid_dump_dir_is_safe(nullptr));
    EXPECT_TRUE(orv_sam_raid_dump_dir_is_safe("a/b..c"));
    // An absolute path is refused, and so is every form with a parent component, even a/.. which
    // would lead back to the starting directory.
    for (const char *bad : {"/tmp", "..", "a/../..", "a/.."})
        EXPECT_FALSE(orv_sam_raid_dump_dir_is_safe(bad)) << bad;

    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // string literal.
    char root[] = "/tmp/orv_raid_dumpXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(root));
    const std::string sub = std::string(root) + "/run";
    ASSERT_EQ(0, mkdir(sub.c_str(), 0700));
    // The global now points into a local array, which is why it is set back to null before the
    // test ends.
    orv_sam_raid_stripe_dump_dir = root;

    // Only the second scatter list is filled. Finding these 16 bytes in the file proves that the
    // dump wrote that list.
    std::vector<unsigned char> two(16, 0x5a);
    orv_sg_entry_t e{two.data(), two.size(), nullptr};
    orv_sam_raid_stripe_unit_t u{};
    u.sg_entry_two = &e;
    orv_sam_raid_stripe_t s{};
    s.stripe_units = &u;
    orv_sam_raid_dag_t *dag;
    ASSERT_EQ(ORV_OK, orv_sam_raid_get_dag(&dag, &op));
    dag->stripe = &s;
    orv_sam_raid_dag_node_t *n;
    ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init_node(&op, &n, ORV_SAM_RAID_VERIFY_PARITY_NODE, nullptr, 0, 0, &u, dag));
    orv_sam_verify_parity_args_t args{};
    packed.stor_op = ORV_SAM_OP_VERIFY_PARITY;
    packed.args = &args;
    packed.obj_id = {1, 2, 3};

    // The directory is relative to the configured one, so the file is expected in the run
    // directory made above.
    args.dump_dir = "run";
    orv_sam_raid_trace_all_nodes(&packed, n);
#ifndef NDEBUG
    /* One file for the one unit, with its read-back bytes. */
    std::string found;
    // The full file name is not fixed by the test, so the directory is searched for an entry that
    // does not start with a dot.
    if (DIR *d = opendir(sub.c_str())) {
        while (dirent *de = readdir(d))
            if (de->d_name[0] != '.')
                found = de->d_name;
        closedir(d);
    }
    ASSERT_NE(std::string::npos, found.find(".osd0")) << found;
    std::ifstream in(sub + "/" + found, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::string(16, 0x5a), bytes);
#endif
    /* A directory that would leave the configured one writes nothing. */
    orv_test_log_capture cap;
    // Joined to the configured directory, this would name a sibling of it, outside the permitted
    // tree.
    args.dump_dir = "../escape";
    orv_sam_raid_trace_all_nodes(&packed, n);
#ifndef NDEBUG
    EXPECT_TRUE(cap.syslog_has("stripe dump refused")) << cap.out();
#endif
    struct stat st;
    // A failing stat means the path does not exist. This is checked in every build, while the
    // refusal message is expected only where NDEBUG is not defined.
    EXPECT_NE(0, stat((std::string(root) + "/../escape").c_str(), &st));
    orv_sam_raid_stripe_dump_dir = nullptr;
    (void)system(("rm -rf " + std::string(root)).c_str());
}

} // namespace
