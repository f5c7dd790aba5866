/* Fuzzes the address and subnet parsers; every accepted address must print
 * and parse back to the same record. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "common/orv_net_text.h"
#include "fuzz/orv_fuzz_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    /* Split the input at the first two NULs: address, port, scope texts. */
    char *text = (char *)malloc(size + 3);
    memcpy(text, data, size);
    text[size] = text[size + 1] = text[size + 2] = '\0';
    const char *port = text + strlen(text) + 1;
    const char *scope = port + strlen(port) + 1;
    if (port > text + size)
        port = nullptr;
    if (scope > text + size)
        scope = nullptr;

    orv_net_addr_t addr;
    if (orv_net_text_to_addr(text, port, scope, &addr) == ORV_OK) {
        char addr_text[ORV_NET_IPV6_TEXT_SIZE], port_text[ORV_NET_PORT_TEXT_SIZE], scope_text[ORV_NET_SCOPE_TEXT_SIZE];
        if (orv_net_addr_to_text(&addr, addr_text, port_text, scope_text) != ORV_OK)
            abort();
        orv_net_addr_t again;
        if (orv_net_text_to_addr(addr_text, port_text, addr.type == 2 ? scope_text : nullptr, &again) != ORV_OK ||
            memcmp(&addr, &again, sizeof(addr)) != 0)
            abort();
        char buf[ORV_NET_ADDR_STRING_SIZE];
        orv_net_addr_to_string(&addr, buf, sizeof(buf), ORV_TRUE);
        if (strlen(buf) + 1 >= sizeof(buf))
            abort();
    }
    orv_net_subnet_t subnet;
    if (orv_net_text_to_subnet(text, &subnet) == ORV_OK) {
        char buf[ORV_NET_ADDR_STRING_SIZE];
        orv_net_subnet_to_string(&subnet, buf, sizeof(buf));
    }
    free(text);
    return 0;
}
