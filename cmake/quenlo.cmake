# A cross build's tests start the tools they run through the emulator:
# QNL_TEST_EMULATOR is its command line and a space, empty otherwise.
set(QNL_TEST_EMULATOR "")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " QNL_TEST_EMULATOR)
  string(APPEND QNL_TEST_EMULATOR " ")
endif()

# qnl_add_tests(DIR): every DIR/*_test.cpp becomes its own GoogleTest
# executable, linked with the engine, the media library and the test support
# library.
function(qnl_add_tests dir)
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE qnl_test_main qnl_test_support quenlo_engine GTest::gtest GTest::gmock)
    # Engine code calls the media library, which is linked in statically.
    if(COMMAND qnl_link_media)
      qnl_link_media(${name})
    endif()
    target_compile_definitions(${name} PRIVATE
      QNL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QNL_BINARY_DIR="${PROJECT_BINARY_DIR}"
      QNL_TEST_EMULATOR="${QNL_TEST_EMULATOR}")
    # Tests that count the host heap's bytes need the C library's thread
    # cache off (tests/support/host_heap.h).
    if(name MATCHES "^(core_records|sound_check|mod_regex|mod_file)_test$")
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30
        PROPERTIES ENVIRONMENT GLIBC_TUNABLES=glibc.malloc.tcache_count=0)
    else()
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30)
    endif()
    # The allocator's tests again as on systems with 16 KiB and 64 KiB pages.
    if(name MATCHES "^alloc_.*_test$|^alloc_test$")
      foreach(granule 16384 65536)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 TEST_SUFFIX ".pages${granule}"
          PROPERTIES ENVIRONMENT QNL_TEST_PAGE_BYTES=${granule})
      endforeach()
    endif()
  endforeach()
endfunction()
