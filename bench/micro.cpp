// Micro-benchmarks of the pieces that run once per file or folder of the archive: the string
// appends that build paths, the registries that grow by 100, and the record walk over the
// decompressed stream.
#include "base/xstring.h"
#include "base/xstringarray.h"
#include "payload/format.h"
#include "payload/resunpacker.h"
#include "platform/drives.h"
#include "platform/resources.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

using Bytes = std::vector<unsigned char>;

// ---- CXString ------------------------------------------------------------------------------

// Appending short pieces one at a time: the string grows to exactly what it needs each time.
void BM_CXStringAppend(benchmark::State& state) {
    const CXString piece("segment\\");
    const int nAppends = static_cast<int>(state.range(0));
    for (auto _ : state) {
        CXString s;
        for (int i = 0; i < nAppends; ++i)
            s += piece;
        benchmark::DoNotOptimize(static_cast<const char*>(s));
    }
    state.SetItemsProcessed(state.iterations() * nAppends);
}
BENCHMARK(BM_CXStringAppend)->Arg(1)->Arg(16)->Arg(256)->Arg(4096);

// What the walk does for every file: folder + "\\" + name into a new string.
void BM_CXStringJoinPath(benchmark::State& state) {
    const CXString strFolder("c:\\windows\\temp\\_velmora_tmp_\\server\\conf");
    const CXString strName("storage.ini");
    for (auto _ : state) {
        CXString strPath = strFolder + "\\" + strName;
        benchmark::DoNotOptimize(static_cast<const char*>(strPath));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CXStringJoinPath);

// What the walk does for every folder record and its end: append "\\name", then cut it off.
void BM_CXStringEnterLeaveFolder(benchmark::State& state) {
    CXString strFolder("c:\\windows\\temp\\_velmora_tmp_\\client");
    const CXString strName("lang");
    for (auto _ : state) {
        strFolder += "\\" + strName;
        strFolder = strFolder.Left(strFolder.ReverseFind('\\'));
        benchmark::DoNotOptimize(static_cast<const char*>(strFolder));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CXStringEnterLeaveFolder);

// ---- CXStringArray -------------------------------------------------------------------------

// A registry as the unpacker fills it: SetSize to one more, assign the path; then RemoveAll.
void BM_CXStringArrayGrowth(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const char* const pszPath =
        "c:\\windows\\temp\\_velmora_tmp_\\part007\\group042\\item004217.txt";
    for (auto _ : state) {
        CXStringArray arr;
        for (int i = 0; i < n; ++i) {
            arr.SetSize(i + 1);
            arr[i] = pszPath;
        }
        benchmark::DoNotOptimize(arr.m_pItems);
        arr.RemoveAll();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CXStringArrayGrowth)->Arg(27)->Arg(1000)->Arg(20000)->Arg(100000);

// The same with std::vector<std::string> (doubling growth), as a yardstick only.
void BM_StdVectorGrowthForComparison(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const char* const pszPath =
        "c:\\windows\\temp\\_velmora_tmp_\\part007\\group042\\item004217.txt";
    for (auto _ : state) {
        std::vector<std::string> arr;
        for (int i = 0; i < n; ++i)
            arr.emplace_back(pszPath);
        benchmark::DoNotOptimize(arr.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_StdVectorGrowthForComparison)->Arg(27)->Arg(1000)->Arg(20000)->Arg(100000);

// ---- The record walk -----------------------------------------------------------------------

void PutUInt32(Bytes& out, std::uint32_t n) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(n >> (8 * i)));
}

void PutName(Bytes& out, const std::string& name) {
    PutUInt32(out, static_cast<std::uint32_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
}

// nFolders folders of nFilesPerFolder files of nFileSize bytes each.
Bytes MakeStream(int nFolders, int nFilesPerFolder, int nFileSize) {
    Bytes out;
    for (int f = 0; f < nFolders; ++f) {
        out.push_back(2);
        PutName(out, "group" + std::to_string(f));
        for (int i = 0; i < nFilesPerFolder; ++i) {
            out.push_back(1);
            PutUInt32(out, static_cast<std::uint32_t>(nFileSize));
            PutName(out, "item" + std::to_string(i) + ".txt");
            for (int b = 0; b < nFileSize; ++b)
                out.push_back(static_cast<unsigned char>('a' + (b * 7 + i) % 26));
        }
        out.push_back(4);
    }
    out.push_back(3);
    return out;
}

Bytes MakeArchive(const Bytes& stream) {
    uLongf nBound = compressBound(stream.size());
    Bytes out(4 + nBound);
    const auto n = static_cast<std::uint32_t>(stream.size());
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<unsigned char>(n >> (8 * i));
    if (compress2(out.data() + 4, &nBound, stream.data(), stream.size(), 9) != Z_OK)
        std::abort();
    out.resize(4 + nBound);
    return out;
}

// The archive as the own module's "FILES" 131 for the lifetime of the fixture.
class ModuleArchive {
  public:
    ModuleArchive(int nFolders, int nFilesPerFolder, int nFileSize)
        : m_archive(MakeArchive(MakeStream(nFolders, nFilesPerFolder, nFileSize))) {
        m_resource = {VELMORA_PAYLOAD_TYPE, VELMORA_ARCHIVE_ID, m_archive.data(), m_archive.size()};
        XUseModuleResources(&m_resource, 1, "/velmora-bench/module");
    }
    ~ModuleArchive() { XUseOwnExecutable(); }

  private:
    Bytes m_archive;
    XResourceEntry m_resource = {};
};

void PrepareUnpacker(CXResUnpacker& unpacker) {
    unpacker.m_pszResType = VELMORA_PAYLOAD_TYPE;
    unpacker.m_nArchiveId = VELMORA_ARCHIVE_ID;
    unpacker.m_nLanguageId = VELMORA_LANGUAGE_ID;
}

// Only the reads of the walk (Advance, ReadByte, ReadUInt32, ReadString) over a loaded
// archive: no paths, no disk.
void BM_RecordWalkReads(benchmark::State& state) {
    const int nFiles = static_cast<int>(state.range(0));
    const int nSize = static_cast<int>(state.range(1));
    const int nPerFolder = nFiles < 100 ? nFiles : 100;
    ModuleArchive module(nFiles / nPerFolder, nPerFolder, nSize);
    CXResUnpacker unpacker;
    PrepareUnpacker(unpacker);
    if (!unpacker.LoadArchive()) {
        state.SkipWithError("the archive does not load");
        return;
    }
    std::int64_t nRecords = 0;
    CXString strName;
    for (auto _ : state) {
        unpacker.m_nPos = 0;
        for (bool bMore = true; bMore;) {
            ++nRecords;
            switch (unpacker.ReadByte()) {
            case 1: {
                const unsigned int nData = unpacker.ReadUInt32();
                unpacker.ReadString(strName);
                benchmark::DoNotOptimize(unpacker.Advance(static_cast<int>(nData)));
                break;
            }
            case 2:
                unpacker.ReadString(strName);
                break;
            case 4:
                break;
            default:
                bMore = false;
            }
        }
    }
    state.SetItemsProcessed(nRecords);
    state.counters["N"] = unpacker.m_nDataSize;
}
BENCHMARK(BM_RecordWalkReads)->Args({27, 4096})->Args({1000, 64})->Args({100000, 64});

// The whole Unpack (load, walk, one write per file, registries) and Cleanup into a folder on
// tmpfs, so the disk does not take part.
void BM_UnpackAndCleanupOnTmpfs(benchmark::State& state) {
    const int nFiles = static_cast<int>(state.range(0));
    const int nSize = static_cast<int>(state.range(1));
    const int nPerFolder = nFiles < 100 ? nFiles : 100;
    const std::filesystem::path dir =
        std::filesystem::path("/dev/shm") / ("velmora-bench-" + std::to_string(::getpid()));
    std::error_code ec;
    std::filesystem::create_directory(dir, ec);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    ModuleArchive module(nFiles / nPerFolder, nPerFolder, nSize);
    const XDriveMapping table[] = {{"x:", dir.c_str()}};
    XSetDriveTable(table, 1);
    CXResUnpacker unpacker;
    PrepareUnpacker(unpacker);
    for (auto _ : state) {
        if (!unpacker.Unpack("x:\\u\\")) {
            state.SkipWithError("unpack failed");
            break;
        }
        unpacker.Cleanup();
    }
    XResetDriveTable();
    std::filesystem::remove_all(dir, ec);
    state.SetItemsProcessed(state.iterations() * nFiles);
}
BENCHMARK(BM_UnpackAndCleanupOnTmpfs)
    ->Args({27, 4096})
    ->Args({1000, 1024})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
