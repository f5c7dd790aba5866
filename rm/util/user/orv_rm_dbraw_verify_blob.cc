/* The verifier's blob check: the keys of blobdb, and the two blobs whose
 * language the tools know parsed: the realm's network configuration and
 * its export rules (a chunked blob). */
#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_string.h"
#include "rm/common/orv_rm_common.h"
#include "rm/common/user/orv_rm_realm_exports.h"
#include "rm/common/user/orv_rm_realm_netconfig.h"
#include "rm/util/user/orv_rm_blob_chunk.h"
#include "rm/util/user/orv_rm_dbraw_verify.h"

namespace {

// Tests the key of every blobdb entry, then parses two blobs and turns a text that does not parse
// into a finding. The network configuration is a single entry looked up by name, while the export
// rules are gathered from chunks through a callback that reads the same set. Either blob may be
// absent without a finding. Key findings follow the caller's priority and flags, but trouble with
// the two blobs is logged with fixed priorities and to_terminal.
constexpr orv_status_t damaged = ORV_E_RM_UTIL_DB_DAMAGED;
constexpr int to_terminal = 32;
constexpr const char *netconfig_key = "net.subnets.blob";
constexpr const char *exports_base = "realm_exports.blobcb";

/* A growing text buffer of a parser, freed with its recorded length. */
struct text_buf {
    char *text = nullptr;
    size_t len = 0;

    // A buffer that holds nothing but a terminator counts as empty, so no message line without
    // text is logged.
    bool has_text() const { return text != nullptr && len != 0 && text[0] != '\0'; }
    void release()
    {
        if (text != nullptr && len != 0)
            orv_free(text, len, ORV_MEM_POOL_ID__ORV_MAIN);
        // Resetting both fields lets the same buffer serve the next parse and makes a second
        // release do nothing.
        text = nullptr;
        len = 0;
    }
};

/* A failed parse: a text with an error (36) or damage is a finding; any
 * other status enters the result only while nothing else did. */
void parse_failed(orv_status_t *result, orv_status_t st)
{
    // orv_rm_dbraw_verify_report would pass a parse error on as 36; here it becomes 9400, because
    // the stored text itself is what is wrong.
    if (st == damaged || st == ORV_E_PARSE)
        *result = damaged;
    else if (*result == ORV_OK)
        *result = st;
}

} // namespace

orv_status_t dbraw_verify_blob(const char *progname, orv_log_prio_t priority, int log_flags, orv_rm_dbraw_set_t *set)
{
    orv_status_t result = ORV_OK;
    orv_uint32_t n = 0;
    for (auto *e = (const orv_rm_dbraw_blob_entry_t *)set->db[ORV_RM_DB_ID_BLOB].entries; e != nullptr; e = e->next) {
        // Counted from 1 in list order; the log names the entry by this number because a bad key
        // may not be printable.
        n++;
        if (!orv_rm_configdb_key_a_is_valid(&e->key)) {
            orv_log(priority, log_flags, "%s: dbraw_verify_blob: blobdb entry #~u has a bad key: ~E\n", progname,
                    (unsigned)n, damaged);
            result = damaged;
        }
    }

    text_buf warn, err;
    if (const orv_rm_dbraw_blob_entry_t *b = dbraw_verify_lookup_blob_by_name(set, netconfig_key)) {
        orv_status_t st = orv_rm_realm_netconfig_parse((const char *)b->data.data, b->data.len, &warn.text, &warn.len,
                                                       &err.text, &err.len, nullptr);
        if (st != ORV_OK) {
            orv_log(ORV_LOG_ERR, to_terminal, "%s: cannot parse blob %s: ~E at %s:%d\n", progname, netconfig_key, st,
                    __FILE__, __LINE__);
            // Warnings are shown only beside a failed parse; a text that parses with warnings
            // gives no output and no finding.
            if (warn.has_text()) {
                orv_str_trim_trailing_newline(warn.text);
                orv_log(ORV_LOG_WARNING, to_terminal, "%s: warning(s) parsing blob %s: %s\n", progname, netconfig_key,
                        warn.text);
            }
            if (err.has_text()) {
                orv_str_trim_trailing_newline(err.text);
                orv_log(ORV_LOG_ERR, to_terminal, "%s: error(s) parsing blob %s: %s\n", progname, netconfig_key,
                        err.text);
            }
            parse_failed(&result, st);
        }
        // Done after a good parse too, which may have left warnings, and before the export rules
        // are parsed into the same two buffers.
        warn.release();
        err.release();
    }

    orv_uint8_t *block = nullptr;
    size_t block_len = 0;
    // Each chunk is fetched by orv_rm_dbraw_blob_value_get with set as its argument, so the blob
    // comes from the loaded set and not from an open database.
    orv_status_t st = orv_rm_blob_chunk_get(progname, ORV_LOG_ERR, to_terminal, 0, exports_base,
                                            orv_rm_dbraw_blob_value_get, set, 0, 0, nullptr, &block, &block_len);
    if (orv_rm_blob_is_absent(st)) {
        /* The realm has no export rules. */
    } else if (st != ORV_OK) {
        // A failure to fetch says nothing about the text, so the status enters unchanged, and only
        // while no other result stands unless it is 9400.
        orv_rm_dbraw_verify_report(&result, st);
        orv_log(ORV_LOG_ERR, to_terminal, "%s: failed to get realm_exports value from blobdb: ~E at %s:%d\n", progname,
                st, __FILE__, __LINE__);
    } else {
        st = orv_rm_realm_exports_parse((const char *)block, block_len, &warn.text, &warn.len, &err.text, &err.len,
                                        nullptr);
        if (st != ORV_OK) {
            orv_log(ORV_LOG_ERR, to_terminal, "%s: cannot parse realm_exports blobs: ~E at %s:%d\n", progname, st,
                    __FILE__, __LINE__);
            if (warn.has_text()) {
                orv_str_trim_trailing_newline(warn.text);
                orv_log(ORV_LOG_WARNING, to_terminal, "%s: warning(s) parsing realm_exports blobs: %s\n", progname,
                        warn.text);
            }
            if (err.has_text()) {
                orv_str_trim_trailing_newline(err.text);
                orv_log(ORV_LOG_ERR, to_terminal, "%s: error(s) parsing realm_exports blobs: %s\n", progname,
                        err.text);
            }
            parse_failed(&result, st);
        }
    }
    // All three branches arrive here. Where nothing was parsed the buffers are empty and the calls
    // do nothing.
    warn.release();
    err.release();
    if (block != nullptr && block_len != 0)
        orv_free(block, block_len, ORV_MEM_POOL_ID__ORV_MAIN);
    return result;
}
