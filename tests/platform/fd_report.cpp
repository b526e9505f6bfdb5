// A program the descriptor tests start: writes to the file <report> one line per descriptor
// it was started with ("<number> <what /proc/self/fd/<number> names>") and one line
// "channel <value of ORVO_EXIT_CODE_FD>", then passes <code> on that channel and exits with
// its low 8 bits.
//   fd_report <report> <code>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::vector<std::string> lines;
  // Listed before anything here opens a descriptor; the listing's own is left out.
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 3;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || std::atoi(name.c_str()) == ::dirfd(dir)) continue;
    char target[4096];
    const ssize_t size = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
    lines.push_back(name + " " + std::string(target, size > 0 ? static_cast<std::size_t>(size) : 0));
  }
  ::closedir(dir);
  const char* channel = std::getenv("ORVO_EXIT_CODE_FD");
  lines.push_back(std::string("channel ") + (channel != nullptr ? channel : "(unset)"));

  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) return 4;
  for (const auto& line : lines) std::fprintf(report, "%s\n", line.c_str());
  std::fclose(report);

  const unsigned long code = std::strtoul(argv[2], nullptr, 10);
  if (channel != nullptr) {
    const std::string text = std::to_string(code) + "\n";
    if (::write(std::atoi(channel), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 5;
  }
  return static_cast<int>(code & 0xFF);
}
