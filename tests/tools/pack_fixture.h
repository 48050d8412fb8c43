// What the packing tool's tests share: running a command in-process, and trees on disk.
#pragma once

#include "testsupport.h"

#include <string>
#include <vector>

namespace packtest {

using testsupport::Bytes;

struct RunResult {
    int nExit = -1;
    std::string strOut;
    std::string strErr;
};

// velmora-pack with these arguments (without the program name).
RunResult RunPack(const std::vector<std::string>& args);

// The same, with the stub installed beside the tool at installedStub ("" when unknown).
RunResult RunPack(const std::vector<std::string>& args, const std::string& installedStub);

// The tool's own program, for what needs its descriptors and signal handling: stdout on nOutFd
// (-1: the file "stdout" in folder), stderr into the file "stderr" there; the descriptors of keep
// stay open in it under their numbers. The three ending signals have their default action there.
struct Ended {
    bool bExited = false;
    int nStatus = -1; // the exit status, or the signal that ended it
    std::string strErr;
};
int StartProgram(const std::vector<std::string>& args, int nOutFd, int nErrFd,
                 const std::vector<int>& keep = {});
Ended WaitForProgram(int nPid, const std::string& errPath);
Ended RunProgram(const std::string& folder, const std::vector<std::string>& args, int nOutFd = -1,
                 const std::vector<int>& keep = {});

Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);
Bytes ToBytes(const std::string& s);

// A tree for most tests: nested and empty folders, zero-length files, names that sort
// differently as bytes than by case, and bytes of every value.
void MakeSampleTree(const std::string& root);

// Every entry below root with, for files, its content: equal for byte-identical trees.
std::vector<std::string> DescribeTree(const std::string& root);

// Names left in the folder by an output written under a temporary name.
std::vector<std::string> TemporaryLeftovers(const std::string& folder);

} // namespace packtest
