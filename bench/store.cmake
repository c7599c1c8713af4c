# Store operations through a fresh handle against raw sqlite3 + AES on the
# same data, measured in one run.
zel_add_bench(StoreBench SOURCES StoreBench.cpp LIBS zel_store zel_test_locks)
target_compile_definitions(StoreBench PRIVATE ZEL_STORE_IV_CHAR='${ZEL_STORE_IV_CHAR}')
