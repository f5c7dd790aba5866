/*
 * One check of a wire type against its hand-written bytes, for the type
 * families of identities, managers, storage nodes and quotas:
 * orv_test::check_golden (tests/support/orv_codec_check.h, its body in
 * orv_codec_check.cc, compiled once per binary).
 */
#pragma once

#include "tests/common/types/orv_codec_test_util.h"
