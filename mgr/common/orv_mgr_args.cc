/* The arguments of a manager process (see the header). */
#include "mgr/common/orv_mgr_args.h"

#include <string.h>

#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_unicode.h"
#include "mgr/common/orv_mgr_mc_basic.h"
#include "mgr/common/orv_mgr_unit_module.h"

// Carries a manager's command line from option declarations to the running process through one
// orv_mgr_args_t. The order is add_options, the parse, process, then apply: add_options clears the
// record, the parser stores raw texts in it, process checks them and copies them into fixed
// arrays, and apply passes the result on. The realm client mode and this flag are process-wide,
// and both process and apply write them from the record.
orv_bool_t orv_mgr_no_magent;

namespace {

// A null text counts as empty. 31 characters leave one byte for the NUL; 32 are refused before out
// is touched.
orv_status_t serial_copy(const char *text, char (&out)[ORV_MGR_ARGS_SERIAL_SIZE])
{
    const char *s = text != nullptr ? text : "";
    size_t n = strlen(s);
    if (n > ORV_MGR_ARGS_SERIAL_SIZE - 1) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: serial number \"%s\" too long\n", s);
        return ORV_E_INVAL;
    }
    // Zeroing the full array supplies the terminator and leaves nothing of an earlier, longer
    // serial behind a shorter one.
    memset(out, 0, sizeof(out));
    memcpy(out, s, n);
    return ORV_OK;
}

} // namespace

void orv_mgr_args_add_options(orv_optset_t *optset, orv_mgr_args_t *args, orv_bool_t run_time, orv_bool_t positional)
{
    memset(args, 0, sizeof(*args));
    // The same 20 is given as the option's default below; setting it here gives the record a
    // usable timeout before any parsing. Change both together.
    args->obtain_mgr_id_timeout_secs = 20;
    // The slot is stored as a number straight away, while the realm and the serials are kept as
    // text pointers until process checks their lengths.
    if (positional) {
        orv_add_mandatory_arg(optset, "manager_realm", "realm manager will operate in", ORV_ARG_STRING,
                              &args->realm_text);
        orv_add_mandatory_arg(optset, "shelf_serial", "serial number of shelf", ORV_ARG_STRING,
                              &args->shelf_serial_text);
        orv_add_mandatory_arg(optset, "brick_shelf_slot", "slot number in shelf of brick", ORV_ARG_UINT32,
                              &args->brick_shelf_slot);
        orv_add_mandatory_arg(optset, "brick_serial", "serial number of brick", ORV_ARG_STRING,
                              &args->brick_serial_text);
    }
    orv_add_optional_arg(optset, "no-autostarts-mc", 'n', "no autostarts on MC", ORV_ARG_NONE, 0, nullptr, nullptr,
                         &args->no_autostarts_mc, 0, 0);
    orv_add_optional_arg(optset, "system-stop-old-mc", 's', "send system_stop before starting new MC", ORV_ARG_NONE, 1,
                         nullptr, nullptr, &args->system_stop_old_mc, 0, 0);
    orv_add_optional_arg(optset, "shelf-serial-override", 0,
                         "use this value in place of the shelf_serial mandatory arg", ORV_ARG_STRING, 1, nullptr,
                         nullptr, &args->shelf_serial_override_text, "", 0);
    orv_add_optional_arg(optset, "realm-clientmode", 0, "realm clientmode", ORV_ARG_UINT32, 0, nullptr, nullptr,
                         &args->realm_clientmode, 0, 0);
    orv_add_option_env_var(optset, "realm-clientmode", "ORV_MGR_REALM_CLIENTMODE");
    orv_add_optional_arg(optset, "no-magent", 0, "do not bind to magent via the provider library", ORV_ARG_BOOL, 0,
                         nullptr, nullptr, &args->no_magent, 0, 0);
    orv_add_optional_arg(optset, "mem-footprint-set", 0, "set mem footprint from realm_mem_sizing", ORV_ARG_BOOL, 0,
                         nullptr, nullptr, &args->mem_footprint_set, 0, 0);
    orv_add_optional_arg(optset, "mgr-mc-obtain-mgr-id-timeout-secs", 0, "maximum time to wait for one obtain_mgr_id call",
                         ORV_ARG_UINT32, 0, nullptr, nullptr, &args->obtain_mgr_id_timeout_secs, 20, 0);
    if (run_time)
        orv_add_optional_arg(optset, "time", 't', "number of seconds to run manager controller", ORV_ARG_TIMESPEC, 0,
                             nullptr, nullptr, &args->run_time, 0, 0);
}

orv_status_t orv_mgr_args_process(orv_mgr_args_t *args)
{
    const char *realm = args->realm_text != nullptr ? args->realm_text : "";
    // Checked ahead of the conversion so that an overlong name gets its own log line. 48
    // characters still pass, since with the tag byte and the end they fill the 50-byte field; 49
    // stop here.
    if (strlen(realm) > ORV_MGR_ARGS_REALM_MAX) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: name \"%s\" too long for a realm (max %d characters)\n", realm,
                (int)ORV_MGR_ARGS_REALM_MAX);
        return ORV_E_BUF_TOO_SMALL;
    }
    memset(args->realm, 0, sizeof(args->realm));
    orv_status_t st = orv_unicode_ascii_to_fit(realm, args->realm, sizeof(args->realm));
    if (st != ORV_OK)
        return st;
    // An override that is null or empty leaves the positional shelf serial in force.
    const char *shelf = args->shelf_serial_override_text != nullptr && args->shelf_serial_override_text[0] != '\0'
                            ? args->shelf_serial_override_text
                            : args->shelf_serial_text;
    // The shelf serial is copied first, so when the brick serial is refused the shelf array is
    // already filled, but the globals and the text pointers below are unchanged.
    if ((st = serial_copy(shelf, args->shelf_serial)) != ORV_OK ||
        (st = serial_copy(args->brick_serial_text, args->brick_serial)) != ORV_OK)
        return st;
    orv_mgr_realm_clientmode = args->realm_clientmode;
    orv_mgr_no_magent = args->no_magent;
    // The arrays are now the record's only copy. A second call would read the null texts as empty
    // and blank the realm and both serials.
    args->realm_text = args->shelf_serial_text = args->shelf_serial_override_text = args->brick_serial_text = nullptr;
    return ORV_OK;
}

void orv_mgr_args_apply(const orv_mgr_args_t *args)
{
    // Written again from the record, so a change the caller made to it after process takes effect
    // here.
    orv_mgr_realm_clientmode = args->realm_clientmode;
    orv_mgr_no_magent = args->no_magent;
    // A false flag leaves the footprint setting as it is; it does not switch it off.
    if (args->mem_footprint_set)
        orv_mem_max_footprint_enable();
    orv_mgr_mc_args_set(args->brick_serial, args->shelf_serial, args->brick_shelf_slot,
                        args->obtain_mgr_id_timeout_secs, args->no_autostarts_mc);
}
