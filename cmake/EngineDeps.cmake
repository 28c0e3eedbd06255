# The distribution's mupdf.pc is incomplete, so the engine and its static
# dependencies are named here.
find_path(MUPDF_INCLUDE_DIR mupdf/fitz.h REQUIRED)
find_library(MUPDF_LIBRARY NAMES libmupdf.a REQUIRED)
find_library(MUPDF_THIRD_LIBRARY NAMES libmupdf-third.a REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(SECCOMP REQUIRED IMPORTED_TARGET libseccomp)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(JPEG REQUIRED)
find_package(LibLZMA REQUIRED)
set(MUPDF_DEP_LIBS harfbuzz freetype jbig2dec jpeg openjp2 mujs gumbo z m)
