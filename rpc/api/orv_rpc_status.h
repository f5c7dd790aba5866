/*
 * Status codes of the RPC layer (range 2000-2499) used by the runtime. The
 * numbers are part of what peers see in reply headers; never renumber.
 */
#pragma once

#include "common/orv_types.h"

inline constexpr orv_status_t ORV_RPC_E_NOT_IMPLEMENTED = 2000;
inline constexpr orv_status_t ORV_RPC_E_WRONG_STATE = 2005;
inline constexpr orv_status_t ORV_RPC_E_BINDING_NOT_FOUND = 2013;
inline constexpr orv_status_t ORV_RPC_E_BINDING_DESTROYED = 2014;
inline constexpr orv_status_t ORV_RPC_E_SUBSYS_SHUTDOWN = 2022;
inline constexpr orv_status_t ORV_RPC_E_TIMEOUT = 2025;
inline constexpr orv_status_t ORV_RPC_E_OPSET_NOT_REGISTERED = 2028;
inline constexpr orv_status_t ORV_RPC_E_QUICK_SHUTDOWN = 2032;
inline constexpr orv_status_t ORV_RPC_E_DELAYED_RETRY = 2034;
inline constexpr orv_status_t ORV_RPC_E_VERSION_MISMATCH = 2035;
inline constexpr orv_status_t ORV_RPC_E_SEC_NOT_INITTED = 2037;
inline constexpr orv_status_t ORV_RPC_E_INVALID_VERSION = 2304;
inline constexpr orv_status_t ORV_RPC_E_PACKET_TOO_SMALL = 2306;
inline constexpr orv_status_t ORV_RPC_E_PACKET_TOO_BIG = 2307;
inline constexpr orv_status_t ORV_RPC_E_REPLY_CACHE_INCOMPLETE = 2312;
