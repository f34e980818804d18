# The kernel path in qemu (tests/qemu-kernel): kestrivo through the kernel's
# own drivers, PATA, SATA, USB and virtio-scsi, and through the target
# subsystem to the CD-RW model. Included by src/linux.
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

  set(KESTRIVO_KERNEL_SCENARIOS list default flash-sata flash-usb target target-held target-many)
  foreach(scenario ${KESTRIVO_KERNEL_SCENARIOS})
    kestrivo_test(NAME qemu_kernel_${scenario}
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/scenarios.sh ${CMAKE_BINARY_DIR} ${scenario}
              $<TARGET_FILE:kestrivo> $<TARGET_FILE:kestrivo-cvt>
              $<TARGET_FILE:kestrivo-cdrw-backstore> $<TARGET_FILE:kestrivo-neighbour>
      LABELS qemu kernel SKIPPABLE TIMEOUT 400)
  endforeach()
endif()
