/* What the VFS glue's suites share: a super block of a test file system
 * with a root dentry, and orvnodes made as the orvnode freelist makes them,
 * each with its inode through the glue's make_sysnode. The last put of an
 * inode detaches its node, as the module's super operations do. */
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "common/orv_common.h"
#include "common/orv_error.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "tests/common/linux/orv_linux_test_util.h"

class GlueTest : public KernelLayer {
protected:
    struct super_block *sb = nullptr;
    orv_fs_client_llapi_realm_mountpoint_t mp{};
    std::vector<orv_fs_client_cache_orvnode_t *> nodes;

    void SetUp() override;
    void TearDown() override;
    /* A node of the object and type with its inode (one reference). */
    orv_fs_client_cache_orvnode_t *node(orv_uint64_t obj, orv_uint32_t grp,
                                        orv_fs_client_cache_orvnode_type_t type, bool snapshot = false);
    static struct inode *inode(orv_fs_client_cache_orvnode_t *n) { return orv_kernel_fs_client_inode_of(n); }
    /* A hashed child dentry of parent named name (one reference). */
    static struct dentry *child(struct dentry *parent, const char *name, struct inode *inode = nullptr);
    static struct qstr qname(const char *s);
};
