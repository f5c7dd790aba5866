/*
 * mount.orvfs's main procedure: the command line and the mount options
 * into the record, the device and mount point checked, the realm managers
 * found and handed to the bind cache, the library layers started, the
 * remote directory walked to the object that becomes the mount's root,
 * the callback addresses chosen, then mount(2). Every failure undoes what
 * was started, in reverse, and ends the program with exit status 1.
 */
#include "fs/client/unix/mount/orv_unix_fs_client_mount_main.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>

#include <string>

#include "common/orv_common.h"
#include "common/orv_getopt.h"
#include "common/orv_getopt_auto.h"
#include "common/orv_log.h"
#include "common/orv_net_text.h"
#include "common/orv_random.h"
#include "common/orv_time.h"
#include "common/orv_timeout.h"
#include "common/orv_version.h"
#include "fs/client/linux/mount/orv_linux_fs_client_mount.h"
#include "fs/fm/common/orv_fm_common.h"
#include "fs/fm/util/orv_fm_util_obj_util.h"
#include "fs/fm/util/orv_fm_util_path_util.h"
#include "net/orv_net.h"
#include "net/orv_net_addr.h"
#include "net/unix/orv_sock_ping.h"
#include "rm/client/orv_rm_client.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/sec/orv_sec_init.h"

namespace {

// Carries a mount from the command line to the kernel call, with one static helper holding the
// record that the steps fill in. The main procedure parses the options, starts the basic layers
// and checks the arguments, then calls find_realm_managers, start_layers and walk_remote_directory
// in that order, since each builds on the one before. What has been started is noted in the
// helper's stage and platform flag. undo reads both to stop it again, after a successful mount as
// well as after a failure.
const char *const GLOBAL_MOUNT_POINT = "/orvfs";

/* Start-up stages: what a failure undoes. */
enum stage_t {
    // The order is that of start-up, and undo compares with >=, so a new stage must be placed
    // where its layer starts. A run that stopped at ST_RPC, for example, shuts down rpc, the rm
    // client and everything below, but not the subsystem or ping.
    ST_NONE,
    ST_PARSED,
    ST_COMMON,
    ST_RANDOM,
    ST_NET,
    ST_SEC,
    ST_RM_CLIENT,
    ST_RPC,
    ST_RPC_SUBSYS,
    ST_PING,
    ST_TIMEOUT,
    ST_POSTINIT,
};

// The state of one run. The record is built up step by step, while stage and platform tell undo
// how far the run got.
struct helper {
    orv_optset_t optset;
    orv_getopt_strlist_t *args = nullptr;
    int no_mtab = 0, version = 0, verbose = 0;
    orv_uint32_t mount_flags = 0;
    orv_mount_data_block_t rec;
    orv_mount_data_block_t_otw_t wire;
    orv_rm_bindcache_config_t bindcache_copy;
    stage_t stage = ST_NONE;
    orv_rpc_sys_t *subsys = nullptr;
    // Kept apart from stage because the platform starts between ST_SEC and ST_RM_CLIENT: if
    // orv_rm_client_init fails, the stage is still ST_SEC and this flag alone says the platform
    // must be stopped.
    bool platform = false;
    std::string host, remote_dir;
};

void verbose_line(const helper &h, const char *format, const char *a = nullptr, const char *b = nullptr)
{
    // Tested before the clock is read, so quiet runs do no work here. Formats that take fewer
    // strings simply leave a or b unused.
    if (!h.verbose)
        return;
    orv_timespec_t now;
    orv_sys_gettime(&now);
    orv_printf(format, orv_mount_progname, &now, a, b);
}

void undo(helper &h)
{
    // From here down the layers stop in the reverse of their start order, so none loses a layer it
    // was started on while it still runs.
    if (h.stage >= ST_POSTINIT)
        orv_linux_fs_client_mount_free_callback_state(&h.rec);
    if (h.stage >= ST_TIMEOUT)
        orv_timeout_shutdown();
    if (h.stage >= ST_PING)
        orv_sock_ping_shutdown();
    if (h.stage >= ST_RPC_SUBSYS)
        (void)orv_rpc_shutdown_subsys(h.subsys);
    if (h.stage >= ST_RPC)
        orv_rpc_shutdown();
    if (h.stage >= ST_RM_CLIENT)
        orv_rm_client_shutdown();
    // The rm client is already down here, so its ops are withdrawn before the platform behind them
    // stops.
    if (h.platform) {
        orv_rm_client_set_bindcache_platform(nullptr);
        orv_rm_bindcache_platform_stop();
        h.platform = false;
    }
    (void)orv_rm_client_bindcache_preinit(nullptr);
    if (h.stage >= ST_SEC)
        orv_sec_shutdown();
    if (h.stage >= ST_NET)
        orv_net_shutdown();
    if (h.stage >= ST_RANDOM)
        orv_random_shutdown();
    if (h.stage >= ST_COMMON)
        _orv_common_shutdown(ORV_FILE_LINE);
    if (h.stage >= ST_PARSED)
        orv_getopt_strlist_release(&h.args);
    // With the stage reset, a second call would shut none of these layers down again.
    h.stage = ST_NONE;
}

int fail(helper &h)
{
    undo(h);
    return 1;
}

/* A setting of an unprivileged run, else the default. */
orv_uint32_t setting(const char *name, orv_uint32_t def, orv_uint32_t max)
{
    const char *v = nullptr;
    // A privileged run ignores the environment altogether, so whoever sets the variables cannot
    // steer it.
    if (orv_sys_getopt_privileged() || orv_getenv(name, &v) != ORV_OK || v == nullptr)
        return def;
    char *end;
    const unsigned long n = strtoul(v, &end, 10);
    // The whole text must be a number from 1 to max, or the default stands. With max 65535, "2049"
    // is taken, while "0", "70000", "20x" and the empty text are not; "-1" wraps to a huge value
    // in strtoul and fails the upper limit.
    return *end == '\0' && end != v && n > 0 && n <= max ? (orv_uint32_t)n : def;
}

void check_os(void)
{
    struct utsname u;
    if (uname(&u) != 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "%s warning: not able to query current OS version!!\n",
                orv_mount_progname);
        return;
    }
    // Nothing here stops the mount. The machine is compared first and the system name only when
    // that fits, so at most one mismatch is named before the general warning that follows both.
    if (strcmp(u.machine, "x86_64") != 0)
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "%s: expected machine type: x86_64 machine is: %s\n",
                orv_mount_progname, u.machine);
    else if (strcmp(u.sysname, "Linux") != 0)
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "%s: expected sysname: Linux sysname is: %s\n", orv_mount_progname,
                u.sysname);
    else
        return;
    orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "%s warning: mounting orvfs in an untested environment!!\n",
            orv_mount_progname);
}

/* Step 11: the device's host, remote directory and form. */
bool parse_device(helper &h, const char *dev)
{
    static const char scheme[] = "orvfs://";
    // p stays null without the scheme, and the tests below then all fail and lead to the format
    // message.
    const char *p = strncmp(dev, scheme, sizeof(scheme) - 1) == 0 ? dev + sizeof(scheme) - 1 : nullptr;
    const size_t host_len = p != nullptr ? strcspn(p, ":/") : 0;
    const char sep = p != nullptr ? p[host_len] : '\0';
    if (p != nullptr && sep == '/') {
        h.remote_dir = p + host_len + 1;
        h.rec.global = 0;
    } else if (p != nullptr && sep == ':' && strcmp(p + host_len + 1, "global") == 0) {
        h.remote_dir.clear();
        h.rec.global = 1;
    } else {
        orv_printf("%s error: the device mountpoint format is incorrect\n correct format:\n"
                   "    Global: orvfs://rm1.example:global\n"
                   "    Local:  orvfs://rm1.example/\n"
                   "    Local:  orvfs://rm1.example/vol1/dir\n",
                   orv_mount_progname);
        return false;
    }
    // p cannot be null here, as both accepted forms require the scheme.
    h.host.assign(p, host_len);
    verbose_line(h, "%s verbose: [~T] using server \"%s\" and remote directory \"%s\"\n", h.host.c_str(),
                 h.remote_dir.c_str());
    return true;
}

/* Step 14: the realm managers into the record, handed to the bind cache. */
bool find_realm_managers(helper &h)
{
    // The limit of 65535 is what lets the cast to a port number keep the value whole.
    const orv_net_port_t port = (orv_net_port_t)setting("ORV_MOUNT_RM_PORT", ORV_MOUNT_RM_PORT, 65535);
    if (orv_unix_fs_client_mount_set_realm_managers(&h.rec, h.host.c_str(), port) != ORV_OK)
        return false;
    /* The bind cache keeps its own start's copy of it. */
    h.bindcache_copy = h.rec.bindcache_args;
    return orv_rm_client_bindcache_preinit(&h.bindcache_copy) == ORV_OK;
}

/* Step 15: the layers, each with its message. */
bool start_layers(helper &h)
{
    orv_status_t rc;
    // The binary type is set before orv_sec_init, so it is in place when the security layer
    // starts.
    if ((rc = orv_sec_set_binary_type(ORV_SEC_BINARY_UNIX_CLIENT)) != ORV_OK) {
        orv_printf("%s error: cannot set the binary type (~E)\n", orv_mount_progname, rc);
        return false;
    }
    if ((rc = orv_sec_init()) != ORV_OK) {
        orv_printf("%s error: cannot init orv_sec failed (~E)\n", orv_mount_progname, rc);
        return false;
    }
    // The stage moves on after a success and not before, so a failed init is not followed by its
    // own shutdown.
    h.stage = ST_SEC;
    const orv_rm_bindcache_ops_t *ops = nullptr;
    if ((rc = orv_rm_bindcache_platform_start(orv_rm_bindcache_ptp_get_repset, nullptr, &ops)) != ORV_OK) {
        orv_printf("%s error: cannot init orv_rm_client failed (~E)\n", orv_mount_progname, rc);
        return false;
    }
    h.platform = true;
    // The ops have to be in place before orv_rm_client_init below starts the client that uses
    // them.
    orv_rm_client_set_bindcache_platform(ops);
    if ((rc = orv_rm_client_init()) != ORV_OK) {
        orv_printf("%s error: cannot init orv_rm_client failed (~E)\n", orv_mount_progname, rc);
        return false;
    }
    h.stage = ST_RM_CLIENT;
    if ((rc = orv_rpc_init()) != ORV_OK) {
        orv_printf("%s error: cannot init orv_rpc failed (~E)\n", orv_mount_progname, rc);
        return false;
    }
    h.stage = ST_RPC;
    if ((rc = orv_rpc_init_subsys(0, nullptr, &h.subsys)) != ORV_OK) {
        orv_printf("%s error: init of orv_rpc_subsys failed (~E)\n", orv_mount_progname, rc);
        return false;
    }
    h.stage = ST_RPC_SUBSYS;
    if ((rc = orv_sock_ping_init()) != ORV_OK) {
        orv_printf("%s error: cannot init orv_sock_ping ~E\n", orv_mount_progname, rc);
        return false;
    }
    h.stage = ST_PING;
    if ((rc = orv_timeout_init()) != ORV_OK) {
        orv_printf("%s error: cannot init orv_timeout ~E\n", orv_mount_progname, rc);
        return false;
    }
    h.stage = ST_TIMEOUT;
    return true;
}

const char *fs_type_name(orv_uint32_t type)
{
    // Indexed by object type: 3 gives "SYMLINK", 9 is out of range and gives "[unknown]". Entry 1
    // is null because type 1 is the directory, which the caller accepts without asking for a name.
    static const char *const names[] = {"BOGUS", nullptr, "FILE", "SYMLINK", "DEV_BLK", "DEV_CHR", "FIFO", "SOCKET"};
    return type < 8 && names[type] != nullptr ? names[type] : "[unknown]";
}

/* Step 16: the remote directory's object, manager and hint. */
bool walk_remote_directory(helper &h)
{
    orv_status_t rc = orv_fm_util_path_util_init();
    if (rc != ORV_OK) {
        orv_printf("%s: cannot init orv_fm_util_path_util module: ~E\n", orv_mount_progname, rc);
        return false;
    }
    orv_sec_creds_t *creds = nullptr;
    orv_fm_util_obj_t *obj = nullptr;
    bool ok = false;
    // remote_dir has no leading slash, so "vol1/dir" becomes "/vol1/dir", and the empty one of a
    // global mount becomes "/".
    const std::string path = "/" + h.remote_dir;
    // Starts empty, so that the test after the walk can tell whether a realm name was filled in.
    char realm_name[ORV_REALM_NAME_LEN] = {};
    orv_sm_obj_map_hint_t hint = {};
    if ((rc = orv_fm_common_get_def_creds_for_my_binary(nullptr, nullptr, &creds)) != ORV_OK) {
        orv_printf("%s error: cannot get default credentials (~E)\n", orv_mount_progname, rc);
        goto out;
    }
    verbose_line(h, "%s verbose: [~T] walking remote directory \"%s\"\n", path.c_str());
    rc = orv_fm_util_path_resolve(path.c_str(), creds, ORV_FM_UTIL_PATH_NO_ABSOLUTE_LINKS, nullptr, nullptr,
                                  &h.rec.root_obj_id, &hint, realm_name, nullptr, nullptr);
    if (h.verbose) {
        orv_timespec_t now;
        orv_sys_gettime(&now);
        orv_printf("%s verbose: [~T] remote directory walk of \"%s\" returned ~E\n", orv_mount_progname, &now,
                   path.c_str(), rc);
    }
    // Tested ahead of the general failure below, so that this status gets a message about the
    // clocks and not one about a path that cannot be found.
    if (rc == 11075) {
        orv_printf("%s error: mount request rejected because client-realm clock skew exceeds %d seconds\n",
                   orv_mount_progname, 10);
        goto out;
    }
    if (rc != ORV_OK) {
        orv_printf("%s error: cannot find object indicated by path '%s' (~E)\n", orv_mount_progname, path.c_str(), rc);
        goto out;
    }
    // The record keeps the hint as plain bytes, so the sizes must agree exactly for the copy to
    // fill the field and stay inside it.
    static_assert(sizeof(hint) == sizeof(h.rec.root_map_hint));
    memcpy(h.rec.root_map_hint, &hint, sizeof(hint));
    // Works from the object id that the path walk has just written into the record.
    if ((rc = orv_fm_util_obj_get_fm_mgr_id(&h.rec.root_obj_id, nullptr, creds, &h.rec.root_mgr_id)) != ORV_OK) {
        orv_printf("%s error: cannot get mgr_id for mountpoint (~E)\n", orv_mount_progname, rc);
        goto out;
    }
    rc = orv_fm_util_obj_fetch(&h.rec.root_obj_id, nullptr, creds, nullptr, 0, nullptr, nullptr, &obj);
    if (h.verbose) {
        orv_timespec_t now;
        orv_sys_gettime(&now);
        orv_printf("%s verbose: [~T] reading attributes of \"%s\" returned ~E\n", orv_mount_progname, &now,
                   path.c_str(), rc);
    }
    if (rc != ORV_OK) {
        orv_printf("%s: could not fetch attrs for mountpoint : ~E\n", orv_mount_progname, rc);
        goto out;
    }
    // The type is checked before u.obj is read, and the version before fs_obj.v1 is followed,
    // because each test decides whether the next field means anything.
    if (obj->attr_set.type != 3) {
        orv_printf("%s: mountpoint attributes have incorrect object type ~u (expected ~u)\n", orv_mount_progname,
                   (orv_uint32_t)obj->attr_set.type, 3u);
        goto out;
    }
    if (obj->attr_set.u.obj.fs_obj_vers != 1 || obj->attr_set.u.obj.fs_obj.v1 == nullptr) {
        orv_printf("%s: mountpoint attributes missing expected attribute group fs_obj_v1\n", orv_mount_progname);
        goto out;
    }
    if (obj->attr_set.u.obj.fs_obj.v1->obj_type != 1) {
        const orv_uint32_t type = (orv_uint32_t)obj->attr_set.u.obj.fs_obj.v1->obj_type;
        orv_printf("%s: mountpoint is not a directory (type=~hu(%s))\n", orv_mount_progname, (orv_uint16_t)type,
                   fs_type_name(type));
        goto out;
    }
    // Set once every check has passed; each failure jumps past it with ok still false.
    ok = true;
// Success and failure both leave through here, so the object, the credentials and the path module
// are given back on either way.
out:
    orv_fm_util_obj_put(obj);
    if (creds != nullptr)
        orv_sec_release_creds(creds);
    verbose_line(h, "%s verbose: [~T] shutting down fm_util_path_util\n");
    orv_fm_util_path_util_shutdown();
    // The names go into the record after a complete success and when the walk supplied one;
    // otherwise the record keeps the realm names it already had.
    if (ok && realm_name[0] != 0) {
        memcpy(h.rec.bindcache_args.default_realm, realm_name, sizeof(realm_name));
        memcpy(h.rec.bindcache_args.realms[0].name, realm_name, sizeof(realm_name));
    }
    return ok;
}

} // namespace

void orv_unix_fs_client_mount_set_device(orv_mount_data_block_t *rec, const char *dev)
{
    snprintf(rec->dev_name, sizeof(rec->dev_name), "%s", dev);
    rec->dev_name_len = (orv_uint32_t)strlen(rec->dev_name) + 1;
}

int orv_unix_fs_client_mount_main(int argc, char **argv)
{
    // Static storage keeps the record and its wire form off the stack.
    static helper h;
    orv_linux_fs_client_mount_set_progname(argc > 0 ? argv[0] : nullptr);
    memset(static_cast<void *>(&h.rec), 0, sizeof(h.rec));
    orv_optset_init(&h.optset, argc, argv);
    orv_add_optional_arg(&h.optset, "options", 'o', "mount options to use", ORV_ARG_ACCUM, 0,
                         orv_linux_fs_client_mount_parse_options, nullptr, &h.optset, 0, 0);
    orv_add_optional_arg(&h.optset, "no-mtab-update", 'n', "mount without writing in /etc/mtab", ORV_ARG_NONE, 0,
                         nullptr, nullptr, &h.no_mtab, 0, 0);
    orv_add_optional_arg(&h.optset, "version", 'V', "print the version and exit", ORV_ARG_NONE, 0, nullptr, nullptr,
                         &h.version, 0, 0);
    orv_add_optional_arg(&h.optset, "verbose", 'v', "print out verbose information", ORV_ARG_NONE, 0, nullptr,
                         nullptr, &h.verbose, 0, 0);
    /* The verbose flag is looked at while the options are parsed. */
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "-v") == 0 || strcmp(argv[i], "--verbose") == 0)
            orv_mount_state.verbose = ORV_TRUE;
    orv_linux_fs_client_mount_set_defaults(&h.rec, &h.mount_flags);
    orv_parse_args(&h.optset, orv_getopt_strlist_accum, &h.args, argc, argv);
    h.stage = ST_PARSED;
    // Replaces the guess of the loop above, which knows two exact spellings and would also take a
    // "-v" that is another option's value.
    orv_mount_state.verbose = h.verbose != 0;
    orv_mount_state.no_mtab_update = h.no_mtab != 0;
    if (h.optset.auto_opts != nullptr)
        h.rec.auto_opts = *h.optset.auto_opts;
    orv_status_t rc = _orv_common_init(ORV_FILE_LINE);
    if (rc != ORV_OK) {
        orv_printf("%s error: cannot init orv_common failed (~E)\n", orv_mount_progname, rc);
        return fail(h);
    }
    h.stage = ST_COMMON;
    if (h.version) {
        orv_printf("OrvFS Client version: %s\n", orv_version_bytes);
        return fail(h);
    }
    if ((rc = orv_random_init()) != ORV_OK) {
        orv_printf("%s error: cannot init orv_random failed (~E)\n", orv_mount_progname, rc);
        return fail(h);
    }
    h.stage = ST_RANDOM;
    if ((rc = orv_net_init()) != ORV_OK) {
        orv_printf("%s error: cannot init orv_net failed (~E)\n", orv_mount_progname, rc);
        return fail(h);
    }
    h.stage = ST_NET;
    check_os();
    // An error noted while the options were parsed ends the run here, after the basic layers are
    // up, so fail has those to shut down.
    if (orv_linux_fs_client_mount_get_parse_status() != ORV_OK)
        return fail(h);
    h.rec.magic = ORV_MOUNT_DATA_MAGIC;
    snprintf(h.rec.version, sizeof(h.rec.version), "%s", orv_version_bytes);
    // Pool sizes below 4 are stored as 0: 3 gives 0, 4 gives 4. This has to follow the copy of
    // auto_opts above, which would overwrite it.
    h.rec.auto_opts.net_auto_opts.npool =
        orv_mount_state.sock_thpool_size >= 4 ? (orv_uint32_t)orv_mount_state.sock_thpool_size : 0;
    const orv_getopt_strlist_t *dev_arg = h.args;
    if (dev_arg == nullptr) {
        orv_printf("%s error: missing device and mountpoint information\n", orv_mount_progname);
        return fail(h);
    }
    orv_unix_fs_client_mount_set_device(&h.rec, dev_arg->str);
    // Parses the argument itself and not the record's copy, which may have been cut to fit.
    if (!parse_device(h, dev_arg->str))
        return fail(h);
    const orv_getopt_strlist_t *dir_arg = dev_arg->next;
    if (dir_arg == nullptr) {
        orv_printf("%s error: mountpoint information not found\n", orv_mount_progname);
        return fail(h);
    }
    // realpath may write up to PATH_MAX bytes and is not told the size of the buffer.
    static_assert(sizeof(h.rec.mount_path) >= PATH_MAX);
    if (realpath(dir_arg->str, h.rec.mount_path) == nullptr) {
        orv_printf("%s error: mountpoint \"%s\" is not valid\n", orv_mount_progname, dir_arg->str);
        return fail(h);
    }
    h.rec.mount_path_len = (orv_uint32_t)strlen(h.rec.mount_path) + 1;
    // Compared after realpath, so "/orvfs/" or a link that leads to /orvfs is accepted too.
    if (h.rec.global && strcmp(h.rec.mount_path, GLOBAL_MOUNT_POINT) != 0) {
        orv_printf("%s error: the orvfs global filesystem mountpoint must be \"%s\"\n", orv_mount_progname,
                   GLOBAL_MOUNT_POINT);
        return fail(h);
    }
    // The || chain fixes the order and stops at the first failure: the bind cache gets its
    // settings before the rm client starts, and the walk needs all the layers running.
    if (!find_realm_managers(h) || !start_layers(h) || !walk_remote_directory(h))
        return fail(h);
    if ((rc = orv_linux_fs_client_mount_postinit(&h.rec)) != ORV_OK) {
        orv_printf("%s error: cannot process mount options in postinit step ~E\n", orv_mount_progname, rc);
        return fail(h);
    }
    // Set after postinit succeeds, so undo frees the callback state from this point on and not
    // before.
    h.stage = ST_POSTINIT;
    if (orv_linux_fs_client_mount_do_mount(&h.rec, &h.wire, h.mount_flags) != ORV_OK)
        return fail(h);
    orv_printf("%s: started OrvFS device [%s]\n", orv_mount_progname, h.rec.dev_name);
    // The layers served to prepare the mount and are stopped before the program ends.
    undo(h);
    return 0;
}
