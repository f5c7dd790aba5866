/*
 * The database wrapper's test fixture: the runtime and the wrapper
 * started as a program starts them (options applied first), a fresh
 * directory, and helpers for records and for the outside tools
 * (db5.3_verify, db5.3_dump, db5.3_load).
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/orv_db_internal.h"
#include "tests/support/orv_test_tmpdir.h"

class orv_db_test : public ::testing::Test {
protected:
    orv_db_auto_opts_t saved_opts{};
    orv_test_tmpdir dir;
    DB_ENV *env = nullptr;

    /* Options as parsed, then adjust() may change them before the start. */
    virtual void adjust(orv_db_auto_opts_t *) {}
    void SetUp() override;
    void TearDown() override;
    /* Opens (or shares) the environment in dir. */
    DB_ENV *open_env(const orv_db_env_sizing_t *sizing = nullptr);
    /* A btree database with the given records, committed. */
    DB *make_db(const char *file, DBTYPE type = DB_BTREE, const orv_db_create_params_t *params = nullptr);
    void put(DB *db, const std::string &key, const std::string &value);
    orv_db_env_data_t *env_record() const { return orv_db_env_data_of(env); }
};

/* A zeroed DBT over s (no flags); s must outlive it. */
DBT orv_db_test_dbt(const std::string &s);
DBT orv_db_test_dbt(const char *s);
/* A shell command's exit status and its standard output. */
int orv_db_test_run(const std::string &cmd, std::string *out = nullptr);
/* A program run in directory dir without a shell: its exit status; its
 * standard output and then its standard error in out. */
int orv_db_test_run_in(const std::string &dir, const std::vector<std::string> &argv, std::string *out = nullptr);
/* Whether the Berkeley DB tools are installed (tests that need them skip
 * otherwise). */
bool orv_db_test_have_tools(void);
/* The names and bytes of a directory's *.db files in name order (what a
 * check that a call changed no database compares): 0, or -1 when it has
 * none or one cannot be read. */
int orv_db_test_db_files(const std::string &dir, std::string *out);
/* Copies a directory's *.db files into another: 0, or -1. */
int orv_db_test_copy_db_files(const std::string &from, const std::string &to);
