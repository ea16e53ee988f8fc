# GoogleTest for the Windows test programs, compiled from the sources that
# Debian's googletest package ships, under the names find_package(GTest) gives.
set(QV_GTEST_SOURCE /usr/src/googletest/googletest)
add_library(qv_gtest STATIC ${QV_GTEST_SOURCE}/src/gtest-all.cc)
target_include_directories(qv_gtest PUBLIC ${QV_GTEST_SOURCE}/include PRIVATE ${QV_GTEST_SOURCE})
target_link_libraries(qv_gtest PUBLIC Threads::Threads)
add_library(qv_gtest_main STATIC ${QV_GTEST_SOURCE}/src/gtest_main.cc)
target_link_libraries(qv_gtest_main PUBLIC qv_gtest)
foreach(lib qv_gtest qv_gtest_main)
  set_property(TARGET ${lib} PROPERTY COMPILE_OPTIONS "")
endforeach()
add_library(GTest::gtest ALIAS qv_gtest)
add_library(GTest::gtest_main ALIAS qv_gtest_main)
