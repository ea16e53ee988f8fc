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

# The libraries of the Windows build, compiled from Debian's source packages
# (scripts/build-windows fetches them and names their folders here) and
# linked statically. They are compiled as Debian builds them (-O2), without
# this project's warnings.
set(QV_CIVETWEB_SOURCE "" CACHE PATH "civetweb's source folder (Debian source package)")
set(QV_CJSON_SOURCE "" CACHE PATH "cJSON's source folder (Debian source package)")
foreach(dir QV_CIVETWEB_SOURCE QV_CJSON_SOURCE)
  if(NOT EXISTS "${${dir}}")
    message(FATAL_ERROR "${dir} must name the dependency's source folder: scripts/build-windows fetches it")
  endif()
endforeach()

# civetweb as Debian builds it (WebSocket on, IPv6 off), without TLS: the
# server only ever listens on the loopback. Its source is patched in the
# build folder (the source package stays as it is) so that it serves files
# whatever the length of their full path: its Windows path buffers had room
# for MAX_PATH characters only. The check beside it fails the build where
# civetweb's time_t (its dates and file times) would be 32 bits. The patched
# source is compiled through a file of the platform layer that adds a look
# at a connection's socket.
find_program(QV_PATCH patch REQUIRED)
set(QV_CIVETWEB_PATCH ${CMAKE_SOURCE_DIR}/cmake/civetweb-long-paths.patch)
set(QV_CIVETWEB_PATCHED ${CMAKE_BINARY_DIR}/deps/civetweb/civetweb.c)
add_custom_command(OUTPUT ${QV_CIVETWEB_PATCHED}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/deps/civetweb
  COMMAND ${QV_PATCH} --quiet --force --output=${QV_CIVETWEB_PATCHED} ${QV_CIVETWEB_SOURCE}/src/civetweb.c
          ${QV_CIVETWEB_PATCH}
  DEPENDS ${QV_CIVETWEB_SOURCE}/src/civetweb.c ${QV_CIVETWEB_PATCH}
  COMMENT "Patching civetweb for long paths"
  VERBATIM)
add_library(qv_civetweb_c STATIC ${CMAKE_SOURCE_DIR}/platform/win32/civetweb_server.c
            ${CMAKE_SOURCE_DIR}/platform/win32/time64_check.c)
# civetweb_server.c includes the patched copy.
set_source_files_properties(${CMAKE_SOURCE_DIR}/platform/win32/civetweb_server.c PROPERTIES
  OBJECT_DEPENDS ${QV_CIVETWEB_PATCHED})
target_include_directories(qv_civetweb_c BEFORE PRIVATE ${CMAKE_BINARY_DIR}/deps/civetweb)
# The patched copy includes its neighbours (*.inl) from the source folder.
target_include_directories(qv_civetweb_c PUBLIC ${QV_CIVETWEB_SOURCE}/include PRIVATE ${QV_CIVETWEB_SOURCE}/src)
target_compile_definitions(qv_civetweb_c PRIVATE USE_WEBSOCKET NO_SSL USE_STACK_SIZE=102400)
target_link_libraries(qv_civetweb_c PUBLIC ws2_32 Threads::Threads)
add_library(qv_civetweb_cpp STATIC ${QV_CIVETWEB_SOURCE}/src/CivetServer.cpp)
target_link_libraries(qv_civetweb_cpp PUBLIC qv_civetweb_c)
add_library(qv_civetweb INTERFACE)
target_link_libraries(qv_civetweb INTERFACE qv_civetweb_cpp)

# cJSON, included as <cjson/cJSON.h> as from Debian's package. Its functions
# are the program's own: without CJSON_HIDE_SYMBOLS its header marks them
# for export on Windows, and the program would export every one of them.
set(QV_CJSON_INCLUDE ${CMAKE_BINARY_DIR}/deps/include)
file(MAKE_DIRECTORY ${QV_CJSON_INCLUDE}/cjson)
configure_file(${QV_CJSON_SOURCE}/cJSON.h ${QV_CJSON_INCLUDE}/cjson/cJSON.h COPYONLY)
add_library(qv_cjson STATIC ${QV_CJSON_SOURCE}/cJSON.c)
target_include_directories(qv_cjson PUBLIC ${QV_CJSON_INCLUDE} PRIVATE ${QV_CJSON_SOURCE})
target_compile_definitions(qv_cjson PUBLIC CJSON_HIDE_SYMBOLS)

foreach(lib qv_civetweb_c qv_civetweb_cpp qv_cjson)
  set_property(TARGET ${lib} PROPERTY COMPILE_OPTIONS -O2)
endforeach()
# On 32-bit Windows civetweb hands its int counters to the system's atomic
# increment, which takes a long of the same size: the types differ, the code
# is right.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_compile_options(qv_civetweb_c PRIVATE -Wno-incompatible-pointer-types)
endif()
