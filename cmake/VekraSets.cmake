# The three processor variant sets of libvekra and the flags their code is
# compiled with. Only code built through vekra_per_set_objects() gets these
# flags; everything else is compiled for the x86-64 baseline.
set(VEKRA_SETS sse2 lumoavx2 lumoavx512)
set(VEKRA_SET_ID_sse2 0)
set(VEKRA_SET_ID_lumoavx2 1)
set(VEKRA_SET_ID_lumoavx512 2)
set(VEKRA_SET_FLAGS_sse2 -msse2 -msse3 -mssse3)
set(VEKRA_SET_FLAGS_lumoavx2 -mavx2 -mfma -mbmi2)
set(VEKRA_SET_FLAGS_lumoavx512 -mavx512f -mavx512dq -mavx512bw -mavx512vl -mfma -mbmi2)
# GCC 12 warns about its own _mm512_undefined_* placeholders.
set(VEKRA_SET_WARNINGS_lumoavx512 -Wno-uninitialized)

# vekra_per_set_objects(<prefix> SOURCES <files...> [INCLUDES <dirs...>] [LIBS <targets...>])
# Creates the object libraries <prefix>_sse2, <prefix>_lumoavx2 and
# <prefix>_lumoavx512, each compiling every source once with that set's flags
# and VEKRA_SET_ID. The sources put their code in the set's namespace.
function(vekra_per_set_objects prefix)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES;LIBS" ${ARGN})
  foreach(set IN LISTS VEKRA_SETS)
    set(t ${prefix}_${set})
    add_library(${t} OBJECT ${ARG_SOURCES})
    target_compile_definitions(${t} PRIVATE VEKRA_SET_ID=${VEKRA_SET_ID_${set}})
    target_compile_options(${t} PRIVATE ${VEKRA_SET_FLAGS_${set}} ${VEKRA_SET_WARNINGS_${set}} -ffp-contract=off)
    target_include_directories(${t} PRIVATE ${ARG_INCLUDES})
    if(ARG_LIBS)
      target_link_libraries(${t} PRIVATE ${ARG_LIBS})
    endif()
  endforeach()
endfunction()
