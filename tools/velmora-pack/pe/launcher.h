// The Windows launcher: a Windows stub whose own resource section gets the payload resources,
// and the reading of the archive back out of such a launcher.
#pragma once

#include "failure.h"
#include "pe/image.h"
#include "pe/resource_set.h"
#include "pe/version_info.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vpack {

struct WindowsLauncherInputs {
    std::string strStubName; // for the messages: the stub's path, quoted
    std::string strIconName; // the same for the icon
    const std::vector<unsigned char>* pArchive = nullptr;
    std::string strLanguage;
    const std::vector<unsigned char>* pImage = nullptr;
    const std::vector<unsigned char>* pIcon = nullptr;
    VersionFields version;
};

// A launcher as the pieces of its file, in order: the stub's head with its headers made anew,
// the resource directory, and each resource's data from where it lies (the stub, the set, the
// archive given), with the zeros between them. It refers to the stub and the inputs, which
// must outlive it.
struct WindowsLauncherImage {
    pe::ResourceSet set;
    std::vector<unsigned char> head;
    std::vector<unsigned char> directory;
    std::vector<pe::FilePiece> pieces;
};

// The record stream of N bytes is one block of the 32-bit launcher's memory: false, with the
// limit, when it could not hold it. BuildWindowsLauncher checks it too; this is for a plan,
// before anything is compressed.
bool CheckWindowsStream(std::uint64_t nStreamSize, Failure& failure);

// Checks that the stub is a 32-bit Windows GUI program that a launcher can be made of (not a
// DLL, not signed, its resource section the last section and nothing after it, each resource's
// data its own, its dialog template 102 there and no archive yet), then rewrites its resource
// section with "FILES" 131 and 132, "IMG" 129, the icon group 128 with its images split out of the
// .ico, and the version information asked for; every other resource of the stub is kept as it is.
// The headers follow (sizes, data directory, CheckSum). False with the failure otherwise.
bool BuildWindowsLauncher(const std::vector<unsigned char>& stub,
                          const WindowsLauncherInputs& inputs, WindowsLauncherImage& out,
                          Failure& failure);

struct WindowsArchive {
    std::uint64_t nOffset = 0; // of "FILES" 131 in the file
    std::uint64_t nSize = 0;
    std::size_t nResources = 0;    // in the resource section
    std::string strLanguage;       // "FILES" 132, empty when there is none
    std::size_t nCertificates = 0; // entries of its certificate table: 0 when not signed
};

// Judges a Windows program as a launcher stub is judged, but for what packing adds (the archive
// it carries; the certificate table, which must be well formed and the only data after the last
// section), then finds "FILES" 131 in its resource section, as the launcher's lookup finds it.
// Faults name what they find, with their offset in the file.
bool LocateWindowsArchive(const std::vector<unsigned char>& file, WindowsArchive& archive,
                          Failure& failure);

} // namespace vpack
