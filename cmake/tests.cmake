# How every folder registers its tests: one function, so that a test's limits
# read the same everywhere and a new test is one call.
#
#   kestrivo_test(NAME <name> COMMAND <command> [<arg>...]
#                 [LABELS <label>...] [TIMEOUT <seconds>] [SKIPPABLE]
#                 [MAKES <fixture>] [NEEDS <fixture>])
#     One test: a script or a program that passes with exit status 0. MAKES:
#     it makes what the tests that NEED the fixture use (ctest runs it first,
#     and them only when it passed).
#
#   kestrivo_test(GTEST <target> [LABELS <label>] [TIMEOUT <seconds>] [SKIPPABLE])
#     Every GoogleTest case of the executable <target>, one test each, as the
#     executable lists them once it is built.
#
# LABELS: what `ctest -L` and `-LE` select by (qemu, kernel, boot, dosbox:
# the tests that need an emulator or a kit). SKIPPABLE: exit status 77 means
# the test cannot run here (no qemu, no tmux, no DOSBox), which ctest shows
# as skipped, not failed.
function(kestrivo_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "SKIPPABLE" "NAME;GTEST;TIMEOUT;MAKES;NEEDS"
                        "COMMAND;LABELS")
  if(arg_UNPARSED_ARGUMENTS OR (arg_NAME AND arg_GTEST) OR NOT (arg_NAME OR arg_GTEST)
     OR (arg_NAME AND NOT arg_COMMAND) OR (arg_GTEST AND (arg_COMMAND OR arg_MAKES OR arg_NEEDS)))
    message(FATAL_ERROR "kestrivo_test: give NAME and COMMAND, or GTEST (${ARGV})")
  endif()
  set(properties)
  if(arg_SKIPPABLE)
    list(APPEND properties SKIP_RETURN_CODE 77)
  endif()
  if(arg_TIMEOUT)
    list(APPEND properties TIMEOUT ${arg_TIMEOUT})
  endif()
  if(arg_MAKES)
    list(APPEND properties FIXTURES_SETUP ${arg_MAKES})
  endif()
  if(arg_NEEDS)
    list(APPEND properties FIXTURES_REQUIRED ${arg_NEEDS})
  endif()

  if(arg_GTEST)
    list(LENGTH arg_LABELS labels)
    if(labels GREATER 1)
      message(FATAL_ERROR "kestrivo_test: GTEST ${arg_GTEST} takes one label")
    endif()
    if(arg_LABELS)
      list(APPEND properties LABELS ${arg_LABELS})
    endif()
    if(properties)
      gtest_discover_tests(${arg_GTEST} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
    else()
      gtest_discover_tests(${arg_GTEST} DISCOVERY_TIMEOUT 60)
    endif()
    return()
  endif()

  add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND})
  if(properties)
    set_tests_properties(${arg_NAME} PROPERTIES ${properties})
  endif()
  # A list of labels is one property value: set apart, so that its
  # semicolons do not read as further property names.
  if(arg_LABELS)
    set_tests_properties(${arg_NAME} PROPERTIES LABELS "${arg_LABELS}")
  endif()
endfunction()
