/*
 * Per-task data of the simulation platform: the host knows tasks only by
 * id, so the values live in one table keyed by task id and key.
 */
#pragma once

#include <cstdint>

/* Drops every value of an ended task (its id may be given out again). */
void orv_sim_thread_data_forget(std::uint64_t task_id);
