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

# The strict warning set of the project's own targets.
function(kto_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wsign-compare
        $<$<BOOL:${KTO_WERROR}>:-Werror>)
endfunction()
