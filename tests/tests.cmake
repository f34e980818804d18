# SPDX-License-Identifier: GPL-2.0-or-later
# Every test of the project, one row each, registered by the one loop at the
# end of this file (included by the top level after every part is defined).
# A new test is a new row; a tests/test_*.cpp without a row stops the
# configure, so that no file of tests is silently left out.
#
#   name | libraries | labels | limit | cost | flags | command
#
# name       a GoogleTest executable (flag gtest: every case of it is a test,
#            as the executable lists them) or the test's own name.
# libraries  what a tests/<name>.cpp executable links beside the test
#            support; a tool (kestrivo-sim, kestrivo-cvt) is built first and
#            its path given as KESTRIVO_SIM, KESTRIVO_CVT.
# labels     what `ctest -L` and `-LE` select by (qemu, kernel, boot, stick,
#            dosbox, dist, image: the tests that need an emulator or a kit).
# limit      seconds before ctest calls it failed; cost: its expected run
#            time in seconds on two cores, so that a fresh build (with no
#            times of its own yet) starts the long tests first.
# flags      gtest; skip (exit 77: it cannot run here, shown as skipped);
#            if=TARGET (only where TARGET is built); nosan (not in the
#            sanitized build: it runs nothing the sanitizers build);
#            python (run by python3, only where there is one);
#            makes=FIXTURE / needs=FIXTURE (ctest runs the maker first, and
#            the others only when it passed).
# command    @src@ is the source folder, @bin@ the build folder; generator
#            expressions name the executables.
set(KESTRIVO_TESTS
  # The program on the software PC, and the software PC itself.
  "test_ata_driver        |                  |        |     |     | gtest |"
  "test_chooser           |                  |        |     |     | gtest |"
  "test_cmdline           |                  |        |     |     | gtest |"
  "test_critical          |                  |        |     |     | gtest |"
  "test_dos_name          |                  |        |     |     | gtest |"
  "test_devicelist        |                  |        |     |     | gtest |"
  "test_dialogs           |                  |        |     |     | gtest |"
  "test_exitwin           |                  |        |     |     | gtest |"
  "test_fault_matrix      |                  |        |     |     | gtest |"
  "test_firmware          |                  |        |     |     | gtest |"
  "test_flash             |                  |        |     |     | gtest |"
  "test_fuzz_regressions  |                  |        |     |     | gtest |"
  "test_ide_model         |                  |        |     |     | gtest |"
  "test_integrity         |                  |        |     |     | gtest |"
  "test_intro             |                  |        |     |     | gtest |"
  "test_machine_dos       |                  |        |     |     | gtest |"
  "test_machine_irq       |                  |        |     |     | gtest |"
  "test_machine_keyboard  |                  |        |     |     | gtest |"
  "test_machine_session   |                  |        |     |     | gtest |"
  "test_machine_video     |                  |        |     |     | gtest |"
  "test_nothing_written   |                  |        |     |     | gtest |"
  "test_passthrough       |                  |        |     |     | gtest |"
  "test_prompt_waits      |                  |        |     |     | gtest |"
  "test_run               |                  |        |     |     | gtest |"
  "test_scan              |                  |        |     |     | gtest |"
  "test_scan_boxes        |                  |        |     |     | gtest |"
  "test_sample_settings   |                  |        |     |     | gtest |"
  "test_scrio             |                  |        |     |     | gtest |"
  "test_settings          |                  |        |     |     | gtest |"
  "test_warnings          |                  |        |     |     | gtest |"
  "test_win               |                  |        |     |     | gtest |"
  "test_window_openings   |                  |        |     |     | gtest |"
  # The host tools and the terminal.
  "test_cvt               | kestrivo_cvt kestrivo-cvt                    | | | | gtest |"
  "test_sim_cli           | kestrivo_simlib kestrivo-sim kestrivo-cvt    | | | | gtest |"
  "test_sim_demo          | kestrivo_simlib kestrivo-sim kestrivo-cvt    | | | | gtest |"
  "test_sim_files         | kestrivo_simlib kestrivo-sim kestrivo-cvt    | | | | gtest |"
  "test_sim_machine_bus   | kestrivo_simlib kestrivo-sim kestrivo-cvt    | | | | gtest |"
  "test_sim_statuses      | kestrivo_simlib kestrivo-sim kestrivo-cvt    | | | | gtest |"
  "test_sim_verdicts      | kestrivo_simlib kestrivo-sim kestrivo-cvt    | | | | gtest |"
  "test_terminal_console  | kestrivo_terminal |       |     |     | gtest |"
  "test_terminal_render   | kestrivo_terminal |       |     |     | gtest |"
  "test_terminal_signals  | kestrivo_terminal |       |     |     | gtest |"
  "test_terminal_tables   | kestrivo_terminal |       |     |     | gtest |"
  "terminal_signals_in_tmux |  |        | 120 |  40 | skip  | bash @src@/tests/tmux/signals_check.sh $<TARGET_FILE:kestrivo-sim> $<TARGET_FILE:kestrivo-cvt>"
  "terminal_linux_console_in_tmux | |  | 120 |  10 | skip  | bash @src@/tests/tmux/linux_console_check.sh $<TARGET_FILE:kestrivo-sim>"
  "terminal_in_tmux       |                  |        | 180 |  10 | skip  | bash @src@/tests/tmux/terminal_check.sh $<TARGET_FILE:kestrivo-sim> $<TARGET_FILE:kestrivo-cvt>"
  "demo_in_tmux           |                  |        | 180 |  15 | skip  | bash @src@/tests/demo/demo_check.sh $<TARGET_FILE:kestrivo-sim> $<TARGET_FILE:kestrivo-cvt>"
  # The rules of the program's layers, checked on its sources and its archive;
  # the licence line in every source file (scripts/spdx.sh adds it).
  "program_layers         |                  |        |     |     |       | bash @src@/scripts/check_layers.sh @src@/src"
  "source_licence_lines   |                  |        |     |     |       | bash @src@/scripts/spdx.sh --check @src@"
  "program_state_in_kstate |                 |        |     |     |       | @src@/scripts/check_state.sh $<TARGET_FILE:kestrivo_prog>"
  # The Linux PC on the host: the checks made before any port is touched.
  "test_linux             |                  |        |     |     | gtest if=test_linux |"
  # kestrivo against qemu's IDE emulation (tests/qemu), and its refusal to a
  # normal user on this machine.
  "qemu_devices           |  | qemu   | 400 |  15 | skip if=kestrivo-drvtest | bash @src@/tests/qemu/scenarios.sh @bin@ devices $<TARGET_FILE:kestrivo> $<TARGET_FILE:kestrivo-drvtest>"
  "qemu_devices-p160      |  | qemu   | 400 |  15 | skip if=kestrivo-drvtest | bash @src@/tests/qemu/scenarios.sh @bin@ devices-p160 $<TARGET_FILE:kestrivo> $<TARGET_FILE:kestrivo-drvtest>"
  "qemu_slaves            |  | qemu   | 400 |  15 | skip if=kestrivo-drvtest | bash @src@/tests/qemu/scenarios.sh @bin@ slaves $<TARGET_FILE:kestrivo> $<TARGET_FILE:kestrivo-drvtest>"
  "qemu_flash             |  | qemu   | 400 |  25 | skip if=kestrivo-drvtest | bash @src@/tests/qemu/scenarios.sh @bin@ flash $<TARGET_FILE:kestrivo> $<TARGET_FILE:kestrivo-drvtest>"
  "qemu_driver            |  | qemu   | 400 |  15 | skip if=kestrivo-drvtest | bash @src@/tests/qemu/scenarios.sh @bin@ driver $<TARGET_FILE:kestrivo> $<TARGET_FILE:kestrivo-drvtest>"
  "qemu_kernel-drivers    |  | qemu   | 400 |  20 | skip if=kestrivo-drvtest | bash @src@/tests/qemu/scenarios.sh @bin@ kernel-drivers $<TARGET_FILE:kestrivo> $<TARGET_FILE:kestrivo-drvtest>"
  "qemu_signals           |  | qemu   | 400 |  15 | skip if=kestrivo-drvtest | bash @src@/tests/qemu/scenarios.sh @bin@ signals $<TARGET_FILE:kestrivo> $<TARGET_FILE:kestrivo-drvtest>"
  "qemu_lock              |  | qemu   | 400 |   8 | skip if=kestrivo-drvtest | bash @src@/tests/qemu/scenarios.sh @bin@ lock $<TARGET_FILE:kestrivo> $<TARGET_FILE:kestrivo-drvtest>"
  "qemu_refusals          |  | qemu   | 400 |   8 | skip if=kestrivo-drvtest | bash @src@/tests/qemu/scenarios.sh @bin@ refusals $<TARGET_FILE:kestrivo> $<TARGET_FILE:kestrivo-drvtest>"
  "linux_host_refusal     |  | qemu   |  60 |   1 | skip if=kestrivo | bash @src@/tests/qemu/host-refusal.sh $<TARGET_FILE:kestrivo>"
  # kestrivo through the kernel's own drivers and the target subsystem to the
  # CD-RW model (tests/qemu-kernel).
  "qemu_kernel_list        |  | qemu kernel | 400 |  80 | skip if=kestrivo-cdrw-backstore | bash @src@/tests/qemu-kernel/scenarios.sh @bin@ list $<TARGET_FILE:kestrivo> $<TARGET_FILE:kestrivo-cvt> $<TARGET_FILE:kestrivo-cdrw-backstore> $<TARGET_FILE:kestrivo-neighbour>"
  "qemu_kernel_default     |  | qemu kernel | 400 |  45 | skip if=kestrivo-cdrw-backstore | bash @src@/tests/qemu-kernel/scenarios.sh @bin@ default $<TARGET_FILE:kestrivo> $<TARGET_FILE:kestrivo-cvt> $<TARGET_FILE:kestrivo-cdrw-backstore> $<TARGET_FILE:kestrivo-neighbour>"
  "qemu_kernel_flash-sata  |  | qemu kernel | 400 |  40 | skip if=kestrivo-cdrw-backstore | bash @src@/tests/qemu-kernel/scenarios.sh @bin@ flash-sata $<TARGET_FILE:kestrivo> $<TARGET_FILE:kestrivo-cvt> $<TARGET_FILE:kestrivo-cdrw-backstore> $<TARGET_FILE:kestrivo-neighbour>"
  "qemu_kernel_flash-usb   |  | qemu kernel | 400 |  35 | skip if=kestrivo-cdrw-backstore | bash @src@/tests/qemu-kernel/scenarios.sh @bin@ flash-usb $<TARGET_FILE:kestrivo> $<TARGET_FILE:kestrivo-cvt> $<TARGET_FILE:kestrivo-cdrw-backstore> $<TARGET_FILE:kestrivo-neighbour>"
  "qemu_kernel_vfat        |  | qemu kernel | 240 |  10 | skip if=kestrivo-dos-list | bash @src@/tests/qemu-kernel/vfat.sh @bin@ $<TARGET_FILE:kestrivo-dos-list>"
  "qemu_kernel_target      |  | qemu kernel | 400 | 240 | skip if=kestrivo-cdrw-backstore | bash @src@/tests/qemu-kernel/scenarios.sh @bin@ target $<TARGET_FILE:kestrivo> $<TARGET_FILE:kestrivo-cvt> $<TARGET_FILE:kestrivo-cdrw-backstore> $<TARGET_FILE:kestrivo-neighbour>"
  "qemu_kernel_target-many |  | qemu kernel | 400 | 200 | skip if=kestrivo-cdrw-backstore | bash @src@/tests/qemu-kernel/scenarios.sh @bin@ target-many $<TARGET_FILE:kestrivo> $<TARGET_FILE:kestrivo-cvt> $<TARGET_FILE:kestrivo-cdrw-backstore> $<TARGET_FILE:kestrivo-neighbour>"
  "qemu_kernel_target-held |  | qemu kernel | 400 | 180 | skip if=kestrivo-cdrw-backstore | bash @src@/tests/qemu-kernel/scenarios.sh @bin@ target-held $<TARGET_FILE:kestrivo> $<TARGET_FILE:kestrivo-cvt> $<TARGET_FILE:kestrivo-cdrw-backstore> $<TARGET_FILE:kestrivo-neighbour>"
  # The DOS build: its formatter and calendar on the host, KESTRIVO.EXE and
  # PROBE.EXE in DOSBox, and the DOS program built by the other generator.
  "dos_format_test        |  |        |     |     | gtest if=dos_format_test |"
  "dos_calendar_test      |  |        |     |     | gtest if=dos_calendar_test |"
  "dos_dosbox_test        |  | dosbox | 300 |  10 | gtest skip nosan if=dos_dosbox_test |"
  "dos_build_with_makefiles | |       | 300 |  60 | nosan if=kestrivo_dos_KESTRIVO | bash @src@/tests/dos/makefiles.sh ${CMAKE_COMMAND} @src@ @bin@/dos-makefiles"
  # The boot image: the image maker alone, the loader's FAT reader and MZ
  # loader on the host, KESTRIVO.EXE booted in qemu and Bochs.
  "image_maker            |  | image  | 120 |  10 | skip nosan if=kestrivo_boot | bash @src@/tests/boot/image-maker.sh @bin@"
  "boot_loader_test       |  |        |     |     | gtest if=boot_loader_test |"
  "boot_qemu_devices      |  | boot   | 240 |   5 | skip nosan python if=kestrivo_boot | @src@/tests/boot/scenarios.py @bin@ qemu devices"
  "boot_qemu_devices-p160 |  | boot   | 240 |   5 | skip nosan python if=kestrivo_boot | @src@/tests/boot/scenarios.py @bin@ qemu devices-p160"
  "boot_qemu_slaves       |  | boot   | 240 |  10 | skip nosan python if=kestrivo_boot | @src@/tests/boot/scenarios.py @bin@ qemu slaves"
  "boot_qemu_tertiary     |  | boot   | 240 |  12 | skip nosan python if=kestrivo_boot | @src@/tests/boot/scenarios.py @bin@ qemu tertiary"
  "boot_qemu_flash        |  | boot   | 240 |  15 | skip nosan python if=kestrivo_boot | @src@/tests/boot/scenarios.py @bin@ qemu flash"
  "boot_qemu_reboot-key   |  | boot   | 240 |  10 | skip nosan python if=kestrivo_boot | @src@/tests/boot/scenarios.py @bin@ qemu reboot-key"
  "boot_qemu_usb          |  | boot   | 240 |   5 | skip nosan python if=kestrivo_boot | @src@/tests/boot/scenarios.py @bin@ qemu usb"
  "boot_qemu_usage        |  | boot   | 240 |   1 | skip nosan python if=kestrivo_boot | @src@/tests/boot/scenarios.py @bin@ qemu usage"
  "boot_qemu_no-settings  |  | boot   | 240 |   2 | skip nosan python if=kestrivo_boot | @src@/tests/boot/scenarios.py @bin@ qemu no-settings"
  "boot_qemu_damaged-boot-sector | | boot | 240 | 8 | skip nosan python if=kestrivo_boot | @src@/tests/boot/scenarios.py @bin@ qemu damaged-boot-sector"
  "boot_qemu_damaged-exe  |  | boot   | 240 |   5 | skip nosan python if=kestrivo_boot | @src@/tests/boot/scenarios.py @bin@ qemu damaged-exe"
  "boot_bochs_devices     |  | boot   | 300 |  12 | skip nosan python if=kestrivo_boot | @src@/tests/boot/scenarios.py @bin@ bochs devices"
  "boot_bochs_slaves      |  | boot   | 300 |  25 | skip nosan python if=kestrivo_boot | @src@/tests/boot/scenarios.py @bin@ bochs slaves"
  "boot_bochs_flash       |  | boot   | 300 |  20 | skip nosan python if=kestrivo_boot | @src@/tests/boot/scenarios.py @bin@ bochs flash"
  # The --stick and --iso images in qemu: SeaBIOS, OVMF, OVMF with Secure
  # Boot enforced; each scenario boots once.
  "stick_bios-dos         |  | stick qemu | 420 |  20 | skip nosan python if=kestrivo_boot | @src@/tests/stick/stick.py @bin@ bios-dos"
  "stick_bios-linux       |  | stick qemu | 420 |  45 | skip nosan python if=kestrivo_boot | @src@/tests/stick/stick.py @bin@ bios-linux"
  "stick_uefi             |  | stick qemu | 420 |  60 | skip nosan python if=kestrivo_boot | @src@/tests/stick/stick.py @bin@ uefi"
  "stick_uefi-pc          |  | stick qemu | 420 |  60 | skip nosan python if=kestrivo_boot | @src@/tests/stick/stick.py @bin@ uefi-pc"
  "stick_secure-boot      |  | stick qemu | 420 |  60 | skip nosan python if=kestrivo_boot | @src@/tests/stick/stick.py @bin@ secure-boot"
  "stick_damaged          |  | stick qemu | 420 |  40 | skip nosan python if=kestrivo_boot | @src@/tests/stick/stick.py @bin@ damaged"
  "stick_twins            |  | stick qemu | 420 |  45 | skip nosan python if=kestrivo_boot | @src@/tests/stick/stick.py @bin@ twins"
  "stick_iso-bios         |  | stick qemu | 420 |  50 | skip nosan python if=kestrivo_boot | @src@/tests/stick/stick.py @bin@ iso-bios"
  "stick_iso-uefi         |  | stick qemu | 420 |  50 | skip nosan python if=kestrivo_boot | @src@/tests/stick/stick.py @bin@ iso-uefi"
  # The --netboot folder from qemu's DHCP and TFTP: SeaBIOS (the unattended
  # run to its outcome, the log server's lines), OVMF with Secure Boot (a key
  # in the countdown), and the stick's unattended form; then served by
  # docs/netboot.md's dnsmasq lines as written, to two rooms of PCs on
  # bridges of the test's own network namespace (a refused plan among them).
  "netboot_bios           |  | stick qemu | 420 |  45 | skip nosan python if=kestrivo_boot | @src@/tests/netboot/netboot.py @bin@ bios"
  "netboot_uefi-secure    |  | stick qemu | 420 |  45 | skip nosan python if=kestrivo_boot | @src@/tests/netboot/netboot.py @bin@ uefi-secure"
  "netboot_stick          |  | stick qemu | 420 |  50 | skip nosan python if=kestrivo_boot | @src@/tests/netboot/netboot.py @bin@ stick-unattended"
  "netboot_room           |  | stick qemu | 600 |  90 | skip nosan python if=kestrivo_boot | @src@/tests/netboot/netboot.py @bin@ room"
  # The release: make dist from a fresh clone of this commit; a second build,
  # in another folder, later and with another umask, the same byte for byte;
  # lintian and man on the packages; the packages installed, used and purged
  # in a clean Debian root; their own tests (debian/tests) run by autopkgtest.
  "dist_build             |  | dist   | 1500 | 150 | nosan makes=kestrivo_dist | bash @src@/tests/dist/build.sh @src@ @bin@/dist-check/a"
  "dist_reproducible      |  | dist   | 1500 | 150 | nosan needs=kestrivo_dist | bash @src@/tests/dist/reproducible.sh @src@ @bin@/dist-check"
  "dist_lintian           |  | dist   | 1500 |  10 | nosan needs=kestrivo_dist | bash @src@/tests/dist/lintian.sh @bin@/dist-check/a/dist"
  "dist_install           |  | dist   | 1500 | 150 | skip nosan needs=kestrivo_dist | bash @src@/tests/dist/install.sh @bin@/dist-check/a/dist @bin@/dist-check/install"
  "dist_autopkgtest       |  | dist   | 1500 | 150 | skip nosan needs=kestrivo_dist | bash @src@/tests/dist/autopkgtest.sh @bin@/dist-check/a/dist @bin@/dist-check/autopkgtest"
)

# --- the loop -------------------------------------------------------------

find_program(KESTRIVO_PYTHON NAMES python3)
file(GLOB kestrivo_test_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/test_*.cpp)
if(KESTRIVO_HAVE_TESTS)
  # The GoogleTest executables are defined in several folders and listed from
  # here, so their cases are found when ctest starts, not after each build.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
  file(GLOB kestrivo_test_support_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
  add_library(kestrivo_test_support STATIC ${kestrivo_test_support_sources})
  target_include_directories(kestrivo_test_support PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(kestrivo_test_support PUBLIC kestrivo_prog kestrivo_machine GTest::gtest GTest::gmock)
endif()

set(kestrivo_listed)
foreach(row IN LISTS KESTRIVO_TESTS)
  string(REPLACE "|" ";" fields "${row}")
  list(LENGTH fields count)
  if(NOT count EQUAL 7)
    message(FATAL_ERROR "tests/tests.cmake: a row needs 7 fields: ${row}")
  endif()
  set(i 0)
  foreach(key name libraries labels limit cost flags command)
    list(GET fields ${i} value)
    string(STRIP "${value}" value)
    separate_arguments(value UNIX_COMMAND "${value}")
    set(t_${key} "${value}")
    math(EXPR i "${i} + 1")
  endforeach()
  list(APPEND kestrivo_listed ${t_name})

  set(gtest FALSE)
  set(properties)
  set(register TRUE)
  set(python FALSE)
  foreach(flag IN LISTS t_flags)
    if(flag STREQUAL "gtest")
      set(gtest TRUE)
    elseif(flag STREQUAL "skip")
      list(APPEND properties SKIP_RETURN_CODE 77)
    elseif(flag STREQUAL "nosan")
      if(KESTRIVO_SANITIZE)
        set(register FALSE)
      endif()
    elseif(flag STREQUAL "python")
      set(python TRUE)
      if(NOT KESTRIVO_PYTHON)
        set(register FALSE)
      endif()
    elseif(flag MATCHES "^if=(.+)$")
      if(NOT TARGET ${CMAKE_MATCH_1})
        set(register FALSE)
      endif()
    elseif(flag MATCHES "^makes=(.+)$")
      list(APPEND properties FIXTURES_SETUP ${CMAKE_MATCH_1})
    elseif(flag MATCHES "^needs=(.+)$")
      list(APPEND properties FIXTURES_REQUIRED ${CMAKE_MATCH_1})
    else()
      message(FATAL_ERROR "tests/tests.cmake: ${t_name}: unknown flag ${flag}")
    endif()
  endforeach()
  if(t_limit)
    list(APPEND properties TIMEOUT ${t_limit})
  endif()
  if(t_cost)
    list(APPEND properties COST ${t_cost})
  endif()
  if(gtest AND NOT KESTRIVO_HAVE_TESTS)
    set(register FALSE)
  endif()
  if(NOT register)
    continue()
  endif()

  if(gtest)
    if(t_command)
      message(FATAL_ERROR "tests/tests.cmake: ${t_name}: a GoogleTest row has no command")
    endif()
    if(NOT TARGET ${t_name})
      if(NOT EXISTS ${PROJECT_SOURCE_DIR}/tests/${t_name}.cpp)
        message(FATAL_ERROR "tests/tests.cmake: ${t_name}: no such executable, nor tests/${t_name}.cpp")
      endif()
      # One executable per file of tests, so that a broken file stops only
      # its own target.
      add_executable(${t_name} ${PROJECT_SOURCE_DIR}/tests/${t_name}.cpp)
      target_compile_options(${t_name} PRIVATE ${KESTRIVO_WARNINGS})
      target_compile_definitions(${t_name} PRIVATE KESTRIVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
      target_link_libraries(${t_name} PRIVATE kestrivo_test_support GTest::gtest_main)
    endif()
    foreach(library IN LISTS t_libraries)
      get_target_property(type ${library} TYPE)
      if(type STREQUAL "EXECUTABLE")
        # A tool the tests run: built first, its path a definition.
        string(TOUPPER "${library}" macro)
        string(REPLACE "-" "_" macro "${macro}")
        add_dependencies(${t_name} ${library})
        target_compile_definitions(${t_name} PRIVATE ${macro}="$<TARGET_FILE:${library}>")
      else()
        target_link_libraries(${t_name} PRIVATE ${library})
      endif()
    endforeach()
    list(LENGTH t_labels label_count)
    if(label_count GREATER 1)
      message(FATAL_ERROR "tests/tests.cmake: ${t_name}: a GoogleTest row takes one label")
    endif()
    if(t_labels)
      list(APPEND properties LABELS ${t_labels})
    endif()
    if(properties)
      gtest_discover_tests(${t_name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
    else()
      gtest_discover_tests(${t_name} DISCOVERY_TIMEOUT 60)
    endif()
    continue()
  endif()

  if(NOT t_command OR t_libraries)
    message(FATAL_ERROR "tests/tests.cmake: ${t_name}: a test of its own has a command and no libraries")
  endif()
  list(TRANSFORM t_command REPLACE "@src@" "${PROJECT_SOURCE_DIR}")
  list(TRANSFORM t_command REPLACE "@bin@" "${CMAKE_BINARY_DIR}")
  if(python)
    list(PREPEND t_command ${KESTRIVO_PYTHON})
  endif()
  add_test(NAME ${t_name} COMMAND ${t_command})
  if(properties)
    set_tests_properties(${t_name} PROPERTIES ${properties})
  endif()
  # A list of labels is one property value: set apart, so that its
  # semicolons do not read as further property names.
  if(t_labels)
    set_tests_properties(${t_name} PROPERTIES LABELS "${t_labels}")
  endif()
endforeach()

if(KESTRIVO_HAVE_TESTS)
  foreach(source IN LISTS kestrivo_test_sources)
    get_filename_component(name ${source} NAME_WE)
    if(NOT name IN_LIST kestrivo_listed)
      message(FATAL_ERROR "tests/${name}.cpp has no row in tests/tests.cmake")
    endif()
  endforeach()
endif()
