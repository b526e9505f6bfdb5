// The digest taken on a thread of its own while a download writes.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/md5.h"

namespace {

using platform::BackgroundMd5;
using platform::HexMd5;

TEST(Md5, BackgroundDigestEqualsTheDigestOfTheWhole) {
  // More than the queue holds, in uneven runs, so Update has to wait for the hashing thread.
  std::string data(BackgroundMd5::kMaxQueued * 2 + 12345, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  BackgroundMd5 background;
  for (std::size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 1000003 + 1) {
    background.Update(std::string_view(data).substr(at, step));
  }
  EXPECT_EQ(background.HexFinal(), HexMd5(data.data(), data.size()));
  EXPECT_EQ(BackgroundMd5().HexFinal(), "d41d8cd98f00b204e9800998ecf8427e");
  // Abandoned half way (a failed download): the destructor neither hangs nor hashes on.
  BackgroundMd5 abandoned;
  abandoned.Update(data);
}

}  // namespace
