# Makes one program's manual page from its --help and --version with
# help2man, compressed as Debian keeps manual pages (gzip -9n: no name, no
# time stamp). Run by the build (cmake/package.cmake):
#   cmake -DHELP2MAN=... -DPROGRAM=velmora-batch -DPROGRAM_DIR=<folder>
#         -DDESCRIPTION="..." -DOUTPUT=<file>.1.gz -P cmake/manpage.cmake
# The program is run by its name from PATH, so that its usage line names it
# as a user types it; the window answers --help without a display.
foreach(variable HELP2MAN PROGRAM PROGRAM_DIR DESCRIPTION OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "manpage.cmake: ${variable} not given")
  endif()
endforeach()
set(ENV{PATH} "${PROGRAM_DIR}:$ENV{PATH}")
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
