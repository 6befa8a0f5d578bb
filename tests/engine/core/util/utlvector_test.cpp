// Growth, index checks, erase and sort of the program's growable array.
#include <gtest/gtest.h>

#include <string>

#include "core/util/utlvector.h"

namespace {
// All members are four bytes wide, so the record has no padding whose stray bytes could upset the
// bytewise comparison in FindAndRemove.
struct TRecord {
    int32_t id;
    float value[4];
};
}  // namespace

TEST(CUtlVector, GrowsToTwiceTheCapacityOrStraightToTheNeededSize) {
    CUtlVector<int32_t> v;
    EXPECT_EQ(v.m_pData, nullptr);
    struct Step {
        int32_t extend;
        int32_t count;
        int32_t capacity;
    };
    // Each step builds on the one before. Extending by 10 from count 3 needs 13, more than twice
    // the capacity of 4, so the capacity becomes exactly 13. One more element then doubles it to
    // 26, and extending by 0 changes nothing.
    const Step steps[] = {{1, 1, 1}, {1, 2, 2}, {1, 3, 4}, {10, 13, 13}, {1, 14, 26}, {0, 14, 26}};
    for (const Step& s : steps) {
        EXPECT_EQ(v.Extend(s.extend), 0);
        EXPECT_EQ(v.m_Count, s.count) << "after Extend(" << s.extend << ")";
        EXPECT_EQ(v.m_Capacity, s.capacity) << "after Extend(" << s.extend << ")";
    }
    // A negative extension is refused with 1 and cannot be used to shrink the array.
    EXPECT_EQ(v.Extend(-1), 1);
    EXPECT_EQ(v.m_Count, 14);
}

TEST(CUtlVector, GrowingKeepsTheElementsOfEveryRecordSize) {
    CUtlVector<TRecord> v;
    for (int32_t i = 0; i < 100; ++i) {
        TRecord r{i, {i * 1.0f, i * 2.0f, i * 3.0f, i * 4.0f}};
        EXPECT_EQ(v.AddToTail(r), i);
    }
    for (int32_t i = 0; i < 100; ++i) {
        EXPECT_EQ(v[i].id, i);
        EXPECT_EQ(v[i].value[3], i * 4.0f);
    }
    CUtlVector<char> bytes;
    for (char c : std::string("kestrane")) bytes.AddToTail(c);
    // The array adds no terminator of its own, so one is stored as an element before Base() is
    // read as a C string.
    bytes.AddToTail('\0');
    EXPECT_STREQ(bytes.Base(), "kestrane");
}

TEST(CUtlVector, OutOfRangeIndexIsReportedAndNeverTouchesTheStorage) {
    CUtlVector<int32_t> v;
    v.AddToTail(7);
    v.AddToTail(8);
    testing::internal::CaptureStderr();
    // Index 2 equals the count, the first value out of range. The call still returns a usable
    // reference after reporting.
    int32_t& high = v.At(2);
    std::string highText = testing::internal::GetCapturedStderr();
    EXPECT_NE(highText.find("(169): failed: Index<m_Count"), std::string::npos) << highText;
    EXPECT_NE(highText.find("utlvector.h"), std::string::npos) << highText;
    EXPECT_NE(&high, v.Base() + 2);
    EXPECT_EQ(high, 0);
    high = 99;  // writes to the scratch element, not past the array

    testing::internal::CaptureStderr();
    // The subscript operator is checked as At is, with a separate message for negative indexes.
    // The 99 written above must not show through this reference.
    int32_t& low = v[-1];
    std::string lowText = testing::internal::GetCapturedStderr();
    EXPECT_NE(lowText.find("(170): failed: Index>=0"), std::string::npos) << lowText;
    EXPECT_EQ(low, 0);  // scratch is handed out zeroed each time
    EXPECT_EQ(v[0], 7);
    EXPECT_EQ(v[1], 8);
    EXPECT_EQ(v.m_Count, 2);

    CUtlVector<int32_t> empty;
    testing::internal::CaptureStderr();
    empty.At(0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Index<m_Count"), std::string::npos);
}

TEST(CUtlVector, EraseMovesTheTailDownAndRejectsBadRanges) {
    CUtlVector<char> v;
    for (char c : std::string("abcde")) v.AddToTail(c);
    // The arguments are a start index and a number of elements: b and c go, and d and e move down
    // to indexes 1 and 2.
    v.Erase(1, 2);
    ASSERT_EQ(v.m_Count, 3);
    EXPECT_EQ(std::string(v.Base(), 3), "ade");
    // This range ends exactly at the count, so it is valid and leaves no tail to move.
    v.Erase(2, 1);
    ASSERT_EQ(v.m_Count, 2);
    EXPECT_EQ(std::string(v.Base(), 2), "ad");

    testing::internal::CaptureStderr();
    // A range that runs past the end is rejected whole, not clipped: index 1 exists, yet its
    // element stays.
    v.Erase(1, 5);
    v.Erase(-1, 1);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(v.m_Count, 2);
    EXPECT_EQ(std::string(v.Base(), 2), "ad");
}

TEST(CUtlVector, FindAndRemoveTakesOnlyTheFirstMatchAndKeepsTheOrder) {
    struct Case {
        const char* before;
        char value;
        bool found;
        const char* after;
    };
    // In the first case the b at index 1 goes and the one at index 4 stays. The last two cover
    // removing the only element and searching an empty array.
    const Case cases[] = {
        {"abcab", 'b', true, "acab"}, {"abcab", 'a', true, "bcab"}, {"abcab", 'z', false, "abcab"},
        {"x", 'x', true, ""},         {"", 'x', false, ""},
    };
    for (const Case& c : cases) {
        CUtlVector<char> v;
        for (const char* p = c.before; *p; ++p) v.AddToTail(*p);
        EXPECT_EQ(v.FindAndRemove(c.value), c.found) << c.before << " - " << c.value;
        EXPECT_EQ(std::string(v.Base(), size_t(v.m_Count)), c.after) << c.before << " - " << c.value;
    }
    // Records compare bytewise, whole.
    CUtlVector<TRecord> records;
    records.AddToTail(TRecord{1, {1, 2, 3, 4}});
    records.AddToTail(TRecord{1, {1, 2, 3, 5}});
    // The id matches both records but the values do not, so an equal id alone is not a match.
    EXPECT_FALSE(records.FindAndRemove(TRecord{1, {0, 0, 0, 0}}));
    // The two records differ only in their last float, so the first must be passed over and the
    // second removed.
    EXPECT_TRUE(records.FindAndRemove(TRecord{1, {1, 2, 3, 5}}));
    ASSERT_EQ(records.m_Count, 1);
    EXPECT_EQ(records[0].value[3], 4.0f);
}

TEST(CUtlVector, SortOrdersAscendingByTheComesAfterPredicate) {
    CUtlVector<int32_t> v;
    for (int32_t x : {5, 3, 9, 1, 3, 0, 7}) v.AddToTail(x);
    int calls = 0;
    // The predicate returns nonzero when a belongs after b. Equal elements give 0, so the two 3s
    // need no exchange. The counter pins the number of comparisons at 28, which includes each
    // position being compared with itself.
    v.Sort([&calls](const int32_t& a, const int32_t& b) {
        ++calls;
        return a > b ? 1 : 0;
    });
    const int32_t sorted[] = {0, 1, 3, 3, 5, 7, 9};
    for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(v[i], sorted[i]);
    // Selection sort: position i scans j = i .. count-1.
    EXPECT_EQ(calls, 7 + 6 + 5 + 4 + 3 + 2 + 1);
}

TEST(CUtlVector, PurgeFreesAndCopiesAreIndependent) {
    CUtlVector<int32_t> v;
    for (int32_t i = 0; i < 5; ++i) v.AddToTail(i);
    CUtlVector<int32_t> copy(v);
    // Writing through the copy would change v[0] as well if the two shared storage.
    copy[0] = 42;
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(copy.m_Count, 5);
    EXPECT_EQ(v.Find(3), 3);
    // 42 was written to the copy only, so v does not find it; -1 means no match, while a match
    // gives its index.
    EXPECT_EQ(v.Find(42), -1);
    CUtlVector<int32_t> moved(std::move(copy));
    EXPECT_EQ(moved[0], 42);
    // The move leaves its source empty, so the elements have a single owner and are not released
    // twice.
    EXPECT_EQ(copy.m_Count, 0);
    v.Purge();
    EXPECT_EQ(v.m_pData, nullptr);
    EXPECT_EQ(v.m_Count, 0);
    EXPECT_EQ(v.m_Capacity, 0);
    // After a purge the array grows as a new one does, starting again from capacity 1.
    EXPECT_EQ(v.Extend(1), 0);
    EXPECT_EQ(v.m_Capacity, 1);
}
