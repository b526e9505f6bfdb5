/*
 * Reads back the logger's file. The file is split into CR LF lines, and each entry line is matched
 * against the fixed log format and turned into a LogRecord. The stop helpers end the process-wide
 * logger first so that its file is complete. TakeLogRecords also deletes the file and starts a
 * fresh log, so every call returns only what was logged since the previous one.
 */
#include "tests/support/log_reader.h"

#include <gtest/gtest.h>

#include <regex>

#include "log/logger.h"
#include "platform/prefix.h"
#include "tests/support/test_prefix.h"

namespace fs = std::filesystem;

namespace orvo::test {

std::vector<std::string> ReadLogLines(const fs::path& path) {
  std::string text = ReadHostFile(path);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      // An unterminated last line is reported as a failure but still kept, so its text can still
      // be examined.
      ADD_FAILURE() << "unterminated last line in " << path;
      lines.push_back(text.substr(start));
      break;
    }
    std::string line = text.substr(start, end - start);
    // Every line is also expected to end with CR.
    EXPECT_TRUE(!line.empty() && line.back() == '\r') << "line without CR LF: " << line;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::optional<LogRecord> ParseLogLine(const std::string& line) {
  // The groups are the time, thread id, level, module, file, function, line and message. The
  // function group is greedy, so it ends at the last "@" that is followed by digits.
  static const std::regex pattern(
      R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3}) \[tid=(\d+)\]\[([^\]]*)\]\[([^\]]*)\]\[([^\]]*)\]\[(.*)@(\d+)\] (.*)$)");
  std::smatch m;
  // A line that does not match, such as the closing line, is dropped rather than reported.
  if (!std::regex_match(line, m, pattern)) return std::nullopt;
  LogRecord r;
  r.time = m[1];
  r.threadId = static_cast<unsigned>(std::stoul(m[2]));
  r.level = m[3];
  r.module = m[4];
  r.file = m[5];
  r.function = m[6];
  r.line = std::stoi(m[7]);
  r.message = m[8];
  return r;
}

std::vector<LogRecord> ReadLogRecords(const fs::path& path) {
  std::vector<LogRecord> records;
  for (const auto& line : ReadLogLines(path)) {
    if (auto record = ParseLogLine(line)) records.push_back(*record);
  }
  return records;
}

std::vector<LogRecord> StopLoggerAndReadRecords() {
  Logger& logger = Logger::Instance();
  logger.Stop();
  auto host = platform::ResolvePath(logger.Path());
  // When the logger's path cannot be resolved to a host file, the result is no records.
  return host ? ReadLogRecords(*host) : std::vector<LogRecord>{};
}

std::vector<LogRecord> TakeLogRecords() {
  auto records = StopLoggerAndReadRecords();
  std::error_code ec;
  // The file is removed before StartAnew, so the next log begins in an empty file.
  if (auto host = platform::ResolvePath(Logger::Instance().Path())) std::filesystem::remove(*host, ec);
  Logger::StartAnew();
  return records;
}

std::vector<std::string> Messages(const std::vector<LogRecord>& records, const std::string& module) {
  std::vector<std::string> messages;
  for (const auto& r : records) {
    if (module.empty() || r.module == module) messages.push_back(r.message);
  }
  return messages;
}

fs::path FindLogFile(const fs::path& prefixRoot) {
  fs::path found;
  int count = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(prefixRoot / "drive_c", ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".log" && it->path().parent_path().filename() == "GameDownloadLog") {
      found = it->path();
      ++count;
    }
  }
  // Zero matches or more than one both give an empty path, so callers cannot pick up the wrong log
  // by accident.
  return count == 1 ? found : fs::path();
}

}  // namespace orvo::test
