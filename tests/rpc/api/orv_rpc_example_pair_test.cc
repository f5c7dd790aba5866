/*
 * The RPC example programs as two processes: the server listens on the
 * loopback address and prints its port; the client binds to it and calls
 * the example operation set with credentials, so its first call
 * establishes a security context through the security operation set.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/orv_test_build.h"
#include "tests/support/orv_test_process.h"
#include "tests/support/orv_test_str.h"

namespace {

/* The server as a child: its standard input is a pipe whose closing stops
 * it; its standard output is read up to the "port N" line. */
class example_server {
public:
    explicit example_server(const char *program = ORV_RPC_EXAMPLE_SERVER)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl(program, program, "--lifetime", "120", (char *)nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        FILE *f = fdopen(out[0], "r");
        char line[128];
        while (f != nullptr && fgets(line, sizeof(line), f) != nullptr) {
            if (sscanf(line, "port %u", &port_) == 1)
                break;
        }
        out_ = f;
    }
    ~example_server() { stop(); }

    unsigned port() const { return port_; }

    /* Closes its input and waits for it: its exit status, or -1. */
    int stop()
    {
        if (pid_ <= 0)
            return -1;
        close(stdin_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        if (out_ != nullptr)
            fclose(out_);
        out_ = nullptr;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = 0;
    int stdin_ = -1;
    FILE *out_ = nullptr;
    unsigned port_ = 0;
};

struct run_result {
    int status;
    std::string out, err;
};

/* Runs the client with args' words, without a shell. */
run_result run_client(const std::string &args, const char *program = ORV_RPC_EXAMPLE_CLIENT)
{
    std::vector<std::string> argv = {program};
    for (const std::string &w : orv_test_words(args))
        argv.push_back(w);
    const orv_test_run_result r = orv_test_run(argv);
    return {r.status, r.out, r.err};
}

TEST(RpcExamplePair, ClientCallsServerWithSecurityAcrossProcesses)
{
    ORV_TEST_SKIP_ON_SIM("a server and a client program as child processes");
    example_server server;
    ASSERT_NE(0u, server.port()) << "the server did not report its port";
    const std::string port = "--port " + std::to_string(server.port());

    run_result r = run_client(port + " --uid 1234 --bytes 1000");
    EXPECT_EQ(0, r.status) << r.err;
    /* The server took the caller for the UNIX user it claimed, through
     * NFS_AUTH_SYS (3), which is not a trusted protocol. */
    EXPECT_NE(std::string::npos, r.out.find("whoami: tag 7 prot 3 trusted 0 caller uid:1234\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("echo: 1000 bytes match\n")) << r.out;

    r = run_client(port + " --uid 5 --protocol loopback");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("whoami: tag 7 prot 1 trusted 1 caller uid:5\n")) << r.out;

    EXPECT_EQ(0, server.stop());
}

TEST(RpcExamplePair, EchoAboveItsMaximumIsRefusedByTheClient)
{
    ORV_TEST_SKIP_ON_SIM("a server and a client program as child processes");
    example_server server;
    ASSERT_NE(0u, server.port());
    run_result r = run_client("--port " + std::to_string(server.port()) + " --bytes 1025");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("(2030)")) << r.err;
    EXPECT_EQ(0, server.stop());
}

#if defined(ORV_RPC_EXAMPLE_SERVER_MODULE) && defined(ORV_RPC_EXAMPLE_CLIENT_MODULE)
/* The same programs linked over the module build, paired with the user
 * build's both ways. The module build's send-uid server refuses (49), so a
 * client of it proves who it is through the loopback protocol. */
TEST(RpcExamplePair, ServerAndClientOfDifferentBuilds)
{
    ORV_TEST_SKIP_ON_SIM("a server and a client program as child processes");
    {
        example_server server(ORV_RPC_EXAMPLE_SERVER_MODULE);
        ASSERT_NE(0u, server.port()) << "the module server did not report its port";
        const std::string port = "--port " + std::to_string(server.port());
        run_result r = run_client(port + " --uid 5 --protocol loopback --bytes 1000");
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.out.find("whoami: tag 7 prot 1 trusted 1 caller uid:5\n")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("echo: 1000 bytes match\n")) << r.out;
        r = run_client(port + " --uid 1234");
        EXPECT_EQ(1, r.status);
        EXPECT_NE(std::string::npos, r.err.find("(49)")) << r.err;
        EXPECT_EQ(0, server.stop());
    }
    {
        example_server server;
        ASSERT_NE(0u, server.port());
        const std::string port = "--port " + std::to_string(server.port());
        run_result r = run_client(port + " --uid 1234 --bytes 1000", ORV_RPC_EXAMPLE_CLIENT_MODULE);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.out.find("whoami: tag 7 prot 3 trusted 0 caller uid:1234\n")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("echo: 1000 bytes match\n")) << r.out;
        EXPECT_EQ(0, server.stop());
    }
}
#endif

}  // namespace
