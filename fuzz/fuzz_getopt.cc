/*
 * The option machinery on an arbitrary command line and environment, as a
 * program meets them before the common library starts: a set with the
 * built-in and automatic options, an option of every value type, aliases,
 * dashless and environment-bound options, two mandatory arguments and an
 * extra-argument collector. A user error, a listing or the version ends
 * the program through the machinery's exit procedure, which here jumps back
 * and destroys the set; a parse that returns must have filled every
 * mandatory argument and kept every fixed buffer terminated.
 *
 * Input: words separated by NUL bytes. The first is the value of
 * ORV_GETOPT_ARGS_UNQUOTED, the second that of ORV_FUZZ_NUM (bound to an
 * int32 option), the third that of ORV_FUZZ_FLAG (bound to a flag); an
 * empty one leaves its variable unset. The rest are argv[1..].
 */
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/orv_getopt.h"
#include "common/orv_identity.h"
#include "fuzz/orv_fuzz_accounts.h"
#include "fuzz/orv_fuzz_codec.h"

namespace {

jmp_buf back;
FILE *sink;

void jump_back(int status)
{
    longjmp(back, status + 1);
}

int help_ok(FILE *, const char *, orv_optset_t *) { return 0; }

/* The destinations, one per value type. */
struct values {
    int flag;
    orv_int8_t i8;
    orv_uint8_t u8;
    orv_int16_t i16;
    orv_uint16_t u16;
    orv_int32_t i32, num;
    orv_uint32_t u32, secs, mand_u32;
    orv_int64_t i64;
    orv_uint64_t u64, bytes;
    char *str, *mand_str;
    char ch;
    int i, on;
    unsigned u;
    orv_timespec_t ts;
    orv_identity_t id;
    orv_stor_obj_id_t stor;
    char buf[8];
    orv_mgr_id_t mgr, mgr0;
};

void setenv_or_unset(const char *name, const std::string &value)
{
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (sink == nullptr) {
        sink = fopen("/dev/null", "w");
        orv_getopt_exit_proc = jump_back;
        orv_fuzz_no_accounts();
    }
    std::vector<std::string> words(1, "orv_fuzz");
    std::string w;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0) {
            words.push_back(w);
            w.clear();
        } else {
            w.push_back((char)data[i]);
        }
    }
    words.push_back(w);
    if (words.size() < 4 || words.size() > 200)
        return 0;
    setenv_or_unset("ORV_GETOPT_ARGS_UNQUOTED", words[1]);
    setenv_or_unset("ORV_FUZZ_NUM", words[2]);
    setenv_or_unset("ORV_FUZZ_FLAG", words[3]);
    words.erase(words.begin() + 1, words.begin() + 4);
    /* Writable copies that live through the parse (string options point
     * into them, byte sizes are cut in place). */
    std::vector<std::vector<char>> storage;
    std::vector<char *> argv;
    for (const std::string &s : words) {
        storage.emplace_back(s.begin(), s.end());
        storage.back().push_back('\0');
    }
    for (auto &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    int argc = (int)words.size();

    static orv_optset_t set;
    static values v;
    static orv_getopt_strlist_t *accum, *extra;
    memset(&v, 0, sizeof(v));
    accum = extra = nullptr;
    if (setjmp(back) == 0) {
        orv_optset_init(&set, argc, argv.data());
        set.usage_out = set.err_out = sink;
        orv_optset_version(&set, "fuzz 1");
        struct {
            const char *name;
            char shortcut;
            int type;
            void *addr;
            orv_uint64_t defval;
            int lim;
        } opts[] = {
            {"flag", 'f', ORV_ARG_NONE, &v.flag, 0, 0},
            {"i8", 0, ORV_ARG_INT8, &v.i8, 0, 0},
            {"u8", 0, ORV_ARG_UINT8, &v.u8, 0, 0},
            {"i16", 0, ORV_ARG_INT16, &v.i16, 0, 0},
            {"u16", 0, ORV_ARG_UINT16, &v.u16, 0, 0},
            {"i32", 'n', ORV_ARG_INT32, &v.i32, 0, 0},
            {"num", 0, ORV_ARG_INT32, &v.num, 0, 0},
            {"u32", 0, ORV_ARG_UINT32, &v.u32, 0, 0},
            {"i64", 0, ORV_ARG_INT64, &v.i64, 0, 0},
            {"u64", 0, ORV_ARG_UINT64, &v.u64, 0, 0},
            {"str", 's', ORV_ARG_STRING, &v.str, 0, 0},
            {"ch", 0, ORV_ARG_CHAR, &v.ch, 0, 0},
            {"int", 0, ORV_ARG_INT, &v.i, 0, 0},
            {"unsigned", 0, ORV_ARG_UNSIGNED, &v.u, 0, 0},
            {"ts", 't', ORV_ARG_TIMESPEC, &v.ts, 0, 0},
            {"on", 0, ORV_ARG_BOOL, &v.on, 0, 0},
            {"bytes", 'b', ORV_ARG_BYTE_SIZE, &v.bytes, 0, 0},
            {"id", 0, ORV_ARG_IDENTITY, &v.id, 0, 0},
            {"stor", 0, ORV_ARG_STOR_ID, &v.stor, 0, 0},
            {"buf", 0, ORV_ARG_STRING_BUF, v.buf, (orv_uint64_t)(uintptr_t) "dflt", (int)sizeof(v.buf)},
            {"mgr", 0, ORV_ARG_MGR_ID, &v.mgr, 0, 0},
            {"secs", 0, ORV_ARG_TIMESPEC_SEC, &v.secs, 0, 0},
            {"mgr0", 0, ORV_ARG_MGR_ID_OR_ZERO, &v.mgr0, 0, 0},
        };
        for (auto &o : opts)
            orv_add_optional_arg(&set, o.name, o.shortcut, "fuzzed", o.type, 0, nullptr, nullptr, o.addr, o.defval,
                                 o.lim);
        orv_add_optional_arg(&set, "acc", 'a', "fuzzed", ORV_ARG_ACCUM, 0, orv_getopt_strlist_accum_multipipe,
                             nullptr, &accum, 0, 0);
        orv_add_optional_arg(&set, "assist", 0, "fuzzed", ORV_ARG_HELP, 1, nullptr, help_ok, nullptr, 0, 0);
        orv_add_option_alias(&set, "i32", "int32-alias", 'N');
        orv_set_option_nodash_ok(&set, "u32");
        orv_set_option_nodash_ok(&set, "flag");
        orv_add_option_env_var(&set, "num", "ORV_FUZZ_NUM");
        orv_add_option_env_var(&set, "flag", "ORV_FUZZ_FLAG");
        orv_add_mandatory_arg(&set, "first", "fuzzed", ORV_ARG_UINT32, &v.mand_u32);
        orv_add_mandatory_arg(&set, "second", "fuzzed", ORV_ARG_STRING, &v.mand_str);
        orv_getopt_parse_only(&set, orv_getopt_strlist_empty_accum, &extra, argc, argv.data());
        /* The parse returned: nothing missing, buffers terminated. */
        orv_fuzz_check(v.mand_str != nullptr);
        orv_fuzz_check(memchr(v.buf, '\0', sizeof(v.buf)) != nullptr);
        orv_fuzz_check(v.ts.ts_nsec < 1000000000u);
        orv_fuzz_check(v.flag >= 0 && v.on <= 1);
    }
    orv_getopt_strlist_release(&accum);
    orv_getopt_strlist_release(&extra);
    orv_optset_destroy(&set);
    return 0;
}
