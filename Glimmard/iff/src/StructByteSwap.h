#pragma once
// A growable list of integers and the walker that byte-reverses a structure's integer fields as
// such a list describes them. Entries, in order:
//   -1            one byte, left as it is
//   -2            a 16-bit integer, reversed
//   -4            a 32-bit integer, reversed
//   -101, w, n    n items of width code w (-1, -2 or -4)
//   -102, s, n ... -103   the entries up to the matching -103 describe one record of s bytes;
//                 they are applied to n consecutive records
// A -2 entry at an odd position skips one byte first, a -4 entry off a 4-byte boundary skips to
// the next one. The containers are not shared between threads.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace common
{

// Thrown as empty objects.
struct _throw_out_of_range {
};
struct _throw_bad_allocation {
};
struct _throw_empty_allocation {
};
struct _throw_wrong_definition {
};
struct _throw_unexpected_termination {
};

template <class T> struct allocator {
    // Grows or makes a block of count elements; null when the system has no memory.
    T* reallocate(T* block, size_t count) { return static_cast<T*>(std::realloc(block, count * sizeof(T))); }
    void deallocate(T* block) { std::free(block); }
};

template <class T, class A> class mblock
{
public:
    using release_callback = void (*)(T&);

    mblock() = default;
    mblock(const mblock&) = delete;
    mblock& operator=(const mblock&) = delete;
    ~mblock()
    {
        if (m_release)
            for (size_t i = 0; i < m_count; ++i)
                m_release(m_storage[i]);
        A().deallocate(m_storage);
    }

    void setReleaseCallback(release_callback release) { m_release = release; }
    size_t size() const { return m_count; }

protected:
    size_t m_count = 0;
    T* m_storage = nullptr;
    T* m_lastElement = nullptr;
    T* m_lastSlot = nullptr;
    release_callback m_release = nullptr;
};

template <class T, class A = allocator<T>> class stack : public mblock<T, A>
{
public:
    static constexpr size_t kMaximumSlots = 0x3FFFFFFF;

    class iterator
    {
    public:
        iterator(const stack& owner, size_t index)
            : m_stack(&owner)
            , m_index(index)
        {
        }
        const T& operator*() const { return m_stack->at(m_index); }
        iterator& operator++()
        {
            ++m_index;
            return *this;
        }
        bool operator!=(const iterator& other) const { return m_index != other.m_index; }
        size_t index() const { return m_index; }

    private:
        const stack* m_stack;
        size_t m_index;
    };

    // index may be the count (append) or smaller (the following elements move up by one).
    void insert(long index, const T& value)
    {
        if (index < 0 || size_t(index) > this->m_count)
            throw _throw_out_of_range();
        const size_t capacity = this->m_lastSlot ? size_t(this->m_lastSlot - this->m_storage) + 1 : 0;
        if (capacity - this->m_count < 1) {
            const size_t grown
                = this->m_count + (size_t(index) > this->m_count ? size_t(index) : this->m_count + 1);
            if (grown > kMaximumSlots)
                throw _throw_bad_allocation();
            T* storage = A().reallocate(this->m_storage, grown);
            if (!storage)
                throw _throw_bad_allocation();
            this->m_storage = storage;
            this->m_lastSlot = storage + grown - 1;
        }
        for (size_t i = this->m_count; i > size_t(index); --i)
            this->m_storage[i] = this->m_storage[i - 1];
        this->m_storage[index] = value;
        ++this->m_count;
        this->m_lastElement = this->m_storage + this->m_count - 1;
    }
    void push_back(const T& value) { insert(long(this->m_count), value); }

    const T& at(size_t index) const
    {
        if (!this->m_storage)
            throw _throw_empty_allocation();
        if (this->m_count != 0 && index >= this->m_count)
            throw _throw_out_of_range();
        return this->m_storage[index];
    }

    iterator begin() const { return iterator(*this, 0); }
    iterator end() const { return iterator(*this, this->m_count); }
};

using fieldlist = stack<int, allocator<int>>;

// Applies a field list to the bytes of a structure in place. The walk never leaves the
// structure: a list that describes more bytes than it has throws _throw_out_of_range.
template <class P> class bs_struct;

template <> class bs_struct<char*>
{
public:
    bs_struct(char* address, size_t size)
        : m_address(address)
        , m_size(size)
    {
    }
    // Applies entries [first, last) of list; answers the bytes walked.
    size_t apply(const fieldlist& list, size_t first, size_t last) const;
    size_t apply(const fieldlist& list) const { return apply(list, 0, list.size()); }

private:
    char* m_address;
    size_t m_size;
};

template <class T> class bs_struct<T*>
{
public:
    explicit bs_struct(T* address)
        : m_address(address)
    {
    }
    size_t apply(const fieldlist& list) const
    {
        return bs_struct<char*>(reinterpret_cast<char*>(m_address), sizeof(T)).apply(list);
    }

private:
    T* m_address;
};

} // namespace common
