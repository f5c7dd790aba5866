/*
 * The library's own string functions, the same in both builds. They differ
 * from the C library where callers rely on it: byte comparisons are signed
 * (bytes 128-255 sort before ASCII), results are -1/0/1, the bounded copy
 * never pads, and the bounded append reports a cut as status 22. Lengths
 * are 32-bit.
 */
#pragma once

#include "common/orv_types.h"

orv_uint32_t orv_generic_strlen(const char *s);
char *orv_generic_strcpy(char *in_dst, const char *in_src);
/* Copies at most max characters; terminates only when the source ended
 * before max. Never pads. */
char *orv_generic_strncpy(char *in_dst, const char *in_src, orv_uint32_t max);
/* First / last occurrence of the byte ch & 0xff; 0 finds the terminator. */
char *orv_generic_strchr(const char *string, int ch);
char *orv_generic_strrchr(const char *s, int ch);
/* Appends at most amount_to_append characters to the text in a target of
 * sizeof_target bytes, always terminated when the target had room. 0 when
 * the whole amount went in, 22 when it was cut or the target was full. */
orv_status_t orv_generic_strncat(char *target, orv_uint32_t sizeof_target, const char *append_string,
                                 orv_uint32_t amount_to_append, orv_uint32_t *amount_actually_appended);
/* Unbounded appends: the target must have room. */
char *orv_generic_old_strncat(char *in_dst, const char *in_src, orv_uint32_t max);
int orv_generic_old_strcat(char *in_dst, const char *in_src);
char *orv_generic_strstr(const char *s1, const char *s2);
char *orv_generic_strcasestr(const char *s1, const char *s2);
int orv_generic_strcmp(const char *in_s1, const char *in_s2);
int orv_generic_strncmp(const char *in_s1, const char *in_s2, int maxlen);
int orv_generic_strcasecmp(const char *s1, const char *s2);
int orv_generic_strncasecmp(const char *s1, const char *s2, int maxlen);
/* Decimal digits of val (1 for 0) into *ndig. */
void orv_generic_ndigits64(orv_uint64_t val, orv_uint32_t *ndig);

/* 0 and the length when a terminator lies within the first n bytes; 7
 * otherwise, len untouched. */
orv_status_t orv_strnlen(const char *s, orv_uint32_t n, orv_uint32_t *len);
/* Removes every trailing '\n'; NULL is ignored. */
void orv_str_trim_trailing_newline(char *str);

/* A copy from the main pool, NULL when memory is short; give it back with
 * orv_strfree. */
char *_orv_strdup(const char *str, const char *file, int line);
void _orv_strfree(char *str, const char *file, int line);
#define orv_strdup(str) _orv_strdup((str), ORV_FILE_LINE)
#define orv_strfree(str) _orv_strfree((str), ORV_FILE_LINE)
