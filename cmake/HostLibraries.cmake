# The C libraries of the reference host blankpage and of its fixtures,
# found once at the top of the tree so that every layer of host/, fixtures/,
# the tests and the benchmarks see the same imported targets.
#
#   TIFF::TIFF, PNG::PNG, JPEG::JPEG, ZLIB::ZLIB, nlohmann_json::nlohmann_json
#   PkgConfig::QPDF       qpdf: the structure, the streams and the output of PDF
#   PkgConfig::POPPLER_CPP   Poppler, for pages that are not one scanned image (the plug-in only)
#   PkgConfig::OPENJPEG, kto_jbig2dec   the image codecs PDF adds
#   PkgConfig::KTO_HOST_LEPTONICA   connected components, seed fill and morphology
#   kto_host_leptonica    what the host's layers use of Leptonica: where the
#                         library's shared object name is known (Linux), its
#                         headers alone and KTO_LEPTONICA_SONAME, for the
#                         codec layer's leptonica_library.cpp, which loads it
#                         on first use; else the library itself
#   PkgConfig::NETTLE     SHA-256, the content hash of the inputs (GnuTLS, under qpdf, maps it anyway)
find_package(TIFF REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(OPENJPEG REQUIRED IMPORTED_TARGET libopenjp2)
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
find_path(JBIG2DEC_INCLUDE_DIR jbig2.h REQUIRED)
find_library(JBIG2DEC_LIBRARY jbig2dec REQUIRED)
# qpdf 11 without its old PointerHolder type.
target_compile_definitions(PkgConfig::QPDF INTERFACE POINTERHOLDER_TRANSITION=4)
add_library(kto_jbig2dec INTERFACE)
target_include_directories(kto_jbig2dec INTERFACE ${JBIG2DEC_INCLUDE_DIR})
target_link_libraries(kto_jbig2dec INTERFACE ${JBIG2DEC_LIBRARY})
pkg_check_modules(KTO_HOST_LEPTONICA REQUIRED IMPORTED_TARGET GLOBAL lept)
set(KTO_LEPTONICA_SONAME "")
if(UNIX AND NOT APPLE AND CMAKE_OBJDUMP)
    find_library(KTO_LEPTONICA_FILE NAMES ${KTO_HOST_LEPTONICA_LIBRARIES} HINTS ${KTO_HOST_LEPTONICA_LIBRARY_DIRS})
    if(KTO_LEPTONICA_FILE)
        execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${KTO_LEPTONICA_FILE} OUTPUT_VARIABLE leptonicaHeaders
            ERROR_QUIET RESULT_VARIABLE dumped)
        if(dumped EQUAL 0 AND leptonicaHeaders MATCHES "SONAME +([^ \n]+)")
            set(KTO_LEPTONICA_SONAME "${CMAKE_MATCH_1}")
        endif()
    endif()
endif()
add_library(kto_host_leptonica INTERFACE)
if(KTO_LEPTONICA_SONAME)
    target_include_directories(kto_host_leptonica INTERFACE ${KTO_HOST_LEPTONICA_INCLUDE_DIRS})
    target_link_libraries(kto_host_leptonica INTERFACE ${CMAKE_DL_LIBS})
else()
    target_link_libraries(kto_host_leptonica INTERFACE PkgConfig::KTO_HOST_LEPTONICA)
endif()
