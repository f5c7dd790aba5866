/*
 * The text forms of trace settings that reach a program through its
 * options and environment: filters ("module:sets;module:sets..."), read by
 * the library (main pool) and by the option parser (plain memory), and the
 * set lists of one module (keywords, numbers, group names). A parse never
 * reads past the text, leaves the text as it found it, keeps its entry
 * count within the array, and frees everything it took.
 *
 * Input: byte 0 picks the parser (and for set lists the module), the rest
 * is the text (terminated here).
 */
#include <stdlib.h>
#include <string.h>

#include "common/orv_trace_module.h"
#include "fuzz/orv_fuzz_codec.h"

namespace {

const char *const modules[] = {nullptr, "fmm", "mgr", "rmm", "smm", "rpc", "sock"};

void check_filter(const orv_trace_module_filter_t &f)
{
    orv_fuzz_check(f.ptmf_n_used <= f.ptmf_n_available);
    orv_fuzz_check(f.ptmf_n_available == 0 || f.ptmf_modules != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    if (size == 0)
        return 0;
    char *text = (char *)malloc(size);
    memcpy(text, data + 1, size - 1);
    text[size - 1] = '\0';
    char *orig = (char *)malloc(size);
    memcpy(orig, text, size);

    orv_trace_module_filter_t filter;
    memset(&filter, 0, sizeof(filter));
    switch (data[0] % 3) {
    case 0:
        if (orv_trace_string_to_filter(&filter, text) == ORV_OK)
            check_filter(filter);
        orv_trace_filter_free(&filter);
        break;
    case 1:
        if (orv_trace_parse_module_opts(&filter, text) == ORV_OK)
            check_filter(filter);
        orv_trace_parse_module_opts_free(&filter);
        break;
    default: {
        orv_trace_set_t sets;
        memset(&sets, 0, sizeof(sets));
        (void)orv_trace_string_to_sets(modules[(data[0] / 3) % (sizeof(modules) / sizeof(modules[0]))], text, &sets);
        break;
    }
    }
    orv_fuzz_check(memcmp(text, orig, size) == 0);
    free(orig);
    free(text);
    return 0;
}
