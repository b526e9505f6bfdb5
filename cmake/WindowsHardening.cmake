# Exploit mitigations of the Windows build, as far as mingw-w64's GCC 12 and GNU ld 2.40
# for i386 offer them; tests/windows/pe_hardening.sh checks the result.
#   - Stack protector (-fstack-protector-strong; GCC then links libssp, statically here).
#   - _FORTIFY_SOURCE=2: mingw-w64's headers check the sizes of buffers they can see, where
#     the optimizer runs (they ignore it in a build without optimization).
#   - ASLR and DEP: --dynamicbase, with the base relocations an executable needs to move,
#     and --nxcompat (ld's defaults since 2.36, asked for by name).
#   - --no-seh: GNU ld cannot write the SafeSEH table of an i386 image, so the image says it
#     has no SEH handler at all, and the loader refuses any handler that claims to lie in it.
#     That is true of this code: GCC's i686 C++ exceptions unwind with DWARF-2 tables, not
#     SEH frames, nothing registers a frame handler (the check looks for writes to fs:[0]),
#     and the crash dump's filter is called by the system's own handler.
# Not available: --high-entropy-va (PE32+ only; a 32-bit process has no 64-bit address
# space to spread over) and Control Flow Guard (GCC and GNU ld write no guard tables).
add_compile_options(-fstack-protector-strong)
add_compile_definitions(_FORTIFY_SOURCE=2)
add_link_options(-fstack-protector-strong LINKER:--dynamicbase,--nxcompat,--no-seh)
