# Compiler settings for every target, and the warning set of the project's own.

# Doubles are computed exactly as written: no fused multiply-add anywhere.
add_compile_options(-ffp-contract=off)

if(KTO_FUZZ)
    # Every library is instrumented for coverage; the fuzz targets add the
    # libFuzzer driver at link time.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(KTO_SANITIZE)
    # Also given to the callers built against the installed tree (tests/consumer).
    set(KTO_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_compile_options(${KTO_SANITIZE_FLAGS})
    add_link_options(-fsanitize=address,undefined)
endif()

# Windows: the C++ runtime of every program and DLL. By default (ON) libgcc,
# libstdc++ and winpthread are linked in (-static), so the module imports only
# KERNEL32, msvcrt and lua51.dll. OFF links libgcc as libgcc_s_dw2-1.dll (and
# winpthread as libwinpthread-1.dll, which it needs), keeping libstdc++ inside:
# for engines whose Lua is built as C++ on that DLL, so that one unwinder
# carries Lua's errors through the module's frames (docs/integration.md, "The Windows
# DLL"). KTO_RUNTIME_DLLS lists the DLLs that must then lie beside the module.
if(WIN32)
    set(KTO_RUNTIME_DLLS "")
    if(KTO_STATIC_RUNTIME)
        add_link_options(-static)
    else()
        add_link_options(-static-libstdc++ -shared-libgcc)
        foreach(dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
            execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                            OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
                message(FATAL_ERROR "KTO_STATIC_RUNTIME=OFF: ${CMAKE_CXX_COMPILER} knows no ${dll}")
            endif()
            get_filename_component(path "${path}" REALPATH)
            list(APPEND KTO_RUNTIME_DLLS "${path}")
        endforeach()
        # Beside the programs and DLLs of the build, where Windows finds them.
        file(COPY ${KTO_RUNTIME_DLLS} DESTINATION ${CMAKE_BINARY_DIR}/bin)
    endif()
endif()

# The strict warning set of the project's own targets.
function(kto_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wsign-compare
        $<$<BOOL:${KTO_WERROR}>:-Werror>)
endfunction()
