/*
 * The main of simulation test binaries: every test runs inside the first
 * fiber of one simulation run (on a large stack), under ORV_SIM_SEED and
 * ORV_SIM_POLICY. A failing test prints the command that replays it; the
 * end prints the run's chain ("sim: end: ..."), which the CI seed entries
 * compare between runs (tests/runner/orv_sim_seed_run.cc).
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/core/orv_sim.h"

/* A binary may define it: run in the first fiber before any test, while
 * no other fiber exists (the module build's suites choose the kernel
 * stand-in's streams and host there). */
extern "C" void orv_sim_test_main_prepare(void) __attribute__((weak));

namespace {

class replay_printer : public ::testing::EmptyTestEventListener {
public:
    replay_printer(uint64_t seed, int policy) : seed_(seed), policy_(policy) {}

    /* The replay's filter names the tests run so far with this one: they
     * share the simulation, so what they left (the generators' draws,
     * process-wide state started once, the virtual clock) shapes this
     * test's schedule. Past kMaxFilter bytes it is the run's own filter,
     * which runs the same tests up to this one. */
    void OnTestStart(const ::testing::TestInfo &info) override
    {
        const std::string name = std::string(info.test_suite_name()) + "." + info.name();
        ran_ += (ran_.empty() ? "" : ":") + name;
        filter_ = ran_.size() <= kMaxFilter ? ran_ : std::string(GTEST_FLAG_GET(filter));
        orv_sim_set_replay(nullptr, filter_.c_str());
        printed_ = false;
    }

    void OnTestPartResult(const ::testing::TestPartResult &r) override
    {
        if (!r.failed() || printed_)
            return;
        printed_ = true;
        /* (gtest holds its own lock here: no asking it for the test.) */
        std::string replay(orv_sim_replay_command(seed_, policy_, nullptr, 0) + 1, '\0');
        orv_sim_replay_command(seed_, policy_, replay.data(), replay.size());
        std::fprintf(stderr,
                     "sim: test failed at step %" PRIu64 ", chain 0x%016" PRIx64 "\n"
                     "sim: seed %" PRIu64 " policy %s commit %s\n"
                     "sim: replay: %s\n",
                     orv_sim_steps(), orv_sim_chain(), seed_, orv_sim_policy_name(policy_), orv_sim_commit(),
                     replay.c_str());
    }

    /* ORV_SIM_CHAIN_PER_TEST set: the chain after every test, to find the
     * first test whose run differs between two runs of one seed. */
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        if (per_test_)
            std::printf("sim: after %s: step %" PRIu64 ", chain 0x%016" PRIx64 "\n", filter_.c_str(), orv_sim_steps(),
                        orv_sim_chain());
    }

    bool per_test_ = false;

private:
    static constexpr size_t kMaxFilter = 2048;
    uint64_t seed_;
    int policy_;
    bool printed_ = false;
    std::string filter_;
    std::string ran_;
};

struct main_args {
    int rc;
};

void run_tests(void *p)
{
    if (orv_sim_test_main_prepare != nullptr)
        orv_sim_test_main_prepare();
    static_cast<main_args *>(p)->rc = RUN_ALL_TESTS();
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    orv_sim_config_t cfg;
    if (!orv_sim_config_from_env(&cfg))
        return 2;
    /* gtest, the tests' fixtures and the sanitizers' frames all live on the
     * first fiber's stack. */
    cfg.main_stack_size = 64 * 1024 * 1024;
    const int policy = cfg.policy >= 0 ? cfg.policy : orv_sim_policy_of_seed(cfg.seed);
    orv_sim_set_replay(argv[0], nullptr);
    auto *printer = new replay_printer(cfg.seed, policy);
    printer->per_test_ = std::getenv("ORV_SIM_CHAIN_PER_TEST") != nullptr;
    ::testing::UnitTest::GetInstance()->listeners().Append(printer);

    main_args args{1};
    orv_sim_result_t res;
    const int rc = orv_sim_run(&cfg, run_tests, &args, &res);
    if (!GTEST_FLAG_GET(list_tests))
        std::printf("sim: end: %s, seed %" PRIu64 " policy %s, %" PRIu64 " steps, %u fibers (%u left), virtual time "
                "%" PRIu64 " ns, chain 0x%016" PRIx64 "\n",
                orv_sim_end_name(res.end), res.seed, orv_sim_policy_name(res.policy), res.steps, res.fibers,
                res.fibers_left, res.now_ns, res.chain);
    std::fflush(stdout);
    orv_sim_result_release(&res);
    if (rc != 0)
        return 1;
    return args.rc;
}
