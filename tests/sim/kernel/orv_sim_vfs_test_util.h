/* What the VFS stand-in's tests share: user memory for a task's system
 * calls and a fresh volume of the reference file system mounted at a
 * directory of the namespace. */
#pragma once

#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "sim/kernel/orv_sim_kernel.h"

/* A task's user memory: strings and buffers copied in for one call. */
struct vfs_user_mem {
    char *base;
    size_t size, used = 0;
    explicit vfs_user_mem(size_t bytes = 1 << 17) : base((char *)orv_sim_user_map(bytes)), size(bytes) {}
    ~vfs_user_mem() { orv_sim_user_unmap(base); }
    vfs_user_mem(const vfs_user_mem &) = delete;
    vfs_user_mem &operator=(const vfs_user_mem &) = delete;
    void reset() { used = 0; }
    char *alloc(size_t n)
    {
        n = (n + 15) & ~(size_t)15;
        if (used + n > size)
            abort();
        char *p = base + used;
        used += n;
        memset(p, 0, n);
        return p;
    }
    char *str(const std::string &s)
    {
        char *p = alloc(s.size() + 1);
        memcpy(p, s.c_str(), s.size() + 1);
        return p;
    }
    template <typename T> T *copy(const T &v)
    {
        T *p = (T *)alloc(sizeof(T));
        memcpy((void *)p, &v, sizeof(T));
        return p;
    }
};

/* Makes the directory where (in the namespace root's volume) and mounts a
 * new volume of the reference file system on it; 0 or -errno. */
inline long vfs_mount_ref(vfs_user_mem &um, const std::string &where, const std::string &volume,
                          unsigned long flags = 0)
{
    long rc = sys_mkdir(um.str(where), 0755);
    if (rc != 0 && rc != -EEXIST)
        return rc;
    orv_sim_ref_mount_data data = {};
    snprintf(data.volume, sizeof(data.volume), "%s", volume.c_str());
    return sys_mount(um.str(volume), um.str(where), um.str("orvsim_ref"), flags, um.copy(data));
}

/* A name no other test of this process uses. */
inline std::string vfs_unique(const char *stem)
{
    static std::atomic<int> n{0};
    return std::string(stem) + std::to_string(n.fetch_add(1));
}
