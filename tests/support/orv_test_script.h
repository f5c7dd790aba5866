/*
 * A stand-in's scripted answers, taken from the front: a vector and the
 * index of the next answer. Not a std::deque, whose code (its iterators,
 * map of blocks, growth at both ends) every batch that named one compiled
 * for each answer type: a tenth of the code of the utilities' test batches,
 * 15% of the storage-manager tools' batch. A script is filled, then read;
 * an answer pushed while it is read goes after the others.
 */
#pragma once

#include <stddef.h>

#include <initializer_list>
#include <iterator>
#include <vector>

namespace orv_test {

template <typename T> class script_queue {
public:
    script_queue() = default;
    script_queue(std::initializer_list<T> items) : items_(items) {}
    script_queue &operator=(std::initializer_list<T> items)
    {
        assign(items);
        return *this;
    }
    void assign(std::initializer_list<T> items)
    {
        items_.assign(items);
        next_ = 0;
    }
    template <std::input_iterator It> void assign(It first, It last)
    {
        items_.assign(first, last);
        next_ = 0;
    }
    void assign(size_t n, const T &item)
    {
        items_.assign(n, item);
        next_ = 0;
    }
    bool empty() const { return next_ == items_.size(); }
    size_t size() const { return items_.size() - next_; }
    const T &front() const { return items_[next_]; }
    void pop_front()
    {
        if (++next_ == items_.size())
            clear();
    }
    void push_back(const T &item) { items_.push_back(item); }
    void clear()
    {
        items_.clear();
        next_ = 0;
    }

private:
    std::vector<T> items_;
    size_t next_ = 0;
};

} // namespace orv_test
