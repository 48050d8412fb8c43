// Writes the benchmark input trees from a seed: the same seed gives the same bytes on every
// machine, so nothing large is kept in the repository.
//
//   velmora-bench-gentree shipped|large|small DIR [--seed N]
//
// shipped: 27 files in 5 folders (at most two levels deep) whose record stream is exactly as
//          long as the shipped one (7,371,828 bytes): programs and libraries, text, two PDFs
//          and two files of already-compressed data.
// large:   about 1 GB in 20,000 files under 420 folders.
// small:   100,000 small files under 1,010 folders.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// splitmix64: tiny, fast and the same everywhere.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n).
    std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>((Next() >> 32) % n); }
    double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    // Small indexes far more often than large ones, as words and opcodes are used.
    std::uint32_t Skewed(std::uint32_t n) {
        const double u = Unit();
        return static_cast<std::uint32_t>(u * u * u * n) % n;
    }

  private:
    std::uint64_t m_state;
};

enum class Kind { Program, Text, Pdf, Random };

using Bytes = std::vector<unsigned char>;

// Shared word list and opcode table, made once from the seed.
struct Vocabulary {
    std::vector<std::string> words;
    std::vector<Bytes> opcodes;

    explicit Vocabulary(Rng& rng) {
        static const char kLetters[] = "etaoinshrdlucmfwypvbgkjqxz";
        for (int i = 0; i < 1500; ++i) {
            std::string w;
            const std::uint32_t n = 2 + rng.Skewed(10) + rng.Below(3);
            for (std::uint32_t j = 0; j < n; ++j)
                w += kLetters[rng.Skewed(26)];
            words.push_back(w);
        }
        for (int i = 0; i < 600; ++i) {
            Bytes op(1 + rng.Below(6));
            for (unsigned char& b : op)
                b = static_cast<unsigned char>(rng.Next());
            opcodes.push_back(op);
        }
    }
};

void AppendRandom(Rng& rng, Bytes& out, std::size_t n) {
    const std::size_t nStart = out.size();
    out.resize(nStart + n);
    std::size_t i = nStart;
    for (; i + 8 <= out.size(); i += 8) {
        const std::uint64_t v = rng.Next();
        std::memcpy(&out[i], &v, 8);
    }
    for (; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(rng.Next());
}

// Copies n bytes from back bytes earlier: the repeats that make real files compressible.
void AppendRepeat(Bytes& out, std::size_t nBack, std::size_t n) {
    const std::size_t nFrom = out.size() - nBack;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(out[nFrom + i]);
}

// Prose, settings and SQL alike: skewed words, sentences, lines, and phrases said again.
void AppendText(Rng& rng, const Vocabulary& vocab, Bytes& out, std::size_t n) {
    const std::size_t nStart = out.size();
    const std::size_t nEnd = nStart + n;
    std::size_t nLine = 0;
    while (out.size() < nEnd) {
        const std::size_t nHave = out.size() - nStart;
        if (nHave > 256 && rng.Below(100) < 22) {
            const std::size_t nBack =
                16 + rng.Below(static_cast<std::uint32_t>(std::min<std::size_t>(nHave, 4096) - 15));
            AppendRepeat(out, nBack, std::min<std::size_t>(nBack, 12 + rng.Below(40)));
            nLine += 20;
        } else {
            const std::string& w =
                vocab.words[rng.Skewed(static_cast<std::uint32_t>(vocab.words.size()))];
            out.insert(out.end(), w.begin(), w.end());
            nLine += w.size() + 1;
        }
        if (rng.Below(12) == 0) {
            out.push_back('.');
            ++nLine;
        }
        if (nLine > 60 + rng.Below(20)) {
            out.push_back('\n');
            nLine = 0;
        } else {
            out.push_back(' ');
        }
    }
    out.resize(nEnd);
}

// Machine code and data as a linker lays them out: a skewed mix of opcodes, immediates and
// addresses, zero padding and string tables. gzip -9 takes it to about a third.
void AppendProgram(Rng& rng, const Vocabulary& vocab, Bytes& out, std::size_t n) {
    const std::size_t nStart = out.size();
    const std::size_t nEnd = nStart + n;
    while (out.size() < nEnd) {
        const std::size_t nHave = out.size() - nStart;
        const std::uint32_t r = rng.Below(1000);
        if (r < 300 && nHave > 1024) {
            const std::size_t nBack =
                8 + rng.Below(static_cast<std::uint32_t>(std::min<std::size_t>(nHave, 16384) - 7));
            AppendRepeat(out, nBack, std::min<std::size_t>(nBack, 6 + rng.Below(30)));
        } else if (r < 750) {
            const Bytes& op =
                vocab.opcodes[rng.Skewed(static_cast<std::uint32_t>(vocab.opcodes.size()))];
            out.insert(out.end(), op.begin(), op.end());
        } else if (r < 900) {
            const std::uint32_t v =
                rng.Below(10) < 7 ? rng.Skewed(4096) : 0x00400000u + rng.Below(1u << 20);
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<unsigned char>(v >> (8 * i)));
        } else if (r < 960) {
            AppendRandom(rng, out, 1 + rng.Below(3));
        } else if (r < 990) {
            out.insert(out.end(), 8 + rng.Below(56), 0);
        } else {
            AppendText(rng, vocab, out, 16 + rng.Below(200));
            out.push_back(0);
        }
    }
    out.resize(nEnd);
}

// Mostly deflated streams (random bytes stand for them), between short text objects.
void AppendPdf(Rng& rng, const Vocabulary& vocab, Bytes& out, std::size_t n) {
    const std::size_t nEnd = out.size() + n;
    static const char kHeader[] = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    out.insert(out.end(), kHeader, kHeader + sizeof kHeader - 1);
    int nObject = 1;
    while (out.size() < nEnd) {
        const std::size_t nStream = 2000 + rng.Below(60000);
        char szDict[96];
        std::snprintf(szDict, sizeof szDict,
                      "%d 0 obj\n<< /Length %zu /Filter /FlateDecode >>\nstream\n", nObject++,
                      nStream);
        out.insert(out.end(), szDict, szDict + std::strlen(szDict));
        AppendRandom(rng, out, nStream);
        static const char kEnd[] = "\nendstream\nendobj\n";
        out.insert(out.end(), kEnd, kEnd + sizeof kEnd - 1);
        AppendText(rng, vocab, out, 200 + rng.Below(1500));
    }
    out.resize(nEnd);
}

Bytes MakeContent(Rng& rng, const Vocabulary& vocab, Kind kind, std::size_t n) {
    Bytes out;
    out.reserve(n + 256);
    switch (kind) {
    case Kind::Program:
        AppendProgram(rng, vocab, out, n);
        break;
    case Kind::Text:
        AppendText(rng, vocab, out, n);
        break;
    case Kind::Pdf:
        AppendPdf(rng, vocab, out, n);
        break;
    case Kind::Random:
        AppendRandom(rng, out, n);
        break;
    }
    return out;
}

bool WriteFile(const fs::path& path, const Bytes& data) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "cannot create %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const bool bOk = data.empty() || std::fwrite(data.data(), data.size(), 1, f) == 1;
    if (std::fclose(f) != 0 || !bOk) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

bool MakeFolders(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        std::fprintf(stderr, "cannot create %s: %s\n", path.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

struct ShippedFile {
    const char* pszPath;
    Kind kind;
    std::size_t nSize;
};

// The launcher's payload: installer and script at the top, client and server program folders,
// the English documents. setup.exe is sized last so that N matches the shipped archive.
const ShippedFile kShipped[] = {
    {"setup.exe", Kind::Program, 0},
    {"main.xnq", Kind::Text, 5800},
    {"client/velmora-client", Kind::Program, 1180000},
    {"client/libvelmora.so", Kind::Program, 560000},
    {"client/help.dat", Kind::Random, 210000},
    {"client/LICENSE.txt", Kind::Text, 17900},
    {"client/README.txt", Kind::Text, 9100},
    {"client/client.ini", Kind::Text, 2900},
    {"client/lang/de.lng", Kind::Text, 48000},
    {"client/lang/en.lng", Kind::Text, 44000},
    {"client/lang/fr.lng", Kind::Text, 47000},
    {"client/lang/hu.lng", Kind::Text, 49000},
    {"client/lang/ro.lng", Kind::Text, 46000},
    {"server/velmora-server", Kind::Program, 1240000},
    {"server/velmora-indexer", Kind::Program, 470000},
    {"server/libvelmora-db.so", Kind::Program, 300000},
    {"server/images.dat", Kind::Random, 120000},
    {"server/LICENSE.txt", Kind::Text, 17900},
    {"server/README.txt", Kind::Text, 12400},
    {"server/schema.sql", Kind::Text, 88000},
    {"server/upgrade-3.1-to-3.2.sql", Kind::Text, 21000},
    {"server/conf/logging.ini", Kind::Text, 3100},
    {"server/conf/server.ini", Kind::Text, 4600},
    {"server/conf/storage.ini", Kind::Text, 3900},
    {"doc_en/Velmora - Product info.pdf", Kind::Pdf, 610000},
    {"doc_en/Velmora - Install guide.pdf", Kind::Pdf, 720000},
    {"doc_en/Velmora - Release notes.txt", Kind::Text, 31000},
};
const char* const kShippedFolders[] = {"client", "client/lang", "server", "server/conf", "doc_en"};
const std::size_t kShippedStreamLength = 7371828;

std::size_t RecordOverhead() {
    std::size_t n = 1; // the end record
    for (const ShippedFile& f : kShipped)
        n += 1 + 4 + 4 + fs::path(f.pszPath).filename().native().size();
    for (const char* pszFolder : kShippedFolders)
        n += 1 + 4 + fs::path(pszFolder).filename().native().size() + 1;
    return n;
}

bool MakeShipped(const fs::path& dir, Rng& rng, const Vocabulary& vocab) {
    std::size_t nOthers = 0;
    for (const ShippedFile& f : kShipped)
        nOthers += f.nSize;
    const std::size_t nSetup = kShippedStreamLength - RecordOverhead() - nOthers;
    for (const char* pszFolder : kShippedFolders)
        if (!MakeFolders(dir / pszFolder))
            return false;
    for (const ShippedFile& f : kShipped) {
        const std::size_t n = f.nSize ? f.nSize : nSetup;
        if (!WriteFile(dir / f.pszPath, MakeContent(rng, vocab, f.kind, n)))
            return false;
    }
    return true;
}

const char* Extension(Kind kind) {
    switch (kind) {
    case Kind::Program:
        return ".bin";
    case Kind::Text:
        return ".txt";
    case Kind::Pdf:
        return ".pdf";
    case Kind::Random:
        return ".jpg";
    }
    return "";
}

struct TreeShape {
    int nTop;               // folders at the top
    int nSub;               // subfolders in each of them
    int nFilesPerLeaf;      // files in each subfolder
    std::uint32_t nMinSize; // a size: one of nOctaves octaves above this, uniform within it
    int nOctaves;
    std::uint64_t nTotal; // then scaled to this total; 0 leaves them as drawn
    int aWeights[4];      // Program, Text, Pdf, Random: how often each kind is picked
};

Kind PickKind(Rng& rng, const int (&aWeights)[4]) {
    const int nSum = aWeights[0] + aWeights[1] + aWeights[2] + aWeights[3];
    int r = static_cast<int>(rng.Below(static_cast<std::uint32_t>(nSum)));
    for (int i = 0; i < 4; ++i) {
        if (r < aWeights[i])
            return static_cast<Kind>(i);
        r -= aWeights[i];
    }
    return Kind::Random;
}

bool MakeShape(const fs::path& dir, Rng& rng, const Vocabulary& vocab, const TreeShape& shape) {
    const int nFiles = shape.nTop * shape.nSub * shape.nFilesPerLeaf;
    // Integers only, so that every machine draws the same sizes.
    std::vector<std::uint64_t> sizes(static_cast<std::size_t>(nFiles));
    std::uint64_t nSum = 0;
    for (std::uint64_t& n : sizes) {
        const std::uint32_t nLow = shape.nMinSize
                                   << rng.Below(static_cast<std::uint32_t>(shape.nOctaves));
        n = nLow + rng.Below(nLow);
        nSum += n;
    }
    if (shape.nTotal)
        for (std::uint64_t& n : sizes)
            n = static_cast<std::uint64_t>(static_cast<unsigned __int128>(n) * shape.nTotal / nSum);
    int nIndex = 0;
    for (int t = 0; t < shape.nTop; ++t) {
        char szTop[32];
        std::snprintf(szTop, sizeof szTop, "part%03d", t);
        for (int s = 0; s < shape.nSub; ++s) {
            char szSub[32];
            std::snprintf(szSub, sizeof szSub, "group%03d", s);
            const fs::path leaf = dir / szTop / szSub;
            if (!MakeFolders(leaf))
                return false;
            for (int f = 0; f < shape.nFilesPerLeaf; ++f) {
                const Kind kind = PickKind(rng, shape.aWeights);
                const auto n = static_cast<std::size_t>(sizes[static_cast<std::size_t>(nIndex)]);
                char szName[48];
                std::snprintf(szName, sizeof szName, "item%06d%s", nIndex, Extension(kind));
                if (!WriteFile(leaf / szName, MakeContent(rng, vocab, kind, n)))
                    return false;
                ++nIndex;
            }
        }
    }
    return true;
}

// 1,000,000,000 bytes in 20,000 files: 20 x 20 folders of 50 files, from 100 bytes to 400 KB.
const TreeShape kLarge = {20, 20, 50, 128, 12, 1000000000, {40, 35, 10, 15}};
// 100,000 files of 64 bytes to 8 KB (about 170 MB): 10 x 100 folders of 100 files.
const TreeShape kSmall = {10, 100, 100, 64, 7, 0, {30, 60, 0, 10}};

// Service logs: time-stamped lines of a few hosts and services, a level, a process id and words
// of the vocabulary, as a server writes them. gzip -9 takes them to about a tenth.
void AppendLog(Rng& rng, const Vocabulary& vocab, Bytes& out, std::size_t n) {
    static const char* const s_apszServices[] = {"sshd",     "cron",    "kernel",  "nginx",
                                                 "postgres", "systemd", "dockerd", "velmora-agent"};
    static const char* const s_apszLevels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"};
    const std::size_t nEnd = out.size() + n;
    std::uint64_t nMillis = 1734567890123;
    char szHead[96];
    while (out.size() < nEnd) {
        nMillis += rng.Below(400);
        const std::uint64_t nSeconds = nMillis / 1000;
        std::snprintf(szHead, sizeof szHead,
                      "2026-12-%02u %02u:%02u:%02u.%03u host%02u %s[%u]: %s ",
                      unsigned(nSeconds / 86400 % 28 + 1), unsigned(nSeconds / 3600 % 24),
                      unsigned(nSeconds / 60 % 60), unsigned(nSeconds % 60),
                      unsigned(nMillis % 1000), rng.Skewed(12), s_apszServices[rng.Skewed(8)],
                      1000 + rng.Skewed(3000), s_apszLevels[rng.Below(6)]);
        out.insert(out.end(), szHead, szHead + std::strlen(szHead));
        const std::uint32_t nWords = 3 + rng.Below(12);
        for (std::uint32_t w = 0; w < nWords; ++w) {
            const std::string& strWord =
                vocab.words[rng.Skewed(static_cast<std::uint32_t>(vocab.words.size()))];
            out.insert(out.end(), strWord.begin(), strWord.end());
            out.push_back(w + 1 == nWords ? '\n' : ' ');
        }
    }
    out.resize(nEnd);
}

// Four logs of 128 MiB each at the top.
bool MakeLogs(const fs::path& dir, Rng& rng, const Vocabulary& vocab) {
    for (int i = 0; i < 4; ++i) {
        Bytes data;
        AppendLog(rng, vocab, data, std::size_t(128) << 20);
        char szName[32];
        std::snprintf(szName, sizeof szName, "service%d.log", i);
        if (!WriteFile(dir / szName, data))
            return false;
    }
    return true;
}

int Usage() {
    std::fprintf(stderr, "usage: velmora-bench-gentree shipped|large|small|logs DIR [--seed N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5)
        return Usage();
    std::uint64_t seed = 20240601;
    if (argc == 5) {
        if (std::strcmp(argv[3], "--seed") != 0)
            return Usage();
        seed = std::strtoull(argv[4], nullptr, 10);
    }
    const std::string strKind = argv[1];
    const fs::path dir = argv[2];
    std::error_code ec;
    if (fs::exists(dir, ec)) {
        std::fprintf(stderr, "%s exists already: give a new folder\n", dir.c_str());
        return 1;
    }
    Rng rng(seed);
    const Vocabulary vocab(rng);
    bool bOk = false;
    if (strKind == "shipped")
        bOk = MakeFolders(dir) && MakeShipped(dir, rng, vocab);
    else if (strKind == "large")
        bOk = MakeFolders(dir) && MakeShape(dir, rng, vocab, kLarge);
    else if (strKind == "small")
        bOk = MakeFolders(dir) && MakeShape(dir, rng, vocab, kSmall);
    else if (strKind == "logs")
        bOk = MakeFolders(dir) && MakeLogs(dir, rng, vocab);
    else
        return Usage();
    return bOk ? 0 : 1;
}
