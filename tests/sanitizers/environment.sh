# Sourced by scripts/test.sh: how the sanitizer builds of the tests run.
# Every option that relaxes a check says why; none relaxes one for our code.
sanitizers="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# new_delete_type_mismatch=0: Chromium inside libQt6WebEngineCore (built by
# gcc, with sized deallocation) deletes objects with a size of a base class
# when a page is destroyed. The check only sees sized deletes, which clang 14
# does not emit for our code (-fsized-deallocation is off by default), so it
# checks nothing of ours; -Wdelete-non-virtual-dtor (in -Wall) covers our code.
# The sanitizers slow every test down several times: the tests' waits for a
# condition get a bound five times as long (they still end as soon as it holds).
export NORVIK_TEST_TIME_SCALE=5
export ASAN_OPTIONS="new_delete_type_mismatch=0:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# ignore_noninstrumented_modules=1: Qt, glib, libproxy and Chromium are not
# built with ThreadSanitizer, so their own loads, stores and atomics are
# invisible to it, and with them the locks inside QtCore that order a thread
# pool's queue, a QThread's end or a shared QByteArray's count. What it does see
# of them is only their calls into the C library (memcpy, malloc, free, close),
# which then look unordered. The option drops exactly those accesses made from
# a library that is not instrumented, and keeps their pthread locks as order.
# Everything we compile, Qt's inline code in it included, is checked as before,
# and our hand-overs between threads go through Mailbox and EventThread
# (platform/mailbox.h), whose std::mutex the sanitizer sees. No race is
# suppressed by name (tsan.supp has only Chromium's unjoined threads);
# tsan_planted_race shows that a race of ours is reported.
export TSAN_OPTIONS="ignore_noninstrumented_modules=1:suppressions=$sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
