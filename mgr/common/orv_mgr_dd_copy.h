/*
 * Codecs of the manager runtime's fixed-size debug datasets whose wire form
 * is their memory form: marshal and unmarshal are the same copy, and each
 * returns its destination. 16 bytes: "orv_mgr_cap_stats"; 72 bytes: the
 * recovery statistics (a second pair spare); 224 bytes: a unit's reply
 * cache; 8 bytes: spare.
 */
#pragma once

void *orv_mgr_dd_copy_16_marshall(const void *src, void *dst);
void *orv_mgr_dd_copy_16_unmarshall(const void *src, void *dst);
void *orv_mgr_dd_copy_72_marshall(const void *src, void *dst);
void *orv_mgr_dd_copy_72_unmarshall(const void *src, void *dst);
void *orv_mgr_dd_copy_72b_marshall(const void *src, void *dst);
void *orv_mgr_dd_copy_72b_unmarshall(const void *src, void *dst);
void *orv_mgr_dd_copy_224_marshall(const void *src, void *dst);
void *orv_mgr_dd_copy_224_unmarshall(const void *src, void *dst);
void *orv_mgr_dd_copy_8_marshall(const void *src, void *dst);
void *orv_mgr_dd_copy_8_unmarshall(const void *src, void *dst);
