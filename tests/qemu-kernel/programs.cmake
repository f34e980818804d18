# SPDX-License-Identifier: GPL-2.0-or-later
# The guest's programs of the kernel path's qemu tests (tests/qemu-kernel,
# listed in tests/tests.cmake). Included by src/linux.
if(TARGET kestrivo AND EXISTS ${PROJECT_SOURCE_DIR}/src/app/CMakeLists.txt)
  # The CD-RW model as target_core_user's backstore, for the guest.
  add_executable(kestrivo-cdrw-backstore ${CMAKE_CURRENT_LIST_DIR}/cdrw_backstore.cpp)
  target_compile_options(kestrivo-cdrw-backstore PRIVATE ${KESTRIVO_WARNINGS})
  target_include_directories(kestrivo-cdrw-backstore PRIVATE ${PROJECT_SOURCE_DIR}/src)
  add_dependencies(kestrivo-cdrw-backstore kestrivo_prog kestrivo_machine)
  target_link_libraries(kestrivo-cdrw-backstore PRIVATE
    -Wl,--start-group $<TARGET_FILE:kestrivo_prog> $<TARGET_FILE:kestrivo_machine> -Wl,--end-group
    -pthread)
  target_link_options(kestrivo-cdrw-backstore PRIVATE -static)

  # A desktop's busy neighbour of the drive, for the guest.
  add_executable(kestrivo-neighbour ${CMAKE_CURRENT_LIST_DIR}/neighbour.cpp)
  target_compile_options(kestrivo-neighbour PRIVATE ${KESTRIVO_WARNINGS})
  target_link_options(kestrivo-neighbour PRIVATE -static)

  # The Linux PC's DOS search, for the guest: a stick's folder through the
  # kernel's vfat driver.
  add_executable(kestrivo-dos-list ${CMAKE_CURRENT_LIST_DIR}/dos_list.cpp)
  target_compile_options(kestrivo-dos-list PRIVATE ${KESTRIVO_WARNINGS})
  target_link_libraries(kestrivo-dos-list PRIVATE kestrivo_machine)
  target_link_options(kestrivo-dos-list PRIVATE -static)
endif()
