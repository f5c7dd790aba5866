/*
 * The headers nearly every test source includes, compiled once per build
 * into the precompiled header that every test binary shares (see
 * orv_test_suite in tests/CMakeLists.txt). Sources still include what they
 * use: this only spares the compiler from parsing them again. Only stable,
 * self-contained headers belong here; a header that depends on a macro its
 * includer defines first does not, nor one generated at build time (a
 * tagged build's copy of a table's headers comes before gen/ on some
 * targets' include paths; the library's common ones saved nothing
 * measurable: docs/ARCHITECTURE.md, "The tests' precompiled header's
 * contents").
 */
#pragma once

/* First: it declares the common standard and GoogleTest templates extern
 * before anything instantiates them. */
#include "tests/support/orv_test_gtest_inst.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_log.h"
