# The stand-in child program that process_test starts as a real child process.
if(NOT TARGET child_standin)
  add_executable(child_standin ${CMAKE_CURRENT_LIST_DIR}/child_standin.cpp)
  target_link_libraries(child_standin PRIVATE dovivi_platform dovivi_warnings)
  if(MINGW)
    target_link_options(child_standin PRIVATE -municode)  # its entry point is wmain on Windows
  endif()
  cmake_language(DEFER CALL add_dependencies process_test child_standin)
  cmake_language(DEFER CALL target_compile_definitions process_test PRIVATE
                 "DOVIVI_CHILD_STANDIN=\"${DOVIVI_HOST_DRIVE}$<TARGET_FILE:child_standin>\"")
endif()
if(WIN32)
  cmake_language(DEFER CALL add_dependencies shell_windows_test child_standin)
  cmake_language(DEFER CALL target_compile_definitions shell_windows_test PRIVATE
                 "DOVIVI_CHILD_STANDIN=\"${DOVIVI_HOST_DRIVE}$<TARGET_FILE:child_standin>\"")
  cmake_language(DEFER CALL target_link_libraries shell_windows_test PRIVATE advapi32)
endif()
