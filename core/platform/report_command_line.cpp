// For the Windows tests of programs the core starts (the updater's installer, the opener's
// browser): stands in for that program and writes its UTF-16 command line, in UTF-8, to the file
// TANDOR_COMMAND_LINE_REPORT names, then ends.
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "core/base/path_text.h"

int main() {
  wchar_t report[MAX_PATH * 4];
  if (GetEnvironmentVariableW(L"TANDOR_COMMAND_LINE_REPORT", report, MAX_PATH * 4) == 0) return 2;
  std::ofstream(std::filesystem::path(report), std::ios::binary)
      << tandor::wide_utf8(GetCommandLineW());
  return 0;
}
