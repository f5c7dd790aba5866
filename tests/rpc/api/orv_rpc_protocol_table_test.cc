/*
 * The protocol-table form of the codec generator: tables it must refuse,
 * each with the line and the reason, and nothing written for them.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

struct gen_result {
    int status;
    std::string err;
};

/* Runs the generator on a table written under the build's temporary
 * directory; the table imports the security operation types. */
gen_result generate(const std::string &body)
{
    const char *tmp = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp";
    std::string root = std::string(tmp) + "/orv_proto_table." + std::to_string(getpid());
    mkdir(root.c_str(), 0700);
    mkdir((root + "/rpc").c_str(), 0700);
    mkdir((root + "/rpc/sec").c_str(), 0700);
    std::string wire = std::string(ORV_SOURCE_DIR) + "/rpc/sec/orv_sec_ops.wire";
    std::string cmd = "cp " + wire + " " + root + "/rpc/sec/ && mkdir -p " + root + "/common && cp " +
                      ORV_SOURCE_DIR + "/common/orv_types.wire " + ORV_SOURCE_DIR + "/common/orv_identity.wire " +
                      root + "/common/";
    EXPECT_EQ(0, system(cmd.c_str()));
    if (FILE *f = fopen((root + "/t.rpc").c_str(), "w")) {
        fputs(("import \"rpc/sec/orv_sec_ops.wire\"\n" + body).c_str(), f);
        fclose(f);
    }
    std::string err = root + "/err";
    cmd = std::string(ORV_CODEGEN_COMMAND) + " t.rpc --root " + root + " --out " + root + "/gen 2>" + err;
    int rc = system(cmd.c_str());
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
    EXPECT_EQ(0, system(("rm -rf " + root).c_str()));
    return r;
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
        {"opset s 1 {\n a 1 fn=0 args=orv_realm_name_a res=orv_sec_unix_send_uid_rpc_res_v1_t\n}\n",
         "is not a record"},
        {"opset s 1 {\n a 1 fn=0 args=void params=x:orv_sec_status_t res=void\n}\n", "give args= or params="},
        {"opset s 1 {\n a 1 fn=0 args=orv_sec_unix_send_uid_rpc_args_v1_t res=void max=9000 area=9000\n}\n",
         "area=9000 needs fixed-size arguments"},
        {"opset s 1 {\n a 1 fn=0 args=void res=" + std::string(5, 'x') + "\n}\n", "unknown type"},
        {"opset s 1 {\n a 1 fn=0" + args + " speed=9\n}\n", "unknown key 'speed'"},
        {"opset s 1 {\n}\n", "needs a procedure"},
        {"opset s 1 {\n a 1 fn=0" + args + "\n}\nopset t 2 {\n}\n", "one operation set per protocol table"},
    };
    for (const auto &c : cases) {
        gen_result r = generate(c.body);
        EXPECT_EQ(1, r.status) << c.body;
        EXPECT_NE(std::string::npos, r.err.find(c.reason)) << c.body << "\n" << r.err;
    }
}

}  // namespace
