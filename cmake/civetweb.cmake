# civetweb, the web server library, compiled from Debian's source package on
# both systems (scripts/fetch-sources fetches it into build-sources/) and
# linked statically, with its C++ wrapper from the same source. It is built
# as Debian builds it (-O2, WebSocket on, IPv6 off, its thread stack size),
# without TLS: the server only ever listens on the loopback. On Linux with
# Debian's hardening of the C code as well. Its source is patched in the
# build folder (the source package stays as it is) so that on Windows it
# serves files whatever the length of their full path: its Windows path
# buffers had room for MAX_PATH characters only.
#
# The library is compiled without this project's warnings and sanitizers,
# as Debian's shared library was: the program's own code is checked, not
# the library's.
#
# The patched source is compiled through a file of the platform layer that
# adds what the library's interface lacks (platform/civetweb_connection.h);
# nothing else reads the library's private layout.
file(GLOB QV_CIVETWEB_FOUND LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/build-sources/civetweb-*)
list(FILTER QV_CIVETWEB_FOUND EXCLUDE REGEX "\\.(dsc|tar\\..*)$")
list(SORT QV_CIVETWEB_FOUND)
list(POP_FRONT QV_CIVETWEB_FOUND QV_CIVETWEB_DEFAULT)
set(QV_CIVETWEB_SOURCE "${QV_CIVETWEB_DEFAULT}" CACHE PATH
    "civetweb's source folder (Debian source package, fetched by scripts/fetch-sources)")
if(NOT EXISTS "${QV_CIVETWEB_SOURCE}/src/civetweb.c")
  message(FATAL_ERROR "QV_CIVETWEB_SOURCE must name civetweb's source folder: scripts/fetch-sources civetweb "
                      "fetches it into build-sources/")
endif()

find_program(QV_PATCH patch REQUIRED)
set(QV_CIVETWEB_PATCH ${CMAKE_SOURCE_DIR}/cmake/civetweb-long-paths.patch)
set(QV_CIVETWEB_PATCHED ${CMAKE_BINARY_DIR}/deps/civetweb/civetweb.c)
add_custom_command(OUTPUT ${QV_CIVETWEB_PATCHED}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/deps/civetweb
  COMMAND ${QV_PATCH} --quiet --force --output=${QV_CIVETWEB_PATCHED} ${QV_CIVETWEB_SOURCE}/src/civetweb.c
          ${QV_CIVETWEB_PATCH}
  DEPENDS ${QV_CIVETWEB_SOURCE}/src/civetweb.c ${QV_CIVETWEB_PATCH}
  COMMENT "Patching civetweb"
  VERBATIM)
set(QV_CIVETWEB_ACCESS ${CMAKE_SOURCE_DIR}/platform/common/civetweb_connection.c)
add_library(qv_civetweb_c STATIC ${QV_CIVETWEB_ACCESS})
# civetweb_connection.c includes the patched copy.
set_source_files_properties(${QV_CIVETWEB_ACCESS} PROPERTIES OBJECT_DEPENDS ${QV_CIVETWEB_PATCHED})
target_include_directories(qv_civetweb_c BEFORE PRIVATE ${CMAKE_BINARY_DIR}/deps/civetweb)
target_include_directories(qv_civetweb_c PRIVATE ${CMAKE_SOURCE_DIR})
# The patched copy includes its neighbours (*.inl) from the source folder.
target_include_directories(qv_civetweb_c PUBLIC ${QV_CIVETWEB_SOURCE}/include PRIVATE ${QV_CIVETWEB_SOURCE}/src)
target_compile_definitions(qv_civetweb_c PRIVATE USE_WEBSOCKET NO_SSL USE_STACK_SIZE=102400)
target_link_libraries(qv_civetweb_c PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
add_library(qv_civetweb_cpp STATIC ${QV_CIVETWEB_SOURCE}/src/CivetServer.cpp)
target_link_libraries(qv_civetweb_cpp PUBLIC qv_civetweb_c)
add_library(qv_civetweb INTERFACE)
target_link_libraries(qv_civetweb INTERFACE qv_civetweb_cpp)

set(QV_CIVETWEB_OPTIONS -O2)
if(NOT WIN32)
  list(APPEND QV_CIVETWEB_OPTIONS -fstack-protector-strong -fstack-clash-protection -D_FORTIFY_SOURCE=2)
endif()
foreach(lib qv_civetweb_c qv_civetweb_cpp)
  set_property(TARGET ${lib} PROPERTY COMPILE_OPTIONS ${QV_CIVETWEB_OPTIONS})
endforeach()
if(WIN32)
  # The check beside it fails the build where civetweb's time_t (its dates
  # and file times) would be 32 bits.
  target_sources(qv_civetweb_c PRIVATE ${CMAKE_SOURCE_DIR}/platform/win32/time64_check.c)
  target_link_libraries(qv_civetweb_c PUBLIC ws2_32)
  # On 32-bit Windows civetweb hands its int counters to the system's atomic
  # increment, which takes a long of the same size: the types differ, the
  # code is right.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_compile_options(qv_civetweb_c PRIVATE -Wno-incompatible-pointer-types)
  endif()
endif()
