/* Address helpers and a fixture that runs each test with the net layer started. */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/orv_net_text.h"
#include "net/orv_net.h"
#include "net/orv_net_mem.h"

inline orv_net_addr_t orv_test_addr(const char *text, const char *port = nullptr)
{
    orv_net_addr_t a;
    EXPECT_EQ(ORV_OK, orv_net_text_to_addr(text, port, nullptr, &a)) << text;
    return a;
}

inline std::string orv_test_str(const orv_net_addr_t &a, bool port = true)
{
    char buf[ORV_NET_ADDR_STRING_SIZE];
    orv_net_addr_to_string(&a, buf, sizeof(buf), port);
    return buf;
}

inline std::vector<std::string> orv_test_list_strs(const orv_net_addr_list_t *list)
{
    std::vector<std::string> out;
    for (; list != nullptr; list = list->next)
        out.push_back(orv_test_str(list->addr));
    return out;
}

class orv_net_started : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ORV_OK, orv_net_init()); }
    void TearDown() override { orv_net_shutdown(); }

    orv_net_addr_list_t *make_list(std::initializer_list<const char *> texts)
    {
        orv_net_addr_list_t *list = nullptr;
        for (const char *t : texts) {
            orv_net_addr_t a = orv_test_addr(t, "1");
            EXPECT_EQ(ORV_OK, orv_net_addr_list_append(&list, &a));
        }
        return list;
    }
};
