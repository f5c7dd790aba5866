/*
 * The kernel-log layer and front end of the programs (see the header): the
 * layer's first start installs the mock-up's table, the front functions
 * forward to the active table.
 */
#include "kern_log/orv_kern_log.h"

#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "kern_log/orv_kern_log_mockup.h"

// Routes kernel-log calls through one process-wide table pointer, which is null until the layer's
// first start. That start goes through the layer object to real_init, which points it at the
// mock-up's table and then runs the table's own init. From then on each stream function checks the
// pointer and passes its arguments to the matching slot, keeping no stream state here. Stopping
// the layer calls the table's shutdown but leaves the pointer set, so a later stream call still
// reaches the table and gets its answer from there.
const orv_kern_log_ops_t *orv_kern_log_active_ops;
orv_uint32_t orv_kern_log_using_mockup;

namespace {

orv_status_t real_init(void)
{
    orv_log(ORV_LOG_DEBUG, ORV_LOG_PRINTONLY, "orv_kern_log: using mockup\n");
    // The pointer is stored before init runs and is not taken back if init fails. The null checks
    // below therefore tell only whether a start was ever attempted, not whether it succeeded.
    orv_kern_log_active_ops = &orv_kern_log_mockup_ops;
    orv_kern_log_using_mockup = 1;
    return orv_kern_log_active_ops->init();
}

// Needs no null check as long as it runs only after real_init, which sets the pointer before
// anything else can fail.
void real_shutdown(void) { orv_kern_log_active_ops->shutdown(); }

// Ties the start and stop routines to the layer's shared bookkeeping. The two functions named last
// are defined further down and use this object in turn, which works because the header declares
// them.
orv_layer_t kern_log_layer =
    ORV_LAYER_INITIALIZER_ONCE("orv_kern_log_init", "orv_kern_log_shutdown", real_init, real_shutdown,
                               orv_kern_log_shutdown_auto, orv_kern_log_module_lock__init_once_proc);

/* Null before the first start: the front answers 13050 then, which the
 * manager controller reads as state 0 and mode 0. */
const orv_kern_log_ops_t *ops(void) { return orv_kern_log_active_ops; }

} // namespace

void orv_kern_log_module_lock__init_once_proc(void) { orv_layer_module_lock_create(&kern_log_layer); }
orv_status_t orv_kern_log_init(void) { return orv_layer_init(&kern_log_layer); }
void orv_kern_log_shutdown(void) { orv_layer_shutdown(&kern_log_layer); }
// Has the one-pointer signature of a shutdown-list callback; the argument carries nothing and is
// ignored.
void orv_kern_log_shutdown_auto(void *) { orv_kern_log_shutdown(); }
orv_bool_t orv_kern_log_check_initted(void) { return orv_layer_check_initted(&kern_log_layer); }
orv_status_t orv_kern_log_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&kern_log_layer, sl);
}

orv_status_t orv_kern_log_open(orv_fileio_handle_t *file, orv_uint32_t record_size, orv_uint32_t record_count,
                               const orv_kern_log_open_params_t *options, orv_kern_log_stream_id_t *stream_id,
                               orv_kern_log_done_fn_t done, void *done_arg, void *done_ctx)
{
    // On this early return done is never called, even when one was given, so the caller still has
    // to dispose of done_arg and done_ctx itself. The same holds for each function below that
    // takes a done.
    if (ops() == nullptr)
        return ORV_KERN_LOG_E_NOT_INITTED;
    return ops()->open(file, record_size, record_count, options, stream_id, done, done_arg, done_ctx);
}

orv_status_t orv_kern_log_close(const orv_kern_log_stream_id_t *stream_id, orv_kern_log_done_fn_t done,
                                void *done_arg, void *done_ctx)
{
    if (ops() == nullptr)
        return ORV_KERN_LOG_E_NOT_INITTED;
    return ops()->close(stream_id, done, done_arg, done_ctx);
}

orv_status_t orv_kern_log_append_record(const orv_kern_log_stream_id_t *stream_id, orv_uint32_t nvec,
                                        const orv_kern_log_iov_t *iov, orv_uint32_t mode, orv_kern_log_done_fn_t done,
                                        void *done_arg, void *done_ctx, orv_kern_log_record_id_t *record_id)
{
    // Returning here leaves *record_id unwritten; the reset to 0 that the header promises is left
    // to the table's slot.
    if (ops() == nullptr)
        return ORV_KERN_LOG_E_NOT_INITTED;
    return ops()->append_record(stream_id, nvec, iov, mode, done, done_arg, done_ctx, record_id);
}

orv_status_t orv_kern_log_delete_record(const orv_kern_log_stream_id_t *stream_id, orv_kern_log_record_id_t record_id,
                                        orv_uint32_t mode, orv_kern_log_done_fn_t done, void *done_arg,
                                        void *done_ctx)
{
    if (ops() == nullptr)
        return ORV_KERN_LOG_E_NOT_INITTED;
    return ops()->delete_record(stream_id, record_id, mode, done, done_arg, done_ctx);
}

orv_status_t orv_kern_log_read_next_record(const orv_kern_log_stream_id_t *stream_id,
                                           orv_kern_log_record_id_t after_id, orv_kern_log_record_id_t *next_id,
                                           void *buffer)
{
    if (ops() == nullptr)
        return ORV_KERN_LOG_E_NOT_INITTED;
    // Feeding *next_id back as after_id walks the stream: 0 yields the first record, say id 1,
    // then passing 1 yields the one after it, until 13004 ends the walk.
    return ops()->read_record(stream_id, after_id, next_id, buffer);
}

orv_status_t orv_kern_log_recovery_word(const orv_kern_log_stream_id_t *stream_id, orv_uint16_t info_spec,
                                        orv_uint16_t op, orv_uint32_t *word, orv_kern_log_done_fn_t done,
                                        void *done_arg, void *done_ctx)
{
    if (ops() == nullptr)
        return ORV_KERN_LOG_E_NOT_INITTED;
    // The one word pointer serves both directions: op 2 fills *word, op 32 takes the value from
    // it.
    return ops()->recovery_word(stream_id, info_spec, op, word, done, done_arg, done_ctx);
}

orv_status_t orv_kern_log_replace_record(const orv_kern_log_stream_id_t *stream_id, orv_uint32_t nvec,
                                         const orv_kern_log_iov_t *iov, orv_kern_log_done_fn_t done, void *done_arg,
                                         void *done_ctx, const orv_kern_log_record_id_t *record_id)
{
    if (ops() == nullptr)
        return ORV_KERN_LOG_E_NOT_INITTED;
    // Unlike append and delete, no update mode is passed, so the caller cannot choose between
    // local and mirrored completion here.
    return ops()->replace_record(stream_id, nvec, iov, done, done_arg, done_ctx, record_id);
}

orv_status_t orv_kern_log_state_get(const orv_kern_log_stream_id_t *stream_id, orv_uint32_t *state,
                                    orv_uint32_t *mode)
{
    // *state and *mode stay untouched on this path, so the status must be checked before either is
    // read.
    if (ops() == nullptr)
        return ORV_KERN_LOG_E_NOT_INITTED;
    return ops()->stream_status(stream_id, state, mode);
}
