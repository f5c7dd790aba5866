/*
 * The configuration-file language's module, handles and schema
 * declarations, the constant table, and the freeing of result trees.
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_fileio.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "parsecfg/orv_parsecfg_int.h"

namespace {

// Builds the schema held by a handle and releases both the schema and the structure trees that it
// describes. A caller creates a handle, then adds sections and fields; each declaration is checked
// against the size of the structure it writes into and linked at the end of its list under the
// handle's lock. The include section goes to the head instead and brings the rule and comment
// delimiters with it. The freeing code later follows the same offsets without checking them again,
// so it relies on the checks made here. Memory is released by size, so allocation and release have
// to agree on it.
orv_status_t real_init(void) { return orv_fileio_init(); }
void real_shutdown(void) { orv_fileio_shutdown(); }
// Couples the two functions above with the public init and shutdown entry points, which do nothing
// but pass this object to the common layer code.
orv_layer_t orv_parsecfg_layer = ORV_LAYER_INITIALIZER("orv_parsecfg_init", "orv_parsecfg_shutdown", real_init,
                                                       real_shutdown, orv_parsecfg_shutdown_auto);

constexpr orv_uint32_t constant_chains = 32;

// Compares names in full because different names can share a hash value; the lookup passes the
// wanted name as matchinfo.
orv_status_t constant_match(void *matchinfo, void *item)
{
    return strcmp(static_cast<const char *>(matchinfo), static_cast<orv_parsecfg_constant_t *>(item)->name) == 0
               ? ORV_OK
               : ORV_E_NOT_FOUND;
}

/* Bytes a field of the type takes at its offset (in-place strings: at
 * least their NUL). */
size_t type_width(orv_parsecfg_type_t type)
{
    // The default covers the 64-bit integers and the pair of 32-bit values. An out-of-range type
    // also gets 8 here and is refused later by orv_parsecfg_add_string_field.
    switch (type) {
    case ORV_PARSECFG_TYPE_INCLUDE: return 0;
    case ORV_PARSECFG_TYPE_INT8:
    case ORV_PARSECFG_TYPE_UINT8:
    case ORV_PARSECFG_TYPE_CHAR:
    case ORV_PARSECFG_TYPE_STRING_INPLACE:
    case ORV_PARSECFG_TYPE_USTRING_INPLACE: return 1;
    case ORV_PARSECFG_TYPE_INT16:
    case ORV_PARSECFG_TYPE_UINT16: return 2;
    case ORV_PARSECFG_TYPE_INT32:
    case ORV_PARSECFG_TYPE_UINT32:
    case ORV_PARSECFG_TYPE_BOOL: return 4;
    case ORV_PARSECFG_TYPE_STRING:
    case ORV_PARSECFG_TYPE_USTRING: return sizeof(char *);
    default: return 8;
    }
}

// Returns the address of the null link rather than the last section, so an empty list and a filled
// one are extended by the same assignment.
orv_parsecfg_section_t **list_end(orv_parsecfg_section_t **head)
{
    while (*head != nullptr)
        head = &(*head)->next;
    return head;
}

// Walks siblings in a loop and recurses only into subsections, so the stack depth follows the
// nesting of the schema and not the number of sections. Each next pointer is read before its node
// is released.
void free_sections(orv_parsecfg_section_t *s)
{
    while (s != nullptr) {
        orv_parsecfg_section_t *next = s->next;
        for (orv_parsecfg_field_t *f = s->fields; f != nullptr;) {
            orv_parsecfg_field_t *fn = f->next;
            orv_parsecfg_free(f, sizeof(*f));
            f = fn;
        }
        free_sections(s->subsections);
        orv_parsecfg_free(s, sizeof(*s));
        s = next;
    }
}

// Does no range check: the offset must have passed the declaration checks for this structure.
void **slot_at(void *structure, size_t offset)
{
    return reinterpret_cast<void **>(static_cast<char *>(structure) + offset);
}

} // namespace

orv_status_t orv_parsecfg_init(void) { return orv_layer_init(&orv_parsecfg_layer); }
void orv_parsecfg_shutdown(void) { orv_layer_shutdown(&orv_parsecfg_layer); }
// Has the callback signature that the layer object needs; the argument is not used.
void orv_parsecfg_shutdown_auto(void *) { orv_parsecfg_shutdown(); }
orv_status_t orv_parsecfg_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_parsecfg_layer, sl);
}
orv_bool_t orv_parsecfg_is_initted(void) { return orv_layer_check_initted(&orv_parsecfg_layer); }

// Callers rely on the zeroing: list links, optional pointers and counters in new objects start out
// null or 0 without being set.
void *orv_parsecfg_zalloc(size_t size) { return orv_malloc_zero(size, ORV_MEM_POOL_ID__ORV_MAIN); }
// The size must be the one given at allocation, since it is handed on to orv_free.
void orv_parsecfg_free(void *p, size_t size)
{
    if (p != nullptr)
        orv_free(p, size, ORV_MEM_POOL_ID__ORV_MAIN);
}

// Copies exactly n bytes without looking for a NUL, so s must have n readable bytes. They should
// hold no NUL if orv_parsecfg_strfree is to release the copy, because that function works out the
// size with strlen.
char *orv_parsecfg_strndup(const char *s, size_t n)
{
    char *copy = static_cast<char *>(orv_malloc(n + 1, ORV_MEM_POOL_ID__ORV_MAIN));
    if (copy == nullptr)
        return nullptr;
    memcpy(copy, s, n);
    copy[n] = 0;
    return copy;
}

// Recomputes the allocated size from the text, so a string must still have its original length
// when it arrives here. Null is accepted, which lets error paths pass copies that were not made.
void orv_parsecfg_strfree(char *s)
{
    if (s != nullptr)
        orv_free(s, strlen(s) + 1, ORV_MEM_POOL_ID__ORV_MAIN);
}

// Adds up the characters and multiplies the sum, so order does not count: "AB" and "BA" both sum
// to 131 and collide. The signed char cast gives bytes above 127 the same value whether or not
// plain char is signed. Insertion and lookup must both use this function.
orv_uint32_t orv_parsecfg_constant_hash(const char *name)
{
    orv_uint32_t sum = 0;
    for (const char *p = name; *p != 0; p++)
        sum += (orv_uint32_t)(orv_int32_t)(signed char)*p;
    return sum * 0x1FFFFD4Du;
}

// Takes no lock itself. The returned constant still belongs to the table.
orv_parsecfg_constant_t *orv_parsecfg_constant_lookup(orv_parsecfg_handle_t *h, const char *name)
{
    void *item = nullptr;
    if (orv_hash_query_nolock(h->constant_table, const_cast<char *>(name), orv_parsecfg_constant_hash(name), &item) !=
        ORV_OK)
        return nullptr;
    return static_cast<orv_parsecfg_constant_t *>(item);
}

// name_len counts the terminating NUL and is therefore the full allocated size of the name. Serves
// as the table's free callback and is also called directly for constants that were not inserted.
void orv_parsecfg_constant_free(void *item, void *)
{
    auto *c = static_cast<orv_parsecfg_constant_t *>(item);
    orv_parsecfg_free(c->name, c->name_len);
    orv_parsecfg_free(c, sizeof(*c));
}

orv_status_t orv_parsecfg_create(size_t struct_size, orv_uint32_t flags, orv_parsecfg_handle_t **handle)
{
    *handle = nullptr;
    // The array flag describes how instances of a section are chained, which has no meaning for
    // the single top-level structure.
    if (flags & ORV_PARSECFG_ALLOW_ARRAY_OF_SECTIONS) {
        orv_printf("orv_parsecfg_create error: cannot create with ALLOW_ARRAY_OF_SECTIONS flag\n");
        return ORV_E_INVAL;
    }
    auto *h = static_cast<orv_parsecfg_handle_t *>(orv_parsecfg_zalloc(sizeof(orv_parsecfg_handle_t)));
    if (h == nullptr)
        return ORV_E_NOMEM;
    orv_status_t rc = _orv_mutex_init(&h->lock, "&(*handle)->lock", ORV_FALSE, 0, ORV_FILE_LINE);
    if (rc != ORV_OK) {
        orv_parsecfg_free(h, sizeof(*h));
        return rc;
    }
    rc = orv_hash_create(constant_chains, constant_match, nullptr, orv_parsecfg_constant_free, nullptr,
                         sizeof(void *), offsetof(orv_parsecfg_constant_t, next), 0, &h->constant_table,
                         "&(*handle)->constant_table");
    // Each failure undoes the steps before it in reverse order, and *handle stays null until
    // everything has succeeded.
    if (rc != ORV_OK) {
        orv_mutex_destroy(&h->lock);
        orv_parsecfg_free(h, sizeof(*h));
        return rc;
    }
    h->flags = flags;
    h->struct_size = struct_size;
    *handle = h;
    return ORV_OK;
}

namespace {

orv_status_t new_section(orv_parsecfg_handle_t *h, orv_parsecfg_section_t *parent, const char *name,
                         orv_uint32_t flags, size_t offset, size_t struct_size, size_t link_offset, bool first,
                         orv_parsecfg_section_t **out)
{
    auto *s = static_cast<orv_parsecfg_section_t *>(orv_parsecfg_zalloc(sizeof(orv_parsecfg_section_t)));
    if (s == nullptr)
        return ORV_E_NOMEM;
    // The callers have already limited the name to ORV_PARSECFG_NAME_MAX characters; there is no
    // check at this point.
    memcpy(s->name, name, strlen(name) + 1);
    s->flags = flags;
    s->offset = offset;
    s->struct_size = struct_size;
    s->link_offset = link_offset;
    // The section is filled in before the lock is taken, so the lock covers just the linking into
    // the list.
    orv_mutex_lock(&h->lock);
    orv_parsecfg_section_t **head = parent != nullptr ? &parent->subsections : &h->sections;
    // Only the include section is put first, which makes it the head of the top-level list even
    // when other sections were declared earlier.
    if (first) {
        s->next = *head;
        *head = s;
    } else {
        *list_end(head) = s;
    }
    orv_mutex_unlock(&h->lock);
    if (out != nullptr)
        *out = s;
    return ORV_OK;
}

} // namespace

orv_status_t orv_parsecfg_add_section(orv_parsecfg_handle_t *h, orv_parsecfg_section_t *parent, const char *name,
                                      orv_uint32_t flags, size_t offset, size_t struct_size, size_t link_offset,
                                      orv_parsecfg_section_t **section)
{
    ORV_ASSERT(h != nullptr);
    if (strlen(name) > ORV_PARSECFG_NAME_MAX) {
        orv_printf("orv_parsecfg_create error: section name \"%s\" is larger than the ~d character limit.\n", name,
                   (int)ORV_PARSECFG_NAME_MAX);
        return ORV_E_INVAL;
    }
    /* The parse writes a pointer at the offset in the parent's structure
     * and, for an array, at the link offset in the section's own. */
    size_t parent_size = parent != nullptr ? parent->struct_size : h->struct_size;
    // With 8-byte pointers and a 24-byte parent, offset 16 is accepted and 17 is refused. The link
    // offset is tested only for array sections, as others have no chain.
    if (offset + sizeof(void *) > parent_size ||
        ((flags & ORV_PARSECFG_ALLOW_ARRAY_OF_SECTIONS) && link_offset + sizeof(void *) > struct_size)) {
        orv_printf("orv_parsecfg_create error: given offset in struct is larger than struct size.\n");
        return ORV_E_INVAL;
    }
    return new_section(h, parent, name, flags, offset, struct_size, link_offset, false, section);
}

orv_status_t orv_parsecfg_add_string_field(orv_parsecfg_handle_t *h, orv_parsecfg_section_t *section,
                                           const char *name, orv_parsecfg_type_t type, size_t offset,
                                           size_t capacity)
{
    ORV_ASSERT(h != nullptr && section != nullptr);
    // The include type has no storage, so it is accepted only in the section that
    // orv_parsecfg_set_include has recorded in the handle.
    ORV_ASSERT(type != ORV_PARSECFG_TYPE_INCLUDE || section == h->include_section);
    if (strlen(name) > ORV_PARSECFG_NAME_MAX) {
        orv_printf("orv_parsecfg_create error: field name \"%s\" is larger than the ~d character limit.\n", name,
                   (int)ORV_PARSECFG_NAME_MAX);
        return ORV_E_INVAL;
    }
    if (type > ORV_PARSECFG_TYPE_LAST) {
        orv_printf("orv_parsecfg_create error: unknown field type ~hu for field \"%s\".\n", type, name);
        return ORV_E_INVAL;
    }
    // Testing the offset first keeps the subtraction from wrapping. In a 100-byte structure at
    // offset 96, a capacity of 4 fits and 5 is refused; offset 101 is refused before 100 - 101 is
    // computed.
    if (offset > section->struct_size || capacity > section->struct_size - offset) {
        orv_printf("orv_parsecfg_create error: given offset in struct is larger than struct size.\n");
        return ORV_E_INVAL;
    }
    auto *f = static_cast<orv_parsecfg_field_t *>(orv_parsecfg_zalloc(sizeof(orv_parsecfg_field_t)));
    if (f == nullptr)
        return ORV_E_NOMEM;
    memcpy(f->name, name, strlen(name) + 1);
    f->type = type;
    f->offset = offset;
    f->capacity = capacity;
    orv_mutex_lock(&h->lock);
    // Fields are appended, so the list keeps the order of declaration.
    orv_parsecfg_field_t **tail = &section->fields;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = f;
    orv_mutex_unlock(&h->lock);
    return ORV_OK;
}

orv_status_t orv_parsecfg_add_field(orv_parsecfg_handle_t *h, orv_parsecfg_section_t *section, const char *name,
                                    orv_parsecfg_type_t type, size_t offset)
{
    ORV_ASSERT(type != ORV_PARSECFG_TYPE_INCLUDE);
    ORV_ASSERT(section != nullptr);
    size_t width = type_width(type);
    // An in-place string gets the rest of the structure: at offset 40 of 64 bytes the capacity is
    // 24. For an offset past the end the width stays 1, and the called function refuses the
    // offset.
    if (type == ORV_PARSECFG_TYPE_STRING_INPLACE || type == ORV_PARSECFG_TYPE_USTRING_INPLACE)
        width = offset <= section->struct_size ? section->struct_size - offset : width;
    return orv_parsecfg_add_string_field(h, section, name, type, offset, width);
}

orv_status_t orv_parsecfg_set_include(orv_parsecfg_handle_t *h, const char *include_tag, const char *include_field,
                                      const char *rule_format, const char *comment_begin, const char *comment_end)
{
    ORV_ASSERT(h != nullptr);
    ORV_ASSERT(h->include_section == nullptr);
    const char *tag = include_tag != nullptr ? include_tag : "include";
    const char *field = include_field != nullptr ? include_field : "file";
    const char *rule = rule_format != nullptr ? rule_format : "CONSTANT %key = %value;";
    const char *cb = comment_begin != nullptr ? comment_begin : "/*";
    const char *ce = comment_end != nullptr ? comment_end : "*/";
    if (strlen(tag) > ORV_PARSECFG_NAME_MAX) {
        orv_printf("orv_parsecfg_create error: include file tag \"%s\" is larger than ~d char limit.\n", tag,
                   (int)ORV_PARSECFG_NAME_MAX);
        return ORV_E_INVAL;
    }
    if (strlen(field) > ORV_PARSECFG_NAME_MAX) {
        orv_printf("orv_parsecfg_create error: include file field\"%s\" is larger than ~d char limit.\n", field,
                   (int)ORV_PARSECFG_NAME_MAX);
        return ORV_E_INVAL;
    }
    if (cb[0] == 0 || ce[0] == 0)
        return ORV_E_INVAL; /* an empty delimiter would open or close a comment everywhere */
    // The rule is compiled before the handle is touched, so a bad rule leaves the handle
    // unchanged.
    orv_parsecfg_token_t *chain = nullptr;
    orv_status_t rc = orv_parsecfg_tokenizer_compile_rule(rule, &chain);
    if (rc != ORV_OK)
        return rc;
    char *b = orv_parsecfg_strndup(cb, strlen(cb));
    char *e = orv_parsecfg_strndup(ce, strlen(ce));
    orv_parsecfg_section_t *s = nullptr;
    // The section is created only when both copies exist. Its structure size of 0 is what
    // orv_parsecfg_free_tree recognises it by.
    if (b == nullptr || e == nullptr || (rc = new_section(h, nullptr, tag, 0, 0, 0, 0, true, &s)) != ORV_OK) {
        orv_parsecfg_strfree(b);
        orv_parsecfg_strfree(e);
        orv_parsecfg_token_chain_free(&chain);
        return ORV_E_NOMEM;
    }
    // Must be set before the field is added, because the assertion there compares the section with
    // this member.
    h->include_section = s;
    if ((rc = orv_parsecfg_add_string_field(h, s, field, ORV_PARSECFG_TYPE_INCLUDE, 0, 0)) != ORV_OK) {
        orv_parsecfg_strfree(b);
        orv_parsecfg_strfree(e);
        orv_parsecfg_token_chain_free(&chain);
        return rc; /* the section stays declared, with no field */
    }
    // The handle owns the copies and the token chain from here on, and orv_parsecfg_destroy
    // releases them.
    h->comment_begin = b;
    h->comment_end = e;
    h->rule = chain;
    return ORV_OK;
}

// Frees strings first, then child instances, then the structure itself, since the pointers to the
// former are stored in the latter. The section must be the one the structure was built from, as it
// supplies the offsets and the size.
void orv_parsecfg_free_tree(const orv_parsecfg_section_t *section, void *structure)
{
    if (structure == nullptr)
        return;
    for (const orv_parsecfg_field_t *f = section->fields; f != nullptr; f = f->next)
        if (f->type == ORV_PARSECFG_TYPE_STRING || f->type == ORV_PARSECFG_TYPE_USTRING) {
            char **p = reinterpret_cast<char **>(slot_at(structure, f->offset));
            orv_parsecfg_strfree(*p);
            *p = nullptr;
        }
    for (const orv_parsecfg_section_t *sub = section->subsections; sub != nullptr; sub = sub->next) {
        /* A section without a structure (the include section) has no
         * pointer in its parent's. */
        if (sub->struct_size == 0)
            continue;
        void *inst = *slot_at(structure, sub->offset);
        while (inst != nullptr) {
            // The link lies inside the instance, so it is read before the recursive call frees
            // that instance. A section that is not an array has one instance at most.
            void *next = (sub->flags & ORV_PARSECFG_ALLOW_ARRAY_OF_SECTIONS) ? *slot_at(inst, sub->link_offset)
                                                                            : nullptr;
            orv_parsecfg_free_tree(sub, inst);
            inst = next;
        }
    }
    orv_parsecfg_free(structure, section->struct_size);
}

void orv_parsecfg_destroy(orv_parsecfg_handle_t **handle)
{
    if (handle == nullptr || *handle == nullptr)
        return;
    orv_parsecfg_handle_t *h = *handle;
    // The delimiters and the rule are still null if no include section was declared; the functions
    // called here accept that.
    orv_parsecfg_strfree(h->comment_begin);
    orv_parsecfg_strfree(h->comment_end);
    free_sections(h->sections);
    orv_parsecfg_token_chain_free(&h->rule);
    orv_hash_destroy(h->constant_table);
    orv_mutex_destroy(&h->lock);
    orv_parsecfg_free(h, sizeof(*h));
    *handle = nullptr;
}

// Expects the address of the caller's handle variable, not the handle itself, so that the variable
// can be cleared.
void orv_parsecfg_destroy_proc(void *handle_pp) { orv_parsecfg_destroy(static_cast<orv_parsecfg_handle_t **>(handle_pp)); }
