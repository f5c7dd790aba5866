/* The coreutils table the kernel host's mounts are held to: the same
 * commands on a directory under the host's mount and on a directory of
 * this machine give the same names, sizes, modes, contents, messages and
 * exit codes (D is the directory under test, S the sources on this
 * machine, both named as such in what is compared). */
#pragma once

#include <string>
#include <vector>

#include "tests/sim/kernel/host/orv_kernel_host_test_util.h"

struct coreutils_side {
    std::string dir, src;      /* the directory under test (made first), the sources' */
    std::string socket, prefix; /* the host's (empty socket: this machine) */
};
/* The 300000-byte file of the table ("big.bin"). */
const std::string &orv_kernel_host_coreutils_big(void);
/* Makes the side's sources and directory and runs the table: one result
 * per row (empty when the directory could not be made: *why says). */
std::vector<run_result> orv_kernel_host_coreutils_run(const coreutils_side &side, std::string *why);
/* Every row's exit code, output and messages the same. */
void orv_kernel_host_coreutils_expect_same(const std::vector<run_result> &want, const std::vector<run_result> &got);
