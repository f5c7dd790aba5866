/*
 * The kernel-log peer: a manager process that starts the kernel log with a
 * binding set on 127.0.0.1 at a port the system picks, prints "port N" and
 * then serves commands from its standard input, one answer line each:
 *
 *   open PATH GROUP TAG RECORD_SIZE MAX   open a backup stream  -> "ok STATUS"
 *   append GROUP TAG TEXT                 a local record        -> "ok STATUS"
 *   close GROUP TAG                                            -> "ok STATUS"
 *   group GROUP          -> "ok MG_SEQNO MS_SEQNO RECORDS" of stream tag 1,
 *                           or "ok STATUS" when it is not there
 *   failstopped GROUP TAG                 -> "ok STATUS" of a read
 *   stop                                  closes every stream and exits
 *
 * Group ids are per process, so a backup is always another process.
 * Usage: orv_sim_kern_log_peer [--mgr-id N]
 */
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <tuple>

#include "common/orv_common.h"
#include "common/orv_error.h"
#include "common/orv_fileio.h"
#include "common/orv_getopt.h"
#include "common/orv_shutdown.h"
#include "common/orv_sys_log.h"
#include "kern_log/orv_kern_log.h"
#include "kern_log/orv_kern_log_mockup.h"
#include "sim/kern_log/orv_sim_kern_log.h"

namespace {

void log_to_stderr(void *, orv_sys_log_dest_t, int, int, const char *text, size_t len)
{
    fprintf(stderr, "orv_sim_kern_log_peer: %.*s", (int)len, text);
}

typedef std::tuple<unsigned long long, unsigned> key_t;
std::map<key_t, orv_fileio_handle_t *> files;

orv_kern_log_stream_id_t id_of(unsigned long long group, unsigned tag, orv_uint64_t mgr_id)
{
    orv_kern_log_stream_id_t id;
    memset(&id, 0, sizeof(id));
    id.mgr_id = mgr_id;
    id.log_group = group;
    id.stream_tag = (orv_uint8_t)tag;
    return id;
}

void answer(FILE *out, unsigned long long v) { fprintf(out, "ok %llu\n", v), fflush(out); }

void serve(FILE *out, orv_uint64_t mgr_id)
{
    char line[4096], path[2048], text[2048];
    unsigned long long g = 0;
    unsigned tag = 0, rs = 0, max = 0;
    while (fgets(line, sizeof(line), stdin) != nullptr) {
        line[strcspn(line, "\r\n")] = 0;
        if (strcmp(line, "stop") == 0)
            break;
        if (sscanf(line, "open %2047s %llu %u %u %u", path, &g, &tag, &rs, &max) == 5) {
            orv_fileio_handle_t *h = nullptr;
            orv_status_t rc = orv_fileio_open(path, ORV_FILEIO_READ_WRITE | ORV_FILEIO_CREATE, &h);
            orv_kern_log_stream_id_t id = id_of(g, tag, mgr_id);
            orv_kern_log_open_params_t p;
            memset(&p, 0, sizeof(p));
            p.flags = ORV_KERN_LOG_MIRRORED | ORV_KERN_LOG_BACKUP;
            if (rc == ORV_OK && (rc = orv_kern_log_open(h, rs, max, &p, &id, nullptr, nullptr, nullptr)) == ORV_OK)
                files[key_t(g, tag)] = h;
            else if (h != nullptr)
                orv_fileio_close(&h);
            answer(out, rc);
        } else if (sscanf(line, "append %llu %u %2047s", &g, &tag, text) == 3) {
            orv_kern_log_stream_id_t id = id_of(g, tag, mgr_id);
            orv_kern_log_iov_t iov = {text, (orv_uint32_t)strlen(text)};
            orv_uint64_t rid = 0;
            answer(out, orv_kern_log_append_record(&id, 1, &iov, 1, nullptr, nullptr, nullptr, &rid));
        } else if (sscanf(line, "close %llu %u", &g, &tag) == 2) {
            orv_kern_log_stream_id_t id = id_of(g, tag, mgr_id);
            orv_status_t rc = orv_kern_log_close(&id, nullptr, nullptr, nullptr);
            auto it = files.find(key_t(g, tag));
            if (it != files.end()) {
                orv_fileio_close(&it->second);
                files.erase(it);
            }
            answer(out, rc);
        } else if (sscanf(line, "group %llu", &g) == 1) {
            orv_kern_log_stream_id_t id = id_of(g, 1, mgr_id);
            orv_uint64_t ms = 0, sh = 0, mg = 0;
            orv_uint32_t n = 0;
            orv_status_t rc = orv_kern_log_mockup_debug_stream(&id, &ms, &sh, &mg, &n);
            if (rc != ORV_OK)
                answer(out, rc);
            else
                fprintf(out, "ok %llu %llu %u\n", (unsigned long long)mg, (unsigned long long)ms, n), fflush(out);
        } else if (sscanf(line, "failstopped %llu %u", &g, &tag) == 2) {
            orv_kern_log_stream_id_t id = id_of(g, tag, mgr_id);
            orv_uint64_t next = 0;
            answer(out, orv_kern_log_read_next_record(&id, 0, &next, nullptr));
        } else {
            fprintf(out, "error\n"), fflush(out);
        }
    }
    for (auto &f : files) {
        orv_kern_log_stream_id_t id = id_of(std::get<0>(f.first), std::get<1>(f.first), mgr_id);
        orv_kern_log_close(&id, nullptr, nullptr, nullptr);
        orv_fileio_close(&f.second);
    }
    files.clear();
}

} // namespace

int main(int argc, char **argv)
{
    orv_optset_t optset;
    orv_uint64_t mgr_id = 0;
    orv_optset_init(&optset, argc, argv);
    orv_optset_version(&optset, "orv_sim_kern_log_peer 1.0");
    orv_add_optional_arg(&optset, "mgr-id", 0, "this manager's id", ORV_ARG_UINT64, 0, nullptr, nullptr, &mgr_id,
                         0x0b00000000000002ull, 0);
    orv_parse_args(&optset, nullptr, nullptr, argc, argv);
    orv_sys_log_set_capture(log_to_stderr, nullptr);
    int rc = 1;
    if (orv_common_init() == ORV_OK) {
        orv_shutdown_list_t *sl = nullptr;
        orv_uint16_t port = 0;
        orv_status_t st = orv_shutdown_list_create(0, &sl);
        if (st == ORV_OK && (st = orv_sim_kern_log_bindcache_start()) == ORV_OK &&
            (st = orv_sim_kern_log_manager_start(mgr_id, sl, &port)) == ORV_OK) {
            /* The answers go to the pipe that carried the port; the rest
             * of the output to standard error. */
            printf("port %u\n", (unsigned)port);
            fflush(stdout);
            FILE *out = fdopen(dup(1), "w");
            dup2(2, 1);
            serve(out, mgr_id);
            fclose(out);
            rc = 0;
        } else {
            fprintf(stderr, "%s: cannot start: %s\n", argv[0], orv_error_string(st));
        }
        if (sl != nullptr)
            orv_shutdown_list_run(sl, 0);
        orv_sim_kern_log_manager_stop();
        orv_sim_kern_log_bindcache_stop();
        orv_common_shutdown();
    }
    orv_optset_destroy(&optset);
    return rc;
}
