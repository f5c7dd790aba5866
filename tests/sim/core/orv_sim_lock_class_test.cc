/*
 * Lock classes as the library makes them: the lock wrappers name a lock
 * where it is created (#m), the seam hands the name to the host, and the
 * simulation's order check learns per name, so every record of one type is
 * one class. Runs nest in the binary's own run, over the simulation
 * platform (sim/platform).
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/orv_thread.h"
#include "sim/core/orv_sim.h"
#include "sim/core/orv_sim_lockdep.h"

namespace {

/* A record type with a lock of its own, made at one site as the library's
 * records are: every record's lock is named "&r->lock". */
struct record {
    orv_mutex_t lock;
};

orv_status_t record_init(record *r) { return orv_mutex_init(&r->lock); }

/* The report of one quiet run of body as the first fiber ("" when the run
 * ended well); the lock wrappers are started around it. */
std::string report_of_run(uint64_t seed, const std::function<void()> &body, orv_sim_end_t *end)
{
    orv_sim_config_t cfg;
    orv_sim_config_default(&cfg);
    cfg.seed = seed;
    cfg.quiet = true;
    cfg.main_stack_size = 1024 * 1024;
    orv_sim_result_t res;
    auto fn = [](void *p) {
        EXPECT_EQ(orv_threads_init(), ORV_OK);
        (*static_cast<const std::function<void()> *>(p))();
    };
    orv_sim_run(&cfg, fn, const_cast<std::function<void()> *>(&body), &res);
    *end = res.end;
    std::string s = res.report != nullptr ? res.report : "";
    orv_sim_result_release(&res);
    return s;
}

orv_sim_host_task_t *start(const char *name, std::function<void()> *fn)
{
    return orv_sim_host()->task_start([](void *p) { (*static_cast<std::function<void()> *>(p))(); }, fn, name, 0);
}

std::string at(int line) { return std::string(__FILE__) + ":" + std::to_string(line); }

TEST(SimLockClasses, TwoRecordsOfOneTypeAreOneClassLearntByName)
{
    /* One fiber nests a record's lock and a table's spin lock, the other
     * the table's lock and another record's: no lock is taken twice and no
     * pair of locks twice, yet the classes invert. The spin lock is never
     * contended, so its lock must count as a lock, not a try. */
    int first_hold = 0, first_take = 0, second_hold = 0, second_take = 0;
    orv_sim_end_t end;
    const std::string rep = report_of_run(7, [&] {
        record a, b;
        orv_spinlock_t table;
        ASSERT_EQ(record_init(&a), ORV_OK);
        ASSERT_EQ(record_init(&b), ORV_OK);
        ASSERT_EQ(orv_spinlock_init(&table), ORV_OK);
        std::function<void()> first = [&] {
            first_hold = __LINE__ + 1;
            orv_mutex_lock(&a.lock);
            first_take = __LINE__ + 1;
            orv_spinlock_lock(&table);
            orv_spinlock_unlock(&table);
            orv_mutex_unlock(&a.lock);
        };
        std::function<void()> second = [&] {
            second_hold = __LINE__ + 1;
            orv_spinlock_lock(&table);
            second_take = __LINE__ + 1;
            orv_mutex_lock(&b.lock);
        };
        orv_sim_host()->task_join(start("first", &first));
        orv_sim_host()->task_join(start("second", &second));
    }, &end);
    ASSERT_EQ(end, ORV_SIM_END_LOCK_ORDER) << rep;
    EXPECT_NE(rep.find("fiber 3 'second' takes '&r->lock' at " + at(second_take) +
                       " while holding '&table' (taken at " + at(second_hold) + ")"),
              std::string::npos)
        << rep;
    EXPECT_NE(rep.find("fiber 2 'first' took '&table' at " + at(first_take) + " while holding '&r->lock' (taken at " +
                       at(first_hold) + ")"),
              std::string::npos)
        << rep;

    /* Two records of one class nested (as a pair by address order is)
     * learn nothing, in either order. */
    const std::string ok = report_of_run(7, [] {
        record a, b;
        ASSERT_EQ(record_init(&a), ORV_OK);
        ASSERT_EQ(record_init(&b), ORV_OK);
        for (record *outer : {&a, &b}) {
            record *inner = outer == &a ? &b : &a;
            orv_mutex_lock(&outer->lock);
            orv_mutex_lock(&inner->lock);
            orv_mutex_unlock(&inner->lock);
            orv_mutex_unlock(&outer->lock);
        }
        orv_mutex_destroy(&a.lock);
        orv_mutex_destroy(&b.lock);
    }, &end);
    EXPECT_EQ(end, ORV_SIM_END_OK) << ok;
}

TEST(SimLockClasses, InversionThroughTheDocumentedOrderNamesEveryLink)
{
    /* The transport's documented order puts a session's lock before a
     * command's. A command's lock held over a table lock, and later that
     * table lock held over a session's lock, close the cycle through the
     * documented link: the report shows the learnt link with its two lines
     * and the documented one. */
    int cmd_hold = 0, tab_take = 0, tab_hold = 0, sess_take = 0;
    orv_sim_end_t end;
    const std::string rep = report_of_run(11, [&] {
        orv_mutex_t session, command, table;
        ASSERT_EQ(_orv_mutex_init(&session, "&session->idref.idref_int_mutex", ORV_FALSE, 0, ORV_FILE_LINE), ORV_OK);
        ASSERT_EQ(_orv_mutex_init(&command, "&cd->idref.idref_int_mutex", ORV_FALSE, 0, ORV_FILE_LINE), ORV_OK);
        ASSERT_EQ(orv_mutex_init(&table), ORV_OK);
        cmd_hold = __LINE__ + 1;
        orv_mutex_lock(&command);
        tab_take = __LINE__ + 1;
        orv_mutex_lock(&table);
        orv_mutex_unlock(&table);
        orv_mutex_unlock(&command);
        tab_hold = __LINE__ + 1;
        orv_mutex_lock(&table);
        sess_take = __LINE__ + 1;
        orv_mutex_lock(&session);
    }, &end);
    ASSERT_EQ(end, ORV_SIM_END_LOCK_ORDER) << rep;
    for (const std::string &want : std::vector<std::string>{
             "lock order inversion:",
             "fiber 1 'main' takes '&session->idref.idref_int_mutex' at " + at(sess_take) +
                 " while holding '&table' (taken at " + at(tab_hold) + ")",
             "docs/ARCHITECTURE.md puts '&session->idref.idref_int_mutex' before '&cd->idref.idref_int_mutex'",
             "fiber 1 'main' took '&table' at " + at(tab_take) +
                 " while holding '&cd->idref.idref_int_mutex' (taken at " + at(cmd_hold) + ")",
         })
        EXPECT_NE(rep.find(want), std::string::npos) << "missing: " << want << "\n" << rep;
}

TEST(SimLockClasses, TheDocumentedOrderIsAnOrder)
{
    /* Every line of the document the checker reads joins one graph; a
     * cycle there would make every lock on it an inversion. */
    const orv_sim::lockdep_order &order = orv_sim::lockdep_documented_order();
    ASSERT_GT(order.size(), 1u);
    orv_sim::lockdep deps(order);
    EXPECT_EQ(deps.documented_cycle(), "");

    const orv_sim::lockdep cyclic(orv_sim::lockdep_order{{"a", "b", "c"}, {"c", "a"}});
    EXPECT_EQ(cyclic.documented_cycle(), "'c' before 'a', but also 'a' before 'c'");
}

} // namespace
