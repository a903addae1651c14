# A copy of the runtime in DIR/lib, loaded through the relative path
# lib/<library> from DIR, next to a SPIR-V helper that is genuine, planted,
# untrusted, crashing, hanging or failing, with SIGCHLD ignored or reaped by
# the application in some cases. The client must get what each case wants
# and live on; a planted program must never run.
#
# A case is: name, what lies at lib/orvel-emu-spirv, expected reason (or OK),
# client options. Reasons separated by '~' are alternatives: an application's
# SIGCHLD handler and the runtime race for the helper's status. "real" is a
# copy of the genuine helper; "real:MODE" the same with those permissions;
# anything else is a shell script body.
cmake_policy(SET CMP0007 NEW)
get_filename_component(name ${LIB} NAME)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)

set(planted "#!/bin/sh\ntouch ${DIR}/planted-ran\ncat >/dev/null\n")
set(partial "#!/bin/sh\ncat >/dev/null\nprintf 'OK\\n\\377\\377\\000\\000\\000\\000\\000\\000BC\\300\\336'\nkill -SEGV $$\n")
set(lost "exit status of the SPIR-V reader was lost")
set(cases
  "crash|#!/bin/sh\nkill -SEGV $$\n|signal 11|"
  "fail|#!/bin/sh\ncat >/dev/null\nexit 3\n|exit status 3|"
  "genuine|real|OK|"
  "chdir to a planted helper|real|OK|--chdir,${DIR}/evil"
  "writable by others|real:777|is not run: it is writable by others|"
  "not executable|real:644|is not run: it is not executable|"
  "a directory|dir|is not run: it is not a regular file|"
  "missing|none|is missing|"
  "incomplete answer|#!/bin/sh\ncat >/dev/null\nprintf 'OK\\n\\010\\000\\000\\000\\000\\000\\000\\000BC'\n|incomplete answer|"
  "crash after a partial answer|${partial}|signal 11|"
  "crash after a partial answer, SIGCHLD ignored|${partial}|${lost}|--ignore-sigchld"
  "crash after a partial answer, SIGCHLD reaped by the application|${partial}|signal 11~${lost}|--reap-sigchld"
  "genuine, SIGCHLD ignored|real|${lost}|--ignore-sigchld"
  "never reads a 4 MiB module|#!/bin/sh\nexec sleep 600\n|did not finish in time|--pad,4194304")
if(uid STREQUAL "0")
  list(APPEND cases "owned by another user|real:chown|neither root nor the runtime's owner|")
endif()

set(failed "")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" fields "${c}")
  list(GET fields 0 what)
  list(GET fields 1 helper)
  list(GET fields 2 want)
  list(GET fields 3 options)
  string(REPLACE "," ";" options "${options}")

  file(REMOVE_RECURSE ${DIR})
  file(MAKE_DIRECTORY ${DIR}/lib ${DIR}/evil/lib)
  file(COPY ${LIB} DESTINATION ${DIR}/lib)
  file(WRITE ${DIR}/evil/lib/orvel-emu-spirv "${planted}")
  file(CHMOD ${DIR}/evil/lib/orvel-emu-spirv PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(exe ${DIR}/lib/orvel-emu-spirv)
  if(helper MATCHES "^real")
    file(COPY ${HELPER} DESTINATION ${DIR}/lib)
    if(helper STREQUAL "real:777")
      execute_process(COMMAND chmod 0777 ${exe})
    elseif(helper STREQUAL "real:644")
      execute_process(COMMAND chmod 0644 ${exe})
    elseif(helper STREQUAL "real:chown")
      execute_process(COMMAND chown 65534 ${exe})
    endif()
  elseif(helper STREQUAL "dir")
    file(MAKE_DIRECTORY ${exe})
  elseif(NOT helper STREQUAL "none")
    file(WRITE ${exe} "${helper}")
    file(CHMOD ${exe} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  endif()

  set(ENV{OCL_ICD_VENDORS} lib/${name})
  execute_process(COMMAND ${CLIENT} ${SPIRV} "${want}" ${options} WORKING_DIRECTORY ${DIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "${what}: status ${rc}: ${out}${err}")
  if(NOT rc EQUAL 0)
    list(APPEND failed "${what}")
  elseif(EXISTS ${DIR}/planted-ran)
    list(APPEND failed "${what} (the planted helper ran)")
  endif()
endforeach()
file(REMOVE_RECURSE ${DIR})
if(failed)
  message(FATAL_ERROR "failed: ${failed}")
endif()
