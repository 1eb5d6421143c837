// The demo's sample files: written by the tool itself, so the demo needs nothing but the program.
#ifndef KVARCHIV_TOOL_DEMO_SAMPLES_H_
#define KVARCHIV_TOOL_DEMO_SAMPLES_H_

#include <filesystem>
#include <string>
#include <vector>

namespace kvtool {

// Writes the samples into folder and returns their paths: a short text, a repetitive one that
// compresses well, and pseudo-random binary bytes. False with *error when a file cannot be written.
bool WriteDemoSamples(const std::filesystem::path& folder, std::vector<std::filesystem::path>* files,
                      std::string* error);

// How many of files have an identical copy (same name) in folder.
size_t CountSameFiles(const std::vector<std::filesystem::path>& files, const std::filesystem::path& folder);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_DEMO_SAMPLES_H_
