/*
 * Tests how CXStringArray grows and what SetSize, RemoveAll and the destructor free. A list keeps
 * its used slots (m_nSize) and spare slots (m_nFree) in one block, and the tests read these fields
 * directly. AddNumbered fills a list with texts that ExpectNumbered can work out again, so a lost
 * or swapped string shows. Tests with a FreeLog note the expected block addresses before the call,
 * because the strings that hold them are gone afterwards, and compare them in order.
 */
#include "base/xstringarray.h"

#include <new>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "allocspy.h"

namespace {

std::string NameOf(int i) {
    return "c:\\_tmp_\\file" + std::to_string(i);
}

// The two steps by which the unpacker registers a path.
void AddString(CXStringArray& list, const char* psz) {
    // The old size is the index of the new slot, which exists only once SetSize has run.
    const int n = list.GetSize();
    list.SetSize(n + 1);
    list[n] = psz;
}

void AddNumbered(CXStringArray& list, int nCount) {
    for (int i = 0; i < nCount; ++i)
        AddString(list, NameOf(i).c_str());
}

void ExpectNumbered(const CXStringArray& list, int nCount) {
    // A wrong size ends the helper here, before the loop could index slots that the list does not
    // have.
    ASSERT_EQ(list.GetSize(), nCount);
    for (int i = 0; i < nCount; ++i)
        ASSERT_STREQ(list[i], NameOf(i).c_str()) << "slot " << i;
}

// Used and spare slots together are the whole block: after 101 adds, 101 + 99 = 200.
int Slots(const CXStringArray& list) {
    return list.m_nSize + list.m_nFree;
}

TEST(XStringArrayState, NewListHasNoBlock) {
    CXStringArray list;
    // The step of 100 slots on which the counts in the tables below rest.
    EXPECT_EQ(list.m_nGrowBy, 100);
    EXPECT_EQ(list.GetSize(), 0);
    EXPECT_EQ(list.m_nFree, 0);
    EXPECT_EQ(list.m_pItems, nullptr);
}

TEST(XStringArrayGrow, FirstSlotAllocatesOneStep) {
    CXStringArray list;
    list.SetSize(1);
    ASSERT_NE(list.m_pItems, nullptr);
    EXPECT_EQ(list.GetSize(), 1);
    EXPECT_EQ(list.m_nFree, 99);
    EXPECT_STREQ(list[0], "");
    // A new slot is an unallocated string, so growing a list costs no heap block for each string.
    EXPECT_EQ(list[0].GetHeader(), nullptr);
    EXPECT_EQ(static_cast<const char*>(list[0]), g_pszEmpty);
}

struct AddCase {
    int nAdds;
    int nSlots;
};

void PrintTo(const AddCase& c, std::ostream* os) {
    *os << c.nAdds << " adds";
}

class XStringArrayAdd : public ::testing::TestWithParam<AddCase> {};

TEST_P(XStringArrayAdd, GrowsByOneStepAndKeepsStrings) {
    CXStringArray list;
    AddNumbered(list, GetParam().nAdds);
    EXPECT_EQ(Slots(list), GetParam().nSlots);
    ExpectNumbered(list, GetParam().nAdds);
}

// Adding one at a time takes another step only when no spare slot is left: 100 strings fit into
// the first 100 slots, and the 101st brings the count to 200.
INSTANTIATE_TEST_SUITE_P(Cases, XStringArrayAdd,
                         ::testing::Values(AddCase{1, 100}, AddCase{100, 100}, AddCase{101, 200},
                                           AddCase{200, 200}, AddCase{201, 300},
                                           AddCase{301, 400}));

struct SizeCase {
    std::vector<int> sizes; // SetSize calls in order, on a new list
    int nSlots;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << "SetSize";
    for (int n : c.sizes)
        *os << " " << n;
}

class XStringArraySetSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(XStringArraySetSize, GrowsByStepOrByTheWholeDelta) {
    CXStringArray list;
    for (int n : GetParam().sizes)
        list.SetSize(n);
    EXPECT_EQ(list.GetSize(), GetParam().sizes.back());
    EXPECT_EQ(Slots(list), GetParam().nSlots);
    for (int i = 0; i < list.GetSize(); ++i)
        EXPECT_EQ(list[i].GetHeader(), nullptr) << "slot " << i;
}

// Growth adds the slots still missing, but at least 100. From 150, one more gives 250; from 99
// used and 1 spare, going to 250 lacks 150, so 100 + 150 = 250. A smaller size keeps the slots,
// but after SetSize(0) the count starts over: 101 then gives 101 slots, not the 200 that a step on
// top of 100 would give.
INSTANTIATE_TEST_SUITE_P(Cases, XStringArraySetSize,
                         ::testing::Values(SizeCase{{0}, 0}, SizeCase{{1}, 100},
                                           SizeCase{{150}, 150}, SizeCase{{150, 151}, 250},
                                           SizeCase{{99, 250}, 250}, SizeCase{{100, 101}, 200},
                                           SizeCase{{5, 2, 5}, 100}, SizeCase{{5, 0, 100}, 100},
                                           SizeCase{{5, 0, 101}, 101}));

TEST(XStringArraySetSize, ZeroOnNewListAllocatesNothing) {
    CXStringArray list;
    list.SetSize(0);
    EXPECT_EQ(list.m_pItems, nullptr);
    EXPECT_EQ(list.m_nFree, 0);
}

TEST(XStringArrayGrow, StringsSurviveTheBlockMoving) {
    REQUIRE_SPY();
    CXStringArray list;
    // Fills the first step exactly, so that the next add has to reallocate.
    AddNumbered(list, 100);
    const CXString* pOld = list.m_pItems;
    {
        allocspy::MovingRealloc moving;
        AddString(list, NameOf(100).c_str());
    }
    // The slots move as raw bytes in realloc, without constructors, so this works only as long as
    // a string holds no pointer into its own slot.
    EXPECT_NE(list.m_pItems, pOld);
    EXPECT_EQ(Slots(list), 200);
    ExpectNumbered(list, 101);
}

TEST(XStringArraySetSize, CurrentSizeChangesNothing) {
    REQUIRE_SPY();
    CXStringArray list;
    AddNumbered(list, 5);
    const CXString* pBlock = list.m_pItems;
    // An unchanged header address shows that the string was left alone and not rebuilt with the
    // same text.
    const CXStringHeader* pThird = list[2].GetHeader();
    allocspy::FreeLog log;
    list.SetSize(5);
    // Copied before the checks, so that heap use by the checks cannot enter the result.
    const std::vector<const void*> freed = log.Blocks();
    EXPECT_TRUE(freed.empty());
    EXPECT_EQ(list.m_pItems, pBlock);
    EXPECT_EQ(list.m_nFree, 95);
    EXPECT_EQ(list[2].GetHeader(), pThird);
    ExpectNumbered(list, 5);
}

TEST(XStringArraySetSize, ShrinkDestroysTailInOrderAndKeepsBlock) {
    REQUIRE_SPY();
    CXStringArray list;
    AddNumbered(list, 5);
    const CXString* pBlock = list.m_pItems;
    // The addresses run from slot 2 up to slot 4, which fixes the order of destruction as
    // ascending.
    const std::vector<const void*> tail = {list[2].GetHeader(), list[3].GetHeader(),
                                           list[4].GetHeader()};
    allocspy::FreeLog log;
    list.SetSize(2);
    const std::vector<const void*> freed = log.Blocks();
    EXPECT_EQ(freed, tail);
    EXPECT_EQ(list.m_pItems, pBlock);
    EXPECT_EQ(list.m_nFree, 98);
    ExpectNumbered(list, 2);

    // The spare slots take new strings again without touching the block.
    list.SetSize(5);
    EXPECT_EQ(list.m_pItems, pBlock);
    EXPECT_EQ(list.m_nFree, 95);
    // The old paths must not come back: reused slots start as unallocated strings.
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(list[i].GetHeader(), nullptr) << "slot " << i;
}

TEST(XStringArraySetSize, ShrinkOfUnallocatedStringsFreesNothing) {
    REQUIRE_SPY();
    CXStringArray list;
    list.SetSize(4);
    allocspy::FreeLog log;
    list.SetSize(1);
    EXPECT_TRUE(log.Blocks().empty());
    EXPECT_EQ(list.m_nFree, 99);
}

TEST(XStringArrayRemoveAll, OnNeverAllocatedListDoesNothing) {
    REQUIRE_SPY();
    CXStringArray list;
    list.m_nGrowBy = 7; // shows that nothing is reset either
    allocspy::FreeLog log;
    list.RemoveAll();
    EXPECT_TRUE(log.Blocks().empty());
    EXPECT_EQ(list.m_nGrowBy, 7);
    EXPECT_EQ(list.m_pItems, nullptr);
    EXPECT_EQ(list.GetSize(), 0);
    EXPECT_EQ(list.m_nFree, 0);
}

TEST(XStringArrayRemoveAll, FreesStringsInOrderThenTheBlock) {
    REQUIRE_SPY();
    CXStringArray list;
    AddNumbered(list, 3);
    list.SetSize(4); // an unallocated string frees nothing
    // The list's own block comes last because the strings being destroyed live in it.
    const std::vector<const void*> expected = {list[0].GetHeader(), list[1].GetHeader(),
                                               list[2].GetHeader(), list.m_pItems};
    allocspy::FreeLog log;
    list.RemoveAll();
    const std::vector<const void*> freed = log.Blocks();
    EXPECT_EQ(freed, expected);
    EXPECT_EQ(list.m_pItems, nullptr);
    EXPECT_EQ(list.GetSize(), 0);
    EXPECT_EQ(list.m_nFree, 0);
    EXPECT_EQ(list.m_nGrowBy, 100);
}

TEST(XStringArrayRemoveAll, ListFillsAgainAfterwards) {
    CXStringArray list;
    AddNumbered(list, 150);
    list.RemoveAll();
    EXPECT_EQ(list.m_nGrowBy, 100);
    AddNumbered(list, 1);
    // The 200 slots from before are not remembered; filling starts again with one step of 100.
    EXPECT_EQ(Slots(list), 100);
    ExpectNumbered(list, 1);
    list.RemoveAll();
    list.RemoveAll(); // a second time finds no block
    EXPECT_EQ(list.m_pItems, nullptr);
}

TEST(XStringArrayLifetime, DestructionReleasesLikeRemoveAll) {
    REQUIRE_SPY();
    std::vector<const void*> expected;
    std::vector<const void*> freed;
    {
        CXStringArray list;
        AddNumbered(list, 2);
        expected = {list[0].GetHeader(), list[1].GetHeader(), list.m_pItems};
        // Begins after the list is filled and is read before the new list is built, so it sees the
        // destructor's frees alone.
        allocspy::FreeLog log;
        list.~CXStringArray();
        freed = log.Blocks();
        new (&list) CXStringArray; // the scope's own destruction runs on a fresh list
    }
    EXPECT_EQ(freed, expected);
}

TEST(XStringArrayAccess, SlotsAreAssignableAndIndependent) {
    CXStringArray list;
    list.SetSize(2);
    list[0] = "a";
    list[1] = list[0];
    // Appends a slot to itself after a slot-to-slot copy; with a shared block, slot 0 would change
    // too.
    list[1] += list[1];
    EXPECT_STREQ(list[0], "a");
    EXPECT_STREQ(list[1], "aa");
    EXPECT_NE(list[0].GetHeader(), list[1].GetHeader());
}

TEST(XStringArrayDeathTest, FailedGrowthStops) {
    REQUIRE_SPY();
    EXPECT_DEATH(
        {
            CXStringArray list;
            allocspy::FailingRealloc failing;
            list.SetSize(1);
        },
        "out of memory");
}

} // namespace
