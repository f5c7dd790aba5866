/*
 * A small program that uses the library the way every program does: it
 * parses its options (its own and the library's automatic ones), starts
 * the common library, starts a layer on its shutdown list, logs, and stops
 * everything by running that list and giving its common use back. The
 * tests run it as a child process.
 *
 * Usage: orv_example [--count N] [--stop-message TEXT] message
 */
#include <stdio.h>

#include "common/orv_common.h"
#include "common/orv_error.h"
#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_queue.h"
#include "common/orv_shutdown.h"

int main(int argc, char **argv)
{
    orv_optset_t optset;
    orv_uint32_t count = 0;
    char *message = nullptr;
    char *stop_message = nullptr;
    orv_optset_init(&optset, argc, argv);
    orv_optset_version(&optset, "orv_example 1.0");
    orv_add_optional_arg(&optset, "count", 'c', "how many times to log the message", ORV_ARG_UINT32, 0, nullptr,
                         nullptr, &count, 1, 0);
    orv_add_option_env_var(&optset, "count", "ORV_EXAMPLE_COUNT");
    orv_add_optional_arg(&optset, "stop-message", 0, "logged when the program stops", ORV_ARG_STRING, 0, nullptr,
                         nullptr, &stop_message, (uintptr_t) "example: stopped", 0);
    orv_add_mandatory_arg(&optset, "message", "what to log", ORV_ARG_STRING, &message);
    orv_parse_args(&optset, nullptr, nullptr, argc, argv);

    orv_status_t status = orv_common_init();
    if (status != ORV_OK) {
        fprintf(stderr, "%s: cannot start the library: %s\n", argv[0], orv_error_string(status));
        return 1;
    }
    orv_shutdown_list_t *sl = nullptr;
    status = orv_shutdown_list_create(0, &sl);
    if (status == ORV_OK)
        status = orv_queue_init_on_shutdown_list(sl);
    if (status == ORV_OK)
        status = orv_shutdown_log(sl, nullptr, ORV_LOG_INFO, 0, "%s", stop_message);
    if (status == ORV_OK) {
        for (orv_uint32_t i = 0; i < count; i++)
            orv_log(ORV_LOG_INFO, ORV_LOG_PRINT, "example: %s %u (queue layer started: %d)\n", message, i,
                    (int)orv_queue_check_initted());
    } else {
        fprintf(stderr, "%s: cannot start: %s\n", argv[0], orv_error_string(status));
    }
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
    orv_common_shutdown();
    orv_optset_destroy(&optset);
    return status == ORV_OK ? 0 : 1;
}
