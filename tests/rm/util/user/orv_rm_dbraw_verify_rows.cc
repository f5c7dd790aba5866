/*
 * Runs tables of mutations against the verifier: a row starts from a freshly loaded set, changes
 * it, has it indexed again and compares the logged messages with the expected ones. SetUp builds
 * the realm's files once per test, load reads them into the member set, and the lookup helpers
 * hand a row's mutate function the entries to change. The helpers all work on that shared set, so
 * load has to come before them.
 */
#include "tests/rm/util/user/orv_rm_dbraw_verify_rows.h"

#include "common/orv_mem.h"
#include "tests/support/orv_test_log.h"

namespace realm = orv_rm_dbraw_realm;

const std::string orv_rm_dbraw_damaged_text = ": 0x24b8 (rm_util: RM database damaged)";

std::string orv_rm_dbraw_brick_name(orv_uint32_t n)
{
    orv_uint8_t k[32];
    realm::brick_key(n, k);
    return (const char *)k;
}

void orv_rm_dbraw_verify_rows::SetUp()
{
    orv_rm_dbraw_test::SetUp();
    dir = subdir("r");
    ASSERT_EQ(ORV_OK, realm::build(dir.c_str()));
}

void orv_rm_dbraw_verify_rows::load()
{
    release();
    set = nullptr;
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_open_env("t", dir.c_str(), sl, nullptr, nullptr, nullptr, &set));
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_index_entry(set, nullptr, 0));
}

orv_rm_dbraw_brick_entry_t *orv_rm_dbraw_verify_rows::brick_entry(orv_uint32_t n)
{
    orv_uint8_t k[32];
    realm::brick_key(n, k);
    // The lookup goes by key, so n must be a brick the loaded set still holds under its name;
    // brick() dereferences the result.
    orv_rm_dbraw_brick_entry_t *e = dbraw_verify_lookup_brick(set, (const orv_brick_serial_t *)&k);
    EXPECT_NE(nullptr, e);
    return e;
}

orv_rm_dbraw_vsm_entry_t *orv_rm_dbraw_verify_rows::vsm(orv_uint32_t n)
{
    // Just the low 24 bits of the key are compared, so a key of (4 << 56) | 1 is found as n = 1.
    for (auto *e = (orv_rm_dbraw_vsm_entry_t *)set->db[ORV_RM_DB_ID_VSM].entries; e != nullptr; e = e->next)
        if ((e->key & 0xffffffu) == n)
            return e;
    ADD_FAILURE() << "no vsm " << n;
    return nullptr;
}

void *orv_rm_dbraw_verify_rows::nth(orv_uint32_t db, orv_uint32_t n)
{
    void *e = orv_rm_dbraw_get_db(db, set);
    // With n = 1 the head is returned at once, as --n gives 0; n = 3 steps twice.
    while (e != nullptr && --n > 0)
        e = orv_rm_dbraw_get_next(db, e);
    EXPECT_NE(nullptr, e);
    return e;
}

orv_rmm_ogroupdb_entry_t &orv_rm_dbraw_verify_rows::add_ogroup(orv_stor_obj_grp_id_t id)
{
    auto *e = (orv_rm_dbraw_ogroup_entry_t *)orv_malloc_zero(sizeof(orv_rm_dbraw_ogroup_entry_t),
                                                            ORV_MEM_POOL_ID__ORV_MAIN);
    e->key = id;
    e->next = (orv_rm_dbraw_ogroup_entry_t *)set->db[ORV_RM_DB_ID_OGROUP].entries;
    set->db[ORV_RM_DB_ID_OGROUP].entries = e;
    // The set owns the entry from here on, and run's second indexing makes it reachable by key.
    return e->data;
}

void orv_rm_dbraw_verify_rows::set_hoc(const char *name, orv_uint32_t word0)
{
    orv_rm_dbraw_key32_t k;
    realm::key32(name, k);
    orv_rm_dbraw_hoc_entry_t *e = dbraw_verify_lookup_hoc(set, &k);
    ASSERT_NE(nullptr, e);
    // Overwrites four bytes in place and keeps the length, so the stored value must have at least
    // four.
    memcpy(e->data.data, &word0, 4);
}

void orv_rm_dbraw_verify_rows::run(const std::vector<row> &rows, const std::function<void()> &after)
{
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        load();
        r.mutate(*this);
        ASSERT_EQ(ORV_OK, orv_rm_dbraw_index_entry(set, nullptr, 0)); /* keys may have changed */
        // The capture starts after mutating and indexing, so the messages counted are the
        // verification's own.
        orv_test_log_capture log;
        EXPECT_EQ(r.findings.empty() ? ORV_OK : ORV_E_RM_UTIL_DB_DAMAGED, orv_rm_dbraw_verify_all("t", ORV_LOG_ERR, 0, nullptr, set));
        const auto &messages = log.syslog();
        bool row_ok = r.findings.size() == messages.size();
        EXPECT_EQ(r.findings.size(), messages.size());
        for (const std::string &f : r.findings) {
            bool found = false;
            for (size_t m = 0; m < messages.size() && !found; m++) {
                // Matches the pieces between stars in order: "flags 0x4000(*) is" needs "flags
                // 0x4000(" and, somewhere after it, ") is". Text before the first piece and after
                // the last is free.
                size_t at = 0, start = 0;
                found = true;
                while (found) {
                    size_t star = f.find('*', start);
                    std::string piece = f.substr(start, star == std::string::npos ? std::string::npos : star - start);
                    at = messages[m].text.find(piece, at);
                    found = at != std::string::npos;
                    if (star == std::string::npos)
                        break;
                    at += piece.size();
                    start = star + 1;
                }
            }
            EXPECT_TRUE(found) << f;
            row_ok = row_ok && found;
        }
        if (!row_ok)
            for (const auto &m : messages)
                ADD_FAILURE() << m.text;
        /* Twice gives the same. */
        orv_test_log_capture again;
        orv_rm_dbraw_verify_all("t", ORV_LOG_ERR, 0, nullptr, set);
        // Fatal on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(log.syslog().size(), again.syslog().size());
        for (size_t i = 0; i < log.syslog().size(); i++)
            EXPECT_EQ(log.syslog()[i].text, again.syslog()[i].text);
        if (after)
            after();
    }
}
