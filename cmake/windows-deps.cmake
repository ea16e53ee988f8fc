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
# server only ever listens on the loopback. Its source is compiled through a
# file of the platform layer that adds a look at a connection's socket.
add_library(qv_civetweb_c STATIC ${CMAKE_SOURCE_DIR}/platform/win32/civetweb_server.c)
target_include_directories(qv_civetweb_c PUBLIC ${QV_CIVETWEB_SOURCE}/include PRIVATE ${QV_CIVETWEB_SOURCE}/src)
target_compile_definitions(qv_civetweb_c PRIVATE USE_WEBSOCKET NO_SSL USE_STACK_SIZE=102400)
target_link_libraries(qv_civetweb_c PUBLIC ws2_32 Threads::Threads)
add_library(qv_civetweb_cpp STATIC ${QV_CIVETWEB_SOURCE}/src/CivetServer.cpp)
target_link_libraries(qv_civetweb_cpp PUBLIC qv_civetweb_c)
add_library(qv_civetweb INTERFACE)
target_link_libraries(qv_civetweb INTERFACE qv_civetweb_cpp)

# cJSON, included as <cjson/cJSON.h> as from Debian's package.
set(QV_CJSON_INCLUDE ${CMAKE_BINARY_DIR}/deps/include)
file(MAKE_DIRECTORY ${QV_CJSON_INCLUDE}/cjson)
configure_file(${QV_CJSON_SOURCE}/cJSON.h ${QV_CJSON_INCLUDE}/cjson/cJSON.h COPYONLY)
add_library(qv_cjson STATIC ${QV_CJSON_SOURCE}/cJSON.c)
target_include_directories(qv_cjson PUBLIC ${QV_CJSON_INCLUDE} PRIVATE ${QV_CJSON_SOURCE})

foreach(lib qv_civetweb_c qv_civetweb_cpp qv_cjson)
  set_property(TARGET ${lib} PROPERTY COMPILE_OPTIONS -O2)
endforeach()
# On 32-bit Windows civetweb hands its int counters to the system's atomic
# increment, which takes a long of the same size: the types differ, the code
# is right.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_compile_options(qv_civetweb_c PRIVATE -Wno-incompatible-pointer-types)
endif()
