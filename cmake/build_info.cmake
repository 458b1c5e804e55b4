# Writes the version report's build information (src/cmd/build_info.cc.in)
# from the git checkout. Run at configure time and again at every build, so
# that the report names the commit the program was really built from.
#
#   cmake -DSOURCE_DIR=... -DOUT=... -DVERSION=... -DPROJECT_VERSION=...
#         [-DGIT=...] -P build_info.cmake
#
# The file is rewritten only when the version or the commit changed; the
# build date is the time of that rewrite, so an unchanged checkout rebuilds
# nothing.
set(ZORVO_VERSION "${VERSION}")
set(ZORVO_COMMIT "")
set(ZORVO_COMMIT_DATE "")
set(ZORVO_GIT_VERSION "")
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND ${GIT} rev-parse HEAD
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE ZORVO_COMMIT
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT} log -1 --format=%cI
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE ZORVO_COMMIT_DATE
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT} describe --tags --match "v[0-9]*"
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE ZORVO_GIT_VERSION
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
# Without a release tag the project's own version stands for the build's.
if(ZORVO_GIT_VERSION STREQUAL "")
  set(ZORVO_GIT_VERSION "${PROJECT_VERSION}")
endif()

set(stamp "// stamp: ${ZORVO_VERSION} ${ZORVO_GIT_VERSION} ${ZORVO_COMMIT} ${ZORVO_COMMIT_DATE}")
if(EXISTS "${OUT}")
  file(STRINGS "${OUT}" old_stamp LIMIT_COUNT 1 REGEX "^// stamp: ")
  if(old_stamp STREQUAL stamp)
    return()
  endif()
endif()
string(TIMESTAMP ZORVO_BUILD_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
configure_file(${SOURCE_DIR}/src/cmd/build_info.cc.in ${OUT}.tmp @ONLY)
file(READ ${OUT}.tmp body)
file(WRITE ${OUT} "${stamp}\n${body}")
file(REMOVE ${OUT}.tmp)
