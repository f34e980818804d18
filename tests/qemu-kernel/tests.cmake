# The kernel path in qemu (tests/qemu-kernel): kestrivo through the kernel's
# own drivers, PATA, SATA, USB and virtio-scsi. Included by src/linux.
if(TARGET kestrivo AND EXISTS ${PROJECT_SOURCE_DIR}/src/app/CMakeLists.txt)
  set(KESTRIVO_KERNEL_SCENARIOS list flash-sata flash-usb)
  foreach(scenario ${KESTRIVO_KERNEL_SCENARIOS})
    add_test(NAME qemu_kernel_${scenario}
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/scenarios.sh ${CMAKE_BINARY_DIR} ${scenario}
              $<TARGET_FILE:kestrivo> $<TARGET_FILE:kestrivo-cvt>)
    set_tests_properties(qemu_kernel_${scenario} PROPERTIES
      LABELS "qemu;kernel" SKIP_RETURN_CODE 77 TIMEOUT 400)
  endforeach()
endif()
