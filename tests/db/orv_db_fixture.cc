#include "tests/db/orv_db_fixture.h"

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/orv_mem.h"
#include "tests/support/orv_test_process.h"
#include "tests/support/orv_test_runtime.h"

void orv_db_test::SetUp()
{
    orv_test_runtime_start();
    saved_opts = orv_db_auto_opts;
    adjust(&orv_db_auto_opts);
    ASSERT_EQ(ORV_OK, orv_db_init());
}

void orv_db_test::TearDown()
{
    while (env != nullptr && orv_db_env_data_of(env) != nullptr) {
        DB_ENV *e = env;
        if (orv_db_env_data_of(e)->refcnt == 1)
            env = nullptr;
        orv_db_envclose(e);
    }
    orv_db_shutdown();
    orv_db_auto_opts = saved_opts;
    orv_test_runtime_stop();
}

DB_ENV *orv_db_test::open_env(const orv_db_env_sizing_t *sizing)
{
    DB_ENV *e = nullptr;
    EXPECT_EQ(ORV_OK, orv_db_envopen(0, dir.path().c_str(), sizing, &e));
    env = e;
    return e;
}

DB *orv_db_test::make_db(const char *file, DBTYPE type, const orv_db_create_params_t *params)
{
    if (env == nullptr)
        open_env();
    DB *db = nullptr;
    EXPECT_EQ(ORV_OK, orv_db_create(file, type, nullptr, env, params, &db));
    return db;
}

void orv_db_test::put(DB *db, const std::string &key, const std::string &value)
{
    DB_TXN *txn = nullptr;
    ASSERT_EQ(ORV_OK, orv_db_txn_begin(env, nullptr, 0, &txn));
    DBT k = orv_db_test_dbt(key), v = orv_db_test_dbt(value);
    ASSERT_EQ(ORV_OK, orv_db_put(db, txn, &k, &v, 0));
    ASSERT_EQ(ORV_OK, orv_db_txn_commit(txn, 0));
}

DBT orv_db_test_dbt(const std::string &s)
{
    DBT d;
    memset(&d, 0, sizeof(d));
    d.data = (void *)s.data();
    d.size = (u_int32_t)s.size();
    return d;
}

DBT orv_db_test_dbt(const char *s)
{
    DBT d;
    memset(&d, 0, sizeof(d));
    d.data = (void *)s;
    d.size = (u_int32_t)strlen(s);
    return d;
}

int orv_db_test_run(const std::string &cmd, std::string *out)
{
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return -1;
    char buf[4096];
    size_t n;
    std::string text;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        text.append(buf, n);
    int st = pclose(p);
    if (out != nullptr)
        *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int orv_db_test_run_in(const std::string &dir, const std::vector<std::string> &argv, std::string *out)
{
    orv_test_spawn how;
    how.dir = dir;
    const orv_test_run_result r = orv_test_run(argv, {}, how);
    if (out != nullptr)
        *out = r.out + r.err;
    return r.status;
}

/* Asked once a process: the tools do not come or go while it runs. */
bool orv_db_test_have_tools(void)
{
    static const bool have = orv_db_test_run("command -v db5.3_verify db5.3_dump db5.3_load") == 0;
    return have;
}

namespace {

/* The *.db files of a directory, by name; false when it cannot be read. */
bool db_files_of(const std::string &dir, std::vector<std::string> *names)
{
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".db") == 0)
            names->push_back(name);
    }
    std::sort(names->begin(), names->end());
    return !ec;
}

} // namespace

int orv_db_test_db_files(const std::string &dir, std::string *out)
{
    std::vector<std::string> names;
    if (!db_files_of(dir, &names) || names.empty())
        return -1;
    out->clear();
    for (const std::string &name : names) {
        std::ifstream f(dir + "/" + name, std::ios::binary);
        if (!f)
            return -1;
        std::ostringstream bytes_of;
        bytes_of << f.rdbuf(); /* the stream's bulk copy, not a byte at a time */
        const std::string bytes = bytes_of.str();
        *out += name + " " + std::to_string(bytes.size()) + "\n" + bytes;
    }
    return 0;
}

int orv_db_test_copy_db_files(const std::string &from, const std::string &to)
{
    std::vector<std::string> names;
    if (!db_files_of(from, &names) || names.empty())
        return -1;
    for (const std::string &name : names) {
        std::error_code ec;
        std::filesystem::copy_file(from + "/" + name, to + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec)
            return -1;
    }
    return 0;
}
