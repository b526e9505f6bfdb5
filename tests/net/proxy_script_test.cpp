// Proxy auto-config scripts: the answer read from a script's returned strings, and scripts
// from a server on loopback read whole by the transport, however long their strings are.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_transport.h"
#include "platform/pac_script.h"
#include "platform/text.h"
#include "tests/net/net_fixture.h"
#include "tests/net/pac_patterns.h"

namespace orvo::test {
namespace {

using Answer = std::optional<std::vector<std::string>>;
using Proxies = std::vector<std::string>;

std::string Show(const Answer& answer) {
  if (!answer) return "(none)";
  std::string out = "[";
  for (const auto& proxy : *answer) out += proxy + "|";
  return out + "]";
}

TEST(ProxyScript, OrdinaryScriptsGiveTheirFirstProxyAnswer) {
  struct Case {
    const char* script;
    Answer expected;
  };
  const Case cases[] = {
      {"function FindProxyForURL(url, host) { return \"PROXY proxy.corp:8080\"; }", Proxies{"proxy.corp:8080"}},
      {"function FindProxyForURL(url, host) {\n  if (isPlainHostName(host)) return \"DIRECT\";\n"
       "  return \"PROXY a:1; PROXY b:2; DIRECT\";\n}",
       Proxies{"a:1", "b:2"}},
      {"return 'PROXY a:1'", Proxies{"a:1"}},
      {"return (\"PROXY a:1\");", Proxies{"a:1"}},
      {"return  (\n 'proxy\ta:1;PROXY   b:2' )", Proxies{"a:1", "b:2"}},
      {"if (x) return \"SOCKS s:1; DIRECT\"; return \"PROXY ;DIRECT\";", Proxies{}},
      {"return \"SOCKS s:1\";", std::nullopt},
      {"var x = 1;", std::nullopt},
      {"var p = \"PROXY a:1\"; return p;", std::nullopt},  // variables are not followed
      {"myreturn \"PROXY a:1\"; return_ 'PROXY b:2'", std::nullopt},
      {"return \"PROXY a b\"", std::nullopt},
      {"return \"\vPROXY a:1\f;\f DIRECT\v\"", Proxies{"a:1"}},  // every ASCII blank around an entry
      {"return \"\vDIRECT\f\"", Proxies{}},
      {"return \"PROXY a:1", std::nullopt},             // never closed
      {"return \"PROXY a:1\\\n\"", std::nullopt},       // a backslash before a line break
      {"// return \"PROXY c:3\"\nreturn \"DIRECT\"", Proxies{"c:3"}},  // comments are not skipped
      // The escaped quote does not end the first string, so its "return" is never read.
      {"return 'don\\'t return \"PROXY bad:1\"'; return \"PROXY good:2\"", Proxies{"good:2"}},
      {"return \"PROXY a:1\\\"; PROXY b:2\"", Proxies{"a:1\\\"", "b:2"}},  // escapes are kept as written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(Show(platform::ParsePacProxy(c.script)), Show(c.expected));
  }
}

// On short scripts the scanner reads what the regular expressions it replaced read.
TEST(ProxyScript, ReadsWhatThePatternsRead) {
  const std::vector<std::string> pieces = {"return", " ", "(", "\"", "'", "\\", "x", "PROXY a:1", "pRoxy\tb:2 c",
                                           "DIRECT", ";", "\n", "\r", "\v", std::string(1, '\0')};
  int compared = 0;
  auto compare = [&](const std::string& script) {
    ASSERT_EQ(Show(platform::ParsePacProxy(script)), Show(ReadPacWithPatterns(script))) << script;
    ++compared;
  };
  // Every sequence of up to four pieces after "return" and after an open answer, and of up
  // to three before an answer.
  std::vector<std::size_t> index;
  for (std::size_t length = 0; length <= 4; ++length) {
    index.assign(length, 0);
    for (;;) {
      std::string tail;
      for (std::size_t i : index) tail += pieces[i];
      compare("return" + tail);
      compare("return \"PROXY q:1" + tail);
      if (length <= 3) compare(tail + "return \"PROXY z:9\"");
      std::size_t i = 0;
      while (i < length && ++index[i] == pieces.size()) index[i++] = 0;
      if (i == length) break;
    }
  }
  // Longer scripts from a fixed pseudo-random sequence.
  std::uint32_t state = 12345;
  for (int n = 0; n < 20000; ++n) {
    std::string script;
    for (int piece = 0; piece < 12; ++piece) {
      state = state * 1664525u + 1013904223u;
      script += pieces[(state >> 16) % pieces.size()];
    }
    compare(script);
  }
  EXPECT_GT(compared, 120000);
}

// Scripts often come over plain HTTP, so anyone on the path can make their strings long.
class ProxyScriptFetchTest : public NetTest {};

TEST_F(ProxyScriptFetchTest, LongStringsAreReadWhole) {
  struct Case {
    const char* name;
    std::string script;
    std::optional<std::wstring> expected;
  };
  const Case cases[] = {
      {"15,000 characters, then an answer",
       "function FindProxyForURL(u, h) {\n  if (h == 'x') return \"" + std::string(15000, 'x') +
           "\";\n  return \"PROXY p.orvo.test:3128\";\n}",
       L"p.orvo.test:3128"},
      {"an answer of 1,000,000 characters", "return 'PROXY p:1; " + std::string(1000000, 'x') + "'", L"p:1"},
      {"1,000,000 escaped characters", "return \"" + std::string(1000000, '\\') + "\"; return 'DIRECT'", L""},
      {"1,000,000 characters never closed", "return \"PROXY p:1" + std::string(1000000, 'x'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routes_.AddBody("/proxy.pac", 200, c.script, {"Content-Type: application/x-ns-proxy-autoconfig"});
    auto proxy = platform::GetProxyForUrl(L"http://cdn.orvo.test/x", platform::Utf8ToWide(Url("/proxy.pac")));
    ASSERT_EQ(proxy.has_value(), c.expected.has_value());
    if (proxy) {
      EXPECT_EQ(proxy->proxy, *c.expected);
      EXPECT_EQ(platform::GetLastError(), 0u);
    } else {
      EXPECT_EQ(platform::GetLastError(), platform::winhttp::kErrorBadAutoProxyScript);
    }
  }
}

// A script past the cap is not read on: it could not be downloaded.
TEST_F(ProxyScriptFetchTest, ScriptPastItsCapFails) {
  routes_.AddBody("/big.pac", 200, "return 'PROXY p:1'; //" + std::string(platform::kProxyScriptMaxBytes, 'x'));
  EXPECT_FALSE(platform::GetProxyForUrl(L"http://cdn.orvo.test/x", platform::Utf8ToWide(Url("/big.pac"))));
  EXPECT_EQ(platform::GetLastError(), platform::winhttp::kErrorUnableToDownloadScript);
}

}  // namespace
}  // namespace orvo::test
