// The unpacker's fixture, for the cases that hold on every back end (unpack_test.cpp) and those
// of one back end alone: one unpacker, its folder "u" below a scratch drive, a box recorder.
#pragma once

#include "payload/resunpacker.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace unpacking {

using Strings = std::vector<std::string>;

inline Strings Registry(CXStringArray& arr) {
    Strings out;
    for (int i = 0; i < arr.GetSize(); ++i)
        out.push_back(static_cast<const char*>(arr[i]));
    return out;
}

class Unpacking : public ::testing::Test {
  protected:
    void SetUp() override {
        m_unpacker.m_pszResType = "FILES";
        m_unpacker.m_nArchiveId = 131;
        m_unpacker.m_nLanguageId = 132;
    }
    void TearDown() override {
        m_unpacker.Cleanup();
        testsupport::UseOwnExecutable();
    }
    bool UnpackStream(const testsupport::Bytes& stream) {
        m_archive = testsupport::MakeArchive(stream);
        testsupport::UseArchive(m_archive);
        return m_unpacker.Unpack(Dos("").c_str());
    }
    // A path below the unpack folder ('/' between the parts) as the unpacker names it; "" is the
    // folder as Unpack is given it, with its trailing separator.
    std::string Dos(const std::string& rel) const { return m_scratch.Dos("u/" + rel); }
    // The same place as the test's file calls and the user find it; "" is the folder itself.
    std::string Native(const std::string& rel) const {
        return m_scratch.Native(rel.empty() ? "u" : "u/" + rel);
    }

    testsupport::ScratchDrive m_scratch;
    testsupport::Bytes m_archive;
    CXResUnpacker m_unpacker;
    testsupport::MessageBoxRecorder m_boxes;
};

} // namespace unpacking
