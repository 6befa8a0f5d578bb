// CUtlVector: the program's growable array of plain values.
//
// Three fields: the storage (null until something is allocated), `m_Count`
// (elements in use) and `m_Capacity` (elements the storage holds). Elements
// are copied bytewise; no constructor or destructor ever runs on them, so
// only trivially copyable types are accepted. Growth takes the larger of twice
// the capacity and the size needed, so an empty array asked for n elements
// gets exactly n. The usual way to append is Extend(1) and a write to the
// last element (AddToTail does both).
//
// Index checks: At() with an index past the end reports "Index<m_Count",
// with a negative index "Index>=0", both through the three-argument form of
// ReportMessage. A bad index never touches the storage: the caller gets a
// zeroed scratch element that belongs to no array.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/util/utils.h"

// Line numbers under which the two index checks report.
const int kUtlVectorIndexHighLine = 169;
const int kUtlVectorIndexLowLine = 170;

template <typename T>
class CUtlVector {
    static_assert(std::is_trivially_copyable<T>::value, "CUtlVector copies its elements bytewise");

public:
    T* m_pData = nullptr;
    int32_t m_Count = 0;
    int32_t m_Capacity = 0;

    CUtlVector() = default;
    ~CUtlVector() { Purge(); }
    CUtlVector(const CUtlVector& other) { CopyFrom(other); }
    CUtlVector& operator=(const CUtlVector& other) {
        if (this != &other) {
            Purge();
            CopyFrom(other);
        }
        return *this;
    }
    CUtlVector(CUtlVector&& other) noexcept { Take(other); }
    CUtlVector& operator=(CUtlVector&& other) noexcept {
        if (this != &other) {
            Purge();
            Take(other);
        }
        return *this;
    }

    int32_t Count() const { return m_Count; }
    int32_t Capacity() const { return m_Capacity; }
    T* Base() { return m_pData; }
    const T* Base() const { return m_pData; }

    // Appends n elements with undefined contents; grows to
    // max(2 * capacity, m_Count + n) when the room is short. Returns 0, or 1
    // when n is negative or the storage cannot be allocated (nothing changes).
    int32_t Extend(int32_t n) {
        if (n < 0) return 1;
        if (m_Capacity - m_Count < n) {
            int64_t wanted = static_cast<int64_t>(m_Count) + n;
            int64_t doubled = static_cast<int64_t>(m_Capacity) * 2;
            int64_t capacity = doubled > wanted ? doubled : wanted;
            if (capacity > INT32_MAX) return 1;
            T* storage = static_cast<T*>(malloc(static_cast<size_t>(capacity) * sizeof(T)));
            if (!storage) return 1;
            if (m_Count > 0) memcpy(static_cast<void*>(storage), m_pData, static_cast<size_t>(m_Count) * sizeof(T));
            free(m_pData);
            m_pData = storage;
            m_Capacity = static_cast<int32_t>(capacity);
        }
        m_Count += n;
        return 0;
    }

    // Appends one element; returns its index, or -1 when growing failed.
    int32_t AddToTail(const T& value) {
        if (Extend(1) != 0) return -1;
        memcpy(static_cast<void*>(&m_pData[m_Count - 1]), &value, sizeof(T));
        return m_Count - 1;
    }

    // Address of element index; an index out of range is reported and
    // answered with a zeroed scratch element.
    T& At(int32_t index) {
        if (index >= m_Count) {
            ReportMessage("Index<m_Count", __FILE__, kUtlVectorIndexHighLine);
            return Scratch();
        }
        if (index < 0) {
            ReportMessage("Index>=0", __FILE__, kUtlVectorIndexLowLine);
            return Scratch();
        }
        return m_pData[index];
    }
    const T& At(int32_t index) const { return const_cast<CUtlVector*>(this)->At(index); }
    T& operator[](int32_t index) { return At(index); }
    const T& operator[](int32_t index) const { return At(index); }

    // Removes n elements starting at index, moving the rest down. A range
    // outside the array is reported and nothing is removed.
    void Erase(int32_t index, int32_t n = 1) {
        if (n <= 0) return;
        if (index < 0 || index > m_Count - n) {
            ReportMessage("Index+n<=m_Count", __FILE__, __LINE__);
            return;
        }
        int32_t tail = m_Count - index - n;
        if (tail > 0)
            memmove(static_cast<void*>(&m_pData[index]), &m_pData[index + n], static_cast<size_t>(tail) * sizeof(T));
        m_Count -= n;
    }

    // Index of the first element equal bytewise to value, or -1.
    int32_t Find(const T& value) const {
        for (int32_t i = 0; i < m_Count; ++i)
            if (memcmp(&m_pData[i], &value, sizeof(T)) == 0) return i;
        return -1;
    }

    // Removes the first element equal bytewise to value, keeping the order of
    // the rest. Answers whether one was found.
    bool FindAndRemove(const T& value) {
        int32_t index = Find(value);
        if (index < 0) return false;
        Erase(index, 1);
        return true;
    }

    // Selection sort in ascending order; comesAfter(a, b) answers non-zero
    // when a belongs after b.
    template <typename Pred>
    void Sort(Pred comesAfter) {
        for (int32_t i = 0; i < m_Count; ++i) {
            int32_t smallest = i;
            for (int32_t j = i; j < m_Count; ++j)
                if (comesAfter(m_pData[smallest], m_pData[j])) smallest = j;
            if (smallest != i) {
                unsigned char tmp[sizeof(T)];
                memcpy(tmp, &m_pData[i], sizeof(T));
                memcpy(static_cast<void*>(&m_pData[i]), &m_pData[smallest], sizeof(T));
                memcpy(static_cast<void*>(&m_pData[smallest]), tmp, sizeof(T));
            }
        }
    }

    // Forgets the elements but keeps the storage.
    void RemoveAll() { m_Count = 0; }

    // Frees the storage; count and capacity become 0.
    void Purge() {
        free(m_pData);
        m_pData = nullptr;
        m_Count = 0;
        m_Capacity = 0;
    }

private:
    static T& Scratch() {
        static T scratch;
        memset(static_cast<void*>(&scratch), 0, sizeof(T));
        return scratch;
    }
    void CopyFrom(const CUtlVector& other) {
        if (other.m_Count > 0 && Extend(other.m_Count) == 0)
            memcpy(static_cast<void*>(m_pData), other.m_pData, static_cast<size_t>(other.m_Count) * sizeof(T));
    }
    void Take(CUtlVector& other) {
        m_pData = other.m_pData;
        m_Count = other.m_Count;
        m_Capacity = other.m_Capacity;
        other.m_pData = nullptr;
        other.m_Count = 0;
        other.m_Capacity = 0;
    }
};
