/*
 * Spill files in the module build: the kernel offers the library no files
 * (as the file I/O layer), so every spill-file call answers 49 ("Feature
 * not implemented") and the trace buffers are read through the trace
 * sub-device instead.
 */
#include "common/orv_error.h"
#include "common/orv_trace_plat.h"

orv_status_t orv_trace_file_open(const char *, orv_uint32_t, orv_trace_file_t **file)
{
    *file = nullptr;
    return ORV_E_NOT_IMPLEMENTED;
}

orv_status_t orv_trace_file_write(orv_trace_file_t *, const void *, size_t, size_t *written)
{
    *written = 0;
    return ORV_E_NOT_IMPLEMENTED;
}

orv_status_t orv_trace_file_close(orv_trace_file_t **file)
{
    if (file != nullptr)
        *file = nullptr;
    return ORV_E_NOT_IMPLEMENTED;
}

orv_status_t orv_trace_file_size(orv_trace_file_t *, orv_uint64_t *) { return ORV_E_NOT_IMPLEMENTED; }
orv_status_t orv_trace_file_bytes_avail(orv_trace_file_t *, orv_uint64_t *) { return ORV_E_NOT_IMPLEMENTED; }
orv_status_t orv_trace_file_rename(const char *, const char *) { return ORV_E_NOT_IMPLEMENTED; }
orv_status_t orv_trace_file_mkpath(const char *) { return ORV_E_NOT_IMPLEMENTED; }
