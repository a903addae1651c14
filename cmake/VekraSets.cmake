# The variants libvekra's code is compiled for, one row each: the three
# processor variant sets of the engines and distributions, and the four
# processor levels of the 48-bit family. Only code built through
# vekra_variant_objects() gets a variant's flags; everything else is compiled
# for the x86-64 baseline.
#
#   variant      family  id  flags (ISA: the level name vekra.hpp gives the set's units)
set(VEKRA_SETS sse2 lumoavx2 lumoavx512)
set(VEKRA_R48_LEVELS base avx1 avx2 qrx)
set(VEKRA_FLAGS_sse2 -msse2 -msse3 -mssse3)
set(VEKRA_FLAGS_lumoavx2 -mavx2 -mfma -mbmi2)
set(VEKRA_FLAGS_lumoavx512 -mavx512f -mavx512dq -mavx512bw -mavx512vl -mfma -mbmi2)
set(VEKRA_ISA_sse2 isa_ssse3)
set(VEKRA_ISA_lumoavx2 isa_avx2_fma_bmi2)
set(VEKRA_ISA_lumoavx512 isa_avx512_fma_bmi2)
set(VEKRA_FLAGS_base "")  # plain x86-64 (SSE2): runs everywhere, no resolver tests for it
set(VEKRA_FLAGS_avx1 -msse3 -mssse3 -msse4.1 -msse4.2 -mpopcnt -mavx)
set(VEKRA_FLAGS_avx2 ${VEKRA_FLAGS_avx1} -mmovbe -mf16c -mfma -mbmi -mbmi2 -mlzcnt -mavx2)
set(VEKRA_FLAGS_qrx ${VEKRA_FLAGS_avx2} -mavx512f -mavx512dq -mavx512bw -mavx512vl)
# The macros naming the variant to its sources: VEKRA_SET_ID (with VEKRA_SET,
# the set's name) or VEKRA_R48_LEVEL = the variant's place in its list.
foreach(family SET R48)
  if(family STREQUAL SET)
    set(list ${VEKRA_SETS})
    set(macro VEKRA_SET_ID)
  else()
    set(list ${VEKRA_R48_LEVELS})
    set(macro VEKRA_R48_LEVEL)
  endif()
  set(id 0)
  foreach(variant IN LISTS list)
    set(VEKRA_DEFINE_${variant} ${macro}=${id})
    if(family STREQUAL SET)
      list(APPEND VEKRA_DEFINE_${variant} VEKRA_SET=${variant})
    endif()
    math(EXPR id "${id} + 1")
  endforeach()
endforeach()

# vekra_variant_objects(<prefix> [VARIANTS <names...>] SOURCES <files...>
#                       [INCLUDES <dirs...>] [OPTIONS <flags...>] [LIBS <targets...>])
# Object libraries <prefix>_<variant>, one per variant (by default the three
# sets), each compiling the sources once with that variant's flags and macro.
# The sources put their code in the variant's namespace.
function(vekra_variant_objects prefix)
  cmake_parse_arguments(ARG "" "" "VARIANTS;SOURCES;INCLUDES;OPTIONS;LIBS" ${ARGN})
  if(NOT ARG_VARIANTS)
    set(ARG_VARIANTS ${VEKRA_SETS})
  endif()
  foreach(variant IN LISTS ARG_VARIANTS)
    set(t ${prefix}_${variant})
    add_library(${t} OBJECT ${ARG_SOURCES})
    target_compile_definitions(${t} PRIVATE ${VEKRA_DEFINE_${variant}})
    set(flags ${VEKRA_FLAGS_${variant}})
    if("-mavx512f" IN_LIST flags)
      list(APPEND flags -Wno-uninitialized)  # GCC 12 warns about its own _mm512_undefined_* placeholders
    endif()
    target_compile_options(${t} PRIVATE ${flags} -ffp-contract=off ${ARG_OPTIONS})
    target_include_directories(${t} PRIVATE ${ARG_INCLUDES})
    if(ARG_LIBS)
      target_link_libraries(${t} PRIVATE ${ARG_LIBS})
    endif()
  endforeach()
endfunction()
