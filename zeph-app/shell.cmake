# The application shell: the page packed into asset tables, the GTK library, the executable
# Tidewright, and the GUI test program.

# zeph_pack_assets(<target> <dist folder> <symbol> [DEPENDS ...]): a static library holding
# the asset table that asset_pack generates from the folder.
function(zeph_pack_assets target dist symbol)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "DEPENDS")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.gen.cpp")
  if(NOT arg_DEPENDS)
    file(GLOB_RECURSE arg_DEPENDS CONFIGURE_DEPENDS "${dist}/*")
  endif()
  add_custom_command(
    OUTPUT "${out}"
    COMMAND asset_pack "${dist}" "${out}" "${symbol}"
    DEPENDS asset_pack ${arg_DEPENDS}
    COMMENT "Packing ${dist}"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
endfunction()

# Programs that load WebKit keep our copies of inline library code to themselves: exported,
# they would stand in for WebKit's own (and, in sanitizer builds, check WebKit's objects as if
# they were ours).
function(zeph_keep_symbols_private target)
  target_compile_options(${target} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL")
endfunction()

# ---- the page -------------------------------------------------------------------------------
# The product embeds ui/dist, built here from the page project when it exists (npm ci once per
# change of the lock, npm run build when a page source changes); until then a built-in page.
set(ZEPH_PAGE_DIST "" CACHE PATH "Embed this already built page folder instead of ui/dist")
set(ZEPH_UI_DIR "${PROJECT_SOURCE_DIR}/ui")
set(ZEPH_FALLBACK_PAGE "${CMAKE_CURRENT_SOURCE_DIR}/src/shell/fallback_page")
if(ZEPH_PAGE_DIST)
  set(zeph_page_dir "${ZEPH_PAGE_DIST}")
  zeph_pack_assets(zeph_page_table "${zeph_page_dir}" zeph_app::page_assets::kPageAssets)
elseif(EXISTS "${ZEPH_UI_DIR}/package.json")
  find_program(ZEPH_NPM npm REQUIRED)
  set(zeph_page_dir "${ZEPH_UI_DIR}/dist")
  set(ci_stamp "${CMAKE_CURRENT_BINARY_DIR}/ui-npm-ci.stamp")
  set(build_stamp "${CMAKE_CURRENT_BINARY_DIR}/ui-build.stamp")
  add_custom_command(
    OUTPUT "${ci_stamp}"
    COMMAND "${ZEPH_NPM}" ci --no-audit --no-fund
    COMMAND "${CMAKE_COMMAND}" -E touch "${ci_stamp}"
    WORKING_DIRECTORY "${ZEPH_UI_DIR}"
    DEPENDS "${ZEPH_UI_DIR}/package.json" "${ZEPH_UI_DIR}/package-lock.json"
    COMMENT "npm ci in ui/"
    VERBATIM)
  file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS
    "${ZEPH_UI_DIR}/src/*" "${ZEPH_UI_DIR}/public/*" "${ZEPH_UI_DIR}/index.html"
    "${ZEPH_UI_DIR}/*.config.*" "${ZEPH_UI_DIR}/tsconfig*.json")
  add_custom_command(
    OUTPUT "${build_stamp}"
    COMMAND "${ZEPH_NPM}" run build
    COMMAND "${CMAKE_COMMAND}" -E touch "${build_stamp}"
    WORKING_DIRECTORY "${ZEPH_UI_DIR}"
    DEPENDS "${ci_stamp}" ${ui_sources}
    COMMENT "npm run build in ui/"
    VERBATIM)
  zeph_pack_assets(zeph_page_table "${zeph_page_dir}" zeph_app::page_assets::kPageAssets
                   DEPENDS "${build_stamp}")
else()
  set(zeph_page_dir "${ZEPH_FALLBACK_PAGE}")
  zeph_pack_assets(zeph_page_table "${zeph_page_dir}" zeph_app::page_assets::kPageAssets)
endif()

if(ZEPH_TESTS)
  set(page_tests zeph_app_lib_page_assets_tests)
  zeph_pack_assets(zeph_page_fixture_table "${CMAKE_CURRENT_SOURCE_DIR}/src/page_assets/test_dist"
                   zeph_app::page_assets::kFixtureAssets)
  target_link_libraries(${page_tests} PRIVATE zeph_page_fixture_table zeph_page_table)
  target_compile_definitions(${page_tests} PRIVATE
    "ZEPH_FIXTURE_DIST_DIR=\"${CMAKE_CURRENT_SOURCE_DIR}/src/page_assets/test_dist\""
    "ZEPH_PAGE_DIST_DIR=\"${zeph_page_dir}\"")
endif()

# ---- the icon ---------------------------------------------------------------------------------
set(zeph_icon_dir "${CMAKE_CURRENT_BINARY_DIR}/icons")
add_custom_command(
  OUTPUT "${zeph_icon_dir}/icon.png"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${zeph_icon_dir}"
  COMMAND draw_icon "${zeph_icon_dir}/icon.png"
  DEPENDS draw_icon
  COMMENT "Drawing the application icon"
  VERBATIM)
zeph_pack_assets(zeph_icon_table "${zeph_icon_dir}" zeph_app::page_assets::kIconAssets
                 DEPENDS "${zeph_icon_dir}/icon.png")

# ---- the GTK shell and the program ------------------------------------------------------------
file(GLOB ZEPH_SHELL_GTK_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/shell/gtk/*.cpp")
add_library(zeph_shell STATIC ${ZEPH_SHELL_GTK_SOURCES})
target_link_libraries(zeph_shell PUBLIC zeph_app_lib PkgConfig::GTK3 PkgConfig::WEBKITGTK)

add_executable(Tidewright src/main.cpp)
target_link_libraries(Tidewright PRIVATE zeph_shell zeph_page_table zeph_icon_table)
zeph_keep_symbols_private(Tidewright)

# ---- the GUI test program (CTest label "gui": a virtual display and a window manager) ----------
# The test page also serves the delivery benchmark.
zeph_pack_assets(zeph_shell_test_page "${CMAKE_CURRENT_SOURCE_DIR}/gui_tests/page"
                 zeph_app::page_assets::kShellTestAssets)
# shell_gui_test: the shell alone, behind a fake application; app_gui_test: the application as
# the program starts it, with the real commands.
if(ZEPH_TESTS)
  foreach(name shell app)
    add_executable(${name}_gui_test gui_tests/${name}_gui_test.cpp gui_tests/harness.cpp)
    target_link_libraries(${name}_gui_test PRIVATE zeph_shell zeph_shell_test_page
                                                   zeph_icon_table zeph_testing GTest::gtest)
    zeph_keep_symbols_private(${name}_gui_test)
    add_test(NAME ${name}_gui
             COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/gui_tests/run_gui_tests.sh"
                     "$<TARGET_FILE:${name}_gui_test>")
    set_tests_properties(${name}_gui PROPERTIES LABELS gui TIMEOUT 420)
  endforeach()
endif()

# The built program as a user starts it (no display: 101; a window, a screenshot, close: 0).
if(ZEPH_TESTS)
  add_test(NAME tidewright_smoke
           COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/smoke" "$<TARGET_FILE:Tidewright>"
                   "${CMAKE_CURRENT_BINARY_DIR}/smoke.png")
  set_tests_properties(tidewright_smoke PROPERTIES LABELS gui TIMEOUT 300)
  # Driven through WebKitWebDriver (--automation), as the end-to-end tests drive it.
  find_program(ZEPH_NODE node)
  if(ZEPH_NODE)
    add_test(NAME tidewright_webdriver
             COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/gui_tests/run_gui_tests.sh" "${ZEPH_NODE}"
                     "${CMAKE_CURRENT_SOURCE_DIR}/gui_tests/webdriver_check.mjs"
                     "$<TARGET_FILE:Tidewright>" "${CMAKE_CURRENT_BINARY_DIR}/webdriver.png")
    set_tests_properties(tidewright_webdriver PROPERTIES LABELS gui TIMEOUT 300
                         ENVIRONMENT "ZEPH_GUI_TIMEOUT=240")
    # The end-to-end flows, one test each, in a fresh HOME each; their screenshots go to
    # <build>/artifacts/e2e/. The photo helper writes their folder and runs the engine's own scan.
    add_executable(e2e_photos gui_tests/e2e/e2e_photos.cpp)
    target_link_libraries(e2e_photos PRIVATE zeph_core zeph_testing)
    foreach(flow start scan_purge_undo scan_timing settings_restart navigation bad_input window_review
                 upright_photos second_scan feedback_mail review_layout true_words)
      add_test(NAME e2e_${flow}
               COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/gui_tests/run_gui_tests.sh" "${ZEPH_NODE}"
                       "${CMAKE_CURRENT_SOURCE_DIR}/gui_tests/e2e/${flow}.mjs"
                       "$<TARGET_FILE:Tidewright>" "$<TARGET_FILE:e2e_photos>"
                       "${PROJECT_BINARY_DIR}/artifacts/e2e")
      set_tests_properties(e2e_${flow} PROPERTIES LABELS gui TIMEOUT 300
                           ENVIRONMENT "ZEPH_GUI_TIMEOUT=240")
    endforeach()
    # The timing flow scans a 2,000-photo library cold and warm several times: on a small
    # machine under the sanitizers it needs longer than the other flows.
    set_tests_properties(e2e_scan_timing PROPERTIES TIMEOUT 600 ENVIRONMENT "ZEPH_GUI_TIMEOUT=540")
  endif()
endif()
