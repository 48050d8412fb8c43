#include "pack_fixture.h"

#include "commands.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace packtest {

RunResult RunPack(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    RunResult result;
    result.nExit = vpack::RunTool(args, out, err);
    result.strOut = out.str();
    result.strErr = err.str();
    return result;
}

RunResult RunPack(const std::vector<std::string>& args, const std::string& installedStub) {
    std::ostringstream out;
    std::ostringstream err;
    RunResult result;
    result.nExit = vpack::RunTool(args, out, err, installedStub);
    result.strOut = out.str();
    result.strErr = err.str();
    return result;
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes ToBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

void MakeSampleTree(const std::string& root) {
    using testsupport::WriteFile;
    std::string allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes += static_cast<char>(i);
    fs::create_directories(root + "/doc_en");
    fs::create_directories(root + "/server/bin/empty");
    fs::create_directories(root + "/Empty");
    WriteFile(root + "/setup.exe", "MZ fake installer");
    WriteFile(root + "/main.xnq", "");
    WriteFile(root + "/all bytes.bin", allBytes);
    WriteFile(root + "/doc_en/Velmora - Product info.pdf", "%PDF-1.4 info");
    WriteFile(root + "/doc_en/\xc3\xa9t\xc3\xa9.txt", "UTF-8 name");
    WriteFile(root + "/server/bin/zero", "");
    WriteFile(root + "/server/config.ini", "[server]\nport=2200\n");
}

std::vector<std::string> DescribeTree(const std::string& root) {
    std::vector<std::string> out;
    for (const std::string& rel : testsupport::ListTree(root)) {
        if (!rel.empty() && rel.back() == '/')
            out.push_back(rel);
        else
            out.push_back(rel + " = " + testsupport::ReadFile(root + "/" + rel));
    }
    return out;
}

std::vector<std::string> TemporaryLeftovers(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.find(".part-") != std::string::npos)
            out.push_back(name);
    }
    return out;
}

} // namespace packtest
