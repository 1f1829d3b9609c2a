# Builds one target of the include rules (see CMakeLists.txt) and checks the
# outcome: EXPECT "builds", or "refused", where the compiler must not find
# HEADER, as the target's library does not reach the room that holds it.
# A build that fails for any other reason fails the test either way.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(EXPECT STREQUAL "builds")
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${TARGET} should build, but does not:\n${output}")
    endif()
    return()
endif()
if(result EQUAL 0)
    message(FATAL_ERROR "${TARGET} reaches ${HEADER} across its library's line, and builds")
endif()
string(REGEX REPLACE "[.]" "[.]" pattern "${HEADER}")
if(NOT output MATCHES "${pattern}: No such file or directory")
    message(FATAL_ERROR "${TARGET} fails, but not for ${HEADER}:\n${output}")
endif()
