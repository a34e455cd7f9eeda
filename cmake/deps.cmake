# Every third-party library, found once; components link the imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(TBB REQUIRED)
find_package(OpenEXR REQUIRED)
# Header-only: Boost.Geometry's R-tree for the place index.
find_package(Boost 1.74 REQUIRED)
# The pair check that compares two pictures: ORB key points, matching and a RANSAC fit.
# Debian's module packages (libopencv-*-dev) ship the libraries and headers but not the CMake
# package file, which only the meta package with every module brings.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
add_library(zeph_opencv INTERFACE)
target_include_directories(zeph_opencv SYSTEM INTERFACE "${OPENCV_INCLUDE_DIR}")
foreach(module core imgproc features2d calib3d)
  find_library(OPENCV_${module}_LIBRARY opencv_${module} REQUIRED)
  target_link_libraries(zeph_opencv INTERFACE "${OPENCV_${module}_LIBRARY}")
endforeach()
# HTTPS clients of the outbound services (the application's platform layer).
find_package(CURL REQUIRED)
# Test-only: the loopback HTTPS server of the outbound-service tests.
find_package(OpenSSL REQUIRED)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(LIBWEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux libwebpmux)
pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET libheif)
pkg_check_modules(LIBAVIF REQUIRED IMPORTED_TARGET libavif)
pkg_check_modules(LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
# Full Unicode case mapping (root locale) for extensions and other file-name tests.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
# Photo-transfer server: QR codes (Boost.Beast's header-only HTTP parser comes with Boost above).
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
# The diagnostics archive: a ZIP writer with Deflate.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

find_library(GIF_LIBRARY gif REQUIRED)
add_library(zeph_gif INTERFACE)
target_link_libraries(zeph_gif INTERFACE ${GIF_LIBRARY})

# BLAKE3: the official C sources with their SIMD kernels, as Debian ships them.
file(GLOB BLAKE3_DIRS LIST_DIRECTORIES true "/usr/share/cargo/registry/blake3-*/c")
list(SORT BLAKE3_DIRS)
list(POP_BACK BLAKE3_DIRS BLAKE3_C_DIR)
if(NOT BLAKE3_C_DIR OR NOT EXISTS "${BLAKE3_C_DIR}/blake3.c")
  message(FATAL_ERROR "BLAKE3 C sources not found (package librust-blake3-dev)")
endif()
add_library(zeph_blake3 STATIC
  "${BLAKE3_C_DIR}/blake3.c"
  "${BLAKE3_C_DIR}/blake3_dispatch.c"
  "${BLAKE3_C_DIR}/blake3_portable.c"
  "${BLAKE3_C_DIR}/blake3_sse2_x86-64_unix.S"
  "${BLAKE3_C_DIR}/blake3_sse41_x86-64_unix.S"
  "${BLAKE3_C_DIR}/blake3_avx2_x86-64_unix.S"
  "${BLAKE3_C_DIR}/blake3_avx512_x86-64_unix.S")
target_include_directories(zeph_blake3 SYSTEM PUBLIC "${BLAKE3_C_DIR}")
set_target_properties(zeph_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Third-party code: no project warnings, no sanitizer noise from hand-written assembly.
target_compile_options(zeph_blake3 PRIVATE -w)

# The page embedded in the executable: Brotli at build time (packer) and at run time.
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
# The application shell: one GTK 3 window with a WebKitGTK 4.1 web view.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
