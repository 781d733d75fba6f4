# The WebView2 SDK, from the cache scripts/webview2-sdk fills (scripts/setup-deps windows):
# defines NIMBREL_WEBVIEW2_SDK (the folder) and the interface target nimbrel_webview2_sdk (its
# headers, which define the interface identifiers themselves).
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/webview2-sdk path
                OUTPUT_VARIABLE NIMBREL_WEBVIEW2_SDK OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_VARIABLE sdk_error RESULT_VARIABLE sdk_missing)
if(sdk_missing)
  message(FATAL_ERROR "${sdk_error}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${NIMBREL_WEBVIEW2_SDK}/include/WebView2.h)
add_library(nimbrel_webview2_sdk INTERFACE)
# compat/ first: the one name the header asks for in another case than mingw-w64 ships it.
target_include_directories(nimbrel_webview2_sdk SYSTEM INTERFACE
  ${PROJECT_SOURCE_DIR}/src/shell/webview2/compat ${NIMBREL_WEBVIEW2_SDK}/include)
