// The launcher's resource script on Windows, as linked into a program: the manifest and the
// version information, as Windows reads them from the program file.
#include "res/vendor.h"

#include "winsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks what Windows reports about the running test program's own file, whose path OwnPath
// supplies to both tests. One test builds an activation context from the manifest and queries it
// for run level, supported systems, scaling and assemblies. The other loads the version block into
// a buffer and looks up strings and fixed fields inside it. The helpers turn a failed lookup into
// an empty list or "(none)", so it surfaces as a mismatch in the calling test.
std::string OwnPath() {
    char szPath[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, szPath, sizeof szPath);
    // A truncated path makes the call return the full buffer size; that case gives an empty string
    // instead of a cut path.
    return std::string(szPath, n < sizeof szPath ? n : 0);
}

// The supportedOS ids as the system lists them, in the manifest's order. Newer systems give
// each element the highest version tested too, 8-byte aligned; the size written tells which.
std::vector<GUID> ReadSupportedOs(HANDLE hContext) {
    // Ample for the expected four elements, which take at most 136 bytes. A list too long for it
    // fails the query and comes back empty.
    std::vector<unsigned char> buffer(1024);
    SIZE_T cb = 0;
    if (!QueryActCtxW(0, hContext, nullptr, CompatibilityInformationInActivationContext,
                      buffer.data(), buffer.size(), &cb) ||
        cb < sizeof(DWORD))
        return {};
    DWORD nCount = 0;
    std::memcpy(&nCount, buffer.data(), sizeof nCount);
    // An old element is a 16-byte GUID and a 4-byte type. Four of them after the 4-byte count make
    // 84 bytes; the newer layout has 8 + 4 * 32 = 136.
    const bool bOld = cb == 4 + nCount * 20;
    const std::size_t nOffset = bOld ? 4 : 8, nStride = bOld ? 20 : 32;
    std::vector<GUID> ids;
    // The second condition keeps each element wholly inside the bytes that were written, whatever
    // the count claims.
    for (DWORD i = 0; i < nCount && nOffset + (i + 1) * nStride <= cb; ++i) {
        const unsigned char* pElement = buffer.data() + nOffset + i * nStride;
        DWORD dwType = 0;
        // Copied by offset, not through the SDK's structure, whose size fits only one of the two
        // layouts.
        std::memcpy(&dwType, pElement + sizeof(GUID), sizeof dwType);
        // The list can hold compatibility elements of other kinds, which must not count as
        // systems.
        if (dwType != ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS)
            continue;
        GUID id;
        std::memcpy(&id, pElement, sizeof id);
        ids.push_back(id);
    }
    return ids;
}

// The user's own token, Windows 7 to 11 without an older system's compatibility layer, the
// current controls, and the system's scaling of the 640 x 480 window on a scaled display.
TEST(Manifest, WindowsReadsTheLaunchersSettingsFromIt) {
    // Every query below goes through this context's handle, so the object has to outlive them.
    testsupport::ManifestContext manifest(OwnPath());
    ASSERT_NE(manifest.handle(), nullptr) << "no manifest that Windows accepts";

    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION runLevel = {};
    SIZE_T cb = 0;
    ASSERT_TRUE(QueryActCtxW(0, manifest.handle(), nullptr, RunlevelInformationInActivationContext,
                             &runLevel, sizeof runLevel, &cb));
    EXPECT_EQ(runLevel.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
    EXPECT_EQ(runLevel.UiAccess, 0u);

    const GUID kSupported[] = {
        {0x35138b9a, 0x5d96, 0x4fbd, {0x8e, 0x2d, 0xa2, 0x44, 0x02, 0x25, 0xf9, 0x3a}}, // 7
        {0x4a2f28e3, 0x53b9, 0x4441, {0xba, 0x9c, 0xd6, 0x9d, 0x4a, 0x4a, 0x6e, 0x38}}, // 8
        {0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}}, // 8.1
        {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}}, // 10, 11
    };
    const std::vector<GUID> os = ReadSupportedOs(manifest.handle());
    // Fatal on purpose: the loop indexes kSupported by os.size(), and a longer list would run past
    // its end.
    ASSERT_EQ(os.size(), 4u);
    for (std::size_t i = 0; i < os.size(); ++i)
        EXPECT_TRUE(IsEqualGUID(os[i], kSupported[i])) << "supportedOS " << i;

    WCHAR szDpiAware[16] = L"";
    // The buffer size here is in characters, not bytes: 16 leaves room for "false" and its null.
    ASSERT_TRUE(QueryActCtxSettingsW(0, manifest.handle(),
                                     L"http://schemas.microsoft.com/SMI/2005/WindowsSettings",
                                     L"dpiAware", szDpiAware, 16, &cb));
    EXPECT_EQ(std::wstring(szDpiAware), L"false");

    // The program's own assembly and the controls' one it depends on.
    std::vector<unsigned char> detail(4096); // the paths follow the structure
    ASSERT_TRUE(QueryActCtxW(0, manifest.handle(), nullptr, ActivationContextDetailedInformation,
                             detail.data(), detail.size(), &cb));
    // Must hold before assembly 2 is asked for below.
    ASSERT_EQ(reinterpret_cast<const ACTIVATION_CONTEXT_DETAILED_INFORMATION*>(detail.data())
                  ->ulAssemblyCount,
              2u);
    // Assemblies are numbered from 1, beginning with the program's own, so 2 is the one it depends
    // on.
    DWORD nIndex = 2;
    std::vector<unsigned char> assembly(4096);
    ASSERT_TRUE(QueryActCtxW(0, manifest.handle(), &nIndex,
                             AssemblyDetailedInformationInActivationContext, assembly.data(),
                             assembly.size(), &cb));
    const auto* pAssembly =
        reinterpret_cast<const ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(assembly.data());
    // The length is in bytes, hence the division. The text lies in the assembly buffer and is
    // copied out here.
    const std::wstring strIdentity(pAssembly->lpAssemblyEncodedAssemblyIdentity,
                                   pAssembly->ulEncodedAssemblyIdentityLength / sizeof(WCHAR));
    // Position 0 and the comma together require the exact assembly name, not merely one that
    // contains it or starts with it.
    EXPECT_EQ(strIdentity.find(L"Microsoft.Windows.Common-Controls,"), 0u);
    EXPECT_NE(strIdentity.find(L"version=\"6."), std::wstring::npos);
}

std::string ReadVersionValue(const std::vector<char>& info, const char* pszName) {
    // The block name is the language 0409 followed by the code page 04b0, both in hexadecimal. It
    // has to match the translation checked at the end of the test below.
    const std::string strPath = std::string("\\StringFileInfo\\040904b0\\") + pszName;
    char* pValue = nullptr;
    UINT cch = 0;
    if (!VerQueryValueA(info.data(), strPath.c_str(), reinterpret_cast<void**>(&pValue), &cch) ||
        !pValue)
        return "(none)";
    // pValue points into info; the returned string is a copy that does not depend on that buffer.
    return std::string(pValue);
}

// The version information of the program file, from the product settings of res/vendor.h.
TEST(VersionInformation, TheProgramFileCarriesTheProductSettings) {
    const std::string strProgram = OwnPath();
    DWORD dwHandle = 0;
    const DWORD cb = GetFileVersionInfoSizeA(strProgram.c_str(), &dwHandle);
    // Fatal, since a size of 0 would leave no block to load or search.
    ASSERT_GT(cb, 0u) << "no version information";
    std::vector<char> info(cb);
    ASSERT_TRUE(GetFileVersionInfoA(strProgram.c_str(), 0, cb, info.data()));

    const std::string strVersion =
        std::to_string(VELMORA_VERSION_MAJOR) + "." + std::to_string(VELMORA_VERSION_MINOR) + "." +
        std::to_string(VELMORA_VERSION_PATCH) + "." + std::to_string(VELMORA_VERSION_BUILD);
    const struct {
        const char* pszName;
        std::string strValue;
    } values[] = {
        {"CompanyName", VELMORA_VENDOR_NAME},  {"FileDescription", VELMORA_FILE_DESCRIPTION},
        {"FileVersion", strVersion},           {"InternalName", VELMORA_INTERNAL_NAME},
        {"LegalCopyright", VELMORA_COPYRIGHT}, {"OriginalFilename", VELMORA_ORIGINAL_FILENAME},
        {"ProductName", VELMORA_PRODUCT_NAME}, {"ProductVersion", strVersion},
    };
    for (const auto& v : values)
        EXPECT_EQ(ReadVersionValue(info, v.pszName), v.strValue) << v.pszName;

    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT cbFixed = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&pFixed), &cbFixed));
    // The size is confirmed before any field is read through pFixed.
    ASSERT_EQ(cbFixed, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(pFixed->dwSignature, 0xFEEF04BDu);
    const DWORD dwMs = MAKELONG(VELMORA_VERSION_MINOR, VELMORA_VERSION_MAJOR);
    const DWORD dwLs = MAKELONG(VELMORA_VERSION_BUILD, VELMORA_VERSION_PATCH);
    EXPECT_EQ(pFixed->dwFileVersionMS, dwMs);
    EXPECT_EQ(pFixed->dwFileVersionLS, dwLs);
    EXPECT_EQ(pFixed->dwProductVersionMS, dwMs);
    EXPECT_EQ(pFixed->dwProductVersionLS, dwLs);
    EXPECT_EQ(pFixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(pFixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    // Only the flag bits that the mask declares valid are looked at.
    EXPECT_EQ(pFixed->dwFileFlags & pFixed->dwFileFlagsMask, 0u) << "a release, not a debug build";

    // The shell finds the strings in the block that the translation names.
    WORD* pTranslation = nullptr;
    UINT cbTranslation = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&pTranslation), &cbTranslation));
    // One language and code page pair is two WORDs, 4 bytes. More pairs may follow, but only the
    // first is checked.
    ASSERT_GE(cbTranslation, 4u);
    EXPECT_EQ(pTranslation[0], 0x0409);
    // 1200 is 0x04B0, so this pair spells the 040904b0 that ReadVersionValue searches; changing
    // one means changing the other.
    EXPECT_EQ(pTranslation[1], 1200);
}

} // namespace
