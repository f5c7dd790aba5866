/*
 * The configuration-file language's records and its internal steps: the
 * schema's descriptors, the constant table, the tokens and rule elements
 * of constant files, the state machine of configuration files.
 */
#pragma once

#include "common/orv_hash.h"
#include "common/orv_thread.h"
#include "parsecfg/orv_parsecfg.h"

typedef struct orv_fileio_handle_s orv_fileio_handle_t;

typedef struct orv_parsecfg_field_s {
    char name[ORV_PARSECFG_NAME_MAX + 1];
    orv_parsecfg_type_t type;
    size_t offset;
    size_t capacity; /* in-place strings: the array's bytes */
    struct orv_parsecfg_field_s *next;
} orv_parsecfg_field_t;

struct orv_parsecfg_section_s {
    char name[ORV_PARSECFG_NAME_MAX + 1];
    orv_uint32_t flags;
    orv_parsecfg_field_t *fields;
    size_t offset;
    size_t struct_size;
    size_t link_offset;
    orv_parsecfg_section_t *subsections;
    orv_parsecfg_section_t *next;
    /* Parse time only. */
    orv_parsecfg_section_t *parent;
    void *section_struct_ptr;
};

/* Tokens of constant files and the compiled rule's elements. */
enum : orv_uint16_t {
    ORV_PARSECFG_TOK_CONSUMED = 0,
    ORV_PARSECFG_TOK_WORD = 1,
    ORV_PARSECFG_TOK_SEP = 2,
    ORV_PARSECFG_RULE_IGNORE = 3,
    ORV_PARSECFG_RULE_KEY = 4,
    ORV_PARSECFG_RULE_VALUE = 5,
};

typedef struct orv_parsecfg_token_s {
    char *text; /* words: an owned copy; NULL otherwise */
    char ch;    /* one-character items */
    orv_uint16_t kind;
    orv_uint16_t len; /* the text's allocation: length plus one */
    struct orv_parsecfg_token_s *next;
} orv_parsecfg_token_t;

typedef struct orv_parsecfg_constant_s {
    char *name;
    orv_uint16_t name_len; /* allocation: length plus one */
    orv_uint64_t value;
    struct orv_parsecfg_constant_s *next; /* hash link */
} orv_parsecfg_constant_t;

struct orv_parsecfg_handle_s {
    orv_mutex_t lock;
    orv_uint32_t flags;
    size_t struct_size;
    orv_parsecfg_section_t *sections;
    orv_parsecfg_section_t *parse_stack;
    char *comment_begin;
    char *comment_end;
    orv_parsecfg_section_t *include_section;
    orv_parsecfg_token_t *rule;
    orv_hash_table_t *constant_table;
    orv_fileio_handle_t *file;
    const char *path; /* parse time: the file's path, for messages */
    orv_uint32_t line;
};

/* Memory of the module: the main pool. */
void *orv_parsecfg_zalloc(size_t size);
void orv_parsecfg_free(void *p, size_t size);
char *orv_parsecfg_strndup(const char *s, size_t n);
void orv_parsecfg_strfree(char *s);

/* Constants. */
orv_uint32_t orv_parsecfg_constant_hash(const char *name);
orv_parsecfg_constant_t *orv_parsecfg_constant_lookup(orv_parsecfg_handle_t *h, const char *name);
void orv_parsecfg_constant_free(void *item, void *rock);

/* Field conversion and expressions. */
orv_status_t orv_parsecfg_set_field_value(orv_parsecfg_handle_t *h, const orv_parsecfg_field_t *field, void *dest,
                                          const char *value, size_t n);
orv_status_t orv_parsecfg_eval_expression(orv_parsecfg_handle_t *h, const char *text, orv_parsecfg_type_t type,
                                          void *dest, orv_uint64_t *result);

/* Constant files. */
orv_status_t orv_parsecfg_tokenizer_compile_rule(const char *format, orv_parsecfg_token_t **rule);
void orv_parsecfg_token_chain_free(orv_parsecfg_token_t **chain);
orv_status_t orv_parsecfg_read_include_file(orv_parsecfg_handle_t *h, const char *path);

/* Frees a section structure and everything the parse hung below it. */
void orv_parsecfg_free_tree(const orv_parsecfg_section_t *section, void *structure);
