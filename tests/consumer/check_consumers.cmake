# Builds and runs the callers of tests/consumer against an installed tree.
#   cmake -DINSTALL_FROM=build-dir -DPREFIX=dir -P check_consumers.cmake
#         installs that build into a fresh PREFIX, and nothing else;
#   cmake -DMODE=cmake|pkg-config -DWORK=dir [-DPREFIX=dir] [-DLIBDIR=lib]
#         [-DC_COMPILER=cc -DCXX_COMPILER=c++] [-DFLAGS="-fsanitize=..."] -P check_consumers.cmake
#         builds the callers in WORK and runs them.
# PREFIX: the installed tree (CMake's prefix path and pkg-config's path);
# without it the system's own (a package installed in /usr). LIBDIR: its
# library folder, for the pkg-config files. FLAGS go to compiling and linking.
cmake_minimum_required(VERSION 3.24)
if(INSTALL_FROM)
    file(REMOVE_RECURSE ${PREFIX})
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${INSTALL_FROM} --prefix ${PREFIX}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    message(STATUS "check_consumers: ${INSTALL_FROM} installed in ${PREFIX}")
    return()
endif()
foreach(required MODE WORK)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "check_consumers: -D${required}=... missing")
    endif()
endforeach()
set(options -DKTO_CONSUMER_MODE=${MODE} -DCMAKE_BUILD_TYPE=Release)
if(PREFIX)
    list(APPEND options -DCMAKE_PREFIX_PATH=${PREFIX})
    if(NOT LIBDIR)
        set(LIBDIR lib)
    endif()
    set(ENV{PKG_CONFIG_PATH} "${PREFIX}/${LIBDIR}/pkgconfig")
endif()
if(C_COMPILER)
    list(APPEND options -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()
if(FLAGS)
    list(APPEND options "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
endif()

file(REMOVE_RECURSE ${WORK})
get_filename_component(source ${CMAKE_CURRENT_LIST_DIR} ABSOLUTE)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${WORK} ${options} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK} --output-on-failure COMMAND_ERROR_IS_FATAL ANY)
if(NOT PREFIX)
    set(PREFIX "the system's tree")
endif()
message(STATUS "check_consumers: the ${MODE} callers built and passed against ${PREFIX}")
