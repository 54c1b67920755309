// What qvx-setup checks before it copies a file into the spooler's print
// processor directory: a 64-bit (x64) DLL that exports what the spooler or
// the module will look for. It reads the file's PE headers itself, so the
// check is the same on every build and needs no loader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qvxsetup {

enum class ImageRole {
  PrintProcessor,  // the spooler calls its six entry points
  Companion,       // the module calls at least one of its three
};

// The entry points each role is looked up by.
const std::vector<std::string>& RequiredEntries(ImageRole role);

struct ImageFacts {
  std::string problem;        // "" when the bytes are a well-formed PE image
  std::uint16_t machine = 0;  // IMAGE_FILE_HEADER.Machine
  std::uint16_t characteristics = 0;
  bool pe32Plus = false;             // the optional header of a 64-bit image
  std::vector<std::string> exports;  // the export table's names
};

// Reads the PE headers and the export names from the image's bytes.
ImageFacts ReadImageFacts(const std::vector<unsigned char>& bytes);

// "" when the bytes can serve in the role; otherwise why not, in a sentence
// that begins with `what` (the file's name as the user gave it).
std::string CheckImage(const std::vector<unsigned char>& bytes, ImageRole role, const std::string& what);

// The same for a file; a file that cannot be read says why.
std::string CheckImageFile(const std::filesystem::path& file, ImageRole role, const std::string& what);

}  // namespace qvxsetup
