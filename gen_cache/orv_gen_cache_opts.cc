/*
 * The generic cache's two options: the size of the default partition and
 * the memory-limit enforcement switch. Programs register them with their
 * option setup; the module receives the values through the apply step.
 */
#include "common/orv_getopt.h"
#include "common/orv_getopt_auto.h"
#include "common/orv_log.h"
#include "gen_cache/orv_gen_cache_internal.h"

void orv_getopt_setup_gen_cache_default_opts(orv_optset_t *optset)
{
    orv_gen_cache_auto_opts_t *o = &optset->auto_opts->gen_cache_auto_opts;
    orv_uint64_t max = orv_gen_cache_mem_limit_default != 0 ? orv_gen_cache_mem_limit_default : 0x80000;
    _orv_add_optional_arg(optset, "gen-cache-mem-max", 0, "maximum memory for cache manager", ORV_ARG_BYTE_SIZE, 1,
                          nullptr, nullptr, &o->max_bytes, max, 0, ORV_FILE_LINE);
    _orv_add_option_env_var(optset, "gen-cache-mem-max", "ORV_GEN_CACHE_MEM_MAX", ORV_FILE_LINE);
    _orv_add_optional_arg(optset, "gen-cache-mem-limit-enforcement", 0, "enforcement mode for gen_cache memory limits",
                          ORV_ARG_UINT32, 1, nullptr, nullptr, &o->mem_limit_enforcement, 1, 0, ORV_FILE_LINE);
    _orv_add_option_env_var(optset, "gen-cache-mem-limit-enforcement", "ORV_GEN_CACHE_MEM_LIMIT_ENFORCEMENT",
                            ORV_FILE_LINE);
}

void orv_getopt_gen_cache_apply_auto(orv_getopt_auto_t *auto_opts)
{
    orv_gen_cache_auto_opts.max_bytes = auto_opts->gen_cache_auto_opts.max_bytes;
    orv_gen_cache_mem_limit_enforcement = auto_opts->gen_cache_auto_opts.mem_limit_enforcement;
}
