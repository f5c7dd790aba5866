/*
 * Where the shim sends a path: the prefixes of ORV_SHIM_PREFIX, the
 * module's own names ("/dev/orvinta", "/proc/fs/orvfs/", "/proc/devices"),
 * the stand-in's "/proc/sys/vm/drop_caches" and the private nodes made through the host go to the host; relative
 * paths follow the remote working directory or a remote dirfd. The check
 * is made on the path with "." and ".." taken away lexically, as the
 * prefix names directories, and on the path as it is: one that starts in
 * a remote tree goes to the host too, whose walk takes its ".." as the
 * kernel's does and answers where it leaves. The host gets the path as it
 * was (joined).
 */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "sim/kernel/host/orv_kernel_shim.h"

namespace {

pthread_mutex_t paths_lock = PTHREAD_MUTEX_INITIALIZER;
char cwd[PATH_MAX];
bool cwd_remote = false;
/* The directory the remote working directory's name named when it was
 * entered: the kernel keeps the directory itself, so a name that comes to
 * name another (its directory renamed or removed, another made in its
 * place) no longer leads there. */
dev_t cwd_dev;
ino_t cwd_ino;
bool cwd_id_known = false;
/* The host's descriptor holding the directory (-1: none), as the kernel's
 * working directory holds it: its name now is the one relative names
 * join, so they follow a rename as the kernel's do. Without it (a new
 * image that could not keep the connection) the identity is checked. */
int cwd_hold = -1;

void close_remote(int remote)
{
    orv_shim_call c(ORV_GW_CLOSE);
    c.arg(0, (int64_t)remote);
    (void)orv_shim_run(&c);
}
/* Private nodes: the name the program gave (normalised) and the node's
 * name in the host's namespace, whose directories are not this
 * machine's. */
#define ORV_SHIM_MAX_NODES 16
struct private_node {
    char local[PATH_MAX];
    char host[64];
};
private_node nodes[ORV_SHIM_MAX_NODES];
unsigned nodes_made;

/* The host's name of a private node, or null. */
const char *node_host_name(const char *norm)
{
    for (auto &n : nodes) {
        if (n.local[0] != '\0' && strcmp(n.local, norm) == 0)
            return n.host;
    }
    return nullptr;
}

struct prefix_list {
    int n = 0;
    char p[16][PATH_MAX];
};
const prefix_list &prefixes(void)
{
    static const prefix_list *list = [] {
        auto *l = (prefix_list *)calloc(1, sizeof(prefix_list));
        const char *env = getenv("ORV_SHIM_PREFIX");
        while (env != nullptr && *env != '\0' && l->n < 16) {
            const char *end = strchr(env, ':');
            size_t len = end != nullptr ? (size_t)(end - env) : strlen(env);
            while (len > 1 && env[len - 1] == '/')
                len--;
            if (len > 0 && len < PATH_MAX && env[0] == '/') {
                memcpy(l->p[l->n], env, len);
                l->p[l->n][len] = '\0';
                l->n++;
            }
            env = end != nullptr ? end + 1 : nullptr;
        }
        return l;
    }();
    return *list;
}

/* path with "." and ".." and doubled slashes taken away. */
void normalize(const char *path, char out[PATH_MAX])
{
    size_t n = 0;
    out[0] = '\0';
    const char *p = path;
    while (*p != '\0') {
        while (*p == '/')
            p++;
        const char *e = p;
        while (*e != '\0' && *e != '/')
            e++;
        size_t len = (size_t)(e - p);
        if (len == 0 || (len == 1 && p[0] == '.')) {
            /* nothing */
        } else if (len == 2 && p[0] == '.' && p[1] == '.') {
            while (n > 0 && out[n - 1] != '/')
                n--;
            if (n > 0)
                n--;
        } else if (n + 1 + len < PATH_MAX) {
            out[n++] = '/';
            memcpy(out + n, p, len);
            n += len;
        }
        p = e;
    }
    if (n == 0)
        out[n++] = '/';
    out[n] = '\0';
}

bool under(const char *norm, const char *prefix, bool dir)
{
    size_t len = strlen(prefix);
    if (strncmp(norm, prefix, len) != 0)
        return false;
    return norm[len] == '\0' ? true : dir && (norm[len] == '/' || (len == 1 && prefix[0] == '/'));
}

/* A remote working directory is handed to exec'd programs in the
 * environment (ORV_SHIM_CWD), as the kernel hands down the real one. */
void cwd_from_environment(void)
{
    static bool done = [] {
        const char *c = getenv("ORV_SHIM_CWD");
        if (c != nullptr && c[0] == '/' && strlen(c) < PATH_MAX) {
            strcpy(cwd, c);
            cwd_remote = true;
            unsigned long long dev, ino;
            const char *id = getenv("ORV_SHIM_CWD_ID");
            if (id != nullptr && sscanf(id, "%llu:%llu", &dev, &ino) == 2) {
                cwd_dev = (dev_t)dev;
                cwd_ino = (ino_t)ino;
                cwd_id_known = true;
            }
        }
        return true;
    }();
    (void)done;
}

bool remote_norm(const char *norm)
{
    if (strcmp(norm, "/dev/orvinta") == 0 || strcmp(norm, "/proc/devices") == 0 ||
        strcmp(norm, "/proc/sys/vm/drop_caches") == 0 || under(norm, "/proc/fs/orvfs", true))
        return true;
    const prefix_list &l = prefixes();
    for (int i = 0; i < l.n; i++) {
        if (under(norm, l.p[i], true))
            return true;
    }
    return false;
}

/* A private node's host name into abs: whether norm is one. */
bool private_node_at(const char *norm, char abs[PATH_MAX])
{
    pthread_mutex_lock(&paths_lock);
    const char *host = node_host_name(norm);
    if (host != nullptr)
        strcpy(abs, host);
    pthread_mutex_unlock(&paths_lock);
    return host != nullptr;
}

/* Whether a path names a remote tree before "." and ".." are taken
 * away (its ".." at a prefix's top leaves the tree). */
bool names_remote_tree(const char *path)
{
    const prefix_list &l = prefixes();
    for (int i = 0; i < l.n; i++) {
        if (under(path, l.p[i], true))
            return true;
    }
    return false;
}

/* Whether the remote name abs still names the directory dev:ino: errno
 * kept. */
bool still_names(const char *abs, dev_t dev, ino_t ino)
{
    const int was = errno;
    struct stat named;
    const bool found = orv_shim_stat_of(abs, -1, true, &named) == 0;
    errno = was;
    return found && named.st_dev == dev && named.st_ino == ino;
}

bool join(const char *dir, const char *path, char abs[PATH_MAX])
{
    size_t d = strlen(dir), p = strlen(path);
    if (d + 1 + p >= PATH_MAX)
        return false;
    memcpy(abs, dir, d);
    abs[d] = '/';
    memcpy(abs + d + 1, path, p + 1);
    return true;
}

/* path without its "." components and doubled slashes but its last
 * component and trailing slash (both ask for a directory), so that a
 * name the kernel takes need not pass PATH_MAX when joined; ".." stays,
 * as it may follow a link. */
void compact(const char *path, char out[PATH_MAX])
{
    size_t n = 0;
    const char *p = path;
    while (*p != '\0') {
        const char *e = strchrnul(p, '/');
        const char *next = e + strspn(e, "/");
        size_t len = (size_t)(e - p);
        if (len > 0 && (!(len == 1 && p[0] == '.') || *next == '\0')) {
            memcpy(out + n, p, len);
            n += len;
            if (*e == '/')
                out[n++] = '/';
        }
        p = next;
    }
    out[n] = '\0';
}

/* A relative name under the real working directory that leads into a
 * remote tree by its names ("realm/f" from "/"), where the kernel would
 * find the mount: REMOTE with its absolute name in abs, else LOCAL. */
orv_shim_where from_real_cwd(const char *path, char abs[PATH_MAX])
{
    char here[PATH_MAX], norm[PATH_MAX];
    const int was = errno;
    const bool joined = ORV_SHIM_REAL(getcwd)(here, sizeof(here)) != nullptr && join(here, path, abs);
    errno = was;
    if (!joined)
        return ORV_SHIM_LOCAL;
    normalize(abs, norm);
    return private_node_at(norm, abs) || remote_norm(norm) ? ORV_SHIM_REMOTE : ORV_SHIM_LOCAL;
}

} // namespace

orv_shim_where orv_shim_where_is(int dirfd, const char *path, char abs[PATH_MAX])
{
    if (!orv_shim_enabled() || path == nullptr)
        return ORV_SHIM_LOCAL;
    if (path[0] == '/') {
        if (strlen(path) >= PATH_MAX)
            return ORV_SHIM_LOCAL;
        char norm[PATH_MAX];
        normalize(path, norm);
        if (private_node_at(norm, abs))
            return ORV_SHIM_REMOTE;
        /* A name that starts in a remote tree goes to the host as it is,
         * even where its ".." would take it out lexically: the host's walk
         * takes each ".." where the kernel's would (a link's real parent)
         * and answers where the name leaves the tree. */
        if (remote_norm(norm) || names_remote_tree(path)) {
            strcpy(abs, path);
            return ORV_SHIM_REMOTE;
        }
        return ORV_SHIM_LOCAL;
    }
    const char *base = nullptr;
    char here[PATH_MAX];
    bool base_moved = false;
    cwd_from_environment();
    if (dirfd == AT_FDCWD) {
        base = orv_shim_cwd_still(here) ? here : nullptr;
        base_moved = base == nullptr && orv_shim_cwd() != nullptr;
    } else if ((base = orv_shim_fd_path(dirfd)) != nullptr) {
        /* The name the descriptor's directory has now (a private node's
         * is the host's own, and keeps the program's name). */
        const long rc = orv_shim_fd_name(orv_shim_remote_fd(dirfd), here);
        if (rc > 0 && remote_norm(here))
            base = here;
        base_moved = rc == -ENOENT;
    }
    /* A name relative to a directory whose name now leads elsewhere (or
     * nowhere) finds nothing, as in a removed directory: it must not reach
     * whatever took the name. The empty name answers ENOENT. */
    if (base_moved) {
        abs[0] = '\0';
        return ORV_SHIM_REMOTE;
    }
    if (base == nullptr)
        return dirfd == AT_FDCWD && path[0] != '\0' ? from_real_cwd(path, abs) : ORV_SHIM_LOCAL;
    /* An empty name is no file (ENOENT), not the directory it is relative
     * to: the host is given it as it is. The calls that take AT_EMPTY_PATH
     * for the descriptor itself see to that before they ask. */
    if (path[0] == '\0') {
        abs[0] = '\0';
        return ORV_SHIM_REMOTE;
    }
    /* The kernel takes any relative name shorter than PATH_MAX; the host
     * takes the joined one, so a longer join is refused as the kernel
     * refuses a name it cannot take, never sent to the local tree. */
    if (strlen(path) >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return ORV_SHIM_TOO_LONG;
    }
    if (!join(base, path, abs)) {
        char shorter[PATH_MAX];
        compact(path, shorter);
        if (!join(base, shorter, abs)) {
            errno = ENAMETOOLONG;
            return ORV_SHIM_TOO_LONG;
        }
    }
    char norm[PATH_MAX];
    normalize(abs, norm);
    if (private_node_at(norm, abs))
        return ORV_SHIM_REMOTE;
    if (remote_norm(norm) || names_remote_tree(abs))
        return ORV_SHIM_REMOTE;
    /* Out of the remote tree again: the real call, by its full name. */
    strcpy(abs, norm);
    return ORV_SHIM_LOCAL_ABS;
}

bool orv_shim_local_link_into_tree(int dirfd, const char *path, char abs[PATH_MAX])
{
    char rest[PATH_MAX], done[PATH_MAX], link[PATH_MAX], next[PATH_MAX];
    if (!orv_shim_enabled() || path == nullptr || path[0] == '\0' || (path[0] != '/' && dirfd != AT_FDCWD))
        return false;
    const int was = errno;
    bool named = path[0] == '/' ? strlen(path) < PATH_MAX : false;
    if (named)
        strcpy(rest, path);
    else if (ORV_SHIM_REAL(getcwd)(done, sizeof(done)) != nullptr)
        named = join(done, path, rest);
    /* The name's components one by one, this machine's links followed,
     * until the name so far is under a prefix (then through a link, else
     * the name was judged remote already) or no file. */
    size_t at = 0, dn = 0;
    int links = 0;
    bool into = false;
    done[0] = '\0';
    while (named && !into) {
        while (rest[at] == '/')
            at++;
        size_t end = at;
        while (rest[end] != '\0' && rest[end] != '/')
            end++;
        const size_t len = end - at;
        if (len == 0)
            break;
        const size_t parent = dn;
        if (len == 1 && rest[at] == '.') {
            at = end;
            continue;
        }
        if (len == 2 && rest[at] == '.' && rest[at + 1] == '.') {
            while (dn > 0 && done[dn - 1] != '/')
                dn--;
            dn -= dn > 0;
            done[dn] = '\0';
            at = end;
            continue;
        }
        if (dn + 1 + len >= PATH_MAX)
            break;
        done[dn] = '/';
        memcpy(done + dn + 1, rest + at, len);
        dn += 1 + len;
        done[dn] = '\0';
        if (remote_norm(done)) {
            into = links > 0 && dn + strlen(rest + end) < PATH_MAX;
            if (into) {
                strcpy(abs, done);
                strcat(abs, rest + end);
            }
            break;
        }
        const ssize_t n = ORV_SHIM_REAL(readlink)(done, link, sizeof(link) - 1);
        if (n < 0 && errno == EINVAL) { /* no link */
            at = end;
            continue;
        }
        if (n < 0 || ++links > ORV_SHIM_MAX_ELSEWHERE || (size_t)n + strlen(rest + end) >= PATH_MAX)
            break;
        link[n] = '\0';
        dn = link[0] == '/' ? 0 : parent;
        done[dn] = '\0';
        strcpy(next, link);
        strcat(next, rest + end);
        strcpy(rest, next);
        at = 0;
    }
    errno = was;
    return into;
}

bool orv_shim_private_node_name(const char *abs, char host[64])
{
    pthread_mutex_lock(&paths_lock);
    bool free_slot = false;
    for (auto &n : nodes)
        free_slot = free_slot || n.local[0] == '\0';
    snprintf(host, 64, "/dev/orv_shim_node.%d.%u", (int)getpid(), nodes_made++);
    pthread_mutex_unlock(&paths_lock);
    return free_slot;
}

void orv_shim_private_node(const char *abs, const char *host)
{
    char norm[PATH_MAX];
    normalize(abs, norm);
    pthread_mutex_lock(&paths_lock);
    bool done = false;
    for (auto &n : nodes) {
        if (host != nullptr && !done && n.local[0] == '\0') {
            strcpy(n.local, norm);
            snprintf(n.host, sizeof(n.host), "%s", host);
            done = true;
        } else if (host == nullptr && (strcmp(n.local, norm) == 0 || strcmp(n.host, abs) == 0)) {
            n.local[0] = '\0';
        }
    }
    pthread_mutex_unlock(&paths_lock);
}

void orv_shim_paths_fork(orv_shim_fork_phase phase) { orv_shim_leaf_lock_fork(&paths_lock, phase); }

const char *orv_shim_cwd(void)
{
    if (!orv_shim_enabled())
        return nullptr;
    cwd_from_environment();
    pthread_mutex_lock(&paths_lock);
    const char *c = cwd_remote ? cwd : nullptr;
    pthread_mutex_unlock(&paths_lock);
    return c;
}

bool orv_shim_cwd_still(char out[PATH_MAX])
{
    if (!orv_shim_enabled())
        return false;
    cwd_from_environment();
    pthread_mutex_lock(&paths_lock);
    const bool remote = cwd_remote;
    const bool known = cwd_id_known;
    const dev_t dev = cwd_dev;
    const ino_t ino = cwd_ino;
    const int hold = cwd_hold;
    if (remote)
        strcpy(out, cwd);
    pthread_mutex_unlock(&paths_lock);
    if (!remote)
        return false;
    if (hold >= 0) {
        const long rc = orv_shim_fd_name(hold, out);
        if (rc > 0) {
            pthread_mutex_lock(&paths_lock);
            if (cwd_hold == hold) /* the name handed to programs it starts */
                strcpy(cwd, out);
            pthread_mutex_unlock(&paths_lock);
            return true;
        }
        if (rc != -EBADF)
            return false;
    }
    if (known)
        return still_names(out, dev, ino);
    /* Handed down without its directory's identity: the one its name
     * names now. */
    struct stat st;
    const int was = errno;
    const bool found = orv_shim_stat_of(out, -1, true, &st) == 0;
    errno = was;
    if (found) {
        pthread_mutex_lock(&paths_lock);
        cwd_dev = st.st_dev;
        cwd_ino = st.st_ino;
        cwd_id_known = true;
        pthread_mutex_unlock(&paths_lock);
    }
    return found;
}

long orv_shim_fd_name(int remote, char out[PATH_MAX])
{
    if (remote < 0)
        return -EBADF;
    orv_shim_call c(ORV_GW_FD_NAME);
    c.arg(0, (int64_t)remote);
    c.arg(1, out);
    c.arg(2, (int64_t)PATH_MAX);
    c.seg(out, PATH_MAX, ORV_GW_SEG_OUT);
    const long rc = orv_shim_run(&c);
    return rc > 0 && out[rc - 1] != '\0' ? -EIO : rc;
}

int orv_shim_cwd_hold(void)
{
    pthread_mutex_lock(&paths_lock);
    const int hold = cwd_hold;
    pthread_mutex_unlock(&paths_lock);
    return hold;
}

void orv_shim_cwd_hold_adopt(int remote)
{
    pthread_mutex_lock(&paths_lock);
    cwd_hold = remote;
    pthread_mutex_unlock(&paths_lock);
}

void orv_shim_set_cwd(const char *abs, const struct stat *st, int hold)
{
    char id[64] = "";
    pthread_mutex_lock(&paths_lock);
    const int old_hold = cwd_hold;
    cwd_hold = hold;
    cwd_remote = abs != nullptr;
    if (abs != nullptr) {
        normalize(abs, cwd);
        cwd_dev = st->st_dev;
        cwd_ino = st->st_ino;
        cwd_id_known = true;
        snprintf(id, sizeof(id), "%llu:%llu", (unsigned long long)cwd_dev, (unsigned long long)cwd_ino);
    }
    pthread_mutex_unlock(&paths_lock);
    if (old_hold >= 0 && old_hold != hold)
        close_remote(old_hold);
    if (abs != nullptr) {
        setenv("ORV_SHIM_CWD", cwd, 1);
        setenv("ORV_SHIM_CWD_ID", id, 1);
    } else {
        unsetenv("ORV_SHIM_CWD");
        unsetenv("ORV_SHIM_CWD_ID");
    }
}
