/*
 * A small program that uses the library the way every program does: it
 * parses its options (its own and the library's automatic ones), starts
 * the common library, starts a layer on its shutdown list, logs, and stops
 * everything by running that list and giving its common use back. The
 * tests run it as a child process.
 *
 * Besides its message it takes an option of every value type, each also
 * from an environment variable ORV_EXAMPLE_<NAME>; --show-values prints
 * them, and --show-conversions prints the formatter's value conversions,
 * both right after the common library started and before any other layer.
 *
 * Usage: orv_example [--count N] [--stop-message TEXT] [options] message
 */
#include <stdio.h>
#include <string.h>

#include "common/orv_brick.h"
#include "common/orv_common.h"
#include "common/orv_error.h"
#include "common/orv_getopt.h"
#include "common/orv_identity.h"
#include "common/orv_log.h"
#include "common/orv_net_addr_types.h"
#include "common/orv_queue.h"
#include "common/orv_shutdown.h"
#include "common/orv_uuid.h"

namespace {

/* The destinations of the typed options. */
struct example_values {
    // The parser gets each destination as an untyped pointer, so a field's type here must agree
    // with the ORV_ARG_ type that example_register gives for it.
    int flag;
    orv_int8_t i8;
    orv_uint8_t u8;
    orv_int16_t i16;
    orv_uint16_t u16;
    orv_int32_t i32;
    orv_int64_t i64;
    orv_uint64_t u64;
    char letter;
    int integer;
    unsigned int natural;
    // Head of the list that repeated --tag options build; null means no tags. main releases it.
    orv_getopt_strlist_t *tags;
    orv_timespec_t period;
    int enabled;
    orv_uint64_t cache_size;
    orv_identity_t owner;
    orv_stor_obj_id_t object;
    char label[16];
    orv_mgr_id_t manager;
    orv_uint32_t grace;
    orv_mgr_id_t peer;
};

int example_explain(FILE *out, const char *name, orv_optset_t *)
{
    fprintf(out, "%s: every option also reads ORV_EXAMPLE_<NAME>\n", name);
    return 0;
}

/* Registers one typed option and its variable (the option's name in
 * capitals, dashes as underscores). */
void example_option(orv_optset_t *optset, const char *name, const char *descrip, int type, void *addr,
                    orv_uint64_t defval, int val_lim = 0, orv_getopt_accum_proc_t accum = nullptr)
{
    // Static, so that the names outlive this call and stay valid for an option set that holds on
    // to them. A call takes one slot and none is given back: the table has room for 32 options,
    // and after the 12-character prefix and the terminator a name may have up to 27 characters.
    static char vars[32][40];
    static int nvars = 0;
    _orv_add_optional_arg(optset, name, 0, descrip, type, 0, accum, nullptr, addr, defval, val_lim, ORV_FILE_LINE);
    char *var = vars[nvars++];
    int n = snprintf(var, sizeof(vars[0]), "ORV_EXAMPLE_%s", name);
    // Starts at 12, just past the prefix, which is in capitals already. For "cache-size" n is 22
    // and the result is ORV_EXAMPLE_CACHE_SIZE; digits stay as they are, so "i8" gives
    // ORV_EXAMPLE_I8.
    for (int i = 12; i < n; i++)
        var[i] = var[i] == '-' ? '_' : (char)(var[i] >= 'a' && var[i] <= 'z' ? var[i] - 'a' + 'A' : var[i]);
    _orv_add_option_env_var(optset, name, var, ORV_FILE_LINE);
}

void example_register(orv_optset_t *optset, example_values *v, const orv_identity_t *owner_default)
{
    // Clears everything, the tag list's head included, so this must run before the options are
    // parsed: a later call would wipe the parsed values and lose the list.
    memset(v, 0, sizeof(*v));
    example_option(optset, "flag", "a flag, counted", ORV_ARG_NONE, &v->flag, 0);
    // Defaults of all types travel as one 64-bit unsigned value. Here -5 becomes
    // 0xfffffffffffffffb, whose low 8 bits, 0xfb, are -5 again as an int8; the wider signed types
    // below work the same way.
    example_option(optset, "i8", "an int8", ORV_ARG_INT8, &v->i8, (orv_uint64_t)-5);
    example_option(optset, "u8", "a uint8", ORV_ARG_UINT8, &v->u8, 200);
    example_option(optset, "i16", "an int16", ORV_ARG_INT16, &v->i16, (orv_uint64_t)-300);
    example_option(optset, "u16", "a uint16", ORV_ARG_UINT16, &v->u16, 60000);
    example_option(optset, "i32", "an int32", ORV_ARG_INT32, &v->i32, (orv_uint64_t)-70000);
    example_option(optset, "i64", "an int64", ORV_ARG_INT64, &v->i64, (orv_uint64_t)-5000000000ll);
    example_option(optset, "u64", "a uint64", ORV_ARG_UINT64, &v->u64, 10000000000ull);
    example_option(optset, "letter", "a char", ORV_ARG_CHAR, &v->letter, 'q');
    example_option(optset, "integer", "an int", ORV_ARG_INT, &v->integer, (orv_uint64_t)-1);
    example_option(optset, "natural", "an unsigned", ORV_ARG_UNSIGNED, &v->natural, 7);
    example_option(optset, "tag", "tags, collected", ORV_ARG_ACCUM, &v->tags, 0, 0, orv_getopt_strlist_accum);
    // The default packs seconds into the high 32 bits and nanoseconds into the low ones: 2 and
    // 500000000, that is 2.5 s.
    example_option(optset, "period", "a timespec", ORV_ARG_TIMESPEC, &v->period, (2ull << 32) | 500000000u);
    example_option(optset, "enabled", "a boolean", ORV_ARG_BOOL, &v->enabled, 1);
    example_option(optset, "cache-size", "a byte size", ORV_ARG_BYTE_SIZE, &v->cache_size, 1 << 20);
    // An identity does not fit in 64 bits, so its default is passed by address. The object behind
    // it must stay alive until the options are parsed; main keeps it in its own frame.
    example_option(optset, "owner", "an identity", ORV_ARG_IDENTITY, &v->owner, (uintptr_t)owner_default);
    example_option(optset, "object", "an object id", ORV_ARG_STOR_ID, &v->object, 0);
    // The destination is the array itself, not a pointer to a string, so its size goes along as
    // the limit: 16 bytes, the terminator included.
    example_option(optset, "label", "a string buffer", ORV_ARG_STRING_BUF, v->label, (uintptr_t) "example",
                   (int)sizeof(v->label));
    example_option(optset, "manager", "a manager id", ORV_ARG_MGR_ID, &v->manager, 0x0400000000000003ull);
    example_option(optset, "grace", "seconds", ORV_ARG_TIMESPEC_SEC, &v->grace, 90);
    example_option(optset, "peer", "a manager id or zero", ORV_ARG_MGR_ID_OR_ZERO, &v->peer, 0);
    // Registered directly and not through example_option, so it gets no environment variable; it
    // has no destination either, only the procedure that prints the text.
    orv_add_optional_arg(optset, "explain", 0, "explain the variables", ORV_ARG_HELP, 0, nullptr, example_explain,
                         nullptr, 0, 0);
}

void example_show_values(const example_values *v, const char *stop_message)
{
    // The casts make each argument's type match its conversion whatever the library's integer
    // types are on this platform; a variadic call would not convert them.
    orv_printf("flag=%d i8=%d u8=%u i16=%d u16=%u i32=%d i64=%lld u64=%llu\n", v->flag, (int)v->i8, (unsigned)v->u8,
               (int)v->i16, (unsigned)v->u16, (int)v->i32, (long long)v->i64, (unsigned long long)v->u64);
    // The ~ conversions take their arguments from the same list, in order with the % ones; ~T is
    // given the address of the timespec, not its value.
    orv_printf("letter=%c integer=%d natural=%u period=~T enabled=%d cache-size=%llu grace=%u\n", v->letter,
               v->integer, v->natural, &v->period, v->enabled, (unsigned long long)v->cache_size, v->grace);
    orv_printf("owner=~i object=~I manager=~M peer=~M label=%s stop-message=%s\n", &v->owner, &v->object,
               &v->manager, &v->peer, v->label, stop_message);
    for (const orv_getopt_strlist_t *t = v->tags; t != nullptr; t = t->next)
        orv_printf("tag=%s\n", t->str);
}

/* Every value conversion, one per line, on fixed values. */
void example_show_conversions()
{
    orv_timespec_t ts = {5, 1500};
    orv_stor_obj_id_t obj = {0x10, 0xabc, 7};
    orv_stor_obj_id_grp_only_t grp = {0x10, 7};
    orv_mgr_id_t mgr = 0x0100000000000005ull;
    orv_net_addr_t addr = {};
    addr.type = ORV_NET_ADDR_TYPE_IPV4;
    // The literal is written for a little-endian machine: 0x0100007f lies in memory as 7f 00 00
    // 01. In the same way the port 0x0108 lies as 08 01, which is 0x0801 or 2049, and the subnet
    // as c0 a8 00 00.
    addr.u.ipv4.addr = 0x0100007f; /* 127.0.0.1, network order */
    addr.u.ipv4.port = 0x0108;     /* 2049 */
    orv_net_subnet_t subnet = {};
    subnet.type = ORV_NET_ADDR_TYPE_IPV4;
    subnet.u.ipv4.addr = 0x0000a8c0; /* 192.168.0.0 */
    subnet.u.ipv4.length = 16;
    orv_identity_t id = {};
    id.type = ORV_IDENTITY_TYPE_UID;
    id.u.uid = 42;
    orv_uuid_t uuid = {{0x0123456789abcdefull, 0xfedcba9876543210ull}};
    orv_zombie_id_t zombie = {};
    // Copies the four characters without a terminator; the empty initializer has already zeroed
    // the rest of the record.
    memcpy(zombie.dataserial, "0a0b", 4);
    zombie.vol_id = 9;
    static const orv_uint8_t utf8[] = {1, 'h', 'i', ' ', 0xe2, 0x98, 0xba, 0}; /* U+263A */
    // The cast fixes the type that the variadic call passes, whatever type the constant itself
    // has.
    orv_printf("E: ~E\n", (orv_status_t)ORV_E_BUF_TOO_SMALL);
    orv_printf("T: ~T\n", &ts);
    orv_printf("I: ~I\n", &obj);
    orv_printf("G: ~G\n", &grp);
    orv_printf("M: ~M\n", &mgr);
    orv_printf("N: ~N\n", &addr);
    // The same address as for ~N, so that the two lines show how the conversions differ.
    orv_printf("A: ~A\n", &addr);
    orv_printf("n: ~n\n", &subnet);
    orv_printf("i: ~i\n", &id);
    orv_printf("U: ~U\n", &uuid);
    orv_printf("z: ~z\n", &zombie);
    orv_printf("s: ~s\n", utf8);
    // A made-up pointer value keeps the output the same on every run, which a real object's
    // address would not.
    orv_printf("P: ~P\n", (void *)0x1f);
    orv_printf("S: ~S\n", 1u);
}

} // namespace

int main(int argc, char **argv)
{
    orv_optset_t optset;
    orv_uint32_t count = 0;
    char *message = nullptr;
    char *stop_message = nullptr;
    int show_values = 0, show_conversions = 0;
    example_values values;
    /* A default that uses all 48 bytes: a SID with seven sub-authorities. */
    orv_identity_t owner_default = {};
    owner_default.type = ORV_IDENTITY_TYPE_USER_SID;
    orv_sid_t &sid = owner_default.u.user_sid;
    sid.sid_rev_num = 1;
    sid.num_auths = 7;
    // The authority is a 6-byte big-endian number, so its last byte alone makes it 5. With the
    // sub-authorities below the SID reads S-1-5-21-1-2-3-4-5-1006.
    sid.id_auth[5] = 5;
    const orv_uint32_t subs[7] = {21, 1, 2, 3, 4, 5, 1006};
    // Copies 7 * 4 = 28 bytes; num_auths above must agree with the number of entries copied.
    memcpy(sid.sub_auths, subs, sizeof(subs));

    orv_optset_init(&optset, argc, argv);
    orv_optset_version(&optset, "orv_example 1.0");
    orv_add_optional_arg(&optset, "count", 'c', "how many times to log the message", ORV_ARG_UINT32, 0, nullptr,
                         nullptr, &count, 1, 0);
    orv_add_option_env_var(&optset, "count", "ORV_EXAMPLE_COUNT");
    // The default string is passed as an integer holding its address; a literal lives as long as
    // the program, so stop_message may point to it until the end.
    orv_add_optional_arg(&optset, "stop-message", 0, "logged when the program stops", ORV_ARG_STRING, 0, nullptr,
                         nullptr, &stop_message, (uintptr_t) "example: stopped", 0);
    orv_add_optional_arg(&optset, "show-values", 0, "print the typed options' values", ORV_ARG_NONE, 0, nullptr,
                         nullptr, &show_values, 0, 0);
    orv_add_optional_arg(&optset, "show-conversions", 0, "print every value conversion", ORV_ARG_NONE, 0, nullptr,
                         nullptr, &show_conversions, 0, 0);
    example_register(&optset, &values, &owner_default);
    orv_add_mandatory_arg(&optset, "message", "what to log", ORV_ARG_STRING, &message);
    orv_parse_args(&optset, nullptr, nullptr, argc, argv);

    orv_status_t status = orv_common_init();
    if (status != ORV_OK) {
        // Goes to stderr because the library whose log would carry it did not start. For the same
        // reason this path returns without orv_common_shutdown.
        fprintf(stderr, "%s: cannot start the library: %s\n", argv[0], orv_error_string(status));
        return 1;
    }
    if (show_values)
        example_show_values(&values, stop_message);
    if (show_conversions)
        example_show_conversions();
    // Stays null when the list cannot be created, which is what the check before the run below
    // relies on.
    orv_shutdown_list_t *sl = nullptr;
    status = orv_shutdown_list_create(0, &sl);
    // Each step runs only if those before it succeeded, so status keeps the first failure for the
    // message and the exit code.
    if (status == ORV_OK)
        status = orv_queue_init_on_shutdown_list(sl);
    // Only registers the text: it is logged when the list runs at the end, and not at all if a
    // step before this one failed.
    if (status == ORV_OK)
        status = orv_shutdown_log(sl, nullptr, ORV_LOG_INFO, 0, "%s", stop_message);
    if (status == ORV_OK) {
        // Counts from 0, so --count 3 logs the numbers 0, 1 and 2; --count 0 logs nothing and the
        // program still exits with 0.
        for (orv_uint32_t i = 0; i < count; i++)
            orv_log(ORV_LOG_INFO, ORV_LOG_PRINT, "example: %s %u (queue layer started: %d)\n", message, i,
                    (int)orv_queue_check_initted());
    } else {
        fprintf(stderr, "%s: cannot start: %s\n", argv[0], orv_error_string(status));
    }
    // Run after a failed start too: once the list exists, whatever was put on it before the
    // failure has to be stopped.
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
    // Comes after the list has run, because its entries, the stop message among them, still need
    // the common library.
    orv_common_shutdown();
    // The collected tags are released on their own, after their last use in example_show_values.
    orv_getopt_strlist_release(&values.tags);
    orv_optset_destroy(&optset);
    return status == ORV_OK ? 0 : 1;
}
