// One request as the installer makes it, timed: the manifest's GET, a package's download or
// a report's POST (with the report's deadline and answer cap). Prints "<seconds> ok" or
// "<seconds> failed <error code>". Used by tools/stalls/measure.sh.
#include <chrono>
#include <cstdio>
#include <string>

#include "net/file_downloader.h"
#include "net/http_client.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s manifest|package|report URL\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  const std::string url = argv[2];
  const auto start = std::chrono::steady_clock::now();
  bool ok = false;
  unsigned long error = 0;
  if (kind == "manifest") {
    const net::HttpResult result = net::HttpGet(url, L"utf-8");
    ok = net::IsHttpSuccess(result);
    error = result.error;
  } else if (kind == "package") {
    const net::DownloadResult result =
        net::DownloadFile(platform::Utf8ToWide(url), L"C:\\stall-package.bin", [](std::uint32_t, std::uint32_t) {}, L"");
    ok = result.ok;
    error = result.errorCode;
  } else if (kind == "report") {
    net::RequestLimits limits;
    limits.maxBody = 4096;
    limits.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const net::HttpResult result = net::HttpPost(url, std::string(), std::string(), limits);
    ok = net::IsHttpSuccess(result) || (result.headStatus && *result.headStatus < 400);
    error = result.error;
  } else {
    return 2;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (ok) {
    std::printf("%.1f ok\n", seconds);
  } else {
    std::printf("%.1f failed %lu\n", seconds, error);
  }
  return 0;
}
