// Another program that uses a registry store file directly through SQLite, as the fault
// campaign needs one: it takes the write lock (BEGIN IMMEDIATE), prints "locked", holds it
// for the given seconds without changing anything, and rolls back. It does not queue on the
// store's own lock file, so the installer's writers meet SQLite's busy wait.
//
// usage: fault_store_holder DB SECONDS
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fault_store_holder DB SECONDS\n");
    return 2;
  }
  const int seconds = std::atoi(argv[2]);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "fault_store_holder: cannot open %s: %s\n", argv[1], sqlite3_errmsg(db));
    sqlite3_close(db);
    return 1;
  }
  // The installer may be inside a change of its own when we ask.
  sqlite3_busy_timeout(db, 30000);
  char* error = nullptr;
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "fault_store_holder: BEGIN IMMEDIATE failed: %s\n", error ? error : "?");
    sqlite3_free(error);
    sqlite3_close(db);
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  for (int left = seconds; left > 0;) left = static_cast<int>(::sleep(static_cast<unsigned>(left)));
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return 0;
}
