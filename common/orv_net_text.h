/*
 * Text forms of addresses and subnets, in both directions. Output never
 * fails for lack of room: it cuts the text and always terminates it. Input
 * reports every syntax error as 7 and leaves the record cleared or partly
 * filled; a caller must not use the record after a failure.
 *
 * All functions are reentrant: they use only the caller's buffers.
 */
#pragma once

#include "common/orv_net_addr_types.h"

/* Buffer sizes, terminator included, of orv_net_addr_to_text's outputs. */
inline constexpr size_t ORV_NET_IPV4_TEXT_SIZE = 16;  /* 255.255.255.255 */
inline constexpr size_t ORV_NET_IPV6_TEXT_SIZE = 40;  /* eight groups of four digits and seven colons */
inline constexpr size_t ORV_NET_PORT_TEXT_SIZE = 6;   /* 65535 */
inline constexpr size_t ORV_NET_SCOPE_TEXT_SIZE = 11; /* 4294967295 */
/* Room for the longest "[ipv6%scope]:port" and its terminator. */
inline constexpr size_t ORV_NET_ADDR_STRING_SIZE = 64;

/* The address as text, cut to size - 1 characters: IPv4 dotted decimal,
 * IPv6 in its compressed form with "%scope" when the scope is not 0; with
 * show_port "a.b.c.d:port" and "[ipv6%scope]:port". "(null)", "(invalid)"
 * for type 0, "(unknown netaddr)" for an unknown type. */
void orv_net_addr_to_string(const orv_net_addr_t *addr, char *buf, orv_uint32_t size, orv_bool_t show_port);

/* "address/length" (no port, no scope); "(null)", "(invalid)", "(unknown
 * subnet type)". Writes nothing when size is 0. */
void orv_net_subnet_to_string(const orv_net_subnet_t *subnet, char *buf, size_t size);

/* Address, port and scope as separate texts in buffers of the sizes above;
 * port_text and scope_text are optional (the scope only for IPv6). 7 for a
 * null address or addr_text, or an address that is neither IPv4 nor IPv6. */
orv_status_t orv_net_addr_to_text(const orv_net_addr_t *addr, char *addr_text, char *port_text, char *scope_text);

/* The decimal text of a prefix length, cut to size - 1 characters. */
void orv_net_prefix_length_t_to_string(orv_net_prefix_length_t length, char *buf, size_t size);

/* The IPv6 text of sixteen address bytes into a buffer of
 * ORV_NET_IPV6_TEXT_SIZE bytes: lower-case groups without leading zeros,
 * the longest run of zero groups (the first of equal runs, a single zero
 * group too) written as "::", never a dotted IPv4 tail. */
void orv_net_ipv6_text_format(const orv_uint8_t *ipv6_bytes, char *text);

/* Parses an address: a text containing ':' is IPv6, any other IPv4 (four
 * decimal parts of at most 255, no leading zeros). port_text (optional) is
 * a decimal port of at most 65535; scope_text (optional, IPv6 only) takes
 * precedence over a "%scope" in addr_text. Values are stored in network
 * order; the record is cleared first. 7 on any syntax error. */
orv_status_t orv_net_text_to_addr(const char *addr_text, const char *port_text, const char *scope_text,
                                  orv_net_addr_t *addr);

/* Parses "address[/length]"; without a length the subnet is a single
 * address (32 or 128). The address bytes are not masked and an IPv6 scope
 * is dropped. 7 on a syntax error, 5 when the text cannot be copied. */
orv_status_t orv_net_text_to_subnet(const char *text, orv_net_subnet_t *subnet);

/* A decimal number: digits only, no leading zero unless the text is "0",
 * never above max. 7 otherwise. */
orv_status_t orv_net_decimal_text_to_num(const char *text, orv_uint32_t max, orv_uint32_t *num);

/* One or two hexadecimal digits of either case. 7 otherwise. */
orv_status_t orv_net_hex_text_to_num(const char *text, orv_uint32_t *num);
