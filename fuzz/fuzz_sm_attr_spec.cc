/*
 * Attribute texts as tools take them from command lines, on arbitrary
 * input: byte 0 picks the parser (request, filter, value list, indexed
 * value, ACE merge into a new or a held list), the rest is cut into texts
 * at newlines. Whatever the texts, the record stays one that frees
 * cleanly: a request of one kind, sets of one kind each, an ACE list of at
 * most 128 entries with distinct indexes from 1 to 128.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz/orv_fuzz_codec.h"
#include "storage/sm/common/orv_sm_attr_groups.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_common.h"
#include "storage/sm/common/user/orv_sm_attr_parse.h"

static orv_getopt_strlist_t *texts_of(const uint8_t *data, size_t size)
{
    orv_getopt_strlist_t *list = nullptr, **tail = &list;
    size_t start = 0;
    for (size_t i = 0; i <= size && i < 64 * 1024; i++) {
        if (i < size && data[i] != '\n')
            continue;
        auto *l = (orv_getopt_strlist_t *)calloc(1, sizeof(orv_getopt_strlist_t));
        l->str = (char *)malloc(i - start + 1);
        memcpy(l->str, data + start, i - start);
        l->str[i - start] = '\0';
        *tail = l;
        tail = &l->next;
        start = i + 1;
    }
    return list;
}

static void check_aces(const orv_dynamic_array_t *da)
{
    orv_fuzz_check(da->n_used <= 128);
    bool seen[129] = {};
    for (orv_uint32_t i = 0; i < da->n_used; i++) {
        const auto *e = static_cast<const orv_fs_ace_attr_t *>(orv_sm_attr_list_entry(da, i));
        orv_fuzz_check(e->attr_index >= 1 && e->attr_index <= 128 && !seen[e->attr_index]);
        seen[e->attr_index] = true;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    static bool started = (orv_sys_log_set_capture(orv_fuzz_log_sink, nullptr), orv_sm_common_init() == ORV_OK);
    orv_fuzz_check(started);
    if (size < 3)
        return 0;
    const orv_uint16_t index = (orv_uint16_t)(data[1] | data[2] << 8);
    orv_getopt_strlist_t *list = texts_of(data + 3, size - 3);
    switch (data[0] % 6) {
    case 0: {
        orv_sm_attr_spec_t spec;
        memset(&spec, 0, sizeof(spec));
        (void)orv_sm_attr_parse_as_spec(list, &spec);
        orv_fuzz_check(spec.type <= ORV_STOR_OBJ_TYPE_OBJ);
        break;
    }
    case 1: {
        orv_sm_ext_attr_set_t ext;
        orv_sm_ext_attr_set_init(&ext);
        (void)orv_sm_attr_parse_as_ext_attr(list, &ext);
        orv_fuzz_check(ext.data_set.type <= ORV_STOR_OBJ_TYPE_OBJ && ext.mask_set.type <= ORV_STOR_OBJ_TYPE_OBJ);
        orv_sm_ext_attr_set_free(&ext);
        break;
    }
    case 2:
    case 3: {
        orv_sm_attr_set_t set;
        orv_sm_attr_set_init(&set);
        if (data[0] % 6 == 2)
            (void)orv_sm_attr_parse_as_attr_list(list, &set);
        else if (list->next != nullptr)
            (void)orv_sm_attr_parse_as_vla_attr_val(index, list->str, list->next->str, &set);
        orv_sm_attr_set_free(&set);
        break;
    }
    default: {
        /* A new list, or one the caller holds already (some entries in). */
        orv_sm_attr_obj_fs_ace_v1_t *aces = nullptr;
        const bool held = data[0] % 6 == 5;
        if (held) {
            orv_fuzz_check(orv_sm_attr_obj_fs_ace_v1_get(&aces) == ORV_OK);
            for (int i = 0; i < (index & 0x7F); i++) {
                orv_fs_ace_attr_t *e = nullptr;
                orv_fuzz_check(orv_sm_attr_obj_fs_ace_v1_attr_get_with_index(aces, &e) == ORV_OK);
            }
        }
        const orv_status_t st = orv_sm_attr_parse_as_ace_list(list, &aces);
        orv_fuzz_check(st == ORV_OK || held || aces == nullptr);
        if (aces != nullptr) {
            check_aces(aces);
            orv_dynamic_array_put(aces);
        }
        break;
    }
    }
    orv_getopt_strlist_release(&list);
    return 0;
}
