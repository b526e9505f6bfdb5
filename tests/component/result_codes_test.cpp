// The locale text of each result code, as the error page shows it.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "component/result_codes.h"

namespace {

// Each code from 0 to 20 has a fixed text id, several codes sharing one, and every code outside
// that range, down to INT_MIN and up to INT_MAX, gets "error_common", the same id as code 1.
TEST(ResultCodes, EachCodeHasItsText) {
  struct Case {
    int code;
    const wchar_t* textId;
  };
  const Case cases[] = {
      {0, L"success"},
      {1, L"error_common"},
      {2, L"error_http_download"},
      {3, L"error_xml_parse"},
      {4, L"error_http_download"},
      {5, L"error_http_download"},
      {6, L"error_http_download"},
      {7, L"error_http_download"},
      {8, L"error_http_download"},
      {9, L"error_http_download"},
      {10, L"error_http_download"},
      {11, L"error_http_download"},
      {12, L"error_http_download"},
      {13, L"error_http_download"},
      {14, L"error_file_readwrite"},
      {15, L"error_invalid_package"},
      {16, L"error_install_failed"},
      {17, L"error_reg_access"},
      {18, L"error_file_readwrite"},
      {19, L"error_file_readwrite"},
      {20, L"error_http_download"},
      // Unknown codes.
      {21, L"error_common"},
      {-1, L"error_common"},
      {1000, L"error_common"},
      {INT_MAX, L"error_common"},
      {INT_MIN, L"error_common"},
  };
  // Wrapping the returned pointer in std::wstring makes EXPECT_EQ compare text rather than
  // addresses; the streamed code names the failing row.
  for (const Case& c : cases) {
    EXPECT_EQ(std::wstring(ResultCodeTextId(c.code)), c.textId) << "result code " << c.code;
  }
}

}  // namespace
