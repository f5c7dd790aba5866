/*
 * The quota tool: for every path given (or the current directory) that
 * lies in OrvFS, and every identity asked for, the quota entries the
 * kernel client gets from the file manager (USERQUOTA_GET), printed as an
 * aligned table in the chosen units. One error counter for the run; the
 * exit status is 1 when it is above 0 or the run ended with a status.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "common/orv_common.h"
#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_version.h"
#include "fs/client/unix/orv_fs_client_ioctl.h"
#include "storage/sm/common/orv_sm_types_marshall_wire.h"
#include "utils/fs/client/orv_client_tools.h"
#include "utils/fs/client/orv_quota_tool.h"

// One run parses the options, starts the library, resolves the units and identities, and then asks
// the kernel once per path and identity, printing a table for each answer. The quota_run object
// carries the units, the identities, the reply buffer and the error count through these steps. A
// failure on one path or identity is counted and the rest still run, while a bad unit name or a
// failed buffer allocation ends the work. Everything acquired on the way is released in orv_quota,
// whichever step was reached.
static_assert(sizeof(orv_sm_userquota_info_t) == ORV_QUOTA_ENTRY_BYTES);
// The table printer takes raw bytes and these offsets, not the struct, so a change in the struct's
// layout has to stop the build here, or the columns would show the wrong fields.
static_assert(offsetof(orv_sm_userquota_info_t, key.ident) == ORV_QUOTA_ENTRY_IDENTITY);
static_assert(offsetof(orv_sm_userquota_info_t, limits.soft_quota_bytes) == ORV_QUOTA_ENTRY_SOFT_BYTES);
static_assert(offsetof(orv_sm_userquota_info_t, limits.hard_quota_bytes) == ORV_QUOTA_ENTRY_HARD_BYTES);
static_assert(offsetof(orv_sm_userquota_info_t, limits.soft_quota_files) == ORV_QUOTA_ENTRY_SOFT_FILES);
static_assert(offsetof(orv_sm_userquota_info_t, limits.hard_quota_files) == ORV_QUOTA_ENTRY_HARD_FILES);
static_assert(offsetof(orv_sm_userquota_info_t, cap_used) == ORV_QUOTA_ENTRY_BYTES_USED);
static_assert(offsetof(orv_sm_userquota_info_t, num_files) == ORV_QUOTA_ENTRY_FILES_OWNED);

namespace {

constexpr orv_uint32_t ORVFS_MAGIC = 0xAAD7AAEAu;
// 100000 entries of 136 bytes make 13600000 bytes, allocated once in run and reused for every
// request.
constexpr size_t RESULT_BYTES = (size_t)ORV_QUOTA_MAX_ENTRIES * ORV_QUOTA_ENTRY_BYTES;

// State of one run. The identity array and the result buffer belong to it and are freed at the end
// of orv_quota; prog and the two units are only pointed to. The null defaults let that cleanup run
// even when no step has filled them.
struct quota_run {
    const char *prog;
    int errors = 0;
    const orv_quota_unit_t *cap = nullptr, *files = nullptr;
    orv_quota_ident_array_t idents{};
    unsigned char *result = nullptr;
};

// Handles one path and needs the units, the identities and the result buffer to be set already. A
// path that cannot be checked or opened adds one error; one outside OrvFS is reported but not
// counted.
void print_path(quota_run &r, const char *path)
{
    struct statfs st;
    if (statfs(path, &st) != 0) {
        printf("statfs(%s) failed with errno: %s\n", path, strerror(errno));
        orv_printf("%s:%d error: Unable to check if \"%s\" is in OrvFS\n", r.prog, __LINE__, path);
        r.errors++;
        return;
    }
    // The magic number has its top bit set, so a signed f_type wider than 32 bits may hold it
    // sign-extended; the cast drops the upper bits and the comparison works either way.
    if ((orv_uint32_t)st.f_type != ORVFS_MAGIC) {
        orv_printf("%s:%d: Path:\"%s\" is not in OrvFS, ignoring...\n", r.prog, __LINE__, path);
        return;
    }
    // Opened only after the file system check, so a path elsewhere is never opened. The descriptor
    // serves all the identities of this path.
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        orv_printf("%s:%d error: open(\"%s\") failed with errno: %s\n", r.prog, __LINE__, path, strerror(errno));
        r.errors++;
        return;
    }
    for (orv_uint32_t i = 0; i < r.idents.ident_array_num_valid; i++) {
        const orv_identity_t *id = &r.idents.ident_array[i].identity;
        orv_fs_client_ioctl_userquota_get_args_t args{};
        args.ident = *id;
        args.entries = (orv_uint64_t)(uintptr_t)r.result;
        // Has to agree with RESULT_BYTES, since it tells the kernel how many entries the buffer
        // can take.
        args.max_entries = ORV_QUOTA_MAX_ENTRIES;
        // The buffer still holds the reply to the previous request, so it is cleared to keep old
        // entries out of this one.
        memset(r.result, 0, RESULT_BYTES);
        if (ioctl(fd, ORV_FS_CLIENT_IOCTL_USERQUOTA_GET, &args) < 0) {
            orv_printf("%s:%d error: quota_get ioctl failed with errno: %s\n", r.prog, __LINE__, strerror(errno));
            orv_printf("%s:%d error: Failed to get quota information for ~i on path:\"%s\"\n", r.prog, __LINE__, id,
                       path);
            r.errors++;
            // Only this identity is given up; with two identities and two paths, up to four such
            // failures can be counted.
            continue;
        }
        // An identity without entries is a normal answer and leaves the error count alone.
        if (args.num_entries == 0) {
            orv_printf("No results for ~i\n", id);
            continue;
        }
        /* The kernel reports the full number, even past what it copied. */
        const orv_uint32_t n = args.num_entries < ORV_QUOTA_MAX_ENTRIES ? args.num_entries : ORV_QUOTA_MAX_ENTRIES;
        // Each reply is a table of its own, with column widths worked out from its entries alone.
        // A reported number of 150000 gives 100000 lines.
        orv_quota_print_table(stdout, r.result, RESULT_BYTES, n, path, r.cap, r.files);
    }
    if (close(fd) != 0) {
        orv_printf("%s:%d error: close() failed with errno: %s\n", r.prog, __LINE__, strerror(errno));
        r.errors++;
    }
}

/* Steps after the library started: the status that ends the run. */
orv_status_t run(quota_run &r, orv_optset_t *optset, orv_quota_request_t *req, const char *cap_name,
                 const char *file_name, const orv_getopt_strlist_t *paths, char **cwd)
{
    // The units are settled before any identity is looked up or the large buffer allocated, so a
    // mistyped unit name ends the run early with the usage text.
    r.cap = orv_quota_capacity_unit(cap_name != nullptr ? cap_name : "GB");
    if (r.cap == nullptr) {
        orv_printf("%s:%d: Unrecognized capacity output format \"%s\".\n", r.prog, __LINE__, cap_name);
        orv_print_usage(optset);
        r.errors++;
        return ORV_E_INVAL;
    }
    r.files = orv_quota_file_unit(file_name != nullptr ? file_name : "files");
    if (r.files == nullptr) {
        orv_printf("%s:%d: Unrecognized file count output format \"%s\".\n", r.prog, __LINE__, file_name);
        orv_print_usage(optset);
        r.errors++;
        return ORV_E_INVAL;
    }
    // Every failing return of this call has already raised r.errors, so the run still exits with 1
    // although ORV_OK is returned below.
    const orv_status_t rc = orv_quota_build_identities(r.prog, req, &r.idents, &r.errors);
    if (rc != ORV_OK)
        return ORV_OK; /* its failure is counted */
    if (r.idents.ident_array_num_valid == 0) {
        /* Users or groups were named and none of them translated: the run
         * asked about nothing it was told to, a failure (a skipped name
         * alone is not; a counted parse failure already says so). The
         * caller's groups (-G) may well be none. */
        orv_printf("%s:%d: No valid identities found to check quota against.\n", r.prog, __LINE__);
        // For example, "-u nosuch" alone adds its one error here, because a failed translation is
        // not counted earlier. With an unreadable -i text beside it the count is already 1 and
        // stays 1.
        if (r.errors == 0 && (req->uids != nullptr || req->gids != nullptr))
            r.errors++;
        return ORV_OK;
    }
    // Freed by orv_quota, not here, so the returns below need no cleanup.
    r.result = static_cast<unsigned char *>(malloc(RESULT_BYTES));
    if (r.result == nullptr) {
        orv_printf("%s:%d error: Failed to allocate memory to store quota info.\n", r.prog, __LINE__);
        r.errors++;
        return ORV_E_NOMEM;
    }
    if (paths != nullptr) {
        // Only the local copy of the pointer advances; the caller keeps the head of the list and
        // releases it.
        for (; paths != nullptr; paths = paths->next)
            print_path(r, paths->str);
    } else if ((*cwd = getcwd(nullptr, 0)) == nullptr) {
        orv_printf("%s:%d error: Failed to determine current directory.  Exiting...\n", r.prog, __LINE__);
        r.errors++;
    } else {
        // The string getcwd allocated is handed back through cwd, and orv_quota frees it.
        print_path(r, *cwd);
    }
    return ORV_OK;
}

} // namespace

// Options are parsed before the library starts, and the work itself is left to run. After parsing
// there is a single way out, through the cleanup at the end, so a new early return in between
// would skip the releases and the shutdown.
int orv_quota(int argc, char **argv)
{
    quota_run r;
    r.prog = orv_client_tools_base_name(argc > 0 ? argv[0] : "orv_quota");
    // Answered before option parsing and library start, and only when -V is the sole argument; the
    // -v option below takes the normal route.
    if (argc == 2 && strcmp(argv[1], "-V") == 0) {
        printf("orv_quota utility version: %s\n", orv_version_bytes);
        return 0;
    }
    orv_optset_t optset;
    orv_quota_request_t req{};
    orv_getopt_strlist_t *paths = nullptr;
    const char *cap_name = nullptr, *file_name = nullptr;
    int version = 0;
    orv_optset_init(&optset, argc, argv);
    orv_optset_t *o = &optset;
    // The options store through the addresses given here, so these variables must outlive
    // orv_parse_args and hold their defaults beforehand. The accumulating options build lists that
    // this function releases.
    orv_add_optional_arg(o, "all", 'A', "get all quota entries.  Overrides all other options", ORV_ARG_NONE, 0,
                         nullptr, nullptr, &req.all, 0, 0);
    orv_add_optional_arg(o, "capacity-output-format", 'c', "B, KB, KiB, MB, MiB, GB, GiB, TB, TiB, PB, PiB, EB, EiB",
                         ORV_ARG_STRING, 0, nullptr, nullptr, &cap_name, "GB", 0);
    orv_add_optional_arg(o, "file-count-output-format", 'f', "files, Kfiles, Mfiles, Gfiles, Tfiles, Pfiles, Efiles",
                         ORV_ARG_STRING, 0, nullptr, nullptr, &file_name, "files", 0);
    orv_add_optional_arg(o, "gid", 'g',
                         "get quota for this Unix group.  This option can be specified multiple times", ORV_ARG_ACCUM,
                         0, orv_getopt_strlist_accum, nullptr, &req.gids, 0, 0);
    orv_add_optional_arg(o, "get-group-quota", 'G',
                         "get quota for all groups that the current user is a part of.  This overrides -g",
                         ORV_ARG_NONE, 0, nullptr, nullptr, &req.group_quota, 0, 0);
    orv_add_optional_arg(o, "orv-id", 'i',
                         "get quota for this OrvFS identity.  This option can be specified multiple times",
                         ORV_ARG_ACCUM, 0, orv_getopt_strlist_accum, nullptr, &req.orv_ids, 0, 0);
    orv_add_optional_arg(o, "uid", 'u', "get quota for this Unix user.  This option can be specified multiple times",
                         ORV_ARG_ACCUM, 0, orv_getopt_strlist_accum, nullptr, &req.uids, 0, 0);
    orv_add_optional_arg(o, "version", 'v', "print the version", ORV_ARG_NONE, 0, nullptr, nullptr, &version, 0, 0);
    o->extra_args_hint = "[path...]";
    // Arguments that are not options collect in paths; if there are none it stays null, and run
    // takes the current directory.
    orv_parse_args(o, orv_getopt_strlist_accum, &paths, argc, argv);

    orv_status_t status = ORV_OK;
    char *cwd = nullptr;
    // Remembered because the shutdown below must match a successful start, and because the failure
    // message has to use plain printf.
    const bool started = _orv_common_init(ORV_FILE_LINE) == ORV_OK;
    if (!started) {
        printf("%s error: orv_common_init failed.  Exiting...\n", r.prog);
        r.errors++;
    } else if (version) {
        orv_printf("%s utility version: %s\n", r.prog, orv_version_bytes);
    } else {
        status = run(r, o, &req, cap_name, file_name, paths, &cwd);
    }

    // Reached after a failed start, a version request and a full run alike. The array goes before
    // the lists, since the text pointers in its entries refer to strings of those lists.
    orv_quota_ident_array_free(&r.idents);
    orv_getopt_strlist_release(&req.uids);
    orv_getopt_strlist_release(&req.gids);
    orv_getopt_strlist_release(&req.orv_ids);
    orv_getopt_strlist_release(&paths);
    free(cwd);
    free(r.result);
    if (started)
        _orv_common_shutdown(ORV_FILE_LINE);
    orv_optset_destroy(o);
    fflush(stdout);
    // Paths outside OrvFS, identities without entries and untranslated names beside a valid one
    // touch neither value, so such a run still returns 0.
    if (status != ORV_OK || r.errors > 0) {
        printf("%s: Encountered %d errors\n", r.prog, r.errors);
        return 1;
    }
    return 0;
}
