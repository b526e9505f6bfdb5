#pragma once
// The installation's state: set by the job (and by the window when everything was installed
// before), read by the window. Never renumber: tests read the numbers.
namespace install_state {

enum Value : int {
  kNotStarted = 0,
  kDownloading = 1,
  kInstalling = 2,
  kComplete = 10,
  kFailed = 11,  // failed, or stopped on the way
};

}  // namespace install_state
