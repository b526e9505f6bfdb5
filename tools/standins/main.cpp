// orvo-standin: the platform's programs as the installer meets them, for tests and the demo.
// What a copy does is written in the behaviour block at its end (tools/standins/block.h); a
// copy without a block is the tool that makes copies. See tools/standins/README.md.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/module_path.h"
#include "platform/prefix.h"
#include "platform/process.h"
#include "platform/registry_key.h"
#include "platform/text.h"
#include "tools/standins/block.h"
#include "tools/standins/components.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Exit codes of the stand-in itself when its block cannot be carried out.
constexpr int kExitBadBlock = 120;
constexpr int kExitCannotWork = 121;

const char kUsage[] =
    "usage: orvo-standin make OUT BEHAVIOUR\n"
    "       orvo-standin show FILE\n"
    "  make: writes a copy of this program to OUT with BEHAVIOUR (a JSON object, or @FILE\n"
    "        to read it from a file) as its behaviour block.\n"
    "  show: prints the behaviour block of a stand-in.\n"
    "Roles of BEHAVIOUR (\"role\"):\n"
    "  package    run in its download folder: writes Setup/Pakrun.exe (\"installer\": the\n"
    "             installer's behaviour; \"leaveInstaller\": false writes none), exits \"exitCode\"\n"
    "  installer  reads InstallPath from HKLM\\\"key\", lays down \"files\" there, writes\n"
    "             \"version\" as Version, exits \"exitCode\"\n"
    "  frontend   exits \"exitCode\" (default 0)\n"
    "Every role appends its arguments and folder as one JSON line to <itself>.calls.\n";

fs::path SelfPath() {
#ifdef _WIN32
  return fs::path(platform::GetModuleFileName());
#else
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec);
#endif
}

[[noreturn]] void ExitWith(std::uint32_t code) {
  std::cout.flush();
  std::cerr.flush();
#ifdef _WIN32
  // Windows exit codes are 32-bit already.
  std::_Exit(static_cast<int>(code));
#else
  if (const char* fd = std::getenv(platform::kExitCodeFdVariable)) {
    char* end = nullptr;
    const long number = std::strtol(fd, &end, 10);
    if (end != fd && *end == '\0' && number >= 0 && number < 65536) {
      const std::string text = std::to_string(code);
      [[maybe_unused]] const auto written = ::write(static_cast<int>(number), text.data(), text.size());
    }
  }
  std::_Exit(static_cast<int>(code & 0xFFu));
#endif
}

std::uint32_t CodeOf(const json& block, const char* name, std::uint32_t fallback) {
  auto it = block.find(name);
  if (it == block.end() || !it->is_number_integer()) return fallback;
  return static_cast<std::uint32_t>(it->get<std::int64_t>());
}

// The descriptors the program was started with (Linux), for the tests of what a started
// program inherits.
json OpenDescriptors() {
  json fds = json::array();
#ifndef _WIN32
  std::vector<int> numbers;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    numbers.push_back(std::atoi(entry.path().filename().c_str()));
  }
  // The listing's own descriptor is the highest one open while it ran.
  std::sort(numbers.begin(), numbers.end());
  if (!numbers.empty()) numbers.pop_back();
  for (int fd : numbers) fds.push_back(fd);
#endif
  return fds;
}

void RecordCall(const fs::path& self, const std::vector<std::string>& args) {
  std::error_code ec;
#ifdef _WIN32
  const std::string cwd = platform::WideToUtf8(fs::current_path(ec).wstring());
#else
  const std::string cwd = fs::current_path(ec).string();
#endif
  json line{{"args", args}, {"cwd", cwd}, {"fds", OpenDescriptors()}};
  std::ofstream out(fs::path(self).concat(".calls"), std::ios::app);
  out << line.dump() << "\n";
}

// The Windows loader takes a DLL that is not a KnownDLL from the program's own folder first.
// The stand-in does the same with the names the platform's programs load: a file by such a
// name beside it is "loaded", that is, run as a shell script (Linux).
void LoadLibrariesBeside(const fs::path& self) {
#ifndef _WIN32
  for (const char* name : {"version.dll", "winmm.dll", "ucrtbase.dll"}) {
    const fs::path library = self.parent_path() / name;
    std::error_code ec;
    if (!fs::is_regular_file(library, ec)) continue;
    if (library.string().find('\'') != std::string::npos) continue;
    const std::string command = "/bin/sh '" + library.string() + "' </dev/null >/dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(command.c_str());
  }
#else
  (void)self;
#endif
}

bool WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

int RunPackage(const json& block, const fs::path& self) {
  if (block.value("leaveInstaller", true)) {
    std::error_code ec;
    fs::create_directories("Setup", ec);
    const fs::path target = fs::path("Setup") / "Pakrun.exe";
    json installer = block.value("installer", json::object());
    installer["role"] = "installer";
    std::string error;
    if (installer.value("unrunnable", false)) {
      if (!WriteText(target, "this installer is not a program\n")) {
        std::cerr << "orvo-standin: cannot write " << target << "\n";
        return kExitCannotWork;
      }
    } else {
      auto image = standins::ReadImage(self, &error);
      if (!image || !standins::WriteStandin(target, *image, installer, &error)) {
        std::cerr << "orvo-standin: " << error << "\n";
        return kExitCannotWork;
      }
    }
  }
  return static_cast<int>(CodeOf(block, "exitCode", 0));
}

int RunInstaller(const json& block, const fs::path& self) {
  const std::wstring key = platform::Utf8ToWide(block.value("key", std::string()));
  RegistryKey reg;
  if (key.empty() || reg.Open(platform::HKEY_LOCAL_MACHINE, key.c_str(), platform::KEY_READ | platform::KEY_WRITE) != 0) {
    std::cerr << "orvo-standin: cannot open HKLM\\" << block.value("key", std::string()) << "\n";
    return kExitCannotWork;
  }
  std::wstring installPath;
  try {
    installPath = reg.ReadStringOrThrow(L"InstallPath");
  } catch (const std::exception& e) {
    std::cerr << "orvo-standin: no InstallPath: " << e.what() << "\n";
    return kExitCannotWork;
  }
  const auto folder = platform::ResolvePath(installPath);
  std::error_code ec;
  if (!folder || (fs::create_directories(*folder, ec), ec)) {
    std::cerr << "orvo-standin: cannot make the install folder " << platform::WideToUtf8(installPath) << "\n";
    return kExitCannotWork;
  }
  std::string error;
  const auto image = standins::ReadImage(self, &error);
  const auto files = block.value("files", std::vector<std::string>());
  for (const auto& name : files) {
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos) continue;
    const fs::path target = *folder / name;
    const bool ok = name == standins::kFrontEndFile && image
                        ? standins::WriteStandin(target, *image, json{{"role", "frontend"}}, &error)
                        : WriteText(target, "stand-in " + name + "\n");
    if (!ok) {
      std::cerr << "orvo-standin: cannot write " << target << "\n";
      return kExitCannotWork;
    }
  }
  const std::wstring version = platform::Utf8ToWide(block.value("version", std::string("1.0.0")));
  if (reg.WriteString(L"Version", version.c_str()) != 0) {
    std::cerr << "orvo-standin: cannot write Version\n";
    return kExitCannotWork;
  }
  return static_cast<int>(CodeOf(block, "exitCode", 0));
}

int Tool(const std::vector<std::string>& args) {
  if (args.size() == 3 && args[0] == "make") {
    std::string text = args[2];
    if (!text.empty() && text[0] == '@') {
      std::ifstream in(text.substr(1), std::ios::binary);
      if (!in) {
        std::cerr << "orvo-standin: cannot read " << text.substr(1) << "\n";
        return 1;
      }
      text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const json behaviour = json::parse(text, nullptr, false);
    if (!behaviour.is_object()) {
      std::cerr << "orvo-standin: the behaviour is not a JSON object\n";
      return 1;
    }
    std::string error;
    auto image = standins::ReadImage(SelfPath(), &error);
    if (!image || !standins::WriteStandin(args[1], *image, behaviour, &error)) {
      std::cerr << "orvo-standin: " << error << "\n";
      return 1;
    }
    return 0;
  }
  if (args.size() == 2 && args[0] == "show") {
    std::string error;
    auto block = standins::ReadBlock(args[1], &error);
    if (!block) {
      std::cerr << "orvo-standin: " << error << "\n";
      return 1;
    }
    std::cout << block->dump(2) << "\n";
    return 0;
  }
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  std::cerr << kUsage;
  return 2;
}

}  // namespace

#ifdef _WIN32
// The arguments as UTF-16, as the front end and the packages receive them; kept as UTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(platform::WideToUtf8(argv[i]));
#else
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
#endif
  const fs::path self = SelfPath();
  std::string error;
  const auto block = standins::ReadBlock(self, &error);
  if (!block) return Tool(args);

  RecordCall(self, args);
  LoadLibrariesBeside(self);
  const std::string role = block->value("role", std::string());
  int code = kExitBadBlock;
  if (role == "package") {
    code = RunPackage(*block, self);
  } else if (role == "installer") {
    code = RunInstaller(*block, self);
  } else if (role == "frontend") {
    code = static_cast<int>(CodeOf(*block, "exitCode", 0));
  } else {
    std::cerr << "orvo-standin: unknown role \"" << role << "\"\n";
  }
  ExitWith(static_cast<std::uint32_t>(code));
}
