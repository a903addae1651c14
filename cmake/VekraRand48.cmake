# Processor levels of the 48-bit family and the flags their code is compiled
# with. The baseline is plain x86-64 (SSE2): its forms run on every x86-64
# processor, since no resolver tests for it.
set(VEKRA_R48_LEVELS base avx1 avx2 qrx)
set(VEKRA_R48_LEVEL_ID_base 0)
set(VEKRA_R48_LEVEL_ID_avx1 1)
set(VEKRA_R48_LEVEL_ID_avx2 2)
set(VEKRA_R48_LEVEL_ID_qrx 3)
set(VEKRA_R48_FLAGS_base "")
set(VEKRA_R48_FLAGS_avx1 -msse3 -mssse3 -msse4.1 -msse4.2 -mpopcnt -mavx)
set(VEKRA_R48_FLAGS_avx2 ${VEKRA_R48_FLAGS_avx1} -mmovbe -mf16c -mfma -mbmi -mbmi2 -mlzcnt -mavx2)
set(VEKRA_R48_FLAGS_qrx ${VEKRA_R48_FLAGS_avx2} -mavx512f -mavx512dq -mavx512bw -mavx512vl)
# GCC 12 warns about its own _mm512_undefined_* placeholders.
set(VEKRA_R48_WARNINGS_qrx -Wno-uninitialized)

# vekra_r48_level_objects(<prefix> SOURCES <files...> [INCLUDES <dirs...>] [OPTIONS <flags...>] [LIBS <targets...>])
# Object libraries <prefix>_<level>, each compiling the sources once with that
# level's flags and VEKRA_R48_LEVEL.
function(vekra_r48_level_objects prefix)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES;OPTIONS;LIBS" ${ARGN})
  foreach(level IN LISTS VEKRA_R48_LEVELS)
    set(t ${prefix}_${level})
    add_library(${t} OBJECT ${ARG_SOURCES})
    target_compile_definitions(${t} PRIVATE VEKRA_R48_LEVEL=${VEKRA_R48_LEVEL_ID_${level}})
    target_compile_options(${t} PRIVATE ${VEKRA_R48_FLAGS_${level}} ${VEKRA_R48_WARNINGS_${level}}
                           -ffp-contract=off ${ARG_OPTIONS})
    target_include_directories(${t} PRIVATE ${ARG_INCLUDES})
    if(ARG_LIBS)
      target_link_libraries(${t} PRIVATE ${ARG_LIBS})
    endif()
  endforeach()
endfunction()
