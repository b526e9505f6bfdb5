/* A program an attacker puts in place of the front end: started at all, it leaves
   "<its own path>.ran" and ends. */
#include <windows.h>

int main(void) {
  wchar_t path[MAX_PATH + 8];
  const DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  lstrcpyW(path + length, L".ran");
  HANDLE marker = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (marker == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(marker);
  return 0;
}
