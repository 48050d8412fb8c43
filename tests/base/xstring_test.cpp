/*
 * Tests CXString through its value, its header and, where the linker allows it, the heap calls it
 * makes. A string is in one of two states: unallocated, with no header and its text at the shared
 * g_pszEmpty, or allocated, with header and text in one block. Tables drive assignment, appending,
 * concatenation, Left and ReverseFind; Make builds their operands in either state. ExpectSound
 * then checks the layout rules, and block sizes are compared as exact byte counts, so a changed
 * growth rule fails here. Death tests cover impossible lengths and failed growth.
 */
#include "base/xstring.h"

#include <climits>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "allocspy.h"

namespace {

// nCapacity counts the whole block in bytes, so "abc" needs 3 + 13 = 16. The tables below hold
// such sums as plain numbers and must change with this one.
const int kOverhead = 13; // the header and the terminator

// Stops at the first NUL, so a string with an embedded NUL has to be compared by explicit length
// instead.
std::string Value(const CXString& s) {
    return std::string(static_cast<const char*>(s));
}

// Both conditions are needed: an allocated empty string also reads as "", but it has a header and
// a terminator of its own.
bool IsUnallocated(const CXString& s) {
    return s.GetHeader() == nullptr && static_cast<const char*>(s) == g_pszEmpty;
}

// nullptr stands for a default-constructed (unallocated) string in the tables below.
CXString Make(const char* psz) {
    // Assigning a null pointer also allocates, so it must be skipped to keep the string
    // unallocated. Make("") and Make(nullptr) therefore give the two different kinds of empty
    // string.
    CXString s;
    if (psz)
        s = psz;
    return s;
}

// Table cases print as their fields, with "(unallocated)" or "(null)" for a null text.
std::string Show(const char* psz, const char* pszNull = "(unallocated)") {
    return psz ? "\"" + std::string(psz) + "\"" : pszNull;
}

// What every allocated string must keep, whatever was done to it.
void ExpectSound(const CXString& s) {
    const CXStringHeader* h = s.GetHeader();
    if (!h) {
        EXPECT_EQ(static_cast<const char*>(s), g_pszEmpty);
        EXPECT_EQ(s.GetLength(), 0);
        return;
    }
    EXPECT_NE(static_cast<const char*>(s), g_pszEmpty);
    // h + 1 steps over one whole header, which pins the text to the byte right behind it.
    EXPECT_EQ(reinterpret_cast<const char*>(h + 1), static_cast<const char*>(s));
    EXPECT_EQ(s.GetLength(), h->nLength);
    // Not an equality, because a shortened string keeps its block: "abcdef" cut to "ab" needs 2 +
    // 13 = 15 bytes but still has 19.
    EXPECT_LE(h->nLength + kOverhead, h->nCapacity);
    EXPECT_EQ(h->nGrowExtra, 0);
    EXPECT_EQ(static_cast<const char*>(s)[h->nLength], '\0');
}

// Stricter than ExpectSound: it fails for a larger block kept after shortening. The ASSERT leaves
// only this helper, before a null header is read; the calling test goes on.
void ExpectExactBlock(const CXString& s, int nLength) {
    ASSERT_NE(s.GetHeader(), nullptr);
    EXPECT_EQ(s.GetHeader()->nCapacity, nLength + kOverhead);
}

TEST(XStringEmpty, SharedEmptyIsOneNul) {
    ASSERT_NE(g_pszEmpty, nullptr);
    EXPECT_EQ(g_pszEmpty[0], '\0');
}

TEST(XStringLifetime, DefaultIsUnallocatedAndFreesNothing) {
    REQUIRE_SPY();
    allocspy::FreeLog log;
    {
        // The inner scope ends while the log is still alive, so a free made by the destructor
        // would be recorded before the check.
        CXString s;
        EXPECT_TRUE(IsUnallocated(s));
        EXPECT_EQ(s.GetLength(), 0);
        EXPECT_STREQ(s, "");
    }
    EXPECT_TRUE(log.Blocks().empty());
}

TEST(XStringLifetime, DestructionFreesTheWholeBlockOnce) {
    REQUIRE_SPY();
    const void* pBlock = nullptr;
    std::vector<const void*> freed;
    {
        CXString s("abc");
        pBlock = s.GetHeader();
        // Starts after the construction, so that only the explicit destructor call falls into its
        // window. The result is copied to freed because the log ends with this scope.
        allocspy::FreeLog log;
        s.~CXString();
        freed = log.Blocks();
        new (&s) CXString; // the scope's own destruction runs on a fresh string
    }
    // One entry, at the header's address: the text lies in the same block and must not be freed on
    // its own.
    EXPECT_EQ(freed, std::vector<const void*>{pBlock});
}

TEST(XStringConstruct, FromTextAllocatesExactly) {
    for (const char* psz : {"", "a", "c:\\a\\b"}) {
        SCOPED_TRACE(psz);
        CXString s(psz);
        ExpectSound(s);
        EXPECT_EQ(Value(s), psz);
        EXPECT_NE(static_cast<const char*>(s), psz);
        ExpectExactBlock(s, static_cast<int>(std::strlen(psz)));
    }
}

TEST(XStringConstruct, CopyOfUnallocatedIsAllocatedAndIndependent) {
    CXString src;
    // Copying does not keep the unallocated state: the copy gets a block although the source has
    // none.
    CXString copy(src);
    ExpectSound(copy);
    EXPECT_NE(copy.GetHeader(), nullptr);
    EXPECT_EQ(copy.GetLength(), 0);
    copy += CXString("x");
    EXPECT_EQ(Value(copy), "x");
    EXPECT_TRUE(IsUnallocated(src));
}

TEST(XStringConstruct, CopyHasItsOwnExactBlock) {
    CXString src("abcdef");
    src = "abc"; // the source keeps its larger block
    CXString copy(src);
    ExpectSound(copy);
    EXPECT_EQ(Value(copy), "abc");
    EXPECT_NE(copy.GetHeader(), src.GetHeader());
    ExpectExactBlock(copy, 3);
    // Shortens the copy and writes into it in place; if the two strings shared a block, the source
    // would change as well.
    copy.GetBufferSetLength(1)[0] = 'z';
    EXPECT_EQ(Value(src), "abc");
}

// One assignment: the state before it, the source, and the value and block size after it. A false
// bKeepsBlock only means that the address is not checked, since a growing block may or may not
// move.
struct AssignCase {
    const char* pszInitial; // nullptr: unallocated
    const char* pszSource;  // nullptr: a null pointer is assigned
    const char* pszExpected;
    int nCapacity;
    bool bKeepsBlock;
};

void PrintTo(const AssignCase& c, std::ostream* os) {
    *os << Show(c.pszInitial) << " = " << Show(c.pszSource, "(null)");
}

class XStringAssignText : public ::testing::TestWithParam<AssignCase> {};

TEST_P(XStringAssignText, CopiesAndAllocates) {
    const AssignCase& c = GetParam();
    CXString s = Make(c.pszInitial);
    // Kept for comparing addresses only; the block behind it may be gone after the assignment.
    const CXStringHeader* pBefore = s.GetHeader();
    CXString& r = (s = c.pszSource);
    EXPECT_EQ(&r, &s);
    ExpectSound(s);
    EXPECT_EQ(Value(s), c.pszExpected);
    ASSERT_NE(s.GetHeader(), nullptr);
    EXPECT_EQ(s.GetHeader()->nCapacity, c.nCapacity);
    if (c.bKeepsBlock) {
        EXPECT_EQ(s.GetHeader(), pBefore);
    }
}

// A null source counts as "", and even an empty source gives an unallocated string its 13-byte
// block. A value that fits reuses the block: "xy" over "abcdef" leaves 6 + 13 = 19 bytes. A longer
// one grows it to the exact size: "ab" has 15 bytes, and "abcdef" takes it to 19.
INSTANTIATE_TEST_SUITE_P(Cases, XStringAssignText,
                         ::testing::Values(AssignCase{nullptr, "", "", 13, false},
                                           AssignCase{nullptr, nullptr, "", 13, false},
                                           AssignCase{nullptr, "abc", "abc", 16, false},
                                           AssignCase{"abcdef", nullptr, "", 19, true},
                                           AssignCase{"abcdef", "xy", "xy", 19, true},
                                           AssignCase{"abcdef", "ghijkl", "ghijkl", 19, true},
                                           AssignCase{"ab", "abcdef", "abcdef", 19, false}));

TEST(XStringAssignString, CopiesIntoOwnBlock) {
    CXString src("hello");
    CXString s;
    s = src;
    ExpectSound(s);
    EXPECT_EQ(Value(s), "hello");
    EXPECT_NE(s.GetHeader(), src.GetHeader());

    CXString empty;
    s = empty; // an allocated string keeps its block however short its value becomes
    ExpectSound(s);
    EXPECT_EQ(Value(s), "");
    // Still sized for the five characters of "hello", 18 bytes, although the length is now 0.
    EXPECT_EQ(s.GetHeader()->nCapacity, 5 + kOverhead);
    EXPECT_TRUE(IsUnallocated(empty));
}

TEST(XStringAssignString, ToItselfKeepsValueAndBlock) {
    CXString s("abcdef");
    const CXStringHeader* pBlock = s.GetHeader();
    CXString& alias = s;
    s = alias;
    ExpectSound(s);
    EXPECT_EQ(Value(s), "abcdef");
    EXPECT_EQ(s.GetHeader(), pBlock);

    // Four characters and the terminator move from offset 2 to offset 0 of the same block, so the
    // result is right only if the copy copes with overlap and the block is not released first.
    s = static_cast<const char*>(s) + 2; // a tail of itself overlaps the destination
    ExpectSound(s);
    EXPECT_EQ(Value(s), "cdef");
    EXPECT_EQ(s.GetHeader(), pBlock);

    CXString u;
    CXString& aliasU = u;
    // Only soundness and value are checked here; whether this gives the string a block is left
    // open.
    u = aliasU;
    ExpectSound(u);
    EXPECT_EQ(Value(u), "");
}

struct AppendCase {
    const char* pszInitial;  // nullptr: unallocated
    const char* pszAppended; // nullptr: unallocated
    const char* pszExpected;
    int nCapacity; // 0: stays unallocated
};

void PrintTo(const AppendCase& c, std::ostream* os) {
    *os << Show(c.pszInitial) << " += " << Show(c.pszAppended);
}

class XStringAppend : public ::testing::TestWithParam<AppendCase> {};

TEST_P(XStringAppend, AppendsAndGrowsExactly) {
    const AppendCase& c = GetParam();
    CXString s = Make(c.pszInitial);
    const CXString other = Make(c.pszAppended);
    CXString& r = (s += other);
    EXPECT_EQ(&r, &s);
    ExpectSound(s);
    EXPECT_EQ(Value(s), c.pszExpected);
    // Zero can mark the unallocated result because a real block has at least 13 bytes.
    if (c.nCapacity == 0) {
        EXPECT_TRUE(IsUnallocated(s));
    } else {
        ASSERT_NE(s.GetHeader(), nullptr);
        EXPECT_EQ(s.GetHeader()->nCapacity, c.nCapacity);
    }
    EXPECT_EQ(Value(other), c.pszAppended ? c.pszAppended : "");
}

// An empty operand, allocated or not, leaves an unallocated string unallocated, while an allocated
// "" keeps its 13 bytes. Otherwise the block grows to the exact sum: "ab" and "cd" need 2 + 2 + 13
// = 17.
INSTANTIATE_TEST_SUITE_P(
    Cases, XStringAppend,
    ::testing::Values(AppendCase{nullptr, nullptr, "", 0}, AppendCase{nullptr, "", "", 0},
                      AppendCase{"", nullptr, "", 13}, AppendCase{"ab", nullptr, "ab", 15},
                      AppendCase{nullptr, "xy", "xy", 15}, AppendCase{"ab", "cd", "abcd", 17},
                      AppendCase{"c:\\a", "\\b", "c:\\a\\b", 19}));

TEST(XStringAppend, ShorterValueAppendsIntoKeptBlock) {
    CXString s("abcdef");
    s = "a";
    const CXStringHeader* pBlock = s.GetHeader();
    // One character plus two fit into the room for six, so nothing has to grow.
    s += CXString("bc");
    ExpectSound(s);
    EXPECT_EQ(Value(s), "abc");
    EXPECT_EQ(s.GetHeader(), pBlock);
    EXPECT_EQ(s.GetHeader()->nCapacity, 6 + kOverhead);
}

TEST(XStringAppend, ToItselfDoubles) {
    CXString s("ab");
    // Source and destination are one object, so the length to append must be the one from before
    // the change: 2 + 2 characters, a block of 17 bytes.
    s += s;
    ExpectSound(s);
    EXPECT_EQ(Value(s), "abab");
    ExpectExactBlock(s, 4);
    s += s;
    EXPECT_EQ(Value(s), "abababab");

    CXString u;
    u += u;
    EXPECT_TRUE(IsUnallocated(u));
}

TEST(XStringAppend, ToItselfWhenTheBlockMoves) {
    REQUIRE_SPY();
    CXString s("ab");
    const CXStringHeader* pOld = s.GetHeader();
    {
        // The old block is scribbled over during growth, so a source pointer taken before it would
        // append garbage. The scope ends before the checks, which then run with the normal
        // realloc.
        allocspy::MovingRealloc moving;
        s += s;
    }
    // Shows that the block really moved; without that the value check would prove little.
    EXPECT_NE(s.GetHeader(), pOld);
    ExpectSound(s);
    EXPECT_EQ(Value(s), "abab");
}

TEST(XStringAppend, ToItselfWithRoomToSpareKeepsBlock) {
    CXString s("abcdef");
    s = "ab";
    const CXStringHeader* pBlock = s.GetHeader();
    // Four characters fit, so nothing is reallocated. The first appended character lands on the
    // old terminator, so a copy that ran until it met a NUL would never find this one; the count
    // has to come from the length.
    s += s;
    EXPECT_EQ(Value(s), "abab");
    EXPECT_EQ(s.GetHeader(), pBlock);
}

struct ConcatCase {
    const char* pszLeft;  // nullptr: unallocated
    const char* pszRight; // nullptr: unallocated
    const char* pszExpected;
};

void PrintTo(const ConcatCase& c, std::ostream* os) {
    *os << Show(c.pszLeft) << " + " << Show(c.pszRight);
}

class XStringConcat : public ::testing::TestWithParam<ConcatCase> {
  protected:
    // Every form gives a fresh exact block and leaves both operands as they were.
    void Check(const CXString& result, const CXString& a, const CXString& b,
               const CXStringHeader* pA, const CXStringHeader* pB) {
        const ConcatCase& c = GetParam();
        ExpectSound(result);
        EXPECT_EQ(Value(result), c.pszExpected);
        // strlen is enough here because none of the expected texts contains a NUL.
        ExpectExactBlock(result, static_cast<int>(std::strlen(c.pszExpected)));
        // An unallocated operand has a null header, and the result's header is never null, so
        // these two checks hold for it as well.
        EXPECT_NE(result.GetHeader(), pA);
        EXPECT_NE(result.GetHeader(), pB);
        EXPECT_EQ(a.GetHeader(), pA);
        EXPECT_EQ(b.GetHeader(), pB);
        EXPECT_EQ(Value(a), c.pszLeft ? c.pszLeft : "");
        EXPECT_EQ(Value(b), c.pszRight ? c.pszRight : "");
    }
};

TEST_P(XStringConcat, StringPlusString) {
    const CXString a = Make(GetParam().pszLeft), b = Make(GetParam().pszRight);
    Check(a + b, a, b, a.GetHeader(), b.GetHeader());
}

TEST_P(XStringConcat, TextPlusString) {
    const CXString a = Make(GetParam().pszLeft), b = Make(GetParam().pszRight);
    // The cast picks the overload that takes plain text. For an unallocated string it passes
    // g_pszEmpty, so a null pointer is not among the cases.
    Check(static_cast<const char*>(a) + b, a, b, a.GetHeader(), b.GetHeader());
}

TEST_P(XStringConcat, StringPlusText) {
    const CXString a = Make(GetParam().pszLeft), b = Make(GetParam().pszRight);
    Check(a + static_cast<const char*>(b), a, b, a.GetHeader(), b.GetHeader());
}

// Two empty operands still give an allocated result of 13 bytes, unlike +=, which leaves an
// unallocated string as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, XStringConcat,
    ::testing::Values(ConcatCase{"Cannot create ", "c:\\x\\f", "Cannot create c:\\x\\f"},
                      ConcatCase{"c:\\a", "\\", "c:\\a\\"}, ConcatCase{nullptr, "ab", "ab"},
                      ConcatCase{"ab", nullptr, "ab"}, ConcatCase{"", "", ""},
                      ConcatCase{nullptr, nullptr, ""}));

TEST(XStringConcat, ErrorTextChainLeavesPathUnchanged) {
    const CXString s("c:\\_tmp_\\setup.exe");
    const CXStringHeader* pS = s.GetHeader();
    const CXString msg = "Cannot create " + s;
    const CXString more = msg + "\\";
    EXPECT_EQ(Value(msg), "Cannot create c:\\_tmp_\\setup.exe");
    EXPECT_EQ(Value(more), "Cannot create c:\\_tmp_\\setup.exe\\");
    EXPECT_EQ(Value(s), "c:\\_tmp_\\setup.exe");
    EXPECT_EQ(s.GetHeader(), pS);
    EXPECT_NE(more.GetHeader(), msg.GetHeader());
}

struct LeftCase {
    const char* pszSource; // nullptr: unallocated
    int n;
    const char* pszExpected;
};

void PrintTo(const LeftCase& c, std::ostream* os) {
    *os << Show(c.pszSource) << ".Left(" << c.n << ")";
}

class XStringLeft : public ::testing::TestWithParam<LeftCase> {};

TEST_P(XStringLeft, TakesTheFirstCharacters) {
    const LeftCase& c = GetParam();
    const CXString s = Make(c.pszSource);
    const CXStringHeader* pS = s.GetHeader();
    const CXString r = s.Left(c.n);
    ExpectSound(r);
    EXPECT_EQ(Value(r), c.pszExpected);
    EXPECT_EQ(r.GetLength(), static_cast<int>(std::strlen(c.pszExpected)));
    // An empty result may come with or without a block; one that exists must be new and exact.
    if (r.GetHeader()) {
        EXPECT_NE(r.GetHeader(), pS);
        ExpectExactBlock(r, r.GetLength());
    }
    EXPECT_EQ(Value(s), c.pszSource ? c.pszSource : "");
    EXPECT_EQ(s.GetHeader(), pS);
}

// The count is clamped to the range from 0 to the length: 7 and INT_MAX give all six characters,
// -1 and INT_MIN give none. The extremes also catch a size computed from n before it is clamped.
INSTANTIATE_TEST_SUITE_P(
    Cases, XStringLeft,
    ::testing::Values(LeftCase{"abcdef", -1, ""}, LeftCase{"abcdef", 0, ""},
                      LeftCase{"abcdef", 3, "abc"}, LeftCase{"abcdef", 6, "abcdef"},
                      LeftCase{"abcdef", 7, "abcdef"}, LeftCase{"abcdef", INT_MAX, "abcdef"},
                      LeftCase{"abcdef", INT_MIN, ""}, LeftCase{nullptr, 3, ""},
                      LeftCase{nullptr, 0, ""}, LeftCase{nullptr, -1, ""}));

TEST(XStringLeft, OfAShortenedStringStopsAtItsLength) {
    CXString s("abcdef");
    s = "ab"; // the characters behind the terminator are stale
    EXPECT_EQ(Value(s.Left(5)), "ab");
}

struct FindCase {
    const char* pszSource; // nullptr: unallocated
    char ch;
    int nExpected;
};

// The character prints as its number because some cases search for NUL.
void PrintTo(const FindCase& c, std::ostream* os) {
    *os << Show(c.pszSource) << ".ReverseFind(" << static_cast<int>(c.ch) << ")";
}

class XStringReverseFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(XStringReverseFind, FindsTheLastOccurrence) {
    const FindCase& c = GetParam();
    EXPECT_EQ(Make(c.pszSource).ReverseFind(c.ch), c.nExpected);
}

// "c:\a\b" has six characters at indexes 0 to 5, with its last backslash at 4. A search for NUL
// finds the terminator, as strrchr does: index 6 there, and 0 in an unallocated string.
INSTANTIATE_TEST_SUITE_P(Cases, XStringReverseFind,
                         ::testing::Values(FindCase{"c:\\a\\b", '\\', 4}, FindCase{"abc", '\\', -1},
                                           FindCase{nullptr, '\\', -1}, FindCase{"", '\\', -1},
                                           FindCase{"\\", '\\', 0}, FindCase{"c:\\a\\b", 'c', 0},
                                           FindCase{"c:\\a\\b", '\0', 6},
                                           FindCase{nullptr, '\0', 0}));

TEST(XStringBuffer, ShrinkKeepsBlockAndFirstCharacters) {
    CXString s("c:\\a\\b");
    const CXStringHeader* pBlock = s.GetHeader();
    // Cuts in place: the terminator moves to index 2, and the block keeps its 6 + 13 = 19 bytes.
    char* p = s.GetBufferSetLength(2);
    EXPECT_EQ(p, static_cast<const char*>(s));
    ExpectSound(s);
    EXPECT_EQ(s.GetLength(), 2);
    EXPECT_EQ(Value(s), "c:");
    EXPECT_EQ(s.GetHeader(), pBlock);
    EXPECT_EQ(s.GetHeader()->nCapacity, 6 + kOverhead);
}

TEST(XStringBuffer, ZeroOnUnallocatedGivesAllocatedEmpty) {
    CXString s;
    // Even length 0 must leave the shared empty text, since the caller receives a pointer it may
    // write through.
    s.GetBufferSetLength(0);
    ExpectSound(s);
    EXPECT_EQ(Value(s), "");
    ExpectExactBlock(s, 0);
}

TEST(XStringBuffer, GrowKeepsOldCharactersAndTakesWrittenOnes) {
    CXString s("ab");
    char* p = s.GetBufferSetLength(5);
    ExpectSound(s);
    EXPECT_EQ(s.GetLength(), 5);
    // Only the two old characters are compared; those at 2 to 4 have no promised value until the
    // caller writes them.
    EXPECT_EQ(std::string(p, 2), "ab");
    EXPECT_EQ(p[5], '\0');
    ExpectExactBlock(s, 5);
    std::memcpy(p + 2, "cde", 3);
    EXPECT_EQ(Value(s), "abcde");
}

TEST(XStringBuffer, RawBytesWithNulKeepTheirLength) {
    CXString s;
    // Fills exactly indexes 0 to 2, so the terminator already placed at index 3 survives.
    std::memcpy(s.GetBufferSetLength(3), "a\0b", 3);
    EXPECT_EQ(s.GetLength(), 3);
    EXPECT_EQ(std::string(static_cast<const char*>(s), 3), std::string("a\0b", 3));
}

// A length taken from outside (a corrupt archive) must not write out of bounds.
TEST(XStringDeathTest, ImpossibleBufferLengthStops) {
    // Each value breaks the size sum in its own way: -1 + 13 = 12 looks like a usable size but is
    // too small even for an empty string, -16 + 13 is negative, and INT_MAX - 12 is the smallest
    // length whose sum with 13 overflows an int.
    for (int n : {-1, -16, INT_MIN, INT_MAX, INT_MAX - 12}) {
        SCOPED_TRACE(n);
        EXPECT_DEATH(
            {
                CXString s("abc");
                s.GetBufferSetLength(n);
            },
            "string size out of range");
        // Repeated on an unallocated string, where the call has to make the first block instead of
        // resizing one.
        EXPECT_DEATH(
            {
                CXString s;
                s.GetBufferSetLength(n);
            },
            "string size out of range");
    }
}

TEST(XStringDeathTest, FailedGrowthStops) {
    REQUIRE_SPY();
    // The statement runs in a child process, so the failing realloc does not reach the tests that
    // follow.
    EXPECT_DEATH(
        {
            CXString s("ab");
            allocspy::FailingRealloc failing;
            s += CXString("cd");
        },
        "out of memory");
}

} // namespace
