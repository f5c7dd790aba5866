/*
 * The skeleton every tool of orv_sm_tools runs on its main thread:
 * options (the tool's own), the common library, a shutdown list, the
 * security binary type, the client layers in the tool's order, manager
 * credentials, the tool's requests, then clean-up and exit. Every message,
 * errors included, goes to the standard output with the program name
 * (argument 0) first.
 *
 * Two styles: list tools register each layer's stop on their shutdown
 * list; direct tools create no list, start the storage-manager client
 * themselves and stop it before the common library, and word three
 * start-up messages differently.
 *
 * The first layer started also starts the bind cache's platform side (its
 * realm managers are found through the realm-manager client
 * configuration and asked for their replication set), which the
 * realm-manager client that the layers start needs.
 *
 * Invariants: a tool record is used by one thread; what a step started is
 * undone by orv_sm_tool_exit whatever step failed, newest first.
 */
#pragma once

#include "common/orv_mgr_parse.h"
#include "common/orv_types.h"
#include "rpc/sec/orv_sec_init.h"
#include "rpc/sec/orv_sec_rpc.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

typedef enum orv_sm_tool_style_e {
    ORV_SM_TOOL_STYLE_LIST = 0,
    ORV_SM_TOOL_STYLE_DIRECT = 1,
} orv_sm_tool_style_t;

/* The client layers tools start, with the names their messages use. */
typedef enum orv_sm_tool_layer_e {
    ORV_SM_TOOL_LAYER_NONE = 0,
    ORV_SM_TOOL_LAYER_SM_CLIENT,  /* "sm_client" */
    ORV_SM_TOOL_LAYER_DEBUG,      /* "debug" */
    ORV_SM_TOOL_LAYER_RM_CLIENT,  /* "rm_client" */
    ORV_SM_TOOL_LAYER_OBSD,       /* "obsd client" */
    ORV_SM_TOOL_LAYER_SAM,        /* "sam" */
    ORV_SM_TOOL_LAYER_SEC,        /* "sec" */
    ORV_SM_TOOL_LAYER_SM_COMMON,  /* "sm_common" */
    ORV_SM_TOOL_LAYER_FM_COMMON,  /* "fm_common" */
    ORV_SM_TOOL_LAYER_FM_CLIENT,  /* "fm_client" */
} orv_sm_tool_layer_t;

inline constexpr int ORV_SM_TOOL_MAX_LAYERS = 5;

/* How one tool starts: its binary type, its layers in order (each on the
 * shutdown list or stopped by the tool itself) and the manager type of its
 * credentials (0: the skeleton makes none). */
typedef struct orv_sm_tool_bringup_s {
    const char *tool;
    orv_sm_tool_style_t style;
    orv_sec_binary_type_t binary_type;
    struct {
        orv_sm_tool_layer_t layer;
        orv_bool_t direct;
    } layers[ORV_SM_TOOL_MAX_LAYERS];
    orv_mgr_type_t creds_type;
} orv_sm_tool_bringup_t;

/* One row per tool, in the dispatch table's order. */
extern const orv_sm_tool_bringup_t orv_sm_tool_bringups[20];
/* The row of a tool by its lower-case name; null for none. */
const orv_sm_tool_bringup_t *orv_sm_tool_bringup_find(const char *tool);

/* A tool's run: what the skeleton started, for orv_sm_tool_exit. */
typedef struct orv_sm_tool_s {
    const orv_sm_tool_bringup_t *bringup;
    orv_bool_t common_up;
    orv_bool_t platform_up; /* the bind cache's platform side, for the layers */
    orv_shutdown_list_t *sl;
    /* Layers the tool stops itself, newest last. */
    orv_sm_tool_layer_t direct[ORV_SM_TOOL_MAX_LAYERS];
    int ndirect;
    /* What the step messages start with instead of argument 0 (a tool
     * that names itself); null for argument 0. */
    const char *prefix;
    orv_sec_creds_t *creds;
    orv_uint32_t sec_flags;
    /* The layer and credential steps word their failures after the call
     * that failed, without the program name (the scanning tools). */
    orv_bool_t call_named;
} orv_sm_tool_t;

/* The skeleton's steps 2 to 6 in the row's order (options are the tool's
 * own, parsed before): each failure prints its message and ends the
 * process through orv_sm_tool_exit with status 1. */
void orv_sm_tool_start(orv_sm_tool_t *t, const orv_sm_tool_bringup_t *bringup);

/* The start-up after the common library of a tool that names the failing
 * call (call_named set, common_up by the tool): the shutdown list (its
 * failure worded list_failed, with ~E), the binary type, the row's layers
 * and credentials; a failure ends the process as orv_sm_tool_start's do. */
void orv_sm_tool_start_call_named(orv_sm_tool_t *t, const char *list_failed);

/* The steps one at a time, for tools whose order differs; each prints its
 * message and returns the status. */
orv_status_t orv_sm_tool_common_init(orv_sm_tool_t *t);
orv_status_t orv_sm_tool_shutdown_list(orv_sm_tool_t *t);
orv_status_t orv_sm_tool_binary_type(orv_sm_tool_t *t, orv_sec_binary_type_t type);
orv_status_t orv_sm_tool_layer(orv_sm_tool_t *t, orv_sm_tool_layer_t layer, orv_bool_t direct);
/* The bind cache's platform side, started once before the first layer
 * (orv_sm_tool_layer does so itself), for a tool that starts its layers
 * by hand. */
orv_status_t orv_sm_tool_platform(orv_sm_tool_t *t);
orv_status_t orv_sm_tool_creds(orv_sm_tool_t *t, orv_mgr_type_t type);
/* The security module started and its stop put on the shutdown list, for
 * the tools that start it themselves ("cannot init security module",
 * "can't auto-shutdown orv_sec"). */
orv_status_t orv_sm_tool_sec_on_list(orv_sm_tool_t *t);

/* The realm option's name as the tagged 50-byte form requests carry, in
 * buf; *realm points to it, or is null (the default realm) when none was
 * given. A name that does not fit prints "Could not convert realm name"
 * and returns the status. */
inline constexpr orv_uint32_t ORV_SM_TOOL_REALM_BYTES = 50;
orv_status_t orv_sm_tool_realm_name(const char *given, orv_uint8_t *buf, const char **realm);

/* Step 8: releases the credentials, runs the shutdown list, stops the
 * direct layers newest first and the bind cache's platform side, drops the
 * common library, and exits with 0 for a zero status, else 1. */
[[noreturn]] void orv_sm_tool_exit(orv_sm_tool_t *t, orv_status_t status);
/* The same clean-up without the exit, for the tool that returns. */
void orv_sm_tool_finish(orv_sm_tool_t *t);
