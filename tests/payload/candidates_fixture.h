// The fixture of the choice among the seven candidates, for the cases that hold on every back end
// (candidates_test.cpp) and those of one back end alone: the global unpacker on a small archive,
// the candidates' places, a box recorder.
#pragma once

#include "payload/resunpacker.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace candidates {

using Strings = std::vector<std::string>;

class Candidates : public ::testing::Test {
  public:
    void SetUp() override {
        m_archive = testsupport::MakeArchive(testsupport::RecordStream()
                                                 .File("setup.exe", "MZ")
                                                 .Folder("doc_en")
                                                 .File("a.pdf", "%PDF")
                                                 .EndFolder()
                                                 .End()
                                                 .bytes());
        testsupport::UseArchive(m_archive);
        g_unpacker.m_pszResType = "FILES";
        g_unpacker.m_nArchiveId = 131;
        g_unpacker.m_nLanguageId = 132;
        g_strUnpackDir = "";
    }
    void TearDown() override {
        g_unpacker.Cleanup();
        g_strUnpackDir = "";
        testsupport::UseOwnExecutable();
    }

    testsupport::CandidatePlaces m_places;
    testsupport::Bytes m_archive;
    testsupport::MessageBoxRecorder m_boxes;
};

} // namespace candidates
