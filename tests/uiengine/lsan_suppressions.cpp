// Fontconfig keeps its configuration and caches until the process ends and frees none of it;
// LeakSanitizer would report that in every test that lays out text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
