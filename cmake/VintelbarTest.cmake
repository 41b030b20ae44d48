# vintelbar_add_test(<path below this folder>/tst_<unit> LIBS <libs...> [WEBVIEW] [TIMEOUT <s>] [ENV <k=v>...])
# One QtTest executable per unit; the test runs offscreen, in UTC, with the C locale.
# WEBVIEW tests run under xvfb-run with the web engine's sandbox off. TIMEOUT (300 s by default)
# bounds the whole executable; QtTest's own limit per test function is set to the same, so that a
# long wait fails with its own message rather than by QtTest's five-minute watchdog.
function(vintelbar_add_test path)
    cmake_parse_arguments(T "WEBVIEW" "TIMEOUT" "LIBS;ENV;SOURCES" ${ARGN})
    file(RELATIVE_PATH here ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(unit ${path} NAME)
    get_filename_component(folder ${here}/${path} DIRECTORY)
    string(REPLACE "/" "_" target "${folder}_${unit}")
    add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${path}.cpp ${T_SOURCES})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${target} PRIVATE ${T_LIBS} testsupport Qt6::Test)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    math(EXPR function_timeout_ms "${T_TIMEOUT} * 1000")
    set(env QT_QPA_PLATFORM=offscreen TZ=UTC LANG=C.UTF-8 LC_ALL=C.UTF-8
            QTEST_FUNCTION_TIMEOUT=${function_timeout_ms}
            VINTELBAR_WEB_HOST= VINTELBAR_BIN_DIR=${VINTELBAR_BIN_DIR}
            VINTELBAR_TEST_SUPPORT_DIR=${CMAKE_SOURCE_DIR}/tests/support
            ${T_ENV})
    if(T_WEBVIEW)
        add_test(NAME ${folder}/${unit}
                 COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${target}>)
        list(APPEND env QTWEBENGINE_DISABLE_SANDBOX=1 QT_QPA_PLATFORM=xcb)
        # A session bus that is plainly not there: without one, Qt's accessibility bridge has
        # libdbus fork the test process to start a bus, and such a fork among the web engine's
        # threads can leave the sanitizer build's child stuck on a lock, and the test with it.
        list(APPEND env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/session-bus)
        if(VINTELBAR_SANITIZE)
            # The web engine's own sized deletes do not match its allocations; that check would
            # stop every web view test inside the engine, before any of our code is at fault.
            list(APPEND env ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0)
        endif()
    else()
        add_test(NAME ${folder}/${unit} COMMAND ${target})
    endif()
    set_tests_properties(${folder}/${unit} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
endfunction()
