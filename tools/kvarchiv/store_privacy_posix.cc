/*
 * The store folder's path comes from the library; one ownership and mode test is then applied to
 * that folder and to the key files found below its containers subfolder. Only file metadata is
 * read, and nothing is changed. A folder that can't be named or examined passes, while a path that
 * is no folder fails at once.
 */
#include "store_privacy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "display_name.h"
#include "kvarchiv/kvarchiv.h"
#include "report.h"

namespace kvtool {
namespace {

namespace fs = std::filesystem;

// The mask drops the file type bits, so a regular file's 0100644 prints as 0644.
std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string Quoted(const std::string& path) {
  std::string text = "'";
  // Nothing can be escaped inside single quotes, so a quote in the path closes the quoting, adds
  // an escaped quote and reopens it: a'b becomes 'a'\''b'.
  for (char c : path) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// forbidden: the mode bits others must not have.
bool Private(const std::string& path, const struct stat& info, mode_t forbidden, const char* what, const char* fix) {
  if (info.st_uid != geteuid()) {
    PrintError(DisplayName(path), std::string(what) + " belongs to another user; the store must be your own");
    return false;
  }
  if ((info.st_mode & forbidden) != 0) {
    PrintError(DisplayName(path), std::string(what) + " can be read or written by others (mode " +
                                      ModeText(info.st_mode) + "); make it private with: chmod " + fix + " " +
                                      Quoted(path));
    return false;
  }
  return true;
}

}  // namespace

bool CheckStorePrivacy() {
  char folder[4096];
  DWORD size = sizeof folder;
  if (!KvStoreGetFolder(folder, &size)) return true;  // no store can be named: the command says so itself
  struct stat info;
  if (lstat(folder, &info) != 0) return true;  // made private when first needed
  if (!S_ISDIR(info.st_mode)) {
    PrintError(DisplayName(folder), "the store is not a folder");
    return false;
  }
  // Execute bits alone are tolerated on the folder: 0711 passes, 0750 does not.
  bool ok = Private(folder, info, S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH, "the store folder", "700");
  std::error_code error;
  const fs::path containers = fs::path(folder) / "containers";
  for (auto it = fs::recursive_directory_iterator(containers, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string path = it->path().string();
    if (it->path().extension() != ".key" || lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // Private stands left of && so that it still runs, and reports, after an earlier fault.
    ok = Private(path, info, S_IRWXG | S_IRWXO, "this key file", "600") && ok;
  }
  return ok;
}

}  // namespace kvtool
