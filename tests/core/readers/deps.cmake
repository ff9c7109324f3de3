# The stand-in for ODA File Converter that dwg_test starts as a real child process.
if(NOT TARGET fake_oda_converter)
  add_executable(fake_oda_converter ${CMAKE_CURRENT_LIST_DIR}/fake_oda_converter.cpp)
  target_link_libraries(fake_oda_converter PRIVATE dovivi_warnings)
  if(MINGW)
    target_link_options(fake_oda_converter PRIVATE -municode)  # its entry point is wmain on Windows
  endif()
  # dwg_test is created after this file is read; wire it up when the folder is done.
  cmake_language(DEFER CALL add_dependencies dwg_test fake_oda_converter)
  cmake_language(DEFER CALL target_compile_definitions dwg_test PRIVATE
                 "FAKE_ODA_CONVERTER=\"${DOVIVI_HOST_DRIVE}$<TARGET_FILE:fake_oda_converter>\"")
endif()
