/*
 * The parts of the generated codec families that are the same for every
 * type: the receive, send and duplicate paths over a type's descriptor, the
 * 2030 log line, the union panic, the comparison paths and the nested-record
 * prefix of the log printers. Nothing here keeps state.
 */
#include "common/orv_codec.h"

#include "common/orv_assert.h"
#include "common/orv_error.h"

static void orv_codec_block_free(void *block, size_t size, orv_mem_pool_id_t pool, const char *file, int line)
{
    if (block != nullptr)
        _orv_free_proc(block, size, ORV_TRUE, pool, file, line);
}

/* A decode refused once it began to fill the record: the record is left
 * all zero, as if never filled. The walk may already have pointed it into
 * the block about to be released (an array is laid out before its
 * elements are read), and a free of the record must then free nothing.
 * A refusal before that (the measure's) leaves the record untouched. */
__attribute__((cold)) static orv_status_t orv_codec_decode_failed(const orv_codec_desc_t *desc, void *out,
                                                                    orv_status_t status)
{
    memset(out, 0, desc->mem_size);
    return status;
}

orv_status_t _orv_codec_decode(const orv_codec_desc_t *desc, const orv_otw_t *in, const orv_otw_t *in_end, void *out,
                               void **block, size_t *block_size, size_t *otw_consumed, const char *file, int line)
{
    if (block != nullptr)
        *block = nullptr;
    if (block_size != nullptr)
        *block_size = 0;
    if (otw_consumed != nullptr)
        *otw_consumed = 0;
    if (in == nullptr || in_end == nullptr || in_end < in)
        return ORV_E_INVAL;

    if (desc->otw_size != 0) {
        if (!orv_codec_fits(in, in_end, desc->otw_size))
            return ORV_E_CODEC_SHORT_DATA;
        orv_status_t status = desc->unmarshall(in, out);
        if (status != ORV_OK)
            return orv_codec_decode_failed(desc, out, status);
        if (otw_consumed != nullptr)
            *otw_consumed = desc->otw_size;
        return ORV_OK;
    }

    size_t core = 0, wire = 0;
    orv_status_t status = desc->get_size_otw_internal(&in, &core, &wire, in_end);
    if (status != ORV_OK)
        return status;
    if (core != 0 && block == nullptr)
        return ORV_E_INVAL;

    void *buf = nullptr;
    if (core != 0) {
        buf = _orv_malloc_proc(core, ORV_TRUE, orv_codec_pool(desc), file, line);
        if (buf == nullptr)
            return ORV_E_NOMEM;
    }
    size_t read = 0, used = 0;
    status = desc->unmarshall_internal(&in, out, buf, core, &read, &used);
    if (status != ORV_OK) {
        orv_codec_block_free(buf, core, orv_codec_pool(desc), file, line);
        return orv_codec_decode_failed(desc, out, status);
    }
    /* The measurement and the decode walk the same bytes by the same rules. */
    ORV_ASSERT(read == wire && used == core);
    if (block != nullptr)
        *block = buf;
    if (block_size != nullptr)
        *block_size = core;
    if (otw_consumed != nullptr)
        *otw_consumed = wire;
    return ORV_OK;
}

static orv_status_t orv_codec_wire_size(const orv_codec_desc_t *desc, const void *in, size_t *size)
{
    if (desc->otw_size != 0) {
        *size = desc->otw_size;
        return ORV_OK;
    }
    return desc->get_size(in, size);
}

static orv_status_t orv_codec_put(const orv_codec_desc_t *desc, const void *in, orv_otw_t *out, size_t size)
{
    if (desc->otw_size != 0)
        return desc->marshall(in, out);
    size_t written = 0;
    orv_status_t status = desc->marshall_internal(in, &out, size, &written);
    if (status == ORV_OK)
        ORV_ASSERT(written == size);
    return status;
}

orv_status_t _orv_codec_encode(const orv_codec_desc_t *desc, const void *in, orv_otw_t **buf, size_t *buf_size,
                               const char *file, int line)
{
    *buf = nullptr;
    *buf_size = 0;
    size_t size = 0;
    orv_status_t status = orv_codec_wire_size(desc, in, &size);
    if (status != ORV_OK)
        return status;
    orv_otw_t *out = nullptr;
    if (size != 0) {
        out = (orv_otw_t *)_orv_malloc_proc(size, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
        if (out == nullptr)
            return ORV_E_NOMEM;
    }
    status = orv_codec_put(desc, in, out, size);
    if (status != ORV_OK) {
        orv_codec_block_free(out, size, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
        return status;
    }
    *buf = out;
    *buf_size = size;
    return ORV_OK;
}

orv_status_t orv_codec_encode_into(const orv_codec_desc_t *desc, const void *in, orv_otw_t *out, size_t out_len,
                                   size_t *written)
{
    if (written != nullptr)
        *written = 0;
    size_t size = 0;
    orv_status_t status = orv_codec_wire_size(desc, in, &size);
    if (status != ORV_OK)
        return status;
    if (size > out_len)
        return ORV_E_MARSHALL_BUF_TOO_SMALL;
    status = orv_codec_put(desc, in, out, size);
    if (status == ORV_OK && written != nullptr)
        *written = size;
    return status;
}

static orv_status_t orv_codec_dup_out(const orv_codec_desc_t *desc, const void *src, void **dest, size_t *size,
                                      const char *file, int line, orv_codec_core_size_fn_t core_size)
{
    if (core_size == nullptr)
        core_size = desc->get_size_core;
    orv_mem_pool_id_t pool = orv_codec_pool(desc);
    bool own_record = false;
    if (*dest == nullptr) {
        *dest = _orv_malloc_proc(desc->mem_size, ORV_TRUE, pool, file, line);
        if (*dest == nullptr)
            return ORV_E_NOMEM;
        own_record = true;
    }
    size_t core = 0;
    orv_status_t status = core_size != nullptr ? core_size(src, &core) : ORV_OK;
    void *block = nullptr;
    if (status == ORV_OK && core != 0)
        block = _orv_malloc_proc(core, ORV_TRUE, pool, file, line);
    /* The size is reported before the block is checked: a caller whose own
     * record stays unchanged learns how much was asked for. */
    if (status == ORV_OK && size != nullptr)
        *size = core;
    if (status == ORV_OK && core != 0 && block == nullptr) {
        status = ORV_E_NOMEM;
        if (own_record && size != nullptr)
            *size = 0;
    }
    if (status == ORV_OK) {
        size_t used = 0;
        status = desc->dup_noalloc(src, *dest, block, &used);
        if (status == ORV_OK) {
            ORV_ASSERT(used == core);
            return ORV_OK;
        }
        orv_codec_block_free(block, core, pool, file, line);
        if (own_record && size != nullptr)
            *size = 0;
    }
    if (own_record) {
        _orv_free_proc(*dest, desc->mem_size, ORV_TRUE, pool, file, line);
        *dest = nullptr;
    }
    return status;
}

static orv_status_t orv_codec_alloc_out(const orv_codec_desc_t *desc, void *tmp, bool free_tmp, void **the_struct,
                                        orv_codec_shape_fn_t shape, const char *file, int line,
                                        orv_codec_core_size_fn_t core_size)
{
    orv_mem_pool_id_t pool = orv_codec_pool(desc);
    if (core_size == nullptr)
        core_size = desc->get_size_core;
    size_t core = 0;
    orv_status_t status = core_size != nullptr ? core_size(tmp, &core) : ORV_OK;
    void *rec = *the_struct;
    bool own = rec == nullptr;
    orv_uint8_t *block = nullptr;
    if (status == ORV_OK && own && (rec = _orv_malloc_proc(desc->mem_size, ORV_TRUE, pool, file, line)) == nullptr)
        status = ORV_E_NOMEM;
    if (status == ORV_OK && core != 0) {
        block = (orv_uint8_t *)_orv_malloc_proc(core, ORV_TRUE, pool, file, line);
        if (block == nullptr)
            status = ORV_E_NOMEM;
        else
            memset(block, 0, core);
    }
    if (status == ORV_OK) {
        /* Shaped in place, so a late refusal (a template element's code that
         * selects no arm) leaves a caller's record as it was. */
        size_t used = 0;
        status = shape != nullptr ? shape(tmp, tmp, block, &used) : ORV_OK;
        /* The shape places the parts exactly as T_get_size_core counts them. */
        if (status == ORV_OK)
            ORV_ASSERT(used == core);
    }
    if (status == ORV_OK) {
        memcpy(rec, tmp, desc->mem_size);
        *the_struct = rec;
    } else {
        orv_codec_block_free(block, core, pool, file, line);
        if (own && rec != nullptr) {
            _orv_free_proc(rec, desc->mem_size, ORV_TRUE, pool, file, line);
            *the_struct = nullptr;
        }
    }
    if (free_tmp)
        _orv_free_proc(tmp, desc->mem_size, ORV_TRUE, pool, file, line);
    return status;
}

orv_codec_rec_result_t _orv_codec_dup_rec(const orv_codec_desc_t *desc, const void *src, void *dest, size_t *size,
                                          const char *file, int line, orv_codec_core_size_fn_t core_size)
{
    orv_codec_rec_result_t r;
    r.rec = dest;
    r.status = orv_codec_dup_out(desc, src, &r.rec, size, file, line, core_size);
    return r;
}

orv_codec_rec_result_t _orv_codec_alloc_rec(const orv_codec_desc_t *desc, void *tmp, bool free_tmp, void *the_struct,
                                            orv_codec_shape_fn_t shape, const char *file, int line,
                                            orv_codec_core_size_fn_t core_size)
{
    orv_codec_rec_result_t r;
    r.rec = the_struct;
    r.status = orv_codec_alloc_out(desc, tmp, free_tmp, &r.rec, shape, file, line, core_size);
    return r;
}

orv_status_t orv_codec_dup_noalloc(const orv_codec_desc_t *desc, const void *src, void *dest, void *var_data)
{
    size_t used = 0;
    return desc->dup_noalloc(src, dest, var_data, &used);
}

orv_status_t orv_codec_measure(orv_codec_sizes_fn_t walk, const void *var, size_t *sizep, orv_codec_fn_t fn)
{
    return orv_codec_mem_size(walk, var, sizep, fn);
}

orv_status_t orv_codec_otw_measure_call(orv_codec_otw_sizes_fn_t walk, const orv_otw_t *p, size_t *core_sizep,
                                        size_t *wire_sizep, const orv_otw_t *buf_end, orv_codec_fn_t fn,
                                        bool keep_core)
{
    return orv_codec_otw_measure_inline(walk, p, core_sizep, wire_sizep, buf_end, fn, keep_core);
}

size_t _orv_codec_free_size(orv_codec_sizes_fn_t walk, const void *var, orv_codec_fn_t fn, const char *file, int line)
{
    size_t core = 0;
    if (orv_codec_measure(walk, var, &core, fn) != ORV_OK)
        _orv_panic(file, line, "rpc: get_size failed during _free\n");
    return core;
}

orv_status_t orv_codec_too_many(const char *type_name, orv_codec_fn_t fn, orv_rpc_arrdim_t count,
                                orv_rpc_arrdim_t max)
{
    static const char *const suffix[] = {"_get_size", "_get_size_core", "_get_size_otw_internal",
                                         "_get_size_otw_only_internal", "_get_size_core", "_get_size_core"};
    orv_log(ORV_LOG_ERR, 0, "orv_rpc: %s%s: size %d > max %d, ~S\n", type_name, suffix[fn], (int)count, (int)max, 1);
    return ORV_E_CODEC_ARRAY_MAX;
}

void orv_codec_wipe(void *p, size_t n)
{
    memset(p, 0, n);
    /* The block is freed next: without this the store could be dropped. */
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

void _orv_codec_bad_union(const char *union_name, const char *file, int line)
{
    static const char head[] = "invalid type code for union ";
    char text[sizeof(head) + 128];
    memcpy(text, head, sizeof(head) - 1);
    size_t n = strnlen(union_name, sizeof(text) - sizeof(head));
    memcpy(text + sizeof(head) - 1, union_name, n);
    text[sizeof(head) - 1 + n] = '\0';
    _orv_panic(file, line, text);
}

/* Copies text into diffbuf from offset at, cut to the buffer, terminated. */
static size_t orv_codec_path_put(char *diffbuf, size_t diffbuf_len, size_t at, const char *text)
{
    if (diffbuf == nullptr || at + 1 >= diffbuf_len)
        return at;
    size_t n = strlen(text);
    if (n > diffbuf_len - 1 - at)
        n = diffbuf_len - 1 - at;
    memcpy(diffbuf + at, text, n);
    diffbuf[at + n] = '\0';
    return at + n;
}

/* "<name>[<index>]<suffix>" into a small buffer; names are field names. */
static void orv_codec_index_path(char *out, size_t out_len, const char *name, size_t index, const char *suffix)
{
    char digits[24];
    size_t nd = 0;
    do {
        digits[nd++] = (char)('0' + index % 10);
        index /= 10;
    } while (index != 0);
    size_t at = 0;
    auto put = [&](char c) {
        if (at + 1 < out_len)
            out[at++] = c;
    };
    for (const char *s = name; *s != '\0'; s++)
        put(*s);
    put('[');
    while (nd != 0)
        put(digits[--nd]);
    put(']');
    for (const char *s = suffix; *s != '\0'; s++)
        put(*s);
    out[at] = '\0';
}

void orv_codec_cmp_set(int *cmp, bool less, char *diffbuf, size_t diffbuf_len, const char *path)
{
    *cmp = less ? -1 : 1;
    orv_codec_path_put(diffbuf, diffbuf_len, 0, path);
}

void orv_codec_cmp_name(char *diffbuf, size_t diffbuf_len, const char *path)
{
    orv_codec_path_put(diffbuf, diffbuf_len, 0, path);
}

void orv_codec_cmp_set_index(int *cmp, bool less, char *diffbuf, size_t diffbuf_len, const char *name, size_t index,
                             const char *suffix)
{
    char path[128];
    orv_codec_index_path(path, sizeof(path), name, index, suffix);
    orv_codec_cmp_set(cmp, less, diffbuf, diffbuf_len, path);
}

/* The member writes its own path after room left for the prefix, and the
 * prefix goes in front only when they differ: no temporary copy needed. */
orv_status_t orv_codec_cmp_member(const orv_codec_desc_t *desc, const void *a, const void *b, int *cmp, char *diffbuf,
                                  size_t diffbuf_len, const char *prefix)
{
    size_t at = 0;
    if (diffbuf != nullptr && diffbuf_len != 0) {
        at = strlen(prefix);
        if (at > diffbuf_len - 1)
            at = diffbuf_len - 1;
    }
    orv_status_t status = desc->cmp_full(a, b, cmp, diffbuf != nullptr ? diffbuf + at : nullptr,
                                         diffbuf != nullptr ? diffbuf_len - at : 0);
    if (diffbuf != nullptr && diffbuf_len != 0) {
        if (*cmp != 0 || status != ORV_OK)
            memcpy(diffbuf, prefix, at);
        else
            diffbuf[0] = '\0';
    }
    return status;
}

orv_status_t orv_codec_cmp_element(const orv_codec_desc_t *desc, const void *a, const void *b, int *cmp,
                                   char *diffbuf, size_t diffbuf_len, const char *name, size_t index)
{
    char prefix[128];
    orv_codec_index_path(prefix, sizeof(prefix), name, index, ".");
    return orv_codec_cmp_member(desc, a, b, cmp, diffbuf, diffbuf_len, prefix);
}

void _orv_codec_log_member(const orv_codec_desc_t *desc, orv_log_prio_t priority, int flags, const char *prefix,
                           const char *name, int pad, size_t longest, const void *data, const char *printer,
                           const char *file, int line)
{
    size_t len2 = strlen(prefix) + longest + 2;
    char *prefix2 = (char *)_orv_malloc_proc(len2, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
    if (prefix2 == nullptr) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: cannot allocate %d bytes (%s:%d)\n", printer, (int)len2, file, line);
        return;
    }
    orv_status_t status = orv_sprintf(prefix2, len2, "%s%s%*s", prefix, name, pad, " ");
    if (status != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: cannot gen prefix2 len2=%d (%s:%d): ~E\n", printer, (int)len2, file,
                line, status);
        desc->log(priority, flags, "[sprintf failure]", data);
    } else {
        desc->log(priority, flags, prefix2, data);
    }
    _orv_free_proc(prefix2, len2, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
}

/* The name element index prints under, into buf when it is built. */
static const char *orv_codec_element_name(const orv_convert_flags_32_t *table, const char *name, size_t index,
                                          char *buf, size_t len)
{
    for (const orv_convert_flags_32_t *e = table; e != nullptr && e->str != nullptr; e++)
        if (e->flag == index)
            return e->str;
    orv_codec_index_path(buf, len, name, index, "");
    return buf;
}

size_t orv_codec_element_names_longest(const orv_convert_flags_32_t *table, const char *name, size_t count)
{
    size_t longest = 0;
    char buf[128];
    for (size_t i = 0; i < count; i++) {
        size_t n = strlen(orv_codec_element_name(table, name, i, buf, sizeof(buf)));
        if (n > longest)
            longest = n;
    }
    return longest;
}

void _orv_codec_log_element(const orv_codec_desc_t *desc, orv_log_prio_t priority, int flags, const char *prefix,
                            const orv_convert_flags_32_t *table, const char *name, size_t index, size_t longest,
                            const void *data, const char *printer, const char *file, int line)
{
    char buf[128];
    const char *ename = orv_codec_element_name(table, name, index, buf, sizeof(buf));
    _orv_codec_log_member(desc, priority, flags, prefix, ename, (int)(longest - strlen(ename) + 1), longest, data,
                          printer, file, line);
}

/* A scalar member's value: its width's bytes at its offset (a packed
 * member may be misaligned), widened by its sign as a cast of the member is. */
static orv_int64_t orv_codec_log_value(const orv_uint8_t *at, orv_uint8_t width)
{
    bool is_signed = (width & ORV_CODEC_LOG_SIGNED) != 0;
    switch (width & ~ORV_CODEC_LOG_SIGNED) {
    case 1: {
        orv_uint8_t v;
        memcpy(&v, at, sizeof(v));
        return is_signed ? (orv_int64_t)(orv_int8_t)v : (orv_int64_t)v;
    }
    case 2: {
        orv_uint16_t v;
        memcpy(&v, at, sizeof(v));
        return is_signed ? (orv_int64_t)(orv_int16_t)v : (orv_int64_t)v;
    }
    case 4: {
        orv_uint32_t v;
        memcpy(&v, at, sizeof(v));
        return is_signed ? (orv_int64_t)(orv_int32_t)v : (orv_int64_t)v;
    }
    default: {
        orv_int64_t v;
        memcpy(&v, at, sizeof(v));
        return v;
    }
    }
}

void _orv_codec_log_fields(const orv_codec_log_field_t *fields, size_t count, size_t longest,
                           orv_log_prio_t priority, int flags, const char *prefix, const void *data,
                           const char *printer, const char *file, int line)
{
    const orv_uint8_t *base = (const orv_uint8_t *)data;
    for (size_t k = 0; k < count; k++) {
        const orv_codec_log_field_t *f = &fields[k];
        const orv_uint8_t *at = base + f->offset;
        int pad = (int)f->pad;
        size_t width = f->width & ~ORV_CODEC_LOG_SIGNED;
        bool is_signed = (f->width & ORV_CODEC_LOG_SIGNED) != 0;
        switch (f->kind) {
        case ORV_CODEC_LOG_NUM: {
            orv_int64_t v = orv_codec_log_value(at, f->width);
            if (width == 1)
                _orv_log(file, line, priority, flags, f->format, prefix, pad, " ", (unsigned)(orv_uint8_t)v);
            else if (width == 8 && is_signed)
                _orv_log(file, line, priority, flags, f->format, prefix, pad, " ", (long)v);
            else if (width == 8)
                _orv_log(file, line, priority, flags, f->format, prefix, pad, " ", (unsigned long)v);
            else if (is_signed)
                _orv_log(file, line, priority, flags, f->format, prefix, pad, " ", (int)v);
            else
                _orv_log(file, line, priority, flags, f->format, prefix, pad, " ", (unsigned)v);
            break;
        }
        case ORV_CODEC_LOG_HEX: {
            orv_int64_t v = orv_codec_log_value(at, f->width);
            if (width == 8)
                _orv_log(file, line, priority, flags, f->format, prefix, pad, " ", (unsigned long)v);
            else
                _orv_log(file, line, priority, flags, f->format, prefix, pad, " ", (unsigned)v);
            break;
        }
        case ORV_CODEC_LOG_NAMES: {
            orv_uint32_t v = (orv_uint32_t)orv_codec_log_value(at, f->width);
            _orv_log(file, line, priority, flags, f->format, prefix, pad, " ",
                     orv_convert_to_string_32(v, (const orv_convert_flags_32_t *)f->arg));
            break;
        }
        case ORV_CODEC_LOG_FLAGS: {
            orv_uint32_t v = (orv_uint32_t)orv_codec_log_value(at, f->width);
            char text[ORV_CODEC_FLAG_TEXT_MAX];
            orv_codec_flag_text(v, (const orv_convert_flags_32_t *)f->arg, text, sizeof(text));
            _orv_log(file, line, priority, flags, f->format, prefix, pad, " ", (unsigned)v, text);
            break;
        }
        case ORV_CODEC_LOG_TEXT:
            _orv_log(file, line, priority, flags, f->format, prefix, pad, " ", (const char *)at);
            break;
        case ORV_CODEC_LOG_MEMBER:
            _orv_codec_log_member((const orv_codec_desc_t *)f->arg, priority, flags, prefix, f->format, pad, longest,
                                  at, printer, file, line);
            break;
        default: {
            const orv_codec_desc_t *desc = (const orv_codec_desc_t *)f->arg;
            for (size_t i = 0; i < f->count; i++)
                _orv_codec_log_element(desc, priority, flags, prefix, nullptr, f->format, i, longest,
                                       at + i * desc->mem_size, printer, file, line);
            break;
        }
        }
    }
}

void orv_codec_flag_text(orv_uint32_t value, const orv_convert_flags_32_t *table, char *buf, size_t len)
{
    if (len == 0)
        return;
    size_t at = 0;
    buf[0] = '\0';
    auto put = [&](const char *text) {
        if (at != 0)
            at = orv_codec_path_put(buf, len, at, "|");
        at = orv_codec_path_put(buf, len, at, text);
    };
    orv_uint32_t rest = value;
    for (const orv_convert_flags_32_t *e = table; e->str != nullptr; e++) {
        if (e->flag != 0 && (value & e->flag) == e->flag) {
            put(e->str);
            rest &= ~e->flag;
        }
    }
    if (rest != 0) {
        char hexbuf[16];
        static const char digits[] = "0123456789abcdef";
        size_t n = 0;
        char rev[8];
        do {
            rev[n++] = digits[rest & 0xf];
            rest >>= 4;
        } while (rest != 0);
        hexbuf[0] = '0';
        hexbuf[1] = 'x';
        for (size_t i = 0; i < n; i++)
            hexbuf[2 + i] = rev[n - 1 - i];
        hexbuf[2 + n] = '\0';
        put(hexbuf);
    }
    if (value == 0)
        orv_codec_path_put(buf, len, 0, "none");
}
