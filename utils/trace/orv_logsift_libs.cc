/*
 * logsift's registration table: one row per decoder, in the order the
 * decoders are registered (and their "Loaded library" lines appear).
 * A new decoder is its source file orv_logsift_<module>.cc and its row.
 * The full table has 37 rows; the object-storage client (obsd_client,
 * after mgr_db), storage access (sam, after rpc_rw) and storage manager
 * (smm, after sec) each take one row where the order puts them.
 */
#include "utils/trace/orv_logsift_libs.h"

// Keeps the list of decoder modules in one place and has it expanded twice, once into prototypes
// of the register functions and once into the array that holds their addresses, so the two cannot
// drift apart. Each name is pasted into a function name: X(lmm) becomes
// orv_logsift_lib_lmm_register, and the spelling has to match the function the decoder defines, or
// the symbol stays unresolved at link time. The array takes its order from the rows, so moving a
// row moves the registration. A name entered twice still compiles, since repeated prototypes are
// legal, and it would then appear twice in the array.
#define ORV_LOGSIFT_LIBS(X)                                                                                         \
    X(bindcache)                                                                                                    \
    X(clicall)                                                                                                      \
    X(comint)                                                                                                       \
    X(cycle_time)                                                                                                   \
    X(db)                                                                                                           \
    X(debug)                                                                                                        \
    X(etime)                                                                                                        \
    X(fileio)                                                                                                       \
    X(fmm)                                                                                                          \
    X(fmm_aux)                                                                                                      \
    X(fs_client)                                                                                                    \
    X(ips)                                                                                                          \
    X(magent)                                                                                                       \
    X(mgr)                                                                                                          \
    X(mgr_db)                                                                                                       \
    X(obsd_client)                                                                                                  \
    X(pmm)                                                                                                          \
    X(printf)                                                                                                       \
    X(ptp)                                                                                                          \
    X(rmm)                                                                                                          \
    X(rpc)                                                                                                          \
    X(rpc_rw)                                                                                                       \
    X(sam)                                                                                                          \
    X(sched)                                                                                                        \
    X(sec)                                                                                                          \
    X(smm)                                                                                                          \
    X(sock)                                                                                                         \
    X(sync_call)                                                                                                    \
    X(threads)                                                                                                      \
    X(lock_stat)                                                                                                    \
    X(trace)                                                                                                        \
    X(ksock)                                                                                                        \
    X(ktcp)                                                                                                         \
    X(cache)                                                                                                        \
    X(lmm)                                                                                                          \
    X(kern_log_mockup)                                                                                              \
    X(rpc_reply_cache)

// The list macro is handed over by its bare name; without parentheses after it the preprocessor
// leaves it alone, and the table macro then applies it to the declaring and the row macro in turn.
// For the db row the first pass gives the prototype of orv_logsift_lib_db_register and the second
// the array element of that name with its comma. The count is the array's size divided by that of
// one element, 37 here, so it follows the list without being edited. The semicolon closes the
// count's definition, which the macro leaves open. This line must stay at namespace scope, where
// the prototypes name the decoders' functions.
ORV_LOGSIFT_LIB_TABLE(ORV_LOGSIFT_LIBS);
