/*
 * The option machinery every user-space program takes its command line
 * through: an option set with built-in listings (help, defaults,
 * environment equivalents, version), the automatic options of every library
 * module, environment variables bound to options and a whole extra command
 * line in ORV_GETOPT_ARGS_UNQUOTED, and one parse.
 *
 * Invariants:
 * - Nothing here returns an error to the caller (except the two query
 *   functions): a user error prints "<program>: <message>" on the set's
 *   error stream, usually the usage too, and exits with 1; a programming
 *   error (bad registration) prints on the standard error stream and exits
 *   with 1; the listings and the version exit with 0.
 * - Sources rank command line over ORV_GETOPT_ARGS_UNQUOTED over an
 *   option's own variable: later words overwrite earlier ones, and the
 *   environment's words come first.
 * - While the process runs with elevated privilege (set-uid, set-gid or
 *   file capabilities), options that name files to create are not taken
 *   from the environment.
 * - Single-threaded: one parse per process, before the library starts;
 *   the converted argument vectors are static tables.
 */
#pragma once

#include <stdio.h>

#include "common/orv_types.h"
#include "common/orv_types_wire.h" /* orv_stor_obj_id_t, orv_mgr_id_t */

typedef struct orv_optset_s orv_optset_t;
typedef struct orv_getopt_auto_s orv_getopt_auto_t;

/* Option types. */
enum : int {
    ORV_ARG_NONE = 0,         /* flag: int counter (may be null), +1 per occurrence */
    ORV_ARG_INT8 = 1,
    ORV_ARG_UINT8 = 2,
    ORV_ARG_INT16 = 3,
    ORV_ARG_UINT16 = 4,
    ORV_ARG_INT32 = 5,
    ORV_ARG_UINT32 = 6,
    ORV_ARG_INT64 = 7,
    ORV_ARG_UINT64 = 8,
    ORV_ARG_STRING = 9,       /* char *: the argument itself */
    ORV_ARG_CHAR = 10,
    ORV_ARG_INT = 11,
    ORV_ARG_UNSIGNED = 12,
    ORV_ARG_ACCUM = 13,       /* handed to accum_proc */
    ORV_ARG_TIMESPEC = 14,    /* orv_timespec_t: secs, secs.fraction or secs:nsecs */
    ORV_ARG_HELP = 15,        /* calls help_proc at once */
    ORV_ARG_BOOL = 16,        /* int 0/1: on/off, true/false, yes/no, 1/0, t/f, y/n */
    ORV_ARG_BYTE_SIZE = 17,   /* orv_uint64_t: a sum of numbers with size suffixes */
    ORV_ARG_IDENTITY = 18,    /* an identity record (ORV_GETOPT_IDENTITY_BYTES) */
    ORV_ARG_STOR_ID = 19,     /* orv_stor_obj_id_t */
    ORV_ARG_STRING_BUF = 20,  /* char[val_lim]: copied */
    ORV_ARG_MGR_ID = 21,      /* orv_mgr_id_t */
    ORV_ARG_TIMESPEC_SEC = 22, /* orv_uint32_t seconds */
    ORV_ARG_MGR_ID_OR_ZERO = 23,
    ORV_ARG_TYPE_MAX = 23,
};

/* The size of the identity module's record (orv_identity_t), which the
 * "identity" type fills; its default is copied whole. */
enum : size_t { ORV_GETOPT_IDENTITY_BYTES = 48 };

/* Accumulator of an ORV_ARG_ACCUM option (arg: the option's val) or the
 * handler of extra positional words (arg: the caller's); 0 accepts. */
typedef int (*orv_getopt_accum_proc_t)(void *arg, char *str);
/* An option's help callback gets (error stream, option name, set); the
 * set's application usage callback gets (usage stream, "help" or
 * "help-all", set). 0 for success. */
typedef int (*orv_getopt_help_proc_t)(FILE *out, const char *name, orv_optset_t *optset);

typedef union orv_option_default_u {
    orv_int8_t val_int8;
    orv_uint8_t val_uint8;
    orv_int16_t val_int16;
    orv_uint16_t val_uint16;
    orv_int32_t val_int32;
    orv_uint32_t val_uint32;
    orv_int64_t val_int64;
    orv_uint64_t val_uint64;
    const char *val_str;
    char val_char;
    int val_int;
    unsigned int val_uint;
    orv_timespec_t val_timespec;
    orv_bool_t val_bool;
    orv_uint64_t val_bytesize;
    alignas(8) orv_uint8_t val_identity[ORV_GETOPT_IDENTITY_BYTES];
    orv_stor_obj_id_t val_stor_id;
    orv_mgr_id_t val_mgr_id;
    orv_uint32_t val_timespec_sec;
} orv_option_default_t;

typedef struct orv_option_s {
    int type;
    void *val;
    orv_option_default_t default_val;
    int val_lim;                 /* ORV_ARG_STRING_BUF: buffer bytes with the NUL */
    int nodash_ok;
    orv_getopt_accum_proc_t accum_proc;
    orv_getopt_help_proc_t help_proc;
    orv_bool_t is_set;
    const char *name;            /* not copied */
    int name_len;
    const char *descrip;
    int advanced;
    char shortcut;
    const char *env_var;
    struct orv_option_s *alias_of;
    struct orv_option_s *next;
    const char *file;
    int line;
    int names_file;              /* the value names a file or directory to create */
} orv_option_t;

struct orv_optset_s {
    FILE *usage_out;
    FILE *err_out;
    orv_option_t *option_list;   /* sorted by name, byte order */
    orv_option_t *mandatory_list;
    orv_option_t *mandatory_list_tail;
    orv_option_t *shortcut_set[256];
    int does_kernel;
    const char *extra_args_hint;
    orv_getopt_help_proc_t application_usage_proc;
    int help_flag;
    int advanced_help_flag;
    int defaults_flag;
    int advanced_defaults_flag;
    int envvars_flag;
    int advanced_envvars_flag;
    int version_flag;
    orv_getopt_auto_t *auto_opts;
};

typedef struct orv_getopt_strlist_s {
    char *str; /* owned copy */
    struct orv_getopt_strlist_s *next;
} orv_getopt_strlist_t;

/* argv[0] as given; every message starts with it. */
extern char *orv_progname;
extern char *orv_version;
/* Set to 1 when the automatic options were applied after a parse; the
 * common library refuses to start before. */
extern int orv_getopt_was_called;

/* Whether the process runs with elevated privilege; tests replace it. */
typedef orv_bool_t (*orv_getopt_privileged_proc_t)(void);
extern orv_getopt_privileged_proc_t orv_getopt_privileged_proc;
/* The platform's answer: a set-id or otherwise secure-mode program (user
 * build), always (module build), never (simulation). */
orv_bool_t orv_sys_getopt_privileged(void);

/* How the machinery ends the program: every user error, listing and
 * registration fault calls orv_getopt_exit, which calls this procedure and
 * then exit() should it return. A replacement never returns to the
 * machinery (a fuzz target jumps back to where it started the parse and
 * destroys the set). */
typedef void (*orv_getopt_exit_proc_t)(int status);
extern orv_getopt_exit_proc_t orv_getopt_exit_proc;
[[noreturn]] void orv_getopt_exit(int status);

/* ---- registration --------------------------------------------------------------- */

void orv_optset_init(orv_optset_t *optset, int argc, char **argv);
void orv_optset_version(orv_optset_t *optset, const char *version);
/* defval: by type, the low bits of the value; a char pointer (STRING,
 * STRING_BUF); seconds << 32 | nanoseconds (TIMESPEC); a pointer to an
 * identity record (IDENTITY); ignored (STOR_ID, ACCUM, HELP). */
void _orv_add_optional_arg(orv_optset_t *optset, const char *option_name, char shortcut, const char *descrip,
                           int type, int advanced, orv_getopt_accum_proc_t accum_proc,
                           orv_getopt_help_proc_t help_proc, void *addr, orv_uint64_t defval, int val_lim,
                           const char *file, int line);
void _orv_add_mandatory_arg(orv_optset_t *optset, const char *name, const char *descrip, int type, void *addr,
                            const char *file, int line);
void _orv_add_option_alias(orv_optset_t *optset, const char *option_name, const char *alias, char shortcut,
                           const char *file, int line);
void _orv_add_option_env_var(orv_optset_t *optset, const char *option_name, const char *env_var, const char *file,
                             int line);
void _orv_set_option_nodash_ok(orv_optset_t *optset, const char *option_name, const char *file, int line);
/* Marks an option whose value names a file or directory the program
 * creates or truncates: under elevated privilege it is not taken from the
 * environment (its variable, or ORV_GETOPT_ARGS_UNQUOTED). */
void _orv_set_option_names_file(orv_optset_t *optset, const char *option_name, const char *file, int line);
orv_option_t *orv_getopt_get_option(const char *file, int line);

#define orv_add_optional_arg(optset, name, shortcut, descrip, type, advanced, accum, help, addr, defval, lim) \
    _orv_add_optional_arg((optset), (name), (shortcut), (descrip), (type), (advanced), (accum), (help),      \
                          (addr), (orv_uint64_t)(defval), (lim), ORV_FILE_LINE)
#define orv_add_mandatory_arg(optset, name, descrip, type, addr) \
    _orv_add_mandatory_arg((optset), (name), (descrip), (type), (addr), ORV_FILE_LINE)
#define orv_add_option_alias(optset, name, alias, shortcut) \
    _orv_add_option_alias((optset), (name), (alias), (shortcut), ORV_FILE_LINE)
#define orv_add_option_env_var(optset, name, env_var) \
    _orv_add_option_env_var((optset), (name), (env_var), ORV_FILE_LINE)
#define orv_set_option_nodash_ok(optset, name) _orv_set_option_nodash_ok((optset), (name), ORV_FILE_LINE)
#define orv_set_option_names_file(optset, name) _orv_set_option_names_file((optset), (name), ORV_FILE_LINE)

/* ---- parsing and queries ------------------------------------------------------------ */

/* Parses, prints the listings and exits where asked; on success applies
 * the automatic option block. extra_args_proc may be null. */
void _orv_parse_args(orv_optset_t *optset, orv_getopt_accum_proc_t extra_args_proc, void *extra_args_proc_arg,
                     int argc, char **argv, const char *file, int line);
#define orv_parse_args(optset, proc, arg, argc, argv) \
    _orv_parse_args((optset), (proc), (arg), (argc), (argv), ORV_FILE_LINE)
/* Everything _orv_parse_args does except applying the automatic block
 * (for a program that hands the block on before applying it). */
void orv_getopt_parse_only(orv_optset_t *optset, orv_getopt_accum_proc_t extra_args_proc,
                           void *extra_args_proc_arg, int argc, char **argv);

/* The option named by the first len bytes, aliases resolved; null when
 * none, or when require_nodash and the named option lacks the dashless form. */
orv_option_t *orv_optset_find_option(orv_optset_t *optset, const char *option_name, int len, int require_nodash);
/* 0 and is_set, or 8 with false for an unknown name. */
orv_status_t orv_option_is_set(orv_optset_t *optset, const char *option_name, orv_bool_t *is_set_p);
orv_bool_t orv_option_is_set_simple(orv_optset_t *optset, const char *option_name);
/* The usage name of a type ("int8", "byte size", ...), null for none. */
const char *orv_getopt_usage_str(int type);
void orv_print_usage(orv_optset_t *optset);
void orv_print_usage_internal(orv_optset_t *optset, int advanced);
void orv_print_defaults_internal(orv_optset_t *optset, int advanced);
void orv_print_envvars_internal(orv_optset_t *optset, int advanced);
void orv_optset_destroy(orv_optset_t *optset);

/* Byte sizes: the sum of pieces cut at , . / : ; and backslash (the string
 * is cut in place), each a number with an optional suffix of
 * [bBkKmMgGtTpPeE]; 0, 36 bad piece or suffix, 84 a number too large for
 * its suffix. A null string gives 0. */
orv_status_t orv_option_parse_bytesize(char *parse_string, orv_uint64_t *value);

/* ---- accumulators and helpers --------------------------------------------------------- */

int orv_getopt_strlist_accum(void *arg, char *str);
int orv_getopt_strlist_empty_accum(void *arg, char *str);
int orv_getopt_strlist_accum_multipipe(void *arg, char *str);
int orv_getopt_strlist_empty_accum_multipipe(void *arg, char *str);
void orv_getopt_strlist_release(orv_getopt_strlist_t **strlistp);
const char *orv_getopt_extract_filename(const char *str);
/* 0 and the value, or 25 with null when the variable is not set. */
orv_status_t orv_getenv(const char *env_var, const char **var_valp);
orv_status_t orv_sys_getenv(const char *env_var, const char **var_valp);
