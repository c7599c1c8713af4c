# A front-end log line against a plain write of the same line under the same
# two semaphores, measured in one run.
zel_add_bench(LogBench SOURCES LogBench.cpp LIBS zel_logging zel_test_locks)
