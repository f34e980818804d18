# The release: make dist from a fresh clone of this commit; a second build,
# in another folder, later and with another umask, the same byte for byte;
# lintian and man on the packages; the packages installed, used and purged
# in a clean Debian root; their own tests (debian/tests) run by autopkgtest.
# Not in the sanitized build: the release is built without sanitizers, and
# once is enough.
if(KESTRIVO_SANITIZE)
  return()
endif()
set(dist_work ${CMAKE_BINARY_DIR}/dist-check)
set(dist_tests ${PROJECT_SOURCE_DIR}/tests/dist)
kestrivo_test(NAME dist_build
  COMMAND bash ${dist_tests}/build.sh ${PROJECT_SOURCE_DIR} ${dist_work}/a
  LABELS dist TIMEOUT 1500 MAKES kestrivo_dist)
kestrivo_test(NAME dist_reproducible
  COMMAND bash -c [[umask 0002 && bash "$1/build.sh" "$2" "$3/b" && bash "$1/compare.sh" "$3/a/dist" "$3/b/dist"]]
          sh ${dist_tests} ${PROJECT_SOURCE_DIR} ${dist_work}
  LABELS dist TIMEOUT 1500 NEEDS kestrivo_dist)
kestrivo_test(NAME dist_lintian COMMAND bash ${dist_tests}/lintian.sh ${dist_work}/a/dist
  LABELS dist TIMEOUT 1500 NEEDS kestrivo_dist)
kestrivo_test(NAME dist_install COMMAND bash ${dist_tests}/install.sh ${dist_work}/a/dist ${dist_work}/install
  LABELS dist TIMEOUT 1500 NEEDS kestrivo_dist SKIPPABLE)
kestrivo_test(NAME dist_autopkgtest COMMAND bash ${dist_tests}/autopkgtest.sh ${dist_work}/a/dist ${dist_work}/autopkgtest
  LABELS dist TIMEOUT 1500 NEEDS kestrivo_dist SKIPPABLE)

# The licence line in every source file (scripts/spdx.sh adds it).
kestrivo_test(NAME source_licence_lines COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/spdx.sh --check ${PROJECT_SOURCE_DIR})
