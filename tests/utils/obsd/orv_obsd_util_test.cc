/* The object-storage tool library against loopback object stores and the
 * loopback realm: its start and its undoing, one command with a minted
 * capability, the nonce retries, the asynchronous wait, the attribute
 * requests, the basis keys, the brickset helpers and the re-init. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "common/orv_common.h"
#include "obsd/common/orv_obsd_security.h"
#include "mgr/common/orv_mgr_cap.h"
#include "rm/util/tools/orv_rm_util.h"
#include "rpc/sec/orv_sec_init.h"
#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "storage/sam/orv_sam.h"
#include "storage/sm/client/orv_sm_client.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_tmpdir.h"
#include "tests/utils/obsd/orv_obsd_util_loopback.h"

namespace orv_obsd_util_test {

using namespace orv_obsd_util_loopback;

constexpr orv_status_t RM_NOT_FOUND = 11005, BAD_MAC = 1517, NONCE_EXPIRED = 1581;

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

class ObsdUtil : public fixture {};

/* ---- options ------------------------------------------------------------------------------ */

TEST(ObsdUtilOptions, TheCommandLineFillsTheContextWithItsDefaults)
{
    char *const saved_prog = orv_progname;
    const std::string dev = "I-xD0600000000000100-xG00000000-xU0000000000000000";
    const struct {
        std::vector<std::string> args;
        const char *address, *port, *scope;
        orv_uint8_t bucket;
        int all;
        std::vector<std::string> ret;
    } cases[] = {
        {{"I-xD0600000000000100-xG00000007-xU0000000000000005"}, nullptr, "3260", "0", 0, 0, {}},
        {{"-a", "10.0.0.1", "-p", "4000", "--osd-scope-id", "3", "--bucket", "9", dev}, "10.0.0.1", "4000", "3", 9, 0,
         {}},
        {{"-A", "--ret-attr", "X", "--ret-attr", "Y", dev}, nullptr, "3260", "0", 0, 1, {"X", "Y"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> words = {"tool"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        orv_optset_t set{};
        orv_optset_init(&set, (int)words.size(), argv.data());
        orv_obsd_util_t *ctx = new orv_obsd_util_t;
        memset((void *)ctx, 0xAB, sizeof(*ctx));
        orv_obsd_util_add_options(&set, ctx);
        orv_obsd_util_add_attr_options(&set, ctx);
        orv_parse_args(&set, nullptr, nullptr, (int)words.size(), argv.data());
        EXPECT_EQ(OSD0, ctx->obj_id.dev_id);
        EXPECT_EQ(c.address == nullptr, ctx->osd_address == nullptr);
        if (c.address != nullptr) {
            EXPECT_STREQ(c.address, ctx->osd_address);
        }
        EXPECT_STREQ(c.port, ctx->osd_port);
        EXPECT_STREQ(c.scope, ctx->osd_scope_id);
        EXPECT_EQ(c.bucket, ctx->bucket);
        EXPECT_EQ(c.all, ctx->all_attrs);
        std::vector<std::string> ret;
        for (const orv_getopt_strlist_t *l = ctx->ret_attrs; l != nullptr; l = l->next)
            ret.push_back(l->str);
        EXPECT_EQ(c.ret, ret);
        EXPECT_EQ(0, ctx->result_attrs.type); /* zeroed by the options */
        EXPECT_EQ(0, ctx->attr_spec.type);
        orv_getopt_strlist_release(&ctx->ret_attrs);
        orv_optset_destroy(&set);
        delete ctx;
    }
    orv_progname = saved_prog;
}

/* ---- one command ---------------------------------------------------------------------- */

TEST_F(ObsdUtil, ACommandIsSignedWithTheKeyTheRealmManagerHoldsForTheDevice)
{
    ASSERT_EQ(ORV_OK, init());
    EXPECT_EQ(ORV_OK, getattr());
    EXPECT_EQ(std::vector<orv_uint64_t>{OSD0}, realm.mgmt->state.dev_keys_asked);
    EXPECT_EQ(2, ctx->key_type);
    /* The other store, its own key. */
    ctx->obj_id = {OSD1, 0, 0};
    EXPECT_EQ(ORV_OK, getattr());
    EXPECT_EQ(std::vector<orv_uint64_t>{OSD1}, realm.mgmt->state.dev_keys_asked);
    /* A key the store does not hold: the store refuses the signature. */
    realm.mgmt->state.dev_keys[OSD1].key = key[0];
    EXPECT_EQ(BAD_MAC, getattr());
    const auto s = sent();
    ASSERT_EQ(3u, s.size());
    EXPECT_EQ(OSD0, s[0].dev);
    EXPECT_EQ(OSD1, s[1].dev);
}

TEST_F(ObsdUtil, ATargetThatIsNoOsdIsRefusedBeforeAnythingIsMintedOrSent)
{
    ASSERT_EQ(ORV_OK, init());
    ctx->obj_id = {0x0200000000000021ull, 5, 6};
    orv_test_log_capture log;
    EXPECT_EQ(ORV_E_INVAL, getattr());
    EXPECT_NE(std::string::npos, log.out().find(" is not for an OSD (Starts with 0x6)\n")) << log.out();
    EXPECT_TRUE(realm.mgmt->state.dev_keys_asked.empty());
    EXPECT_EQ(0, ctx->cap.type);
    EXPECT_TRUE(sent().empty());
}

TEST_F(ObsdUtil, AKeyTheRealmManagerDoesNotGiveStopsTheCommandBeforeItIsSent)
{
    ASSERT_EQ(ORV_OK, init());
    const struct {
        const char *what;
        orv_status_t key_status, call_status;
    } cases[] = {{"the key's status", 11013, 0}, {"the call's status", 0, RM_NOT_FOUND}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        realm.mgmt->state.dev_keys[OSD0].status = c.key_status;
        if (c.call_status != 0)
            realm.inject_status(0, {c.call_status});
        orv_test_log_capture log;
        const orv_status_t want = c.key_status != 0 ? c.key_status : c.call_status;
        EXPECT_EQ(want, getattr());
        EXPECT_EQ(1u, count_of(log.out(), ": could not get key: ")) << log.out();
        EXPECT_EQ(0, ctx->cap.type);
        EXPECT_TRUE(sent().empty());
    }
}

/* ---- expired nonces --------------------------------------------------------------------- */

TEST_F(ObsdUtil, AnExpiredNonceIsTriedTenTimesThenGivenUp)
{
    ASSERT_EQ(ORV_OK, init());
    /* The client's own retry of a fresh nonce would hide the device's answers. */
    orv_obsd_security_generate_nonce_set(ORV_FALSE);
    const struct {
        unsigned refusals;
        orv_status_t status;
        bool quit;
    } cases[] = {{10, NONCE_EXPIRED, true}, {9, ORV_OK, false}, {1, ORV_OK, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.refusals);
        ASSERT_TRUE(dev[0].script("refuse " + std::to_string(c.refusals) + " 2 28"));
        const size_t before = sent().size();
        orv_test_log_capture log;
        EXPECT_EQ(c.status, getattr());
        std::string want;
        for (unsigned i = 0; i < std::min(c.refusals, 10u); i++)
            want += "Expired nonce, retry " + std::to_string(i) + " of 10\n";
        if (c.quit)
            want += "Quit after 10 retries.  Check that clocks are not out of sync\n";
        EXPECT_EQ(want, log.out());
        EXPECT_EQ(std::min(c.refusals + 1, 10u), sent().size() - before);
        ASSERT_TRUE(dev[0].script("clear"));
    }
}

/* ---- asynchronous completions ------------------------------------------------------------ */

TEST_F(ObsdUtil, WithTheKernelClientTheStatusComesThroughTheCompletion)
{
    orv_obsd_auto_opts.use_kobsd = ORV_TRUE;
    ASSERT_EQ(ORV_OK, init());
    orv_obsd_security_generate_nonce_set(ORV_FALSE);
    EXPECT_EQ(ORV_OK, getattr());
    EXPECT_EQ(1u, ctx->async);
    EXPECT_EQ(ORV_OK, ctx->async_status);
    /* A refusal arrives the same way; an expired nonce so reported is not
     * tried again. */
    ASSERT_TRUE(dev[0].script("refuse 1 2 19"));
    EXPECT_EQ(BAD_MAC, getattr());
    EXPECT_EQ(BAD_MAC, ctx->async_status);
    ASSERT_TRUE(dev[0].script("refuse 1 2 28"));
    orv_test_log_capture log;
    const size_t before = sent().size();
    EXPECT_EQ(NONCE_EXPIRED, getattr());
    EXPECT_EQ(1u, sent().size() - before);
    EXPECT_EQ("", log.out());
}

/* ---- start and its undoing -------------------------------------------------------------- */

struct layer_counts {
    orv_uint32_t common;
    orv_bool_t sec, obsd, sam, mgr_cap, rm_client, sm_client;
    bool operator==(const layer_counts &o) const
    {
        return common == o.common && sec == o.sec && obsd == o.obsd && sam == o.sam && mgr_cap == o.mgr_cap &&
               rm_client == o.rm_client && sm_client == o.sm_client;
    }
};
layer_counts counts()
{
    layer_counts c{};
    (void)orv_common_get_refcnt(&c.common);
    c.sec = orv_sec_check_initted();
    c.obsd = orv_obsd_check_initted();
    c.sam = orv_sam_check_initted();
    c.mgr_cap = orv_mgr_cap_is_initted();
    c.rm_client = orv_rm_client_check_initted();
    c.sm_client = orv_sm_client_check_initted();
    return c;
}

TEST_F(ObsdUtil, AStartThatFailsAtAnyStepLeavesEveryLayerAsItWas)
{
    /* The realm's clients are the start's to bring up, so that every
     * step takes memory; they come back for the fixture at the end. */
    orv_sm_client_shutdown();
    orv_rm_client_shutdown();
    const layer_counts before = counts();
    ASSERT_FALSE(before.obsd);
    ASSERT_FALSE(before.rm_client);
    ASSERT_FALSE(before.sm_client);
    /* Each allocation of the start from the pool fails in turn. */
    unsigned n = 1;
    for (;; n++) {
        SCOPED_TRACE(n);
        orv_status_t st;
        {
            orv_test_log_capture quiet;
            orv_test_mem_fail_at fail(n);
            st = orv_obsd_util_init(ctx);
        }
        if (st == ORV_OK)
            break;
        ASSERT_TRUE(before == counts());
        ASSERT_LT(n, 2000u);
    }
    EXPECT_FALSE(before == counts());
    EXPECT_EQ(ORV_OK, getattr());
    EXPECT_EQ(ORV_OK, orv_obsd_util_shutdown(ctx));
    EXPECT_TRUE(before == counts());
    ASSERT_EQ(ORV_OK, orv_rm_client_init());
    ASSERT_EQ(ORV_OK, orv_sm_client_init());
    /* The later steps fail on what they are given. */
    std::string no_osd_port = "1"; /* nothing listens there */
    const struct {
        const char *what, *address, *port, *ret_attr;
        bool no_rm_in_realm;
        const char *message;
    } cases[] = {
        {"address", "no such host!", nullptr, nullptr, false, "could not convert static osd hostname to netaddr"},
        {"static session", "127.0.0.1", no_osd_port.c_str(), nullptr, false, "failed to open static session"},
        {"attribute request", nullptr, nullptr, "NO_SUCH_ATTRIBUTE", false, "couldn't parse attrspec"},
        {"credentials", nullptr, nullptr, nullptr, true, "can't generate sec_creds"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        memset((void *)ctx, 0, sizeof(*ctx));
        ctx->obj_id = {OSD0, 0, 0};
        ctx->osd_address = const_cast<char *>(c.address);
        ctx->osd_port = const_cast<char *>(c.port);
        if (c.ret_attr != nullptr) {
            ASSERT_EQ(0, orv_getopt_strlist_accum(&ctx->ret_attrs, const_cast<char *>(c.ret_attr)));
        }
        if (c.no_rm_in_realm) {
            std::lock_guard g(realm.m);
            realm.mgrs.erase(orv_rm_loopback::RM1);
        }
        orv_test_log_capture log;
        const layer_counts held = counts();
        EXPECT_NE(ORV_OK, orv_obsd_util_init(ctx));
        EXPECT_NE(std::string::npos, log.out().find(c.message)) << log.out();
        EXPECT_TRUE(held == counts());
        EXPECT_EQ(nullptr, orv_obsd_util_creds);
        EXPECT_FALSE(orv_obsd_is_using_static_ips_session());
        orv_getopt_strlist_release(&ctx->ret_attrs);
    }
}

/* ---- attribute requests ----------------------------------------------------------------- */

TEST_F(ObsdUtil, AllAttributesAreAskedByTheKindOfTheTarget)
{
    struct want {
        orv_stor_obj_type_t type;
        std::vector<orv_uint8_t> vers;
        std::vector<orv_uint32_t> masks;
    };
    const orv_uint32_t all = 0xFFFFFFFFu;
    const struct {
        orv_stor_obj_id_t id;
        want w;
    } cases[] = {
        {{OSD0, 0, 0}, {1, {1, 1, 1, 0, 0, 0, 0, 0}, {0xF9FFFFFF, all, all, 0, 0, 0, 0, 0}}},
        {{OSD0, 0, 7}, {2, {1, 1, 1, 0, 0, 0, 0, 0}, {0xFFF8FFFF, all, 0x000000FF, 0, 0, 0, 0, 0}}},
        {{OSD0, 9, 0}, {3, std::vector<orv_uint8_t>(9, 1), std::vector<orv_uint32_t>(9, all)}},
        {{OSD0, 9, 7}, {3, std::vector<orv_uint8_t>(9, 1), std::vector<orv_uint32_t>(9, all)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id.obj_id * 100 + c.id.grp_id);
        ctx->obj_id = c.id;
        orv_sm_attr_spec_t spec;
        memset(&spec, 0xAB, sizeof(spec));
        orv_obsd_util_all_attrs_spec(ctx, &spec);
        EXPECT_EQ(c.w.type, spec.type);
        std::vector<orv_uint8_t> vers;
        std::vector<orv_uint32_t> masks;
        if (spec.type == 3) {
            const auto &o = spec.u.obj;
            vers = {o.common_max_vers, o.agg_max_vers, o.shadow_max_vers, o.sm_map_max_vers, o.fs_obj_max_vers,
                    o.fs_dev_max_vers, o.fs_dir_max_vers, o.fs_ace_max_vers, o.fs_parent_info_max_vers};
            masks = {o.common, o.agg, o.shadow, o.sm_map, o.fs_obj, o.fs_dev, o.fs_dir, o.fs_ace, o.fs_parent_info};
            /* The reserved pages stay empty. */
            EXPECT_EQ(0, o.reserved1_max_vers | o.reserved7_max_vers);
            EXPECT_EQ(0u, o.reserved1 | o.reserved7);
        } else if (spec.type == 2) {
            const auto &g = spec.u.gco;
            vers = {g.common_max_vers, g.shadow_max_vers, g.fs_max_vers, g.reserved1_max_vers,
                    g.reserved2_max_vers, g.reserved3_max_vers, g.reserved4_max_vers, g.reserved5_max_vers};
            masks = {g.common, g.shadow, g.fs, g.reserved1, g.reserved2, g.reserved3, g.reserved4, g.reserved5};
        } else {
            const auto &d = spec.u.dco;
            vers = {d.common_max_vers, d.bucket_max_vers, d.conf_max_vers, d.reserved1_max_vers,
                    d.reserved2_max_vers, d.reserved3_max_vers, d.reserved4_max_vers, d.reserved5_max_vers};
            masks = {d.common, d.bucket, d.conf, d.reserved1, d.reserved2, d.reserved3, d.reserved4, d.reserved5};
        }
        EXPECT_EQ(c.w.vers, vers);
        EXPECT_EQ(c.w.masks, masks);
    }
}

TEST_F(ObsdUtil, TheStartBuildsTheRequestFromAllAttrs)
{
    ctx->obj_id = {OSD0, 9, 7};
    ctx->all_attrs = 1;
    ASSERT_EQ(ORV_OK, init());
    EXPECT_EQ(3, ctx->attr_spec.type);
    EXPECT_EQ(0u, ctx->no_attrs);
}

TEST_F(ObsdUtil, TheStartBuildsTheRequestFromTheNamedAttributesOrNone)
{
    ASSERT_EQ(0, orv_getopt_strlist_accum(&ctx->ret_attrs, const_cast<char *>("ORV_STOR_ATTR_DCO_COMMON_V1_INFO_ID")));
    ASSERT_EQ(ORV_OK, init());
    EXPECT_EQ(1, ctx->attr_spec.type);
    EXPECT_NE(0u, ctx->attr_spec.u.dco.common);
    EXPECT_EQ(0u, ctx->no_attrs);
    orv_getopt_strlist_release(&ctx->ret_attrs);
    EXPECT_EQ(ORV_OK, orv_obsd_util_shutdown(ctx));
    memset((void *)ctx, 0, sizeof(*ctx));
    ctx->obj_id = {OSD0, 0, 0};
    ASSERT_EQ(ORV_OK, init());
    EXPECT_EQ(1u, ctx->no_attrs);
}

/* ---- a device by address ---------------------------------------------------------------- */

class ObsdUtilByAddress : public ObsdUtil {
protected:
    orv_test_tmpdir dir;
    char port[16] = {};
    std::string key_file(const std::string &name, const std::vector<orv_uint8_t> &bytes, mode_t mode)
    {
        const std::string path = dir.path() + "/" + name;
        std::ofstream(path, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
        chmod(path.c_str(), mode);
        return path;
    }
    void SetUp() override
    {
        ObsdUtil::SetUp();
        snprintf(port, sizeof(port), "%u", (unsigned)dev[1].port());
        ctx->obj_id = {OSD1, 0, 0};
        ctx->osd_address = const_cast<char *>("127.0.0.1");
        ctx->osd_port = port;
    }
};

TEST_F(ObsdUtilByAddress, TheKeyFileSignsAndNoKeyIsLookedUp)
{
    std::string path = key_file("k", key[1], 0600);
    ctx->osd_key_file = path.data();
    ASSERT_EQ(ORV_OK, init());
    EXPECT_EQ(ORV_OK, getattr());
    EXPECT_EQ(2, ctx->key_type);
    EXPECT_TRUE(realm.mgmt->state.dev_keys_asked.empty());
    ASSERT_EQ(1u, sent().size());
    EXPECT_EQ(ctx->static_session, sent()[0].sid); /* over the session to that address */
}

/* The session to the address goes with its context: the next context of
 * the process reaches its devices through their bindings again. */
TEST_F(ObsdUtilByAddress, TheNextContextReachesItsDevicesThroughTheirBindings)
{
    std::string path = key_file("k", key[1], 0600);
    ctx->osd_key_file = path.data();
    ASSERT_EQ(ORV_OK, init());
    EXPECT_EQ(ORV_OK, getattr());
    EXPECT_EQ(ORV_OK, orv_obsd_util_shutdown(ctx));
    EXPECT_FALSE(orv_obsd_is_using_static_ips_session());
    memset((void *)ctx, 0, sizeof(*ctx));
    ctx->obj_id = {OSD0, 0, 0};
    ASSERT_EQ(ORV_OK, init());
    EXPECT_EQ(ORV_OK, getattr());
    const auto s = sent();
    ASSERT_EQ(2u, s.size());
    EXPECT_EQ(OSD0, s[1].dev);
}

TEST_F(ObsdUtilByAddress, WithoutAKeyNothingIsMinted)
{
    ASSERT_EQ(ORV_OK, init());
    orv_test_log_capture log;
    EXPECT_EQ(ORV_E_INVAL, getattr());
    EXPECT_NE(std::string::npos, log.out().find("no basis key for the OSD at 127.0.0.1")) << log.out();
    EXPECT_EQ(0, ctx->cap.type);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(realm.mgmt->state.dev_keys_asked.empty());
}

TEST_F(ObsdUtilByAddress, AKeyFileThatIsNoPrivateFileOfTheKeysLengthIsRefused)
{
    const std::string good = key_file("good", key[1], 0600);
    const std::string link = dir.path() + "/link";
    ASSERT_EQ(0, symlink(good.c_str(), link.c_str()));
    const std::string cases[] = {
        key_file("group", key[1], 0640),
        key_file("others", key[1], 0604),
        key_file("short", std::vector<orv_uint8_t>(key[1].begin(), key[1].end() - 1), 0600),
        key_file("long", std::vector<orv_uint8_t>(257, 1), 0600),
        link,
        dir.path(),
        dir.path() + "/missing",
    };
    for (const auto &path : cases) {
        SCOPED_TRACE(path);
        std::string p = path;
        ctx->osd_key_file = p.data();
        orv_test_log_capture log;
        EXPECT_EQ(ORV_E_INVAL, orv_obsd_util_init(ctx));
        EXPECT_NE(std::string::npos, log.out().find("cannot use the key file")) << log.out();
        EXPECT_EQ(std::vector<orv_uint8_t>(256, 0), std::vector<orv_uint8_t>(ctx->basis_key, ctx->basis_key + 256));
    }
    EXPECT_TRUE(sent().empty());
}

/* ---- brickset helpers --------------------------------------------------------------------- */

TEST_F(ObsdUtil, TheBricksetOfAnOsdIdIsZeroWithoutACall)
{
    ASSERT_EQ(ORV_OK, init());
    const size_t rm_before = realm.mgmt->requests.size(), sm_before = sm.requests().size();
    orv_stor_obj_id_t id = {OSD0, 5, 6};
    orv_uint32_t set = 77;
    EXPECT_EQ(ORV_OK, obsd_util_lib_brickset_from_obj_id(&id, &set));
    EXPECT_EQ(0u, set);
    EXPECT_EQ(rm_before, realm.mgmt->requests.size());
    EXPECT_EQ(sm_before, sm.requests().size());
}

/* The storage manager's answer to a group's fs page: the volume id, its
 * valid bit as given. */
orv_sim_sm_answer_t fs_page(orv_volume_id_t vol, orv_stor_attr_mask_t valid)
{
    orv_sim_sm_answer_t a;
    a.fill = [=](const orv_rpc_gen_op_t *, void *const *, void *const *outs) {
        static orv_stor_attr_gco_fs_v1_t page;
        memset(&page, 0, sizeof(page));
        page.valid_attrs = valid;
        page.vol_id = vol;
        auto *r = static_cast<orv_sm_getattr_rpc_res_v1_t *>(outs[0]);
        r->attributes.type = 2;
        r->attributes.u.gco.fs.type = 1;
        r->attributes.u.gco.fs.u.v1 = {1, &page};
    };
    return a;
}

TEST_F(ObsdUtil, TheBricksetOfAGroupIsThatOfTheVolumeItsStorageManagerNames)
{
    ASSERT_EQ(ORV_OK, init());
    orv_volume_info_t v{};
    v.vol_id = 12;
    v.set_id = 4;
    realm.mgmt->state.volumes[12] = v;
    orv_stor_obj_id_t id = {orv_sm_loopback::SM, 0, 77};
    const struct {
        const char *what;
        orv_sim_sm_answer_t answer;
        orv_status_t status;
        orv_uint32_t brickset;
        const char *message;
    } cases[] = {
        {"the volume's brickset", fs_page(12, 0x10), ORV_OK, 4, nullptr},
        {"no volume id", fs_page(12, 0x08), 1511, 0, "obsd_util_lib_brickset_from_obj_id: missing _VOL_ID attributes"},
        {"an unknown volume", fs_page(13, 0x10), RM_NOT_FOUND, 0, "failed to get volume 13: "},
        {"a refused request", [] {
             orv_sim_sm_answer_t a;
             a.res_status = 4210;
             return a;
         }(), 4210, 0, "obsd_util_lib_brickset_from_obj_id: failed to get SM attributes: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sm.script_answers({c.answer});
        orv_uint32_t set = 99;
        orv_test_log_capture log;
        EXPECT_EQ(c.status, obsd_util_lib_brickset_from_obj_id(&id, &set));
        EXPECT_EQ(c.brickset, set);
        if (c.message != nullptr) {
            EXPECT_NE(std::string::npos, log.out().find(c.message)) << log.out();
        }
    }
}

TEST_F(ObsdUtil, TheOsdsOfABricksetAreItsStorageNodesInListOrder)
{
    struct node {
        orv_uint64_t id;
        orv_uint8_t type, state;
        orv_uint32_t brickset;
    };
    const node nodes[] = {
        {0x06000000000000a1ull, 1, 6, 3}, {0x06000000000000a2ull, 1, 2, 3}, /* offline */
        {0x06000000000000a3ull, 2, 6, 3},                                   /* no storage node */
        {0x06000000000000a4ull, 5, 6, 4},                                   /* another brickset */
        {0x06000000000000a5ull, 9, 6, 3},
    };
    for (const auto &n : nodes) {
        orv_sim_rm_brick b{};
        ASSERT_EQ(ORV_OK, orv_brick_mgr_id_to_serial(n.id, &b.info.dataserial));
        b.info.brick_type = n.type;
        b.info.brick_state = n.state;
        b.info.brickset_id = n.brickset;
        realm.mgmt->state.bricks[std::string((const char *)b.info.dataserial, 32)] = b;
    }
    const struct {
        orv_uint32_t brickset;
        orv_bool_t online_only;
        std::vector<orv_uint64_t> ids;
    } cases[] = {
        {3, ORV_FALSE, {0x06000000000000a1ull, 0x06000000000000a2ull, 0x06000000000000a5ull}},
        {3, ORV_TRUE, {0x06000000000000a1ull, 0x06000000000000a5ull}},
        {4, ORV_TRUE, {0x06000000000000a4ull}},
        {5, ORV_FALSE, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.brickset * 10 + c.online_only);
        orv_uint64_t *ids = nullptr;
        orv_uint32_t count = 99;
        ASSERT_EQ(ORV_OK, orv_obsd_util_brickset_osds(c.brickset, c.online_only, &ids, &count));
        EXPECT_EQ(c.ids, std::vector<orv_uint64_t>(ids, ids + count));
        if (ids != nullptr)
            orv_free(ids, count * sizeof(*ids), ORV_MEM_POOL_ID__ORV_MAIN);
    }
    /* A serial that names no manager id fails the whole list. */
    orv_sim_rm_brick bad{};
    memcpy(bad.info.dataserial, "x", 2);
    bad.info.brick_type = 1;
    bad.info.brickset_id = 3;
    realm.mgmt->state.bricks[std::string((const char *)bad.info.dataserial, 32)] = bad;
    orv_uint64_t *ids = nullptr;
    orv_uint32_t count = 99;
    orv_test_log_capture log;
    EXPECT_EQ(52, orv_obsd_util_brickset_osds(3, ORV_FALSE, &ids, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(nullptr, ids);
    EXPECT_NE(std::string::npos, log.out().find("could not convert dataserial to mgr_id base")) << log.out();
}

/* ---- re-initialising a device ------------------------------------------------------------- */

TEST_F(ObsdUtil, ReinitRemovesEveryGroupListingAgainAfterAFullList)
{
    ASSERT_EQ(ORV_OK, init());
    for (unsigned groups : {100u, 3u}) {
        SCOPED_TRACE(groups);
        for (unsigned i = 0; i < groups; i++) {
            memset(&ctx->wire_data.cdb.args, 0, sizeof(ctx->wire_data.cdb.args));
            orv_obsd_create_group_res_t r{};
            ASSERT_EQ(ORV_OK, command(ORV_OBSD_CREATE_GROUP, &r));
        }
        const size_t lists = sent_count(ORV_OBSD_LIST), removes = sent_count(ORV_OBSD_REMOVE_GROUP);
        ASSERT_EQ(ORV_OK, obsd_util_reinit(ctx));
        EXPECT_EQ(groups == 100 ? 2u : 1u, sent_count(ORV_OBSD_LIST) - lists);
        EXPECT_EQ(groups, sent_count(ORV_OBSD_REMOVE_GROUP) - removes);
        /* Nothing is left to list. */
        unsigned listed = 1;
        ASSERT_EQ(ORV_OK, list_count(100, &listed));
        EXPECT_EQ(0u, listed);
    }
}

/* The device's bucket entry of that index: page 6, total and free space. */
std::string bucket_line(orv_uint16_t index, orv_uint64_t total, orv_uint64_t free)
{
    char hex[64];
    snprintf(hex, sizeof(hex), "%016llx%016llx", (unsigned long long)total, (unsigned long long)free);
    return "attr 6 " + std::to_string(index) + " " + hex;
}

TEST_F(ObsdUtil, ReinitMovesTheFreeSpaceOfEveryOtherBucketThatHasSome)
{
    ASSERT_EQ(ORV_OK, init());
    /* Without buckets: nothing to move. */
    ASSERT_EQ(ORV_OK, obsd_util_reinit(ctx));
    EXPECT_EQ(0u, sent_count(ORV_OBSD_MOVE_SPACE));
    /* Index 2 is the first bucket, 4 is empty. */
    for (const auto &b : {std::make_pair(2, 1000), std::make_pair(3, 300), std::make_pair(4, 0),
                          std::make_pair(6, 600)})
        ASSERT_TRUE(dev[0].script(bucket_line((orv_uint16_t)b.first, 5000, (orv_uint64_t)b.second)));
    ASSERT_EQ(ORV_OK, obsd_util_reinit(ctx));
    std::vector<std::pair<orv_uint16_t, orv_uint64_t>> moved;
    for (const auto &c : sent())
        if (c.blk.action == ORV_OBSD_MOVE_SPACE) {
            EXPECT_EQ(0, c.blk.args.move_space.bucket_two);
            moved.push_back({c.blk.args.move_space.bucket_one, c.blk.args.move_space.byte_count});
        }
    EXPECT_EQ((std::vector<std::pair<orv_uint16_t, orv_uint64_t>>{{1, 300}, {4, 600}}), moved);
    /* A move the device refuses ends the routine with its status. */
    ASSERT_TRUE(dev[0].script("status 1"));
    ASSERT_TRUE(dev[0].script("sense 2 26"));
    orv_test_log_capture log;
    EXPECT_NE(ORV_OK, obsd_util_reinit(ctx));
    EXPECT_NE(std::string::npos, log.out().find("obsd_util_reinit: list failed: ")) << log.out();
}

/* ---- the stores the tests share ------------------------------------------------------------ */

/* What the next test's set-up does with a store this one left: the same
 * process, reset, shows no group, attribute, fault or session of before,
 * and numbers its groups from the start again. */
TEST_F(ObsdUtil, AStoreAnEarlierTestLeftIsTakenAsANewOneWouldBe)
{
    ASSERT_EQ(ORV_OK, init());
    const auto create_group = [&](orv_obsd_object_group_id_t *id) {
        memset(&ctx->wire_data.cdb.args, 0, sizeof(ctx->wire_data.cdb.args));
        orv_obsd_create_group_res_t r{};
        ASSERT_EQ(ORV_OK, command(ORV_OBSD_CREATE_GROUP, &r));
        *id = r.group_id;
    };
    const auto groups = [&] {
        unsigned listed = 0;
        EXPECT_EQ(ORV_OK, list_count(8, &listed));
        return listed;
    };
    orv_obsd_object_group_id_t first = 0, second = 0, again = 0;
    create_group(&first);
    create_group(&second);
    EXPECT_NE(first, second);
    ASSERT_TRUE(dev[0].script(bucket_line(3, 5000, 300)));
    ASSERT_TRUE(dev[0].script("status 1"));
    ASSERT_TRUE(dev[0].script("sense 2 26"));
    EXPECT_NE(ORV_OK, getattr());
    const pid_t pid = dev[0].pid();
    (void)orv_ips_cmd_logout(sid[0], nullptr, nullptr, nullptr);
    orv_test_osd_put(dev.p[0]);
    dev.p[0] = orv_test_osd_take(keys(0));
    ASSERT_NE(nullptr, dev.p[0]);
    EXPECT_EQ(pid, dev[0].pid());
    orv_net_addr_t a = dev_addr(0);
    ASSERT_EQ(ORV_OK, orv_obsd_open_static_ips_session_internal(&a, &sid[0]));
    EXPECT_EQ(ORV_OK, getattr());
    EXPECT_EQ(0u, groups());
    create_group(&again);
    EXPECT_EQ(first, again);
    const size_t moves = sent_count(ORV_OBSD_MOVE_SPACE);
    ASSERT_EQ(ORV_OK, obsd_util_reinit(ctx));
    EXPECT_EQ(moves, sent_count(ORV_OBSD_MOVE_SPACE));
    EXPECT_EQ(0u, groups());
}

/* ---- the realm-manager access layer's attribute read -------------------------------------- */

TEST_F(ObsdUtil, AnAttributeReadByAddressIsSignedWithTheDevicesKeyFromTheRealmManager)
{
    orv_net_addr_t a = dev_addr(1);
    EXPECT_EQ(ORV_OK, orv_rm_util_osd_getattr(OSD1, &a));
    EXPECT_EQ(std::vector<orv_uint64_t>{OSD1}, realm.mgmt->state.dev_keys_asked);
    ASSERT_EQ(1u, sent_count(ORV_OBSD_GETATTR));
    EXPECT_EQ(0u, sent()[0].dev); /* over a session of its own, not the realm's binding */
    /* No key: nothing is sent. */
    realm.mgmt->state.dev_keys.erase(OSD1);
    orv_test_log_capture log;
    EXPECT_EQ(RM_NOT_FOUND, orv_rm_util_osd_getattr(OSD1, &a));
    EXPECT_EQ(1u, sent_count(ORV_OBSD_GETATTR));
    EXPECT_NE(std::string::npos, log.out().find(": could not get key: ")) << log.out();
}

} // namespace orv_obsd_util_test
