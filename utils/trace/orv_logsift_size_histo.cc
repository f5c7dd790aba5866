/*
 * Record-size histograms, one per 7-bit type code, kept when asked for and
 * printed at the end of the run.
 */
#include <stdio.h>
#include <stdlib.h>

#include "common/orv_error.h"
#include "common/orv_histo.h"
#include "common/orv_log.h"
#include "utils/trace/orv_logsift.h"

/* By type code; printed as listed, also where they name codes the
 * registry gives to other modules. */
const char *const orv_logsift_size_histo_names[] = {
    "NULL",        "ETIME",          "FILEIO_OP",      "FMM",       "MGR",        "SOCK",       "PTP",
    "RPC",         "OBSD_CLIENT",    "SAM",            "IPS_CLIENT", "FS_CLIENT", "PRINTF",     "IOPATH",
    "SEC",         "PMM",            "SMM",            "TRACE",     "CTIME",      "RF_IO",      "DB",
    "MGR_DB",      "RPC_RW",         "SYNC_CALL",      "NFS",       "THREADS",    "MGR_LOG",    "SOSEND",
    "TCP",         "CIFS",           "DEBUG",          "LOCK_STAT", "SEC_WBD",    "CTX_SWITCH", "OSDFS",
    "CACHE",       "GEN_CACHE",      "BINDCACHE",      "EXAMPLE_OUTPUT", "NET",   "RMM",        "CLICALL",
    "BATCH_RPC",   "LMM",            "LM_CLIENT",      "ID_MODULE", "RM_CLIENT",  "KTXN_LOG",   "KERN_LOG_MOCKUP",
    "RPC_REPLY_CACHE", "SBOX",       "SBOX_CLIENT",    "FMM_AUX",
};
// Adjacent string literals join when a comma is left out, which would shift the later names by
// one; the fixed count of 53 stops the build in that case.
static_assert(sizeof(orv_logsift_size_histo_names) / sizeof(orv_logsift_size_histo_names[0]) == 53);

namespace {

// A 7-bit code runs from 0 to 127, so 128 slots let accumulate index by code without a range
// check.
constexpr orv_uint32_t kTypeCodes = 128;
constexpr orv_uint32_t orv_logsift_size_histo_min = 0;
// Null until init runs and again after shutdown; accumulate and print take null to mean that no
// histograms are wanted and return at once.
orv_histo_t *orv_logsift_size_histos;

} // namespace

orv_status_t orv_logsift_size_histo_init(void)
{
    orv_logsift_size_histos = static_cast<orv_histo_t *>(calloc(kTypeCodes, sizeof(orv_histo_t)));
    if (orv_logsift_size_histos == nullptr)
        return ORV_E_NOMEM;
    for (orv_uint32_t i = 0; i < kTypeCodes; i++) {
        orv_status_t st = orv_histo_create(&orv_logsift_size_histos[i], orv_logsift_size_histo_min,
                                           orv_logsift_size_histo_max, orv_logsift_size_histo_buckets);
        if (st != ORV_OK)
            return st;
    }
    return ORV_OK;
}

void orv_logsift_size_histo_accumulate(const void *rec, orv_uint32_t size)
{
    if (orv_logsift_size_histos == nullptr)
        return;
    // The type code comes from the record's first 32-bit word, so rec must hold at least 4
    // readable bytes. The code picks the histogram and size is the value counted in it.
    orv_histo_add(&orv_logsift_size_histos[orv_trace_event_type(orv_logsift_get<orv_uint32_t>(rec, 0))], size);
}

void orv_logsift_size_histo_print(void)
{
    if (orv_logsift_size_histos == nullptr)
        return;
    /* the histograms go to standard output after the lines before them */
    orv_logsift_write_string("");
    fflush(nullptr);
    for (orv_uint32_t i = 0; i < kTypeCodes; i++) {
        const orv_histo_t *h = &orv_logsift_size_histos[i];
        if (h->count_in == 0)
            continue;
        char label[128];
        const char *name = label;
        // Codes 0 to 52 have a name in the table; code 60, for example, becomes "unknown trace
        // code 60" in label, which lives until the end of this pass and so outlasts the log call.
        if (i < sizeof(orv_logsift_size_histo_names) / sizeof(orv_logsift_size_histo_names[0]))
            name = orv_logsift_size_histo_names[i];
        else if (orv_sprintf(label, sizeof(label), "unknown trace code ~u", i) != ORV_OK)
            name = "unknown trace code";
        orv_histo_t_log(ORV_LOG_INFO, ORV_LOG_PRINTONLY, name, h);
    }
}

void orv_logsift_size_histo_shutdown(void)
{
    free(orv_logsift_size_histos);
    // Clearing the pointer turns later accumulate and print calls into no-ops instead of uses of
    // freed memory.
    orv_logsift_size_histos = nullptr;
}
