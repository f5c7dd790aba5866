/*
 * Reading the realm-manager client configuration file into the bind
 * cache's configuration record: the schema, the checks and limits, and
 * the help text printed when the file is missing.
 */
#include "rm/client/orv_rm_client_cfg.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_net_text.h"
#include "common/orv_shutdown.h"
#include "common/orv_unicode.h"
#include "net/orv_net_addr.h"

namespace {

constexpr int print_only = ORV_LOG_PRINTONLY;

void free_str(char *s)
{
    if (s != nullptr)
        orv_free(s, strlen(s) + 1, ORV_MEM_POOL_ID__ORV_MAIN);
}

orv_status_t realm_names_differ(const orv_uint8_t *a, const orv_uint8_t *b, bool *equal)
{
    int cmp = 0;
    orv_status_t rc = orv_unicode_strcmp(a, b, &cmp);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, print_only, "bindcache: could not compare realm names \"~s\" and \"~s\": ~E\n", a, b,
                rc);
        return rc;
    }
    *equal = cmp == 0;
    return ORV_OK;
}

void handle_destroy(void *arg) { orv_parsecfg_destroy(static_cast<orv_parsecfg_handle_t **>(arg)); }

struct path_buf {
    char *text = nullptr;
    size_t size = 0;
};

void path_free(void *arg)
{
    auto *p = static_cast<path_buf *>(arg);
    if (p->text != nullptr)
        orv_free(p->text, p->size, ORV_MEM_POOL_ID__ORV_MAIN);
    p->text = nullptr;
}

} // namespace

orv_status_t orv_rm_client_parse_rm_cfg_schema(orv_parsecfg_handle_t **handle, orv_uint32_t flags)
{
    orv_parsecfg_handle_t *h = nullptr;
    orv_status_t rc = orv_parsecfg_create(sizeof(orv_rm_client_cfg_t), flags, &h);
    if (rc != ORV_OK)
        return rc;
    orv_parsecfg_section_t *def = nullptr, *realm = nullptr, *mgr = nullptr, *addr = nullptr;
    constexpr orv_uint32_t array = ORV_PARSECFG_ALLOW_ARRAY_OF_SECTIONS;
    if ((rc = orv_parsecfg_add_section(h, nullptr, "default_realm", 0, offsetof(orv_rm_client_cfg_t, default_realm),
                                       sizeof(orv_rm_client_cfg_default_realm_t), 0, &def)) != ORV_OK ||
        (rc = orv_parsecfg_add_field(h, def, "name", ORV_PARSECFG_TYPE_STRING, 0)) != ORV_OK ||
        (rc = orv_parsecfg_add_section(h, nullptr, "realm", array, offsetof(orv_rm_client_cfg_t, realms),
                                       sizeof(orv_rm_client_cfg_realm_t), offsetof(orv_rm_client_cfg_realm_t, next),
                                       &realm)) != ORV_OK ||
        (rc = orv_parsecfg_add_field(h, realm, "name", ORV_PARSECFG_TYPE_STRING,
                                     offsetof(orv_rm_client_cfg_realm_t, name))) != ORV_OK ||
        (rc = orv_parsecfg_add_section(h, realm, "realm_mgr", array, offsetof(orv_rm_client_cfg_realm_t, realm_mgrs),
                                       sizeof(orv_rm_client_cfg_realm_mgr_t),
                                       offsetof(orv_rm_client_cfg_realm_mgr_t, next), &mgr)) != ORV_OK ||
        (rc = orv_parsecfg_add_section(h, mgr, "mgr_addr", array, offsetof(orv_rm_client_cfg_realm_mgr_t, mgr_addrs),
                                       sizeof(orv_rm_client_cfg_mgr_addr_t),
                                       offsetof(orv_rm_client_cfg_mgr_addr_t, next), &addr)) != ORV_OK ||
        (rc = orv_parsecfg_add_field(h, addr, "type", ORV_PARSECFG_TYPE_STRING,
                                     offsetof(orv_rm_client_cfg_mgr_addr_t, type))) != ORV_OK ||
        (rc = orv_parsecfg_add_field(h, addr, "ip_addr", ORV_PARSECFG_TYPE_STRING,
                                     offsetof(orv_rm_client_cfg_mgr_addr_t, ip_addr))) != ORV_OK ||
        (rc = orv_parsecfg_add_field(h, addr, "ip_port", ORV_PARSECFG_TYPE_UINT16,
                                     offsetof(orv_rm_client_cfg_mgr_addr_t, ip_port))) != ORV_OK) {
        orv_parsecfg_destroy(&h);
        return rc;
    }
    *handle = h;
    return ORV_OK;
}

orv_status_t orv_rm_client_parse_rm_cfg_mgr_addrs(const orv_rm_client_cfg_mgr_addr_t *a, orv_rm_bindcache_rm_cfg_t *rm)
{
    orv_uint32_t n = 0;
    for (; a != nullptr; a = a->next) {
        if (n == ORV_RM_BINDCACHE_CFG_ADDRS) {
            orv_log(ORV_LOG_ERR, print_only, "bindcache: <realm_mgr> section is currently limited to %d addrs: ~E\n",
                    (int)ORV_RM_BINDCACHE_CFG_ADDRS, ORV_RM_BINDCACHE_E_INTERNAL);
            return ORV_RM_BINDCACHE_E_INTERNAL;
        }
        if (a->type == nullptr) {
            orv_log(ORV_LOG_WARNING, print_only, "bindcache: no type field in <mgr_addr> section\n");
            continue;
        }
        if (strcmp(a->type, "ipv4") != 0 && strcmp(a->type, "ipv6") != 0) {
            orv_log(ORV_LOG_WARNING, print_only,
                    "bindcache: only address types \"ipv4\" and \"ipv6\" are currently supported\n");
            continue;
        }
        if (a->ip_addr == nullptr) {
            orv_log(ORV_LOG_WARNING, print_only, "bindcache: no ip_addr field in <mgr_addr> section\n");
            continue;
        }
        orv_net_addr_t addr{};
        orv_status_t rc = orv_net_text_to_addr(a->ip_addr, nullptr, nullptr, &addr);
        if (rc != ORV_OK) {
            orv_log(ORV_LOG_WARNING, print_only, "bindcache: unsupported address type in %s - ~N: ~E\n", a->ip_addr,
                    &addr, rc);
            continue;
        }
        orv_uint16_t port = a->ip_port != 0 ? a->ip_port : (orv_uint16_t)ORV_RM_CLIENT_CFG_PORT;
        if ((rc = orv_net_addr_set_port_host_order(&addr, port)) != ORV_OK) {
            orv_log(ORV_LOG_WARNING, print_only, "bindcache: unsupported address type setting port ~u for %s - ~N: ~E\n",
                    (unsigned)port, a->ip_addr, &addr, rc);
            continue;
        }
        rm->addrs[n++] = addr;
    }
    rm->naddrs = n;
    return ORV_OK;
}

orv_status_t orv_rm_client_parse_rm_cfg_realm_mgrs(const orv_rm_client_cfg_realm_mgr_t *m,
                                                   orv_rm_bindcache_realm_cfg_t *realm)
{
    orv_uint32_t n = 0;
    for (; m != nullptr; m = m->next) {
        if (n == ORV_RM_BINDCACHE_CFG_RMS) {
            orv_log(ORV_LOG_ERR, print_only,
                    "bindcache: <realm> section is currently limited to %d realm_mgrs: ~E\n",
                    (int)ORV_RM_BINDCACHE_CFG_RMS, ORV_RM_BINDCACHE_E_INTERNAL);
            return ORV_RM_BINDCACHE_E_INTERNAL;
        }
        orv_rm_bindcache_rm_cfg_t *entry = &realm->rms[n];
        *entry = {};
        if (orv_rm_client_parse_rm_cfg_mgr_addrs(m->mgr_addrs, entry) != ORV_OK) {
            *entry = {};
            continue;
        }
        if (entry->naddrs == 0) {
            orv_log(ORV_LOG_WARNING, print_only, "bindcache: no valid addresses for realm manager\n");
            continue;
        }
        entry->mgr_id = ORV_RM_CLIENT_CFG_MGR_ID;
        n++;
    }
    realm->nrms = n;
    return ORV_OK;
}

void orv_rm_client_parse_rm_cfg_free(orv_rm_client_cfg_t *top)
{
    if (top == nullptr)
        return;
    for (orv_rm_client_cfg_realm_t *r = top->realms; r != nullptr;) {
        for (orv_rm_client_cfg_realm_mgr_t *m = r->realm_mgrs; m != nullptr;) {
            for (orv_rm_client_cfg_mgr_addr_t *a = m->mgr_addrs; a != nullptr;) {
                orv_rm_client_cfg_mgr_addr_t *an = a->next;
                free_str(a->type);
                free_str(a->ip_addr);
                orv_free(a, sizeof(*a), ORV_MEM_POOL_ID__ORV_MAIN);
                a = an;
            }
            orv_rm_client_cfg_realm_mgr_t *mn = m->next;
            orv_free(m, sizeof(*m), ORV_MEM_POOL_ID__ORV_MAIN);
            m = mn;
        }
        orv_rm_client_cfg_realm_t *rn = r->next;
        free_str(r->name);
        orv_free(r, sizeof(*r), ORV_MEM_POOL_ID__ORV_MAIN);
        r = rn;
    }
    if (top->default_realm != nullptr) {
        free_str(top->default_realm->name);
        orv_free(top->default_realm, sizeof(*top->default_realm), ORV_MEM_POOL_ID__ORV_MAIN);
    }
    orv_free(top, sizeof(*top), ORV_MEM_POOL_ID__ORV_MAIN);
}

void orv_rm_client_parse_rm_cfg_free_proc(void *result)
{
    orv_rm_client_parse_rm_cfg_free(static_cast<orv_rm_client_cfg_t *>(result));
}

orv_status_t orv_rm_client_print_cfg_help(const char *path)
{
    const char *p = path != nullptr ? path : "client configuration file";
    orv_printf("\n\nbindcache init: %s was not found.\n", p);
    orv_printf("Please create %s, containing these lines, substituting the appropriate values where noted:\n\n", p);
    orv_printf("<realm>\n");
    orv_printf("name      = \"ENTER THE REALM NAME HERE\";\n");
    orv_printf("<realm_mgr>\n");
    orv_printf("  <mgr_addr>\n");
    orv_printf("    type      = \"ipv4\";\n");
    orv_printf("    ip_addr   = \"ENTER THE REALM MANAGER IP ADDRESS HERE\";\n");
    orv_printf("    ip_port   = %d;\n", (int)ORV_RM_CLIENT_CFG_PORT);
    orv_printf("  </mgr_addr>\n");
    orv_printf("</realm_mgr>\n");
    orv_printf("</realm>\n\n");
    return ORV_OK;
}

namespace {

/* Steps 7 to 12: the parse result into the record. */
orv_status_t convert(const orv_rm_client_cfg_t *top, orv_rm_bindcache_config_t *cfg)
{
    orv_status_t rc;
    if (top->realms == nullptr) {
        rc = ORV_RM_CLIENT_CFG_E_REALM_NAME;
        orv_log(ORV_LOG_ERR, print_only, "bindcache: no <realm> section in config file: ~E\n", rc);
        return rc;
    }
    for (orv_rm_client_cfg_realm_t *r = top->realms; r != nullptr; r = r->next) {
        if (r->name == nullptr) {
            rc = ORV_RM_CLIENT_CFG_E_REALM_NAME;
            orv_log(ORV_LOG_ERR, print_only, "bindcache: no name field in <realm>; a realm name is required: ~E\n",
                    rc);
            return rc;
        }
        if ((rc = orv_unicode_ascii_to_fit(r->name, r->tagged_name, sizeof(r->tagged_name))) != ORV_OK) {
            orv_log(ORV_LOG_ERR, print_only, "bindcache: could not encode realm name \"%s\": ~E\n", r->name, rc);
            return rc;
        }
    }
    if (top->default_realm != nullptr && top->default_realm->name != nullptr) {
        const char *dn = top->default_realm->name;
        if ((rc = orv_unicode_ascii_to_fit(dn, cfg->default_realm, sizeof(cfg->default_realm))) != ORV_OK) {
            orv_log(ORV_LOG_ERR, print_only, "bindcache: could not encode default realm name \"%s\": ~E\n", dn, rc);
            return rc;
        }
    } else {
        memcpy(cfg->default_realm, top->realms->tagged_name, sizeof(cfg->default_realm));
    }
    bool equal = false;
    for (const orv_rm_client_cfg_realm_t *r = top->realms; r != nullptr; r = r->next)
        for (const orv_rm_client_cfg_realm_t *later = r->next; later != nullptr; later = later->next) {
            if ((rc = realm_names_differ(r->tagged_name, later->tagged_name, &equal)) != ORV_OK)
                return rc;
            if (equal) {
                rc = ORV_RM_CLIENT_CFG_E_REALM_NAME;
                orv_log(ORV_LOG_ERR, print_only, "bindcache: realm name \"~s\" appears twice: ~E\n", r->tagged_name,
                        rc);
                return rc;
            }
        }
    bool known = false;
    for (const orv_rm_client_cfg_realm_t *r = top->realms; r != nullptr && !known; r = r->next) {
        if ((rc = realm_names_differ(cfg->default_realm, r->tagged_name, &equal)) != ORV_OK)
            return rc;
        known = equal;
    }
    if (!known) {
        rc = ORV_RM_CLIENT_CFG_E_REALM_NAME;
        orv_log(ORV_LOG_ERR, print_only, "bindcache: the default realm name \"~s\" is not a valid realm: ~E\n",
                cfg->default_realm, rc);
        return rc;
    }
    orv_uint32_t n = 0;
    for (const orv_rm_client_cfg_realm_t *r = top->realms; r != nullptr; r = r->next) {
        if (n == ORV_RM_BINDCACHE_CFG_REALMS) {
            rc = ORV_RM_BINDCACHE_E_INTERNAL;
            orv_log(ORV_LOG_ERR, print_only, "bindcache: config file is currently limited to %d realms: ~E\n",
                    (int)ORV_RM_BINDCACHE_CFG_REALMS, rc);
            return rc;
        }
        orv_rm_bindcache_realm_cfg_t *entry = &cfg->realms[n];
        *entry = {};
        memcpy(entry->name, r->tagged_name, sizeof(entry->name));
        rc = orv_rm_client_parse_rm_cfg_realm_mgrs(r->realm_mgrs, entry);
        if (rc == ORV_OK && entry->nrms > 0) {
            n++;
            continue;
        }
        if (rc == ORV_OK)
            orv_log(ORV_LOG_WARNING, print_only,
                    "bindcache: no valid realm managers in configuration for realm \"~s\"\n", r->tagged_name);
        *entry = {};
    }
    cfg->nrealms = n;
    return ORV_OK;
}

} // namespace

orv_status_t orv_rm_client_parse_rm_cfg(const char *dir, const char *name, orv_rm_bindcache_config_t **cfg_out)
{
    *cfg_out = nullptr;
    orv_shutdown_list_t *sl = nullptr;
    orv_status_t rc = orv_shutdown_list_create(0, &sl);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, print_only, "bindcache: could not set up config cleanup list: ~E\n", rc);
        return rc;
    }
    auto *cfg = static_cast<orv_rm_bindcache_config_t *>(
        orv_malloc_zero(sizeof(orv_rm_bindcache_config_t), ORV_MEM_POOL_ID__ORV_MAIN));
    orv_parsecfg_handle_t *handle = nullptr;
    path_buf path;
    orv_rm_client_cfg_t *top = nullptr;
    bool from_file = true;
    if (cfg == nullptr) {
        rc = ORV_E_NOMEM;
        goto out;
    }
    if ((rc = orv_parsecfg_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_rm_client_parse_rm_cfg_schema(&handle, 0)) != ORV_OK)
        goto out;
    if ((rc = orv_shutdown_proc(sl, nullptr, handle_destroy, &handle)) != ORV_OK)
        goto out;
    {
        const char *d = dir != nullptr && dir[0] != 0 ? dir : "/var/orv";
        const char *n = name != nullptr && name[0] != 0 ? name : "orv_rm_client_config.cfg";
        path.size = strlen(d) + 1 + strlen(n) + 1;
        path.text = static_cast<char *>(orv_malloc(path.size, ORV_MEM_POOL_ID__ORV_MAIN));
        if (path.text == nullptr) {
            rc = ORV_E_NOMEM;
            goto out;
        }
        if ((rc = orv_shutdown_proc(sl, nullptr, path_free, &path)) != ORV_OK)
            goto out;
        memcpy(path.text, d, strlen(d));
        path.text[strlen(d)] = '/';
        memcpy(path.text + strlen(d) + 1, n, strlen(n) + 1);
    }
    {
        void *result = nullptr;
        orv_status_t prc = orv_parsecfg_parse(handle, path.text, &result);
        top = static_cast<orv_rm_client_cfg_t *>(result);
        if (top == nullptr || prc == ORV_E_FILEIO_NO_FILE) {
            if (orv_rm_client_get_cfg_from_mount(cfg) == 0) {
                from_file = false;
            } else {
                orv_status_t hrc = orv_rm_client_print_cfg_help(path.text);
                if (hrc != ORV_OK)
                    orv_log(ORV_LOG_ERR, print_only,
                            "bindcache: cannot find config file and cannot print help string (~E and ~E)\n", prc,
                            hrc);
                rc = ORV_E_FILEIO_NO_FILE;
                orv_log(ORV_LOG_ERR, print_only, "bindcache: parse rm cfg [FAILED]: ~E\n", rc);
                goto out;
            }
        } else if (prc != ORV_OK) {
            rc = prc;
            orv_log(ORV_LOG_ERR, print_only, "bindcache: parse rm cfg [FAILED]: ~E\n", rc);
            goto out;
        }
    }
    if (from_file) {
        if ((rc = orv_shutdown_proc(sl, nullptr, orv_rm_client_parse_rm_cfg_free_proc, top)) != ORV_OK)
            goto out;
        if ((rc = convert(top, cfg)) != ORV_OK)
            goto out;
    }
    if (cfg->nrealms == 0) {
        rc = ORV_RM_BINDCACHE_E_NO_RMS;
        orv_log(ORV_LOG_ERR, print_only, "bindcache: no valid realms in configuration: ~E\n", rc);
    }
out:
    if (rc == ORV_OK) {
        *cfg_out = cfg;
    } else if (cfg != nullptr) {
        orv_free(cfg, sizeof(*cfg), ORV_MEM_POOL_ID__ORV_MAIN);
    }
    orv_shutdown_list_run(sl, 0);
    return rc;
}
