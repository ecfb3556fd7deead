# shellcheck shell=bash
# The closing count that every test script ends with,
# "NAME: N passed, N failed, N skipped", and the job count of its tests.
# Sourced by scripts/test-* and .ci/run (bash).
#
# Two tallies add up to the count: tests (from ctest's results or a test
# program's) and checks (a style check, a package, a build that failed...).

tests_passed=0 tests_failed=0 tests_skipped=0
checks_passed=0 checks_failed=0 checks_skipped=0

# The parallel jobs of a ctest run: one per core, at most 8 (the tests
# mostly wait on terminals and child programs; more only crowd the timers).
test_jobs() {
  local cores
  cores=$(nproc 2>/dev/null || echo 2)
  echo $(( cores > 8 ? 8 : cores ))
}

# add_tests PASSED FAILED SKIPPED
add_tests() {
  tests_passed=$(( tests_passed + $1 )) tests_failed=$(( tests_failed + $2 ))
  tests_skipped=$(( tests_skipped + $3 ))
}

# add_check passed|failed|skipped
add_check() {
  case $1 in
    passed) checks_passed=$(( checks_passed + 1 )) ;;
    failed) checks_failed=$(( checks_failed + 1 )) ;;
    *) checks_skipped=$(( checks_skipped + 1 )) ;;
  esac
}

# add_ctest_results JUNIT-FILE: the file's tests added (each skipped one
# named on standard error); status 1 if it holds no results.
add_ctest_results() {
  local counts
  counts=$("$(dirname "${BASH_SOURCE[0]}")/../ctest-results" "$1") || return 1
  # shellcheck disable=SC2086  # three numbers
  add_tests $counts
}

# add_count_line P F S from a line "NAME: N passed, N failed, N skipped"
# (another script's count), into the checks.
add_count_line() {
  local p f s
  read -r p f s <<<"$(count_of_line "$1")"
  checks_passed=$(( checks_passed + p )) checks_failed=$(( checks_failed + f ))
  checks_skipped=$(( checks_skipped + s ))
}

# count_of_line LINE: "P F S" of a count line.
count_of_line() {
  echo "${1#*: }" | tr -cs '0-9' ' '
}

# count_line_in NAME FILE: the last count line of NAME in FILE; status 1
# if there is none.
count_line_in() {
  grep -E "^$1: [0-9]+ passed, [0-9]+ failed, [0-9]+ skipped\$" "$2" | tail -n 1 | grep .
}

# print_count NAME: the closing line, both tallies added up.
print_count() {
  echo "$1: $(( tests_passed + checks_passed )) passed, $(( tests_failed + checks_failed )) failed," \
       "$(( tests_skipped + checks_skipped )) skipped"
}
