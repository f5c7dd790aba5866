/*
 * logsift's registration table: one row per decoder, in the order the
 * decoders are registered (and their "Loaded library" lines appear).
 * A new decoder is its source file orv_logsift_<module>.cc and its row.
 */
#include "utils/trace/orv_logsift_libs.h"

#define ORV_LOGSIFT_LIBS(X)                                                                                         \
    X(comint)                                                                                                       \
    X(sched)                                                                                                        \
    X(sec)                                                                                                          \
    X(sync_call)                                                                                                    \
    X(threads)                                                                                                      \
    X(lock_stat)                                                                                                    \
    X(trace)                                                                                                        \
    X(sock)                                                                                                         \
    X(rpc)                                                                                                          \
    X(rpc_rw)                                                                                                       \
    X(rpc_reply_cache)                                                                                              \
    X(ksock)                                                                                                        \
    X(ktcp)                                                                                                         \
    X(rmm)                                                                                                          \
    X(clicall)                                                                                                      \
    X(fs_client)                                                                                                    \
    X(ips)                                                                                                          \
    X(bindcache)                                                                                                    \
    X(cache)                                                                                                        \
    X(cycle_time)                                                                                                   \
    X(db)                                                                                                           \
    X(debug)                                                                                                        \
    X(etime)                                                                                                        \
    X(fileio)                                                                                                       \
    X(printf)                                                                                                       \
    X(fmm)                                                                                                          \
    X(fmm_aux)                                                                                                      \
    X(smm)                                                                                                          \
    X(sam)                                                                                                          \
    X(obsd_client)

ORV_LOGSIFT_LIB_TABLE(ORV_LOGSIFT_LIBS);
