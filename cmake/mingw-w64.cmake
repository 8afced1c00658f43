# Cross-compiles the core for 64-bit Windows with Debian's mingw-w64 (posix threads), against the
# libraries scripts/windows-deps builds from source. TANDOR_WINDOWS_DEPS (environment or cache) is
# their folder; without it the script is asked where its current build lives.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-deps.cmake)

if(NOT TANDOR_WINDOWS_DEPS)
  if(DEFINED ENV{TANDOR_WINDOWS_DEPS})
    set(TANDOR_WINDOWS_DEPS "$ENV{TANDOR_WINDOWS_DEPS}")
  else()
    execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-deps --print-prefix
                    OUTPUT_VARIABLE TANDOR_WINDOWS_DEPS OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endif()
if(NOT EXISTS "${TANDOR_WINDOWS_DEPS}/.complete")
  message(FATAL_ERROR "The Windows libraries are not built in ${TANDOR_WINDOWS_DEPS}: run scripts/windows-deps")
endif()
set(TANDOR_WINDOWS_DEPS "${TANDOR_WINDOWS_DEPS}" CACHE PATH "Libraries cross-built by scripts/windows-deps")
# try_compile projects see the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TANDOR_WINDOWS_DEPS)

list(PREPEND CMAKE_FIND_ROOT_PATH "${TANDOR_WINDOWS_DEPS}")
set(OPENSSL_USE_STATIC_LIBS TRUE)
# pkg-config reads only the Windows libraries' files (every one static, its private needs merged in).
set(ENV{PKG_CONFIG_LIBDIR} "${TANDOR_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# One self-contained program per target: no runtime DLLs to ship or to find under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Wide-character Windows calls by default: every path and text meets the system in UTF-16.
string(APPEND CMAKE_C_FLAGS_INIT " -DUNICODE -D_UNICODE")
string(APPEND CMAKE_CXX_FLAGS_INIT " -DUNICODE -D_UNICODE")
# -O2 as the Linux builds use: at -O3, GCC 12 warns falsely about overlapping copies in
# `"text" + std::string` (-Wrestrict, GCC bug 105651), which warnings-as-errors turns into a failed
# build; -O2 also compiles faster.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")
