/*
 * The configuration-file language: a caller describes a tag-structured
 * file to a handle (sections, their nesting, typed fields and where each
 * goes in the caller's structures); a parse then reads a file into a tree
 * of zeroed structures mirroring the sections found. Numeric fields may
 * name constants read from constant files of an include section, or give
 * a parenthesised expression over numbers and constants.
 *
 * Statuses: 0, 5 out of memory, 7 a schema declaration refused, 36 an
 * error in the text of a file. Messages go to standard output.
 */
#pragma once

#include <stddef.h>

#include "common/orv_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_parsecfg_handle_s orv_parsecfg_handle_t;
typedef struct orv_parsecfg_section_s orv_parsecfg_section_t;

typedef orv_uint16_t orv_parsecfg_type_t;
enum : orv_parsecfg_type_t {
    ORV_PARSECFG_TYPE_INCLUDE = 0,
    ORV_PARSECFG_TYPE_INT8 = 1,
    ORV_PARSECFG_TYPE_UINT8 = 2,
    ORV_PARSECFG_TYPE_INT16 = 3,
    ORV_PARSECFG_TYPE_UINT16 = 4,
    ORV_PARSECFG_TYPE_INT32 = 5,
    ORV_PARSECFG_TYPE_UINT32 = 6,
    ORV_PARSECFG_TYPE_INT64 = 7,
    ORV_PARSECFG_TYPE_UINT64 = 8,
    ORV_PARSECFG_TYPE_STRING_INPLACE = 9,   /* characters and NUL in a char array */
    ORV_PARSECFG_TYPE_USTRING_INPLACE = 10, /* tagged (ASCII) string in a byte array */
    ORV_PARSECFG_TYPE_STRING = 11,          /* pointer to a copy */
    ORV_PARSECFG_TYPE_USTRING = 12,         /* pointer to a tagged copy */
    ORV_PARSECFG_TYPE_CHAR = 13,
    ORV_PARSECFG_TYPE_BOOL = 14,        /* 32 bits */
    ORV_PARSECFG_TYPE_UINT32_PAIR = 15, /* "a:b", two 32-bit values */
    ORV_PARSECFG_TYPE_LAST = 15,
};

enum : orv_uint32_t {
    ORV_PARSECFG_VERBOSE_INCLUDE = 0x2,
    ORV_PARSECFG_VERBOSE_TOKENS = 0x4,
    ORV_PARSECFG_VERBOSE_CONSTANTS = 0x8,
    ORV_PARSECFG_VERBOSE_FIELDS = 0x10,
    ORV_PARSECFG_VERBOSE_SECTIONS = 0x20,
    ORV_PARSECFG_ALLOW_ARRAY_OF_SECTIONS = 0x1000, /* a section flag only */
};

/* Longest section or field name a declaration takes; a file's names keep
 * one character less. */
enum : orv_uint32_t { ORV_PARSECFG_NAME_MAX = 80 };

/* The layer pattern. The first use starts the common library and file
 * I/O. */
orv_status_t orv_parsecfg_init(void);
void orv_parsecfg_shutdown(void);
void orv_parsecfg_shutdown_auto(void *ignored);
orv_status_t orv_parsecfg_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_parsecfg_is_initted(void);

/* A handle whose parses give a zeroed top-level structure of struct_size
 * bytes; 7 for ORV_PARSECFG_ALLOW_ARRAY_OF_SECTIONS in flags. */
orv_status_t orv_parsecfg_create(size_t struct_size, orv_uint32_t flags, orv_parsecfg_handle_t **handle);
/* A section under parent (NULL: top level) whose structure pointer sits at
 * offset in the parent's structure; instances of an array section chain
 * through the pointer at link_offset of their own structure. 7 for a name
 * over 80 characters or a pointer that does not fit its structure. */
orv_status_t orv_parsecfg_add_section(orv_parsecfg_handle_t *handle, orv_parsecfg_section_t *parent, const char *name,
                                      orv_uint32_t flags, size_t offset, size_t struct_size, size_t link_offset,
                                      orv_parsecfg_section_t **section);
/* A field stored at offset of the section's structure; 7 for a name over
 * 80 characters or a value that does not fit the structure there. An
 * in-place string (types 9 and 10) may use the rest of the structure. */
orv_status_t orv_parsecfg_add_field(orv_parsecfg_handle_t *handle, orv_parsecfg_section_t *section, const char *name,
                                    orv_parsecfg_type_t type, size_t offset);
/* An in-place string field (types 9 and 10) in an array of capacity
 * bytes; a longer value is refused with 36 when parsed. */
orv_status_t orv_parsecfg_add_string_field(orv_parsecfg_handle_t *handle, orv_parsecfg_section_t *section,
                                           const char *name, orv_parsecfg_type_t type, size_t offset,
                                           size_t capacity);
/* Declares the include section (once per handle) and the constant files'
 * rule and comment delimiters; NULL arguments take "include", "file",
 * "CONSTANT %key = %value;", "/ *" and "* /" (without the blanks). */
orv_status_t orv_parsecfg_set_include(orv_parsecfg_handle_t *handle, const char *include_tag,
                                      const char *include_field, const char *rule_format,
                                      const char *comment_begin, const char *comment_end);
/* Reads the file at path into a new result tree that the caller owns
 * (strings included); on failure no result, and nothing is left allocated. */
orv_status_t orv_parsecfg_parse(orv_parsecfg_handle_t *handle, const char *path, void **result);
/* Frees the handle and clears *handle; NULL is accepted. */
void orv_parsecfg_destroy(orv_parsecfg_handle_t **handle);
void orv_parsecfg_destroy_proc(void *handle_pp);
