// A growable list of CXString, grown one string at a time and emptied as a whole.
#pragma once

#include "base/xstring.h"

class CXStringArray {
  public:
    CXStringArray();
    ~CXStringArray();

    int GetSize() const { return m_nSize; }
    // 0 <= i < GetSize(); the index is not tested.
    CXString& operator[](int i) { return m_pItems[i]; }
    const CXString& operator[](int i) const { return m_pItems[i]; }

    // New strings are unallocated; a shrink keeps the block for later growth.
    void SetSize(int n);
    void RemoveAll();

    int m_nGrowBy;      // slots added when the block must grow
    int m_nSize;        // strings in use: slots 0 to m_nSize - 1
    int m_nFree;        // spare slots behind the last string in use (not the capacity)
    CXString* m_pItems; // m_nSize + m_nFree slots from the heap, or null

  private:
    CXStringArray(const CXStringArray&) = delete;
    CXStringArray& operator=(const CXStringArray&) = delete;
};
