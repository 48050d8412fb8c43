// The launcher's own 8-bit string: one pointer to NUL-terminated characters, with a small header
// in front of them in a heap block that this string alone owns.
#pragma once

// Sits immediately in front of the first character of an allocated string.
struct CXStringHeader {
    int nLength;    // characters in use, the terminator not counted
    int nCapacity;  // bytes of the whole block, this header included
    int nGrowExtra; // bytes added on top of the required size when the block is reallocated
};
static_assert(sizeof(CXStringHeader) == 12, "the characters start 12 bytes into the block");

// The shared empty string of every unallocated CXString: a single NUL with no header in front
// of it. It is never written, so every operation that would touch a header compares against it
// first.
extern const char* const g_pszEmpty;

class CXString {
  public:
    CXString();
    CXString(const char* psz); // psz must not be null; always allocates
    CXString(const CXString& other);
    ~CXString();

    int GetLength() const;
    operator const char*() const { return m_pszData; }

    CXString& operator=(const char* psz); // null counts as ""
    CXString& operator=(const CXString& other);
    CXString& operator+=(const CXString& other);

    CXString Left(int n) const;
    int ReverseFind(char ch) const;
    // Room for exactly n characters, the NUL already at position n; the caller writes all n.
    char* GetBufferSetLength(int n);

    // Read-only view of the header for checks from outside; null while unallocated.
    const CXStringHeader* GetHeader() const;

  private:
    bool IsAllocated() const { return m_pszData != g_pszEmpty; }
    CXStringHeader* Header() const;
    void Reserve(long long nBytes);
    void Assign(const char* p, int n);
    void Append(const char* p, int n);
    void ConcatCopy(const char* a, int la, const char* b, int lb);

    friend CXString operator+(const CXString& a, const CXString& b);
    friend CXString operator+(const char* a, const CXString& b);
    friend CXString operator+(const CXString& a, const char* b);

    char* m_pszData;
};
static_assert(sizeof(CXString) == sizeof(char*), "a string is exactly one pointer");

// Neither operand changes; a NUL-terminated operand must not be null.
CXString operator+(const CXString& a, const CXString& b);
CXString operator+(const char* a, const CXString& b);
CXString operator+(const CXString& a, const char* b);
