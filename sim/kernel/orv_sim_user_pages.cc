/*
 * User pages that get_user_pages pins outside the stand-in's own maps, as
 * the kernel pins a process's memory for direct I/O.
 *
 * - A test's user memory (orv_sim_user_map) is this process's memory: the
 *   page handed out is that memory itself, so what the kernel writes in
 *   it is there at once.
 * - A kernel host process's memory is elsewhere (the task's provider):
 *   the page holds a copy of its bytes, fetched at the pin. When the
 *   system call that pinned it ends, the bytes the kernel changed in a
 *   page pinned for writing go back to the process. A page pinned for
 *   reading keeps what the kernel wrote in it to itself, as a page shared
 *   copy-on-write (the zero page of a buffer never written, a page shared
 *   with a forked child) would on the kernel.
 */
#include <string.h>

#include "sim/kernel/orv_sim_kernel.h"

namespace {

/* A page over the test's memory at page_addr, with one reference. */
struct page *alias_page(unsigned long page_addr)
{
    auto *page = new struct page();
    page->count = 1;
    page->flags = 1ul << PG_orv_sim_user;
    page->virtual_ = (void *)page_addr;
    return page;
}

/* A pin for writing keeps its page's bytes as they were. */
void pin_for_writing(orv_sim_user_pin *pin)
{
    const auto *bytes = (const unsigned char *)page_address(pin->page);
    pin->before.assign(bytes, bytes + PAGE_SIZE);
    pin->write = true;
}

/* The changed span of a pin for writing goes back to the process. */
void write_back(const orv_sim_user_pin &pin)
{
    if (!pin.write)
        return;
    const unsigned char *now = (const unsigned char *)page_address(pin.page);
    size_t first = 0, last = PAGE_SIZE;
    while (first < PAGE_SIZE && now[first] == pin.before[first])
        first++;
    while (last > first && now[last - 1] == pin.before[last - 1])
        last--;
    if (first < last)
        (void)copy_to_user((void *)(pin.addr + first), now + first, last - first);
}

} // namespace

int orv_sim_user_page_pin(unsigned long page_addr, int write, struct page **out)
{
    struct task_struct *t = current;
    if (!access_ok(write ? VERIFY_WRITE : VERIFY_READ, (const void *)page_addr, PAGE_SIZE))
        return -EFAULT;
    if (t->user_provider == nullptr || t->addr_limit == KERNEL_DS.seg) {
        if (!orv_sim_user_page_mapped(page_addr))
            return -EFAULT;
        *out = alias_page(page_addr);
        return 0;
    }
    /* One page of the process per call, however often it is pinned. */
    for (orv_sim_user_pin &pin : t->user_pins) {
        if (pin.addr != page_addr)
            continue;
        if (write && !pin.write)
            pin_for_writing(&pin);
        get_page(pin.page);
        *out = pin.page;
        return 0;
    }
    struct page *page = alloc_page(GFP_KERNEL);
    if (page == nullptr)
        return -ENOMEM;
    if (copy_from_user(page_address(page), (const void *)page_addr, PAGE_SIZE) != 0) {
        put_page(page);
        return -EFAULT;
    }
    orv_sim_user_pin pin{page, page_addr, false, {}};
    if (write)
        pin_for_writing(&pin);
    t->user_pins.push_back(std::move(pin)); /* the list keeps the first reference */
    get_page(page);
    *out = page;
    return 0;
}

void orv_sim_user_pages_finish(void)
{
    struct task_struct *t = current;
    std::vector<orv_sim_user_pin> pins;
    pins.swap(t->user_pins);
    for (const orv_sim_user_pin &pin : pins) {
        write_back(pin);
        put_page(pin.page);
    }
}
