# Both widths, every target (the libraries below included):
# - 64-bit time_t: the 32-bit C runtime's default is 32 bits, whose dates end
#   in 2038. The C runtime's *64 time calls serve it. The thread library,
#   built with 32-bit time, is reached through a header that converts the
#   deadlines the C++ library hands it (platform/win32/time64_threads.h).
# - The programs need Windows 7 (6.1) or later and say so in their headers
#   (they call GetActiveProcessorCount and look folders up with
#   FindExInfoBasic, both new in Windows 7): older systems refuse them at
#   once, and Windows applies none of its compatibility behaviour for older
#   programs to them.
# - Every object is compiled with its debug information (the file and line
#   of each address), whatever the build type: the shipped program is
#   stripped after linking, and quorvane.exe.debug beside the build keeps it.
string(APPEND CMAKE_C_FLAGS " -D__MINGW_USE_VC2005_COMPAT -g")
string(APPEND CMAKE_CXX_FLAGS " -D__MINGW_USE_VC2005_COMPAT -g")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  string(APPEND CMAKE_CXX_FLAGS " -include ${CMAKE_SOURCE_DIR}/platform/win32/time64_threads.h")
endif()
string(APPEND CMAKE_EXE_LINKER_FLAGS
       " -Wl,--major-os-version,6 -Wl,--minor-os-version,1 -Wl,--major-subsystem-version,6"
       " -Wl,--minor-subsystem-version,1")

# cJSON, the library of the Windows build that Linux takes from Debian's
# package, compiled from Debian's source package (scripts/build-windows
# fetches it and names its folder here) and linked statically, as Debian
# builds it (-O2), without this project's warnings. civetweb:
# cmake/civetweb.cmake.
set(QV_CJSON_SOURCE "" CACHE PATH "cJSON's source folder (Debian source package)")
if(NOT EXISTS "${QV_CJSON_SOURCE}")
  message(FATAL_ERROR "QV_CJSON_SOURCE must name the dependency's source folder: scripts/build-windows fetches it")
endif()

# cJSON, included as <cjson/cJSON.h> as from Debian's package. Its functions
# are the program's own: without CJSON_HIDE_SYMBOLS its header marks them
# for export on Windows, and the program would export every one of them.
set(QV_CJSON_INCLUDE ${CMAKE_BINARY_DIR}/deps/include)
file(MAKE_DIRECTORY ${QV_CJSON_INCLUDE}/cjson)
configure_file(${QV_CJSON_SOURCE}/cJSON.h ${QV_CJSON_INCLUDE}/cjson/cJSON.h COPYONLY)
add_library(qv_cjson STATIC ${QV_CJSON_SOURCE}/cJSON.c)
target_include_directories(qv_cjson PUBLIC ${QV_CJSON_INCLUDE} PRIVATE ${QV_CJSON_SOURCE})
target_compile_definitions(qv_cjson PUBLIC CJSON_HIDE_SYMBOLS)

set_property(TARGET qv_cjson PROPERTY COMPILE_OPTIONS -O2)
