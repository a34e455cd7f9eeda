# Helpers shared by the component CMake files.

# zeph_add_module_tests(<library> <source root>):
# every folder under <source root> that holds *_test.cpp files becomes one test
# executable (zeph_<lib>_<folder>_tests) whose tests CTest runs one per process.
function(zeph_add_module_tests lib src_root)
  file(GLOB_RECURSE test_files CONFIGURE_DEPENDS "${src_root}/*_test.cpp")
  set(dirs "")
  foreach(f IN LISTS test_files)
    file(RELATIVE_PATH rel "${src_root}" "${f}")
    string(REGEX REPLACE "/.*" "" top "${rel}")
    if(top STREQUAL rel)
      set(top "root")
    endif()
    list(APPEND dirs "${top}")
    list(APPEND files_${top} "${f}")
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(d IN LISTS dirs)
    set(exe "${lib}_${d}_tests")
    add_executable(${exe} ${files_${d}})
    target_link_libraries(${exe} PRIVATE ${lib} zeph_testing GTest::gtest GTest::gmock GTest::gtest_main)
    # Tests that compare with files checked in beside other parts of the tree find them here.
    target_compile_definitions(${exe} PRIVATE ZEPH_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600 LABELS "${d}")
  endforeach()
endfunction()

# Files whose results are stored (hashes, resizers) must compute the same bits on every build.
function(zeph_frozen_float_sources)
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "-ffp-contract=off;-fno-fast-math")
endfunction()

# zeph_add_fuzz_targets(<library> <source root>): every <name>_fuzz.cpp defines
# LLVMFuzzerTestOneInput (and optionally zeph_fuzz_seed_count / zeph_fuzz_seed) and becomes
# the program fuzz_<name>, run by CTest (label "fuzz") for ZEPH_FUZZ_SECONDS seconds.
set(ZEPH_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under CTest")
function(zeph_add_fuzz_targets lib src_root)
  file(GLOB_RECURSE fuzz_files CONFIGURE_DEPENDS "${src_root}/*_fuzz.cpp")
  foreach(f IN LISTS fuzz_files)
    get_filename_component(name "${f}" NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" name "${name}")
    set(exe "fuzz_${name}")
    add_executable(${exe} "${f}" "${PROJECT_SOURCE_DIR}/zeph-core/testing/fuzz_driver.cpp")
    target_link_libraries(${exe} PRIVATE ${lib} zeph_testing)
    add_test(NAME ${exe} COMMAND ${exe} ${ZEPH_FUZZ_SECONDS})
    set_tests_properties(${exe} PROPERTIES LABELS fuzz TIMEOUT 600)
  endforeach()
endfunction()
