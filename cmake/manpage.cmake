# Makes one program's manual page from its --help and --version with
# help2man, compressed as Debian keeps manual pages (gzip -9n: no name, no
# time stamp). Run by the build (cmake/package.cmake):
#   cmake -DHELP2MAN=... -DPROGRAM=velmora-batch -DPROGRAM_DIR=<folder>
#         -DDESCRIPTION="..." -DOUTPUT=<file>.1.gz -P cmake/manpage.cmake
# help2man runs the program through a small wrapper of the same name, which
# gives the usage the shape help2man makes a SYNOPSIS of: "Usage: NAME ..." on
# one line (the programs wrap it and write "usage:", or the path they were
# started by), further forms as "  or:  NAME ...". The window answers --help
# without a display.
foreach(variable HELP2MAN PROGRAM PROGRAM_DIR DESCRIPTION OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "manpage.cmake: ${variable} not given")
  endif()
endforeach()
set(wrapper_dir "${OUTPUT}.bin")
file(REMOVE_RECURSE "${wrapper_dir}")
set(REAL "${PROGRAM_DIR}/${PROGRAM}")
string(CONFIGURE [==[#!/bin/sh
if [ "$1" != --help ]; then exec "@REAL@" "$@"; fi
"@REAL@" --help | awk -v name="@PROGRAM@" '
  NR == 1 && sub(/^[Uu]sage: +[^ ]+/, "Usage: " name) { usage = $0; next }
  usage != "" && /^ +\[/ { sub(/^ +/, " "); usage = usage $0; next }
  usage != "" && $1 == name { print usage; sub(/^ +/, ""); usage = "  or:  " $0; next }
  usage != "" { print usage; usage = "" }
  { print }
  END { if (usage != "") print usage }'
]==] script @ONLY)
file(WRITE "${wrapper_dir}/${PROGRAM}" "${script}")
file(CHMOD "${wrapper_dir}/${PROGRAM}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ENV{PATH} "${wrapper_dir}:$ENV{PATH}")
set(ENV{QT_QPA_PLATFORM} offscreen)
set(page "${OUTPUT}.page")
execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1 --name=${DESCRIPTION} --output=${page} ${PROGRAM}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man could not make the manual page of ${PROGRAM} (${status})")
endif()
execute_process(COMMAND gzip -9n -c ${page} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${page} (${status})")
endif()
file(REMOVE ${page})
file(REMOVE_RECURSE "${wrapper_dir}")
