/* The debug-data set of the kernel's measured memory-sizing record. */
#include "mem_sizing/orv_mem_sizing_dataset.h"

#include "debug/orv_debug_data.h"

// Publishes a caller-owned record through the debug-data registry. Registration passes the
// record's address, its in-memory and wire sizes and this callback, which gives the registry's
// untyped pointers their types back and leaves the conversion to the generated marshaller.
static void orv_mem_sizing_measured_kernel_dataset_marshall(void *in, void *out)
{
    orv_mem_sizing_measured_kernel_t_marshall((const orv_mem_sizing_measured_kernel_t *)in, (orv_otw_t *)out);
}

orv_status_t orv_mem_sizing_measured_kernel_register(orv_mem_sizing_measured_kernel_t *record,
                                                     orv_shutdown_list_t *shutdown_list)
{
    orv_debug_data_marshalling_proc_t out = {orv_mem_sizing_measured_kernel_dataset_marshall};
    // An empty procedure for the other direction: the set can be read out but offers no way to
    // write the record.
    orv_debug_data_marshalling_proc_t none = {nullptr};
    return _orv_debug_data_fixed_register(ORV_MEM_SIZING_MEASURED_KERNEL_DATASET, record,
                                          sizeof(orv_mem_sizing_measured_kernel_t),
                                          sizeof(orv_mem_sizing_measured_kernel_t_otw_t), nullptr,
                                          ORV_DEBUG_DATA_LOCK_NONE, ORV_FALSE, out, none,
                                          orv_debug_data_noop_zeroing_proc, shutdown_list);
}
