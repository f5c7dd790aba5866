/*
 * The protocol-table form of the codec generator: tables it must refuse,
 * each with the line and the reason, and nothing written for them.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

/* GCC 12 at -O2 reports string concatenations of a moved temporary as
 * copies out of bounds (a false positive of its inliner); the commands
 * below are built that way. */
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif

namespace {

namespace fs = std::filesystem;

/* The description files the tables import, copied into dir under root
 * (made first) without a shell: true when every copy landed. */
bool copy_wire(const std::string &root, const std::string &dir, std::initializer_list<const char *> files)
{
    std::error_code ec;
    fs::create_directories(root + "/" + dir, ec);
    for (const char *f : files)
        if (!ec)
            fs::copy_file(std::string(ORV_SOURCE_DIR) + "/" + dir + "/" + f, root + "/" + dir + "/" + f,
                          fs::copy_options::overwrite_existing, ec);
    return !ec;
}

/* rm -rf root: true when nothing is left of it. */
bool remove_tree(const std::string &root)
{
    std::error_code ec;
    fs::remove_all(root, ec);
    return !ec;
}

struct gen_result {
    int status;
    std::string err;
};

/* Runs the generator on a table written under the build's temporary
 * directory; the table imports the security operation types. between runs
 * (when given) gets the output directory and a function that rewrites the
 * table and generates again. */
gen_result generate(const std::string &body,
                    const std::function<void(const std::string &, const std::function<int(const std::string &)> &)>
                        &between = nullptr,
                    const std::string &options = "")
{
    const char *tmp = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp";
    std::string root = std::string(tmp) + "/orv_proto_table." + std::to_string(getpid());
    EXPECT_TRUE(copy_wire(root, "rpc/sec", {"orv_sec_ops.wire"}));
    EXPECT_TRUE(copy_wire(root, "common", {"orv_types.wire", "orv_identity.wire"}));
    std::string err = root + "/err";
    auto run = [&](const std::string &table) {
        if (FILE *f = fopen((root + "/t.rpc").c_str(), "w")) {
            fputs(("import \"rpc/sec/orv_sec_ops.wire\"\n" + table).c_str(), f);
            fclose(f);
        }
        std::string gen = std::string(ORV_CODEGEN_COMMAND) + " t.rpc " + options + " --root " + root + " --out " +
                          root + "/gen 2>" + err;
        return system(gen.c_str());
    };
    int rc = run(body);
    if (between)
        between(root + "/gen", run);
    gen_result r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ""};
    if (FILE *f = fopen(err.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof(buf), f) != nullptr)
            r.err += buf;
        fclose(f);
    }
    struct stat st;
    if (r.status != 0) {
        EXPECT_NE(0, stat((root + "/gen/t_rpc.h").c_str(), &st)) << "nothing is written for a refused table";
    }
    EXPECT_TRUE(remove_tree(root));
    return r;
}

/* An output whose text did not change keeps its time, so nothing that
 * includes or compiles it is rebuilt; a changed one is rewritten. */
TEST(RpcProtocolTable, OutputsAreRewrittenOnlyWhenTheirTextChanges)
{
    const std::string proc = "    op_a 1 fn=0 args=orv_sec_loopback_send_identity_rpc_args_v1_t "
                             "res=orv_sec_unix_send_uid_rpc_res_v1_t\n";
    generate("opset s 60 {\n" + proc + "}\n", [&](const std::string &gen, const auto &run) {
        const std::string files[] = {gen + "/t_rpc.h", gen + "/t_svr_native.cc", gen + "/t_svr_stub.cc"};
        struct timeval old_times[2] = {{1000, 0}, {1000, 0}};
        for (const auto &f : files)
            ASSERT_EQ(0, utimes(f.c_str(), old_times));
        ASSERT_EQ(0, run("opset s 60 {\n" + proc + "}\n"));
        struct stat st;
        for (const auto &f : files) {
            ASSERT_EQ(0, stat(f.c_str(), &st));
            EXPECT_EQ(st.st_mtime, 1000) << f << " was rewritten with the same text";
        }
        /* The header version lives in the procedures' descriptors only,
         * defined by the server's native unit of a both-sided table. */
        ASSERT_EQ(0, run("opset s 60 version=2 {\n" + proc + "}\n"));
        ASSERT_EQ(0, stat(files[0].c_str(), &st));
        EXPECT_EQ(st.st_mtime, 1000) << "the header's text is the same";
        ASSERT_EQ(0, stat(files[2].c_str(), &st));
        EXPECT_EQ(st.st_mtime, 1000) << "the server tables' text is the same";
        ASSERT_EQ(0, stat(files[1].c_str(), &st));
        EXPECT_NE(st.st_mtime, 1000) << "the descriptors changed";
    });
}

/* One side of a table: the other side's units are not written and its
 * functions are not declared, so nothing can reference them. */
TEST(RpcProtocolTable, OneSideOnly)
{
    const std::string table = "opset s 60 {\n    op_a 1 fn=0 args=orv_sec_loopback_send_identity_rpc_args_v1_t "
                              "res=orv_sec_unix_send_uid_rpc_res_v1_t\n}\n";
    for (const char *side : {"server", "client"}) {
        SCOPED_TRACE(side);
        bool server = strcmp(side, "server") == 0;
        gen_result r = generate(
            table,
            [&](const std::string &gen, const auto &) {
                struct stat st;
                EXPECT_EQ(stat((gen + "/t_cl_stub.cc").c_str(), &st) == 0, !server);
                EXPECT_EQ(stat((gen + "/t_cl_native.cc").c_str(), &st) == 0, !server);
                EXPECT_EQ(stat((gen + "/t_svr_stub.cc").c_str(), &st) == 0, server);
                EXPECT_EQ(stat((gen + "/t_svr_native.cc").c_str(), &st) == 0, server);
                std::string header;
                if (FILE *f = fopen((gen + "/t_rpc.h").c_str(), "r")) {
                    char buf[4096];
                    size_t n;
                    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
                        header.append(buf, n);
                    fclose(f);
                }
                EXPECT_EQ(header.find("op_a_v1_svr(") != std::string::npos, server);
                EXPECT_EQ(header.find("s_call_table") != std::string::npos, !server);
                EXPECT_NE(header.find("extern const orv_rpc_gen_opset_t s_desc;"), std::string::npos);
            },
            std::string("--side ") + side);
        EXPECT_EQ(0, r.status) << r.err;
    }
}

TEST(RpcProtocolTable, AcceptsAGoodTable)
{
    gen_result r = generate("opset orv_rpc_opset_t 60 {\n"
                            "    op_a 1 fn=0 args=orv_sec_unix_send_uid_rpc_args_v1_t,\n"
                            "        res=orv_sec_unix_send_uid_rpc_res_v1_t max=1368\n"
                            "    op_a 2 fn=1 args=orv_sec_loopback_send_identity_rpc_args_v1_t "
                            "res=orv_sec_unix_send_uid_rpc_res_v1_t\n"
                            "}\n");
    EXPECT_EQ(0, r.status) << r.err;
}

TEST(RpcProtocolTable, RefusesBadTables)
{
    const std::string args = " args=orv_sec_loopback_send_identity_rpc_args_v1_t res=orv_sec_unix_send_uid_rpc_res_v1_t";
    const struct {
        std::string body;
        const char *reason;
    } cases[] = {
        {"opset s 71 {\n a 1 fn=0" + args + "\n}\n", "is not below 71"},
        {"opset s 1 slots=2 {\n a 1 fn=2" + args + "\n}\n", "does not fit 2 slots"},
        {"opset s 1 {\n a 1 fn=0" + args + "\n b 1 fn=0" + args + "\n}\n", "function code 0 is also a_v1"},
        {"opset s 1 {\n a 1 fn=0" + args + "\n a 1 fn=1" + args + "\n}\n", "a_v1 declared twice"},
        {"opset s 1 {\n a 1 fn=0 args=orv_sec_unix_send_uid_rpc_args_v1_t res=orv_sec_unix_send_uid_rpc_res_v1_t\n}\n",
         "a variable-size argument needs max=N"},
        {"opset s 1 {\n a 1 fn=0" + args + " max=40\n}\n", "below the argument's 44 bytes"},
        {"opset s 1 {\n a 1 fn=0 args=no_such_t res=orv_sec_unix_send_uid_rpc_res_v1_t\n}\n", "unknown type"},
        {"opset s 1 {\n a 1 fn=0 args=void params=x:orv_sec_status_t res=void\n}\n", "give args= or params="},
        {"opset s 1 {\n a 1 fn=0 args=orv_sec_unix_send_uid_rpc_args_v1_t res=void max=9000 area=9000\n}\n",
         "area=9000 needs fixed-size arguments"},
        {"opset s 1 {\n a 1 fn=0 args=void res=" + std::string(5, 'x') + "\n}\n", "unknown type"},
        {"opset s 1 {\n a 1 fn=0" + args + " speed=9\n}\n", "unknown key 'speed'"},
        {"opset s 1 {\n}\n", "needs a procedure"},
        {"opset s 1 blocks=caller {\n a 1 fn=0" + args + "\n}\n", "blocks=completion|receiver"},
        {"opset s 1 unbound=keep {\n a 1 fn=0" + args + "\n}\n", "unbound=drop|reply"},
        {"opset s 1 {\n a 1 fn=0" + args + " heap=out_res2\n}\n", "heap= names no reply part out_res2"},
        {"opset s 1 {\n a 1 fn=0" + args + "\n}\nopset t 2 {\n}\n", "one operation set per protocol table"},
    };
    for (const auto &c : cases) {
        gen_result r = generate(c.body);
        EXPECT_EQ(1, r.status) << c.body;
        EXPECT_NE(std::string::npos, r.err.find(c.reason)) << c.body << "\n" << r.err;
    }
}

/* A fixed array of a description is a procedure part like a fixed
 * record: its bytes travel as they are, the functions take it by pointer. */
TEST(RpcProtocolTable, FixedArraysArePartsOfTheirOwn)
{
    std::string header;
    gen_result r = generate("opset s 1 {\n a 1 fn=0 params=flags:orv_uint32_t+name:orv_realm_name_a res=void\n}\n",
                            [&](const std::string &out, const std::function<int(const std::string &)> &) {
                                if (FILE *f = fopen((out + "/t_rpc.h").c_str(), "r")) {
                                    char buf[4096];
                                    while (fgets(buf, sizeof(buf), f) != nullptr)
                                        header += buf;
                                    fclose(f);
                                }
                            });
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, header.find("orv_uint32_t flags, const orv_realm_name_a *name")) << header;
    EXPECT_NE(std::string::npos, header.find("(at most 56 bytes)")) << header; /* 50 bytes padded to 52 */
}

/* Descriptions whose asserted layout disagrees with the rules fail the
 * build (the generator) instead of changing the wire. */
TEST(RpcProtocolTable, DescriptionsRefuseLayoutSlips)
{
    const struct {
        const char *body;
        const char *reason;
    } cases[] = {
        {"record r {\n orv_uint32_t a @0\n orv_uint64_t b @4\n}\n", "r.b lies at wire offset 8, not 4"},
        {"record r wire=16 {\n orv_uint64_t a\n orv_uint8_t b\n}\n", "r is 12 wire bytes, not 16"},
        {"array s orv_uint8_t max=4\nrecord r layout=static {\n orv_uint32_t a\n s v\n orv_uint64_t b @4\n}\n",
         "r.b lies at wire offset 8, not 4"},
        {"array s orv_uint8_t max=4\nrecord r {\n orv_uint32_t a\n s v\n orv_uint64_t b @8\n}\n",
         "r.b lies at wire offset 0, not 8"},
        {"pool huge\n", "unknown pool 'huge'"},
        {"record r layout=packed {\n orv_uint32_t a\n}\n", "layout is restart or static"},
        {"record q {\n orv_uint32_t a\n}\nrecord r {\n q a %hex\n}\n", "format scalar members"},
        /* A packed 64-bit member moves what follows it. */
        {"record r {\n orv_uint32_t a @0\n orv_uint64_t b @4 align=4\n orv_uint32_t c @16\n}\n",
         "r.c lies at wire offset 12, not 16"},
        {"record r {\n orv_uint32_t a align=4\n}\n", "align=N (1, 2 or 4) lowers"},
        {"record q {\n orv_uint32_t a\n}\nrecord r {\n q a %valname\n}\n", "%valname a function"},
        {"array s orv_uint8_t max=4 mem pool=huge\n", "unknown pool 'huge'"},
        {"record r log {\n orv_uint32_t a %text\n}\n", "%text formats a fixed array of bytes"},
        {"fixed w orv_uint32_t[4]\nrecord r log {\n w a %text\n}\n", "%text formats a fixed array of bytes"},
        {"otw_names long\n", "expected otw_names short"},
        {"record q {\n orv_uint32_t a\n}\nrecord r {\n q a unread\n}\n", "unread marks a scalar member"},
        {"alloc_names short\n", "expected alloc_names path"},
        {"alias a orv_uint32_t own_mem\n", "an alias takes only own_mem, for a type with mem"},
        {"record q {\n orv_uint32_t a\n}\narray s orv_uint8_t max=4\nrecord r {\n q a nodup\n s v\n}\n",
         "nodup marks a scalar member"},
        {"record r {\n orv_uint32_t a nodup\n}\n", "nodup marks a member of a variable record"},
    };
    for (const auto &c : cases) {
        const char *tmp = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp";
        std::string root = std::string(tmp) + "/orv_wire_desc." + std::to_string(getpid());
        ASSERT_TRUE(copy_wire(root, "common", {"orv_types.wire"}));
        if (FILE *f = fopen((root + "/t.wire").c_str(), "w")) {
            fputs((std::string("import \"common/orv_types.wire\"\n") + c.body).c_str(), f);
            fclose(f);
        }
        const std::string cmd = std::string(ORV_CODEGEN_COMMAND) + " t.wire --root " + root + " --out " + root +
                                "/gen 2>" + root + "/err";
        int rc = system(cmd.c_str());
        std::string err;
        if (FILE *f = fopen((root + "/err").c_str(), "r")) {
            char buf[512];
            while (fgets(buf, sizeof(buf), f) != nullptr)
                err += buf;
            fclose(f);
        }
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << c.body;
        EXPECT_NE(std::string::npos, err.find(c.reason)) << c.body << "\n" << err;
        EXPECT_TRUE(remove_tree(root));
    }
}

/* Path names for T_alloc's parameters, an alias with a memory family of its
 * own, and the memory families in a unit of their own. */
TEST(RpcProtocolTable, DescriptionNamesAllocationsByPathIntoTheirOwnUnit)
{
    const char *tmp = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp";
    std::string root = std::string(tmp) + "/orv_wire_names." + std::to_string(getpid());
    ASSERT_TRUE(copy_wire(root, "common", {"orv_types.wire"}));
    if (FILE *f = fopen((root + "/t.wire").c_str(), "w")) {
        fputs("import \"common/orv_types.wire\"\nalloc_names path\narray s orv_uint8_t max=4\n"
              "union k compact orv_uint8_t {\n 0 orv_uint64_t none\n 1 s bytes\n}\n"
              "record r mem {\n orv_uint32_t a\n k kind as=sel\n s list as=items\n}\nalias r2 r own_mem\n",
              f);
        fclose(f);
    }
    const std::string cmd =
        std::string(ORV_CODEGEN_COMMAND) + " t.wire --mem-unit t_mem --root " + root + " --out " + root + "/gen";
    ASSERT_EQ(0, system(cmd.c_str()));
    auto text = [&](const std::string &name) {
        std::string out;
        if (FILE *f = fopen((root + "/gen/" + name).c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
                out.append(buf, n);
            fclose(f);
        }
        return out;
    };
    std::string h = text("t_wire.h"), codecs = text("t_wire.cc"), mem = text("t_mem.cc");
    /* A union's arm adds its member u; a member's as= name replaces its own. */
    EXPECT_NE(std::string::npos, h.find("orv_status_t r_alloc(orv_uint8_t sel_type, orv_rpc_arrdim_t "
                                        "sel_u_bytes_size, orv_rpc_arrdim_t items_size, r **the_struct);"))
        << h;
    /* The alias's functions are its own, not wrappers of r's. */
    EXPECT_NE(std::string::npos, h.find("orv_status_t r2_dup(const r2 *src, r2 **dest, size_t *size);")) << h;
    EXPECT_EQ(std::string::npos, h.find("inline orv_status_t r2_dup(")) << h;
    EXPECT_NE(std::string::npos, mem.find("orv_status_t r2_alloc(orv_uint8_t sel_type,")) << mem;
    EXPECT_NE(std::string::npos, mem.find("void r_free(r *type)")) << mem;
    EXPECT_EQ(std::string::npos, codecs.find("r_free")) << codecs;
    EXPECT_NE(std::string::npos, codecs.find("r_marshall_internal")) << codecs;
    EXPECT_TRUE(remove_tree(root));
}

}  // namespace
