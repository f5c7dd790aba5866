/* Shared by the kernel layer's tests: a fixture that puts the stand-in's
 * knobs back after each test. */
#pragma once

#include <gtest/gtest.h>

#include "common/linux/orv_linux_kernel.h"

class KernelLayer : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (auto *knob : {&orv_sim_kernel.kmalloc_fail, &orv_sim_kernel.vmalloc_fail, &orv_sim_kernel.slab_alloc_fail,
                           &orv_sim_kernel.cache_create_fail, &orv_sim_kernel.mempool_create_fail})
            knob->store(0);
        orv_sim_set_preempt_count(0);
        current->flags = 0;
        orv_sim_clock_manual(false, false);
        orv_sim_kernel_thread_fail({});
    }
};
