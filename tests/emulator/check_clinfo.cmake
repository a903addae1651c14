# Runs clinfo with the loader pointed at the emulation platform only, and
# fails unless it lists the platform and its device without an error.
execute_process(COMMAND ${CLINFO} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "clinfo exited with ${rc}\n${out}\n${err}")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "clinfo wrote to standard error:\n${err}")
endif()
foreach(want "Number of platforms +1" "Platform Name +Orvel\\(R\\) FPGA Emulation Platform"
        "Number of devices +1" "Device Type +Accelerator" "Device Extensions .*cl_khr_il_program"
        "Image support +Yes" "Max number of samplers per kernel +16" "Max 1D or 2D image array size +2048 images"
        "Max 2D image size +16384x16384 pixels" "Max 3D image size +2048x2048x2048 pixels"
        "Max number of read image args +128" "Max number of write image args +64")
  if(NOT out MATCHES "${want}")
    message(FATAL_ERROR "clinfo output lacks '${want}':\n${out}")
  endif()
endforeach()
# clinfo reports failed queries inline, as <function:line: ... : error ...>.
if(out MATCHES "error -[0-9]+|Invalid|<[a-zA-Z]+:[0-9]+:")
  message(FATAL_ERROR "clinfo reported an error:\n${out}")
endif()
